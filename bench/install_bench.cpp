// (b) Installing a client of about 500 MB into an empty folder from a loopback server:
// oakhelm-update (big files one GET each, the rest in batches through download.php) next to
// the public tools writing the same files, `curl -s URL | bzip2 -dc > file` for each file.
// The engine receives, hashes and writes on one thread and decodes on as many as the machine has
// cores; it also runs with libbz2's decoder (one thread, OAK_BZ2_DECODER=libbz2), the reference.
// The tools run with two pipelines at a time (as many as the machine has cores) and, for a
// like-for-like figure, with one. The decoding alone of the same streams by `bzip2 -dc` and by
// `lbzip2 -dc -n2` gives the floors. Every side starts from an empty folder with the server's
// files in the page cache; the ratios are of figures measured in the same round.
#include <fstream>
#include <set>
#include <string>

#include "bench_support.h"
#include "support/batch_endpoint.h"
#include "support/test_http_server.h"

namespace oak::bench {
namespace {

// A few files whose download is bigger than 10 MiB, a few dozen of some megabytes, and many
// small ones.
const std::vector<SizeTier> kTiers = {
    {3, 36 << 20, 56 << 20, Content::kTexture},
    {35, 1 << 20, 8 << 20, Content::kTexture},
    {35, 1 << 20, 8 << 20, Content::kText},
    {2400, 1 << 10, 256 << 10, Content::kText},
};

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  using namespace oak::bench;
  Options options = ParseOptions(argc, argv, OAK_BENCH_DATA);
  const fs::path root = options.data / "install";
  const fs::path server = root / "server";
  const auto plan = PlanClient(2002, kTiers);
  const uint64_t bytes = TotalSize(plan);
  EnsureGenerated(root, "install v1 " + std::to_string(plan.size()) + " " + std::to_string(bytes),
                  [&] {
                    auto published = PublishClient(server, plan);
                    WriteManifest(server, published);
                    // The tools' inputs: the files, and the folders to make first.
                    std::ofstream list(root / "paths.txt"), folders(root / "folders.txt");
                    std::set<std::string> made;
                    for (const auto& file : plan) {
                      list << file.path << "\n";
                      std::string folder = fs::path(file.path).parent_path().string();
                      if (made.insert(folder).second) folders << folder << "\n";
                    }
                  });

  const TreeSize compressed = MeasureTree(server);
  int big = 0;
  for (const auto& entry : fs::recursive_directory_iterator(server))
    if (entry.is_regular_file() && entry.file_size() > (10u << 20)) ++big;
  const double megabytes = static_cast<double>(bytes) / 1e6;
  Note("(b) install: " + std::to_string(plan.size()) + " files, " + std::to_string(megabytes) +
       " MB installed from " + std::to_string(static_cast<double>(compressed.bytes) / 1e6) +
       " MB of bzip2 streams; " + std::to_string(big) + " downloads bigger than 10 MiB");

  oak::test::TestHttpServer http(server);
  oak::test::ServeBatches(http);
  const fs::path engineFolder = root / "out-engine";
  const fs::path toolsFolder = root / "out-tools";

  auto expectInstalled = [&](const fs::path& folder, const std::string& who) {
    TreeSize installed = MeasureTree(folder);
    // The engine also leaves the 8-byte timestamp file beside the game.
    if (installed.bytes < bytes || installed.files < plan.size())
      Fail(who + " installed " + std::to_string(installed.files) + " files, " +
           std::to_string(installed.bytes) + " bytes; expected " + std::to_string(plan.size()) +
           " files, " + std::to_string(bytes) + " bytes");
  };
  auto runEngine = [&](const char* decoder) {
    ResetFolder(engineFolder);
    ProcessResult run =
        RunProcess({"env", std::string("OAK_BZ2_DECODER=") + decoder, OAK_UPDATE_BINARY, "--url",
                    http.BaseUrl(), "--game-path", "system/l2.exe"},
                   engineFolder);
    if (run.exitCode != 0 || run.output.find("You may start the game") == std::string::npos)
      Fail("oakhelm-update: exit " + std::to_string(run.exitCode) + "\n" +
           run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0));
    expectInstalled(engineFolder, "oakhelm-update");
    return run;
  };
  auto runTools = [&](int pipelines) {
    ResetFolder(toolsFolder);
    const std::string command =
        "xargs -a '" + (root / "folders.txt").string() + "' -d '\\n' mkdir -p && xargs -a '" +
        (root / "paths.txt").string() + "' -d '\\n' -P" + std::to_string(pipelines) +
        " -n 100 sh -c 'for f; do curl -s \"$0$f.bz2\" | bzip2 -dc > \"$f\"; done' " +
        http.BaseUrl();
    ProcessResult run = RunShell(command, toolsFolder);
    if (run.exitCode != 0) Fail("curl | bzip2: " + run.output);
    expectInstalled(toolsFolder, "curl | bzip2");
    return run;
  };

  // The decoding alone, from the page cache to nowhere, with hardly any process start-up: the
  // floor under both sides, since bzip2 decoding is what costs most.
  auto runDecodeOnly = [&](const std::string& tool, int processes) {
    ProcessResult run = RunShell("find . -name '*.bz2' -print0 | xargs -0 -n 500 -P" +
                                     std::to_string(processes) + " " + tool + " >/dev/null",
                                 server);
    if (run.exitCode != 0) Fail(tool + ": " + run.output);
    return run;
  };

  double bestEngine = 1e9, bestTwo = 1e9, bestOne = 1e9;
  for (int round = 1; round <= options.rounds; ++round) {
    const std::string r = " #" + std::to_string(round);
    const ProcessResult engine = runEngine("parallel");
    const ProcessResult reference = runEngine("libbz2");
    const ProcessResult two = runTools(2);
    const ProcessResult one = runTools(1);
    Report("b install", "oakhelm-update" + r, engine.seconds, "s");
    Report("b install", "oakhelm-update" + r, megabytes / engine.seconds, "MB/s");
    Report("b install", "oakhelm-update CPU (user+sys)" + r, engine.cpuSeconds, "s");
    Report("b install", "oakhelm-update with libbz2 (OAK_BZ2_DECODER=libbz2)" + r,
           reference.seconds, "s");
    Report("b install", "oakhelm-update with libbz2 CPU (user+sys)" + r, reference.cpuSeconds, "s");
    Report("b install", "curl|bzip2 -dc, xargs -P2" + r, two.seconds, "s");
    Report("b install", "curl|bzip2 -dc, xargs -P2" + r, megabytes / two.seconds, "MB/s");
    Report("b install", "curl|bzip2 -dc -P2 CPU (user+sys)" + r, two.cpuSeconds, "s");
    Report("b install", "curl|bzip2 -dc, xargs -P1" + r, one.seconds, "s");
    Report("b install", "curl|bzip2 -dc -P1 CPU (user+sys)" + r, one.cpuSeconds, "s");
    const ProcessResult decodeOne = runDecodeOnly("bzip2 -dc", 1);
    const ProcessResult decodeTwo = runDecodeOnly("bzip2 -dc", 2);
    const ProcessResult lbzip2 = runDecodeOnly("lbzip2 -dc -n2", 1);
    Report("b install", "floor: bzip2 -dc of all streams >/dev/null, one process" + r,
           decodeOne.seconds, "s");
    Report("b install", "floor: bzip2 -dc of all streams >/dev/null, xargs -P2" + r,
           decodeTwo.seconds, "s");
    Report("b install", "floor: lbzip2 -dc -n2 of all streams >/dev/null" + r, lbzip2.seconds, "s");
    Report("b install", "ratio oakhelm-update / lbzip2 -dc -n2 (goal <= 1.00)" + r,
           engine.seconds / lbzip2.seconds, "x");
    Report("b install", "ratio oakhelm-update with libbz2 / oakhelm-update (goal >= 1.8)" + r,
           reference.seconds / engine.seconds, "x");
    Report("b install", "ratio oakhelm-update with libbz2 / lbzip2 -dc -n2" + r,
           reference.seconds / lbzip2.seconds, "x");
    Report("b install", "ratio oakhelm-update / bzip2 -dc, one process" + r,
           engine.seconds / decodeOne.seconds, "x");
    Report("b install", "ratio oakhelm-update / tools -P2" + r, engine.seconds / two.seconds, "x");
    Report("b install", "ratio oakhelm-update / tools -P1" + r, engine.seconds / one.seconds, "x");
    bestEngine = std::min(bestEngine, engine.seconds);
    bestTwo = std::min(bestTwo, two.seconds);
    bestOne = std::min(bestOne, one.seconds);
  }
  Report("b install", "ratio best oakhelm-update / best tools -P2 (goal <= 1.10)",
         bestEngine / bestTwo, "x");
  Report("b install", "ratio best oakhelm-update / best tools -P1", bestEngine / bestOne, "x");
  fs::remove_all(engineFolder);
  fs::remove_all(toolsFolder);
  return 0;
}
