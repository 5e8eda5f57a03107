// (d) The engine's peak memory while it installs one big file: oakhelm-update under
// /usr/bin/time -v, installing a single 100 MB file and a single 1 GB file (each one bzip2
// stream above 10 MiB, so one GET each) into an empty folder. The peak must not grow with the
// file. A run with nothing to download gives the process's own floor. The engine runs with its
// own decoder (on every core) and with libbz2's (OAK_BZ2_DECODER=libbz2), and the file's stream
// is decoded by `lbzip2 -dc -n2` and `bzip2 -dc` in the same round, for the ratios of the times.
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
  auto run = [&](const fs::path& server, uint64_t expected, const std::string& what,
                 const char* decoder) {
    oak::test::TestHttpServer http(server);
    ResetFolder(out);
    // With nothing to download the run makes no folder, yet it stores the manifest's timestamp
    // beside the game executable.
    if (expected == 0) fs::create_directories(out / "system");
    ProcessResult result =
        RunProcess({"/usr/bin/time", "-v", "env", std::string("OAK_BZ2_DECODER=") + decoder,
                    OAK_UPDATE_BINARY, "--url", http.BaseUrl(), "--game-path", "system/l2.exe"},
                   out);
    if (result.exitCode != 0)
      Fail(what + ": exit " + std::to_string(result.exitCode) + "\n" + result.output);
    if (MeasureTree(out).bytes < expected) Fail(what + ": the file was not installed whole");
    const long kb = MaxResidentKb(result.output);
    if (kb < 0) Fail("no \"Maximum resident set size\" in\n" + result.output);
    return std::make_pair(static_cast<double>(kb) / 1024.0, result.seconds);
  };

  // The decoding alone of a server's streams, to nowhere.
  auto decode = [&](const fs::path& server, const std::string& tool) {
    ProcessResult result = RunShell(
        "find . -name '*.bz2' -print0 | xargs -0 /usr/bin/time -v " + tool + " >/dev/null", server);
    if (result.exitCode != 0) Fail(tool + ": " + result.output);
    return std::make_pair(static_cast<double>(MaxResidentKb(result.output)) / 1024.0,
                          result.seconds);
  };

  double worst = 0, worstReference = 0;
  for (int round = 1; round <= options.rounds; ++round) {
    const std::string r = " #" + std::to_string(round);
    auto floor = run(emptyServer, 0, "nothing to download", "parallel");
    Report("d memory", "peak RSS, nothing to download" + r, floor.first, "MiB");
    for (const auto& p : prepared) {
      auto [mib, seconds] = run(p.server, p.size, p.name, "parallel");
      Report("d memory", "peak RSS installing one " + p.name + " file" + r, mib, "MiB");
      Report("d memory", "time installing one " + p.name + " file" + r, seconds, "s");
      auto [referenceMib, referenceSeconds] = run(p.server, p.size, p.name, "libbz2");
      Report("d memory", "peak RSS installing one " + p.name + " file with libbz2" + r,
             referenceMib, "MiB");
      Report("d memory", "time installing one " + p.name + " file with libbz2" + r,
             referenceSeconds, "s");
      auto [lbzip2Mib, lbzip2Seconds] = decode(p.server, "lbzip2 -dc -n2");
      auto [bzip2Mib, bzip2Seconds] = decode(p.server, "bzip2 -dc");
      Report("d memory", "lbzip2 -dc -n2 of the " + p.name + " stream >/dev/null" + r,
             lbzip2Seconds, "s");
      Report("d memory", "lbzip2 -dc -n2 peak RSS" + r, lbzip2Mib, "MiB");
      Report("d memory", "bzip2 -dc of the " + p.name + " stream >/dev/null" + r, bzip2Seconds,
             "s");
      Report("d memory", "ratio install " + p.name + " / lbzip2 -dc -n2 (goal <= 1.10)" + r,
             seconds / lbzip2Seconds, "x");
      Report("d memory", "ratio install " + p.name + " with libbz2 / install" + r,
             referenceSeconds / seconds, "x");
      Report("d memory", "ratio bzip2 -dc / lbzip2 -dc -n2, " + p.name + r,
             bzip2Seconds / lbzip2Seconds, "x");
      worst = std::max(worst, mib);
      worstReference = std::max(worstReference, referenceMib);
    }
  }
  Report("d memory", "largest peak RSS (goal <= 64 with two decoding threads)", worst, "MiB");
  Report("d memory", "largest peak RSS with libbz2", worstReference, "MiB");
  fs::remove_all(out);
  return 0;
}
