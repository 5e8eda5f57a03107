// (e) Installing a client of about 300 MB of streams (a few files whose download passes 10 MiB,
// some dozens of a few megabytes, a couple of thousand small ones) over a player's line: limited
// in rate, and, on the dropping link, reset after every 30 MB of answer. The update server is the
// production setup of server/ (nginx and php-fpm running download.php, scripts/update-server.sh)
// on unix sockets; between it and the downloading programs sits a proxy of ours on 127.0.0.1
// (cutting_proxy.h) that counts the bytes and makes the drops. bench/run.sh runs this program in
// a network namespace whose loopback is limited by tc's tbf, so that only the proxy's side of the
// traffic, what a player's line carries, passes the limit.
//
// Rows, interleaved, on a clean link and on the dropping one:
// - oakhelm-update against the server with download.php (big files one GET each, the rest in
//   batches);
// - aria2c with its defaults, and wget, fetching the same .bz2 streams with one GET each;
// - oakhelm-update against the same files served as plain static hosting (no download.php).
// For each: the wall time against the link's limit (the bytes on the wire divided by the rate),
// the bytes on the wire against the streams' total, and whether the one run got everything.
//   --rate N   the link's limit in bytes a second (0: not limited, no ratio to the limit)
//   --cut N    answer bytes after which the dropping link resets a connection (default 30 MB)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "bench_support.h"
#include "cutting_proxy.h"

namespace oak::bench {
namespace {

const char kBenchmark[] = "e bad link";

const std::vector<SizeTier> kTiers = {
    {5, 60 << 20, 100 << 20, Content::kTexture},
    {30, 2 << 20, 8 << 20, Content::kTexture},
    {600, 4 << 10, 200 << 10, Content::kTexture},
    {1500, 1 << 10, 256 << 10, Content::kText},
};

// nginx and php-fpm, started by scripts/update-server.sh in a process group of their own.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& publications) {
    char pattern[] = "/tmp/oakhelm-bench-e.XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail("mkdtemp");
    work_ = pattern;
    batches_ = (work_ / "run" / "batches.sock").string();
    static_ = (work_ / "run" / "static.sock").string();
    const std::string script = std::string(OAK_SOURCE_DIR) + "/scripts/update-server.sh";
    const std::string listen = "unix:" + batches_, staticListen = "unix:" + static_;
    group_ = fork();
    if (group_ < 0) Fail("fork");
    if (group_ == 0) {
      setpgid(0, 0);
      execl("/bin/bash", "bash", script.c_str(), work_.c_str(), publications.c_str(),
            listen.c_str(), staticListen.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(group_, group_);
    for (int i = 0; i < 200; ++i) {
      int a = ConnectUnix(batches_), b = ConnectUnix(static_);
      if (a >= 0) close(a);
      if (b >= 0) close(b);
      if (a >= 0 && b >= 0) return;
      usleep(50000);
    }
    Fail("the update server did not start; its logs are in " + (work_ / "run").string());
  }
  ~UpdateServer() {
    kill(-group_, SIGTERM);
    int status = 0;
    waitpid(group_, &status, 0);
    fs::remove_all(work_);
  }
  const std::string& Batches() const { return batches_; }
  const std::string& Static() const { return static_; }
  fs::path StaticLog() const { return work_ / "run" / "static-access.log"; }

 private:
  fs::path work_;
  std::string batches_, static_;
  pid_t group_ = -1;
};

enum class Program { kLauncher, kAria2, kWget };

struct Row {
  const char* name;
  Program program;
  bool staticOnly;
};

const Row kRows[] = {
    {"oakhelm-update, download.php", Program::kLauncher, false},
    {"aria2c (defaults), GET each stream", Program::kAria2, false},
    {"wget, GET each stream", Program::kWget, false},
    {"oakhelm-update, static-only server", Program::kLauncher, true},
};

struct Outcome {
  ProcessResult run;
  bool complete = false;
  bool unsupported = false;
  int retries = 0;
};

// The last `count` lines that are not blank, joined with " | ": where a run tells why it ended.
std::string LastLines(const std::string& text, size_t count) {
  std::istringstream lines(text);
  std::vector<std::string> kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    kept.push_back(line);
    if (kept.size() > count) kept.erase(kept.begin());
  }
  std::string joined;
  for (const auto& line : kept) joined += (joined.empty() ? "" : " | ") + line;
  return joined;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  using namespace oak::bench;
  Options options = ParseOptions(argc, argv, OAK_BENCH_DATA);
  const double rate = static_cast<double>(options.Number("rate", 0));
  const uint64_t cut = static_cast<uint64_t>(options.Number("cut", 30000000));

  const fs::path root = options.data / "bad-link";
  const fs::path server = root / "server";
  const std::vector<ClientFile> plan = PlanClient(2005, kTiers);
  const uint64_t installedBytes = TotalSize(plan);
  EnsureGenerated(
      root, "bad-link v1 " + std::to_string(plan.size()) + " " + std::to_string(installedBytes),
      [&] { WriteManifest(server, PublishClient(server, plan)); });
  // The layout oakhelm-publish leaves, which the server's configuration expects.
  const fs::path current = root / "publications" / "current";
  if (!fs::is_symlink(current)) {
    fs::create_directories(current.parent_path());
    fs::create_directory_symlink("../server", current);
  }
  uint64_t streams = 0;
  int big = 0;
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(server)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".bz2") continue;
    streams += entry.file_size();
    if (entry.file_size() > (10u << 20)) ++big;
    paths.push_back(fs::relative(entry.path(), server).generic_string());
  }
  Note("(e) " + std::to_string(plan.size()) + " files, " + Fixed(installedBytes / 1e6, 1) +
       " MB installed from " + Fixed(streams / 1e6, 1) + " MB of bzip2 streams; " +
       std::to_string(big) + " downloads bigger than 10 MiB");
  Note(rate > 0 ? "link limited to " + Fixed(rate / 1e6, 1) + " MB/s"
                : "link NOT limited (no network namespace): wall times are not compared with a "
                  "limit");
  Note("dropping link: every connection reset after " + Fixed(cut / 1e6, 1) +
       " MB of answer bytes");

  UpdateServer http(root / "publications");
  CuttingProxy proxy;
  const std::string base = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
  const fs::path lists = root / "lists";
  fs::create_directories(lists);
  {
    std::ofstream aria2(lists / "aria2.txt"), wget(lists / "wget.txt");
    for (const auto& path : paths) {
      aria2 << base << path << "\n  out=" << path << "\n";
      wget << base << path << "\n";
    }
  }

  auto run = [&](const Row& row, const fs::path& folder) {
    Outcome outcome;
    ResetFolder(folder);
    if (row.program == Program::kLauncher) {
      outcome.run = RunProcess(
          {"timeout", "900", OAK_UPDATE_BINARY, "--url", base, "--game-path", "system/l2.exe"},
          folder);
      const TreeSize got = MeasureTree(folder);
      outcome.complete = outcome.run.exitCode == 0 &&
                         outcome.run.output.find("You may start the game") != std::string::npos &&
                         got.bytes >= installedBytes && got.files >= plan.size();
      outcome.retries = CountOf(outcome.run.output, "retrying in");
      // A server without download.php answers the batch 404.
      outcome.unsupported =
          row.staticOnly && !outcome.complete &&
          ReadFile(http.StaticLog()).find("\"POST /download.php HTTP/1.1\" 404") !=
              std::string::npos;
      return outcome;
    }
    if (row.program == Program::kAria2) {
      outcome.run =
          RunProcess({"timeout", "900", "aria2c", "--input-file", (lists / "aria2.txt").string(),
                      "--dir", folder.string(), "--console-log-level=warn", "--summary-interval=0"},
                     folder);
    } else {
      outcome.run = RunProcess({"timeout", "900", "wget", "-nv", "-x", "-nH", "-P", folder.string(),
                                "-i", (lists / "wget.txt").string()},
                               folder);
    }
    const TreeSize got = MeasureTree(folder);
    outcome.complete =
        outcome.run.exitCode == 0 && got.bytes == streams && got.files == paths.size();
    return outcome;
  };

  for (int round = 1; round <= options.rounds; ++round) {
    // Once the clean link showed that the launcher needs download.php, the dropping link's
    // static-only row is no figure of static support either (it may fail before any batch).
    bool needsBatches = false;
    for (bool dropping : {false, true}) {
      for (const Row& row : kRows) {
        const std::string label = std::string(dropping ? "dropping" : "clean") + " link, " +
                                  row.name + " #" + std::to_string(round);
        if (row.staticOnly) {
          std::ofstream(http.StaticLog(), std::ios::trunc);
        }
        proxy.Route(row.staticOnly ? http.Static() : http.Batches(), dropping ? cut : 0);
        proxy.Take();
        Outcome outcome = run(row, root / "out");
        outcome.unsupported = outcome.unsupported || (row.staticOnly && needsBatches);
        needsBatches = needsBatches || outcome.unsupported;
        const CuttingProxy::Counters counters = proxy.Take();
        const double wire = static_cast<double>(counters.requestBytes + counters.answerBytes);
        const std::string last = LastLines(outcome.run.output, 3);
        if (outcome.unsupported) {
          Report(kBenchmark, label, "not supported yet");
          Note(label + ": the launcher needs download.php; this run: " +
               Fixed(outcome.run.seconds, 2) + " s, " + Fixed(wire / 1e6, 1) +
               " MB on the wire, exit " + std::to_string(outcome.run.exitCode) + ": " + last);
          continue;
        }
        Report(kBenchmark, label + ": wall time", outcome.run.seconds, "s");
        Report(kBenchmark, label + ": CPU (user+sys)", outcome.run.cpuSeconds, "s");
        if (rate > 0)
          Report(kBenchmark, label + ": wall time / link limit (goal <= 1.10)",
                 outcome.run.seconds / (wire / rate), "x");
        Report(kBenchmark, label + ": bytes on the wire / streams (goal <= 1.02)",
               Fixed(wire / streams, 4), "x");
        Report(kBenchmark, label + ": everything in one run", outcome.complete ? "yes" : "no");
        std::string detail = label + ": " + Fixed(outcome.run.seconds, 2) + " s, " +
                             Fixed(wire / 1e6, 1) + " MB on the wire";
        if (rate > 0) detail += " (limit " + Fixed(wire / rate, 2) + " s)";
        detail += ", CPU " + Fixed(outcome.run.cpuSeconds, 1) + " s, " +
                  std::to_string(counters.connections) + " connections, " +
                  std::to_string(counters.cuts) + " reset by the link, exit " +
                  std::to_string(outcome.run.exitCode);
        if (row.program == Program::kLauncher)
          detail += ", " + std::to_string(outcome.retries) + " retry lines";
        Note(detail);
        if (!outcome.complete) Note("  last lines: " + last);
      }
    }
  }
  fs::remove_all(root / "out");
  return 0;
}
