// (d) The engine's peak memory while it installs one big file: oakhelm-update under
// /usr/bin/time -v, installing a single 100 MB file and a single 1 GB file (each one bzip2
// stream above 10 MiB, so one GET each) into an empty folder. The peak must not grow with the
// file. A run with nothing to download gives the process's own floor.
#include <string>

#include "bench_support.h"
#include "support/test_http_server.h"

namespace oak::bench {
namespace {

struct Case {
  const char* name;
  uint64_t size;
};

const Case kCases[] = {
    {"100 MB", 100000000},
    {"1 GB", 1000000000},
};

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  using namespace oak::bench;
  Options options = ParseOptions(argc, argv, OAK_BENCH_DATA);
  const fs::path root = options.data / "memory";

  // Nothing to download: the manifest lists no file.
  const fs::path emptyServer = root / "empty";
  WriteManifest(emptyServer, {});

  struct Prepared {
    std::string name;
    uint64_t size;
    fs::path server;
  };
  std::vector<Prepared> prepared;
  for (const auto& c : kCases) {
    const fs::path folder = root / (std::to_string(c.size) + "-bytes");
    const auto plan = PlanClient(4004 + c.size, {{1, c.size, c.size, Content::kTexture}});
    EnsureGenerated(folder, "memory v1 " + std::to_string(c.size), [&] {
      WriteManifest(folder / "server", PublishClient(folder / "server", plan));
    });
    prepared.push_back({c.name, c.size, folder / "server"});
  }

  const fs::path out = root / "out";
  auto run = [&](const fs::path& server, uint64_t expected, const std::string& what) {
    oak::test::TestHttpServer http(server);
    ResetFolder(out);
    // With nothing to download the run makes no folder, yet it stores the manifest's timestamp
    // beside the game executable.
    if (expected == 0) fs::create_directories(out / "system");
    ProcessResult result = RunProcess({"/usr/bin/time", "-v", OAK_UPDATE_BINARY, "--url",
                                       http.BaseUrl(), "--game-path", "system/l2.exe"},
                                      out);
    if (result.exitCode != 0)
      Fail(what + ": exit " + std::to_string(result.exitCode) + "\n" + result.output);
    if (MeasureTree(out).bytes < expected) Fail(what + ": the file was not installed whole");
    const long kb = MaxResidentKb(result.output);
    if (kb < 0) Fail("no \"Maximum resident set size\" in\n" + result.output);
    return std::make_pair(static_cast<double>(kb) / 1024.0, result.seconds);
  };

  double worst = 0;
  for (int round = 1; round <= options.rounds; ++round) {
    const std::string r = " #" + std::to_string(round);
    auto floor = run(emptyServer, 0, "nothing to download");
    Report("d memory", "peak RSS, nothing to download" + r, floor.first, "MiB");
    for (const auto& p : prepared) {
      auto [mib, seconds] = run(p.server, p.size, p.name);
      Report("d memory", "peak RSS installing one " + p.name + " file" + r, mib, "MiB");
      Report("d memory", "time installing one " + p.name + " file" + r, seconds, "s");
      worst = std::max(worst, mib);
    }
  }
  Report("d memory", "largest peak RSS (goal < 32)", worst, "MiB");
  fs::remove_all(out);
  return 0;
}
