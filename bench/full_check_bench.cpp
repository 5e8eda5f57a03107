// (a) A full check of a client of several thousand files, about 1 GB, all of them correct, next
// to md5sum over the same files with two processes. The engine is timed twice: CheckFiles alone
// (the verification, run in this process) and a whole oakhelm-update --full-check run against a
// loopback server whose manifest matches, so nothing is downloaded. Every figure is the second of
// two back-to-back runs, with every file in the page cache.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bench_support.h"
#include "engine/check_files.h"
#include "engine/loop_link.h"
#include "engine/manifest.h"
#include "engine/run_reporter.h"
#include "engine/text.h"
#include "platform/executable.h"
#include "platform/message_box.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak::bench {
namespace {

// Sizes are log-uniform within a tier, so the 3,998 files lean towards the small end while the 18
// big ones carry much of the bytes. Incompressible content will do because these files are only
// hashed, never packed with bzip2.
const std::vector<SizeTier> kTiers = {
    {2500, 1 << 10, 16 << 10, Content::kRandom},
    {1200, 16 << 10, 256 << 10, Content::kRandom},
    {280, 256 << 10, 4 << 20, Content::kRandom},
    {18, 8 << 20, 64 << 20, Content::kRandom},
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CheckFiles as the update run calls it.
double TimeCheckFiles(const std::string& manifest) {
  // The reporter gets pointers to the controls and the messages, so it is declared after them and
  // destroyed before them.
  LoopLink link;
  NullControls controls;
  MessageList messages(test::EnglishMessages());
  RunReporter run(controls.Targets(), &messages, link, test::ShowAsBox, nullptr);

  // Parsed afresh for each call, because CheckFiles changes the list it is given; parsing stays
  // outside the measured time.
  std::vector<File> files = ManifestReader(manifest).Entries().files;
  const auto start = std::chrono::steady_clock::now();
  CheckFiles(run, files, true);
  // Draining the link belongs to the measured time, so work the check left queued there is not
  // hidden from the figure.
  link.Drain();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  // An empty list means every file matched its manifest entry. Anything left over would make this
  // a timing of a different job, so the benchmark stops.
  if (!files.empty())
    Fail("the full check left " + std::to_string(files.size() - 1) + " files to download");
  return seconds;
}

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  using namespace oak;
  using namespace oak::bench;
  Options options = ParseOptions(argc, argv, OAK_BENCH_DATA);
  const fs::path root = options.data / "full_check";
  const fs::path client = root / "client";
  const fs::path server = root / "server";
  const auto plan = PlanClient(1001, kTiers);
  const uint64_t bytes = TotalSize(plan);
  // The data is rebuilt when the file count or the total size changes. An edit to the tiers that
  // alters neither, such as another content kind, needs a new "v1" in this text to take effect.
  EnsureGenerated(root,
                  "full_check v1 " + std::to_string(plan.size()) + " " + std::to_string(bytes),
                  [&] { WriteManifest(server, WriteClient(client, plan)); });
  const double megabytes = static_cast<double>(bytes) / 1e6;
  Note("(a) full check: " + std::to_string(plan.size()) + " files, " + std::to_string(megabytes) +
       " MB; warm page cache (second of two back-to-back runs of each)");

  // Installed before the first check, so that a message box raised in this process ends the
  // benchmark with its text.
  platform::SetMessageBoxHandler(
      [](const std::u16string& text, const std::u16string& title, platform::MessageIcon) {
        Fail("message box \"" + ToUtf8(title) + "\": " + ToUtf8(text));
      });
  // CheckFiles is handed no folder, only the manifest's relative paths, so this process has to
  // stand in the client folder itself.
  if (chdir(client.c_str()) != 0) Fail("cannot enter " + client.string());
  platform::SetLauncherFolder(client.string());
  const std::string manifest = ReadText(server / "files.xml");

  test::TestHttpServer http(server);
  const std::vector<std::string> update = {OAK_UPDATE_BINARY, "--url",         http.BaseUrl(),
                                           "--game-path",     "system/l2.exe", "--full-check"};
  auto runUpdate = [&] {
    ProcessResult run = RunProcess(update, client);
    // The exit code alone would not show that the run found nothing to download; the message does.
    if (run.exitCode != 0 || run.output.find("All files are up to date") == std::string::npos)
      Fail("oakhelm-update --full-check: exit " + std::to_string(run.exitCode) + "\n" + run.output);
    return run;
  };
  auto runMd5sum = [&](int processes) {
    // With 200 names per md5sum, the files make about 20 batches, shared among the given number of
    // processes. The pipeline's status is that of xargs, which is nonzero if a batch fails.
    ProcessResult run = RunShell("find . -type f -print0 | xargs -0 -P" +
                                     std::to_string(processes) + " -n 200 md5sum >/dev/null",
                                 client);
    if (run.exitCode != 0) Fail("md5sum: " + run.output);
    return run;
  };

  double bestEngine = 1e9, bestUpdate = 1e9, bestMd5 = 1e9;
  for (int round = 1; round <= options.rounds; ++round) {
    const std::string r = " #" + std::to_string(round);
    TimeCheckFiles(manifest);
    const double engine = TimeCheckFiles(manifest);
    runUpdate();
    const ProcessResult whole = runUpdate();
    runMd5sum(2);
    const ProcessResult md5 = runMd5sum(2);
    // No discarded run is needed here: the two runs just before have read the same files.
    const ProcessResult md5single = runMd5sum(1);
    Report("a full check", "engine CheckFiles, one worker per logical processor" + r, engine, "s");
    Report("a full check", "engine CheckFiles" + r, megabytes / engine, "MB/s");
    Report("a full check", "oakhelm-update --full-check" + r, whole.seconds, "s");
    Report("a full check", "oakhelm-update CPU (user+sys)" + r, whole.cpuSeconds, "s");
    Report("a full check", "md5sum, xargs -P2" + r, md5.seconds, "s");
    Report("a full check", "md5sum, xargs -P2" + r, megabytes / md5.seconds, "MB/s");
    Report("a full check", "md5sum CPU (user+sys)" + r, md5.cpuSeconds, "s");
    Report("a full check", "md5sum, one process" + r, md5single.seconds, "s");
    Report("a full check", "ratio CheckFiles / md5sum -P2" + r, engine / md5.seconds, "x");
    Report("a full check", "ratio oakhelm-update / md5sum -P2" + r, whole.seconds / md5.seconds,
           "x");
    bestEngine = std::min(bestEngine, engine);
    bestUpdate = std::min(bestUpdate, whole.seconds);
    bestMd5 = std::min(bestMd5, md5.seconds);
  }
  // The two minima may come from different rounds: engine times 2.0 and 1.8 s against md5sum times
  // 1.9 and 2.0 s give 1.8 / 1.9 = 0.95, though the rounds' own ratios are 1.05 and 0.90. The goal
  // is only printed; missing it does not change the exit code.
  Report("a full check", "ratio best CheckFiles / best md5sum -P2 (goal <= 1.10)",
         bestEngine / bestMd5, "x");
  Report("a full check", "ratio best oakhelm-update / best md5sum -P2 (goal <= 1.10)",
         bestUpdate / bestMd5, "x");
  return 0;
}
