// (b) Installing a client into an empty folder from a loopback server: oakhelm-update (big files
// one GET each, the rest in batches through download.php) next to the public tools writing the
// same files, `curl -s URL | bzip2 -dc > file` for each file. Two clients: one of about 500 MB, and
// a mix of about 240 MB like a real client's (two maps of 60 MB, thirty textures of 2-6 MB and
// 1,200 small files), where the cost of each stream and block shows more.
// The engine receives, hashes and writes on one thread and decodes on as many as the machine has
// cores; it also runs with libbz2's decoder (one thread, OAK_BZ2_DECODER=libbz2), the reference.
// The tools run with two pipelines at a time (as many as the machine has cores) and, for a
// like-for-like figure, with one. The decoding alone of the same streams by `bzip2 -dc` and by
// `lbzip2 -dc -n2` gives the floors. Every side starts from an empty folder with the server's
// files in the page cache; the ratios are of figures measured in the same round.
//   --client 1 or 2: only the 500 MB client or only the mix (default: both, interleaved)
//   --tools 0: only the engine, with both decoders, and lbzip2 (a quicker round)
#include <fstream>
#include <set>
#include <string>

#include "bench_support.h"
#include "support/batch_endpoint.h"
#include "support/test_http_server.h"

namespace oak::bench {
namespace {

struct Client {
  const char* name;
  const char* label;  // the figures' prefix
  uint64_t seed;
  std::vector<SizeTier> tiers;
};

const Client kClients[] = {
    // A few files whose download is bigger than 10 MiB, a few dozen of some megabytes, and many
    // small ones.
    {"install",
     "",
     2002,
     {
         {3, 36 << 20, 56 << 20, Content::kTexture},
         {35, 1 << 20, 8 << 20, Content::kTexture},
         {35, 1 << 20, 8 << 20, Content::kText},
         {2400, 1 << 10, 256 << 10, Content::kText},
     }},
    // Two maps, thirty textures, and small files half text, half noisy data.
    {"install-mix",
     "mix: ",
     2003,
     {
         {2, 60000000, 60000000, Content::kTexture},
         {30, 2000000, 6000000, Content::kTexture},
         {600, 2000, 62000, Content::kTexture},
         {600, 2000, 62000, Content::kText},
     }},
};

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  using namespace oak::bench;
  Options options = ParseOptions(argc, argv, OAK_BENCH_DATA);
  const long only = options.Number("client", 0);
  const bool tools = options.Number("tools", 1) != 0;

  // One client's data, its server and the work done on it.
  struct Prepared {
    const Client* client;
    fs::path root;
    fs::path server;
    std::vector<ClientFile> plan;
    uint64_t bytes = 0;
    std::unique_ptr<oak::test::TestHttpServer> http;
  };
  std::vector<Prepared> clients;
  for (const Client& client : kClients) {
    if (only != 0 && &client - kClients + 1 != only) continue;
    Prepared p;
    p.client = &client;
    p.root = options.data / client.name;
    p.server = p.root / "server";
    p.plan = PlanClient(client.seed, client.tiers);
    p.bytes = TotalSize(p.plan);
    EnsureGenerated(p.root,
                    std::string(client.name) + " v1 " + std::to_string(p.plan.size()) + " " +
                        std::to_string(p.bytes),
                    [&] {
                      WriteManifest(p.server, PublishClient(p.server, p.plan));
                      // The tools' inputs: the files, and the folders to make first.
                      std::ofstream list(p.root / "paths.txt"), folders(p.root / "folders.txt");
                      std::set<std::string> made;
                      for (const auto& file : p.plan) {
                        list << file.path << "\n";
                        std::string folder = fs::path(file.path).parent_path().string();
                        if (made.insert(folder).second) folders << folder << "\n";
                      }
                    });
    const TreeSize compressed = MeasureTree(p.server);
    int big = 0;
    for (const auto& entry : fs::recursive_directory_iterator(p.server))
      if (entry.is_regular_file() && entry.file_size() > (10u << 20)) ++big;
    Note("(b) " + std::string(client.name) + ": " + std::to_string(p.plan.size()) + " files, " +
         std::to_string(static_cast<double>(p.bytes) / 1e6) + " MB installed from " +
         std::to_string(static_cast<double>(compressed.bytes) / 1e6) + " MB of bzip2 streams; " +
         std::to_string(big) + " downloads bigger than 10 MiB");
    p.http = std::make_unique<oak::test::TestHttpServer>(p.server);
    oak::test::ServeBatches(*p.http);
    clients.push_back(std::move(p));
  }

  auto expectInstalled = [&](const Prepared& p, const fs::path& folder, const std::string& who) {
    TreeSize installed = MeasureTree(folder);
    // The engine also leaves the 8-byte timestamp file beside the game.
    if (installed.bytes < p.bytes || installed.files < p.plan.size())
      Fail(who + " installed " + std::to_string(installed.files) + " files, " +
           std::to_string(installed.bytes) + " bytes; expected " + std::to_string(p.plan.size()) +
           " files, " + std::to_string(p.bytes) + " bytes");
  };
  auto runEngine = [&](const Prepared& p, const char* decoder) {
    const fs::path folder = p.root / "out-engine";
    ResetFolder(folder);
    ProcessResult run =
        RunProcess({"env", std::string("OAK_BZ2_DECODER=") + decoder, OAK_UPDATE_BINARY, "--url",
                    p.http->BaseUrl(), "--game-path", "system/l2.exe"},
                   folder);
    if (run.exitCode != 0 || run.output.find("You may start the game") == std::string::npos)
      Fail("oakhelm-update: exit " + std::to_string(run.exitCode) + "\n" +
           run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0));
    expectInstalled(p, folder, "oakhelm-update");
    return run;
  };
  auto runTools = [&](const Prepared& p, int pipelines) {
    const fs::path folder = p.root / "out-tools";
    ResetFolder(folder);
    const std::string command =
        "xargs -a '" + (p.root / "folders.txt").string() + "' -d '\\n' mkdir -p && xargs -a '" +
        (p.root / "paths.txt").string() + "' -d '\\n' -P" + std::to_string(pipelines) +
        " -n 100 sh -c 'for f; do curl -s \"$0$f.bz2\" | bzip2 -dc > \"$f\"; done' " +
        p.http->BaseUrl();
    ProcessResult run = RunShell(command, folder);
    if (run.exitCode != 0) Fail("curl | bzip2: " + run.output);
    expectInstalled(p, folder, "curl | bzip2");
    return run;
  };

  // The decoding alone, from the page cache to nowhere, with hardly any process start-up: the
  // floor under both sides, since bzip2 decoding is what costs most.
  auto runDecodeOnly = [&](const Prepared& p, const std::string& tool, int processes) {
    ProcessResult run = RunShell("find . -name '*.bz2' -print0 | xargs -0 -n 500 -P" +
                                     std::to_string(processes) + " " + tool + " >/dev/null",
                                 p.server);
    if (run.exitCode != 0) Fail(tool + ": " + run.output);
    return run;
  };

  struct Best {
    double engine = 1e9, two = 1e9, one = 1e9;
  };
  std::vector<Best> best(clients.size());
  for (int round = 1; round <= options.rounds; ++round) {
    for (size_t c = 0; c < clients.size(); ++c) {
      const Prepared& p = clients[c];
      const double megabytes = static_cast<double>(p.bytes) / 1e6;
      const std::string l = p.client->label;
      const std::string r = " #" + std::to_string(round);
      auto report = [&](const std::string& what, double value, const char* unit) {
        Report("b install", l + what + r, value, unit);
      };
      const ProcessResult engine = runEngine(p, "parallel");
      const ProcessResult reference = runEngine(p, "libbz2");
      report("oakhelm-update", engine.seconds, "s");
      report("oakhelm-update", megabytes / engine.seconds, "MB/s");
      report("oakhelm-update CPU (user+sys)", engine.cpuSeconds, "s");
      report("oakhelm-update with libbz2 (OAK_BZ2_DECODER=libbz2)", reference.seconds, "s");
      report("oakhelm-update with libbz2 CPU (user+sys)", reference.cpuSeconds, "s");
      const ProcessResult lbzip2 = runDecodeOnly(p, "lbzip2 -dc -n2", 1);
      report("floor: lbzip2 -dc -n2 of all streams >/dev/null", lbzip2.seconds, "s");
      report("floor: lbzip2 -dc -n2 CPU (user+sys)", lbzip2.cpuSeconds, "s");
      report("ratio oakhelm-update / lbzip2 -dc -n2 (goal <= 1.00)",
             engine.seconds / lbzip2.seconds, "x");
      report("ratio oakhelm-update with libbz2 / oakhelm-update (goal >= 1.8)",
             reference.seconds / engine.seconds, "x");
      report("ratio oakhelm-update with libbz2 / lbzip2 -dc -n2",
             reference.seconds / lbzip2.seconds, "x");
      best[c].engine = std::min(best[c].engine, engine.seconds);
      if (!tools) continue;
      const ProcessResult two = runTools(p, 2);
      const ProcessResult one = runTools(p, 1);
      report("curl|bzip2 -dc, xargs -P2", two.seconds, "s");
      report("curl|bzip2 -dc, xargs -P2", megabytes / two.seconds, "MB/s");
      report("curl|bzip2 -dc -P2 CPU (user+sys)", two.cpuSeconds, "s");
      report("curl|bzip2 -dc, xargs -P1", one.seconds, "s");
      report("curl|bzip2 -dc -P1 CPU (user+sys)", one.cpuSeconds, "s");
      const ProcessResult decodeOne = runDecodeOnly(p, "bzip2 -dc", 1);
      const ProcessResult decodeTwo = runDecodeOnly(p, "bzip2 -dc", 2);
      report("floor: bzip2 -dc of all streams >/dev/null, one process", decodeOne.seconds, "s");
      report("floor: bzip2 -dc of all streams >/dev/null, xargs -P2", decodeTwo.seconds, "s");
      report("ratio oakhelm-update / bzip2 -dc, one process", engine.seconds / decodeOne.seconds,
             "x");
      report("ratio oakhelm-update / tools -P2", engine.seconds / two.seconds, "x");
      report("ratio oakhelm-update / tools -P1", engine.seconds / one.seconds, "x");
      best[c].two = std::min(best[c].two, two.seconds);
      best[c].one = std::min(best[c].one, one.seconds);
    }
  }
  for (size_t c = 0; c < clients.size(); ++c) {
    const std::string l = clients[c].client->label;
    if (tools) {
      Report("b install", l + "ratio best oakhelm-update / best tools -P2 (goal <= 1.10)",
             best[c].engine / best[c].two, "x");
      Report("b install", l + "ratio best oakhelm-update / best tools -P1",
             best[c].engine / best[c].one, "x");
    }
    fs::remove_all(clients[c].root / "out-engine");
    fs::remove_all(clients[c].root / "out-tools");
  }
  return 0;
}
