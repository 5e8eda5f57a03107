#pragma once
// What the benchmarks share: generated game clients (written once and reused), their published
// form (one bzip2 stream per file plus files.xml), timed child processes, and the result lines
// that run.sh turns into its table.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/null_controls.h"
#include "engine/status.h"
#include "engine/window_link.h"

namespace oak::bench {

namespace fs = std::filesystem;

// xoshiro256**: fast, and the same bytes on every machine for the same seed.
class Random {
 public:
  explicit Random(uint64_t seed);
  uint64_t Next();
  // Uniform in [low, high].
  uint64_t Between(uint64_t low, uint64_t high);
  // Log-uniform in [low, high]: as many small values per doubling as big ones.
  uint64_t LogBetween(uint64_t low, uint64_t high);

 private:
  uint64_t s_[4];
};

// What a file holds, chosen for how hard bzip2 has to work on it.
enum class Content {
  kRandom,   // incompressible; for hashing only
  kText,     // words and numbers in lines, about 4:1 under bzip2
  kTexture,  // noisy gradients, about 2:1, like uncompressed game assets
};

struct ClientFile {
  std::string path;  // relative, "/" between folders
  uint64_t size = 0;
  Content content = Content::kText;
  uint64_t seed = 0;
};

// A tier of the size mix: `count` files of log-uniform sizes in [low, high].
struct SizeTier {
  int count;
  uint64_t low;
  uint64_t high;
  Content content;
};

// File names spread over nested folders; the same plan for the same seed.
std::vector<ClientFile> PlanClient(uint64_t seed, const std::vector<SizeTier>& tiers);
uint64_t TotalSize(const std::vector<ClientFile>& files);

// Produces the file's bytes piece by piece, so that no file is ever held whole.
class ContentStream {
 public:
  explicit ContentStream(const ClientFile& file);
  // Fills up to `capacity` bytes; returns how many (0 at the end).
  size_t Read(char* out, size_t capacity);

 private:
  void FillText(char* out, size_t n);
  void FillTexture(char* out, size_t n);

  Content content_;
  uint64_t left_;
  Random random_;
  std::string pending_;  // generated text not handed out yet
  uint8_t level_ = 128;  // texture: the gradient's current value
};

// One manifest entry as files.xml holds it.
struct PublishedFile {
  std::string path;       // "/" between folders
  std::string digestHex;  // MD5 of the client file
  uint64_t size = 0;      // size of the .bz2 (the download size)
};

// Runs work(i) for i in [0, count) on `threads` threads.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& work);

// Writes the client files below `folder`. The MD5 of each is returned for the manifest; the
// manifest's size is the file's own (nothing is compressed).
std::vector<PublishedFile> WriteClient(const fs::path& folder,
                                       const std::vector<ClientFile>& files);

// Writes server/<path>.bz2 for every file (bzip2 -9, streamed, two files at a time) without
// writing the client file itself.
std::vector<PublishedFile> PublishClient(const fs::path& server,
                                         const std::vector<ClientFile>& files);

// files.xml for the entries, with backslashes between folders as the launcher expects.
void WriteManifest(const fs::path& server, const std::vector<PublishedFile>& files,
                   const std::string& timestampHex = "1");

// Builds a data set once: `make` runs only when `folder` lacks the mark left by a complete run
// with the same description, so that an interrupted or changed generation starts again.
void EnsureGenerated(const fs::path& folder, const std::string& description,
                     const std::function<void()>& make);

// A child process that ran to its end.
struct ProcessResult {
  int exitCode = -1;
  double seconds = 0;     // wall clock
  double cpuSeconds = 0;  // user + system of the child and everything it waited for
  std::string output;     // stdout and stderr together
};

// Runs argv[0] (found on PATH) in `folder`.
ProcessResult RunProcess(const std::vector<std::string>& argv, const fs::path& folder);
ProcessResult RunShell(const std::string& command, const fs::path& folder);

// "Maximum resident set size (kbytes)" of /usr/bin/time -v output, or -1.
long MaxResidentKb(const std::string& timeOutput);

// Empties a folder (creating it) and flushes dirty pages, so that one run's write-back does not
// land in the next run's time.
void ResetFolder(const fs::path& folder);
void SyncDisks();

// Total bytes of the regular files below a folder, and their number.
struct TreeSize {
  uint64_t bytes = 0;
  uint64_t files = 0;
};
TreeSize MeasureTree(const fs::path& folder);

double Seconds(std::chrono::steady_clock::duration elapsed);

// One figure for the summary: "RESULT<TAB>benchmark<TAB>what<TAB>value<TAB>unit".
void Report(const std::string& benchmark, const std::string& what, double value,
            const std::string& unit);
// The same for a figure given as text: a word ("yes", "not supported yet"), or a number written
// with the digits it needs.
void Report(const std::string& benchmark, const std::string& what, const std::string& text,
            const std::string& unit = "-");
void Note(const std::string& text);
[[noreturn]] void Fail(const std::string& text);

struct NullControls {
  NullLabel statusLabel, downloadLabel, speedLabel;
  NullBar fileBar, totalBar;
  NullButton start, fullCheck;
  // Without a taskbar.
  StatusTargets Targets() {
    return {&statusLabel, &downloadLabel, &speedLabel, &fileBar, &totalBar, &start, &fullCheck};
  }
};

// Command-line options shared by the benchmark programs: --data DIR, --rounds N, and the
// program's own numeric options given as --name N.
struct Options {
  fs::path data;
  int rounds = 2;
  std::vector<std::pair<std::string, long>> numbers;
  long Number(const std::string& name, long fallback) const;
};
Options ParseOptions(int argc, char** argv, const fs::path& defaultData);

}  // namespace oak::bench
