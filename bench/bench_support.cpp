/*
 * Generates clients for the benchmarks, runs programs under measurement and prints the results.
 * PlanClient turns a seed and size tiers into a list of files, and ContentStream makes the bytes
 * of each from its entry alone, so WriteClient and PublishClient produce the same contents for the
 * same plan. The digests and sizes PublishClient returns go into WriteManifest, and
 * EnsureGenerated wraps such steps so that later runs reuse the folder. For the measurements,
 * ResetFolder prepares the target, RunProcess times a child and Report prints a figure. Failed
 * setup and writes end the process through Fail.
 */
#include "bench_support.h"

#include <bzlib.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace oak::bench {
namespace {

// k must lie in 1..63: with 0 the right shift would be by 64, which is undefined for a 64-bit
// value.
uint64_t Rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

// The splitmix64 step. It advances the caller's state, so repeated calls on one variable give a
// sequence.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The words of every text file: one vocabulary, so that text compresses as real text does
// (repeated words), not as noise.
const std::vector<std::string>& Vocabulary() {
  // Two worker threads may ask for the words at the same moment. A function-local static is built
  // once while the other thread waits, and is only read afterwards.
  static const std::vector<std::string> words = [] {
    Random random(20240601);
    std::vector<std::string> list;
    // The most frequent letters come first, because the product of two draws below favours low
    // indexes: 10 * 10 / 25 = 4 gives 'i', every product under 25 gives 'e', and 25 * 25 / 25 = 25
    // is still the last letter.
    const char* letters = "etaoinshrdlcumwfgypbvkjxqz";
    for (int i = 0; i < 4096; ++i) {
      std::string word;
      size_t length = random.Between(2, 11);
      // Skewed towards frequent letters, as in natural language.
      for (size_t j = 0; j < length; ++j)
        word += letters[random.Between(0, 25) * random.Between(0, 25) / 25];
      list.push_back(word);
    }
    return list;
  }();
  return words;
}

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle OpenForWriting(const fs::path& path) {
  fs::create_directories(path.parent_path());
  FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) Fail("cannot write " + path.string());
  return file;
}

// Takes the data in pieces of any length. Hex finishes the digest, so it is called once, after the
// last Add. A copy would free the same context twice; keep one object per file.
struct Md5 {
  Md5() : context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(context); }
  void Add(const char* data, size_t n) { EVP_DigestUpdate(context, data, n); }
  std::string Hex() {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
      // High half first: byte 0xa7 becomes "a7".
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
    return text;
  }
  EVP_MD_CTX* context;
};

// Keep this a multiple of 16. ContentStream drops the unused rest of a random draw at the end of a
// Read (8 bytes a draw for random data, 16 for textures), so other piece sizes would change the
// generated bytes.
constexpr size_t kPiece = 1 << 20;

}  // namespace

// Spreads one seed over the whole state. The generator in Next would stay at zero forever from an
// all-zero state; splitmix64 maps distinct states to distinct words, so at most one word here can
// be zero.
Random::Random(uint64_t seed) {
  for (auto& word : s_) word = SplitMix(seed);
}

// xoshiro256**. The updates depend on each other's results, so their order is part of the
// algorithm, and changing it changes all generated data.
uint64_t Random::Next() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

// Both ends are included. low must not exceed high, and the full 64-bit range is not allowed,
// since the divisor would wrap to 0.
uint64_t Random::Between(uint64_t low, uint64_t high) {
  return low + Next() % (high - low + 1);
}

// Spreads sizes evenly over the logarithm, so each doubling is equally likely: between 1024 and
// 4096, a unit of 0.5 gives about 2048. low must be above 0 for the logarithm.
uint64_t Random::LogBetween(uint64_t low, uint64_t high) {
  // The top 53 bits fill a double's mantissa exactly, giving a value from 0 up to but not
  // including 1.
  const double unit = static_cast<double>(Next() >> 11) / static_cast<double>(1ULL << 53);
  const double value =
      std::exp(std::log(static_cast<double>(low)) +
               unit * (std::log(static_cast<double>(high)) - std::log(static_cast<double>(low))));
  // Rounding in exp and log, followed by truncation, can land just below low; the clamp brings it
  // back.
  return std::clamp(static_cast<uint64_t>(value), low, high);
}

// The same seed and tiers give the same plan only while the draws keep their order: size, content
// seed and folder for each file, then the shuffle. An added or moved draw changes everything after
// it, and data already generated no longer matches the plan.
std::vector<ClientFile> PlanClient(uint64_t seed, const std::vector<SizeTier>& tiers) {
  static const char* const kFolders[] = {
      "system",         "system/l10n",          "maps",        "textures",       "textures/ui",
      "textures/world", "textures/world/north", "sounds",      "sounds/ambient", "music",
      "animations",     "staticmeshes",         "systextures", "voice",          "voice/npc"};
  Random random(seed);
  std::vector<ClientFile> files;
  for (const auto& tier : tiers) {
    for (int i = 0; i < tier.count; ++i) {
      ClientFile file;
      file.size = random.LogBetween(tier.low, tier.high);
      file.content = tier.content;
      file.seed = random.Next();
      const char* extension = tier.content == Content::kText      ? ".ini"
                              : tier.content == Content::kTexture ? ".utx"
                                                                  : ".dat";
      const char* folder = kFolders[random.Between(0, std::size(kFolders) - 1)];
      // The running number keeps paths unique even when two files draw the same folder.
      file.path = std::string(folder) + "/f" + std::to_string(files.size()) + extension;
      files.push_back(std::move(file));
    }
  }
  // Tiers interleaved, as a real client lists them.
  for (size_t i = files.size(); i > 1; --i)
    std::swap(files[i - 1], files[random.Between(0, i - 1)]);
  return files;
}

uint64_t TotalSize(const std::vector<ClientFile>& files) {
  uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

ContentStream::ContentStream(const ClientFile& file)
    : content_(file.content), left_(file.size), random_(file.seed) {}

// Returns fewer bytes than asked only at the end of the file, and 0 once nothing is left, which
// ends the callers' loops.
size_t ContentStream::Read(char* out, size_t capacity) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
  if (n == 0) return 0;
  switch (content_) {
    case Content::kRandom:
      for (size_t i = 0; i < n; i += 8) {
        uint64_t word = random_.Next();
        // The last word is cut when n is not a multiple of 8: for n = 13 the second copy takes 5
        // bytes.
        std::memcpy(out + i, &word, std::min<size_t>(8, n - i));
      }
      break;
    case Content::kText:
      FillText(out, n);
      break;
    case Content::kTexture:
      FillTexture(out, n);
      break;
  }
  left_ -= n;
  return n;
}

// Whole lines are made until n bytes are there; what is left over waits in pending_ for the next
// call, so text does not depend on the piece size.
void ContentStream::FillText(char* out, size_t n) {
  const auto& words = Vocabulary();
  while (pending_.size() < n) {
    // One line: a few words, sometimes a setting with a number.
    uint64_t bits = random_.Next();
    // Three to ten words. One line in four becomes a setting instead and leaves the count unused.
    int count = 3 + static_cast<int>(bits & 7);
    bits >>= 3;
    if ((bits & 3) == 0) {
      // The mask matches the vocabulary's 4096 words; both must change together.
      pending_ += words[(bits >> 2) & 4095];
      pending_ += " = ";
      pending_ += std::to_string(random_.Next() % 100000);
    } else {
      for (int i = 0; i < count; ++i) {
        uint64_t pick = random_.Next();
        // Frequent words far more often than rare ones.
        pending_ += words[(pick & 4095) * ((pick >> 12) & 4095) / 4096];
        pending_ += i + 1 < count ? ' ' : '.';
      }
    }
    pending_ += '\n';
  }
  std::memcpy(out, pending_.data(), n);
  pending_.erase(0, n);
}

// One draw serves 16 bytes: 2 bits move the level by -1 to +2, then 3 bits of noise go to each
// byte, 50 of the 64 bits in all. The level wraps around at 256.
void ContentStream::FillTexture(char* out, size_t n) {
  for (size_t i = 0; i < n;) {
    uint64_t bits = random_.Next();
    // A slowly drifting level with a little noise on every byte.
    level_ = static_cast<uint8_t>(level_ + static_cast<int>(bits & 3) - 1);
    bits >>= 2;
    for (int j = 0; j < 16 && i < n; ++j, ++i, bits >>= 3)
      out[i] = static_cast<char>(level_ + (bits & 7));
  }
}

// Returns after all indexes are done. Work runs on several threads at once, in no fixed order
// across them, so it may write only what belongs to its own index. An exception leaving it would
// terminate the program.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // The atomic increment hands each index to one thread; a thread stops at the first number
      // past the end.
      for (size_t i; (i = next++) < count;) work(i);
    });
  for (auto& thread : pool) thread.join();
}

std::vector<PublishedFile> WriteClient(const fs::path& folder,
                                       const std::vector<ClientFile>& files) {
  // Sized beforehand, so that each worker fills its own slot without a lock and the order stays
  // that of the plan.
  std::vector<PublishedFile> published(files.size());
  ParallelFor(files.size(), 2, [&](size_t i) {
    const ClientFile& file = files[i];
    FileHandle out = OpenForWriting(folder / file.path);
    ContentStream content(file);
    Md5 md5;
    std::vector<char> piece(kPiece);
    for (size_t n; (n = content.Read(piece.data(), piece.size())) > 0;) {
      md5.Add(piece.data(), n);
      if (std::fwrite(piece.data(), 1, n, out.get()) != n) Fail("cannot write " + file.path);
    }
    published[i] = {file.path, md5.Hex(), file.size};
  });
  return published;
}

// Writes each file as a bzip2 stream. The digest returned is that of the unpacked content, while
// the size is that of the packed stream, unlike WriteClient, whose size is the unpacked one.
std::vector<PublishedFile> PublishClient(const fs::path& server,
                                         const std::vector<ClientFile>& files) {
  std::vector<PublishedFile> published(files.size());
  ParallelFor(files.size(), 2, [&](size_t i) {
    const ClientFile& file = files[i];
    FileHandle out = OpenForWriting(server / (file.path + ".bz2"));
    ContentStream content(file);
    Md5 md5;
    std::vector<char> piece(kPiece), packed(kPiece);
    bz_stream stream{};
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) Fail("BZ2_bzCompressInit");
    uint64_t written = 0;
    // Writes out what the compressor has produced and hands it the whole buffer again. With
    // nothing produced it does no harm.
    auto drain = [&] {
      size_t n = packed.size() - stream.avail_out;
      if (n > 0 && std::fwrite(packed.data(), 1, n, out.get()) != n)
        Fail("cannot write " + file.path);
      written += n;
      stream.next_out = packed.data();
      stream.avail_out = static_cast<unsigned>(packed.size());
    };
    stream.next_out = packed.data();
    stream.avail_out = static_cast<unsigned>(packed.size());
    for (size_t n; (n = content.Read(piece.data(), piece.size())) > 0;) {
      md5.Add(piece.data(), n);
      stream.next_in = piece.data();
      stream.avail_in = static_cast<unsigned>(n);
      while (stream.avail_in > 0) {
        if (BZ2_bzCompress(&stream, BZ_RUN) != BZ_RUN_OK) Fail("BZ2_bzCompress");
        // A full buffer must be emptied before the next call, which could make no progress without
        // room. A partly filled one is kept and goes out with later output.
        if (stream.avail_out == 0) drain();
      }
    }
    // Finishing can take several calls, since bzip2 holds back up to a block of input. Draining
    // comes before the check for the end, or the last bytes would be lost. An empty file still
    // gets a valid stream.
    for (;;) {
      int result = BZ2_bzCompress(&stream, BZ_FINISH);
      drain();
      if (result == BZ_STREAM_END) break;
      if (result != BZ_FINISH_OK) Fail("BZ2_bzCompress finish");
    }
    BZ2_bzCompressEnd(&stream);
    published[i] = {file.path, md5.Hex(), written};
  });
  return published;
}

void WriteManifest(const fs::path& server, const std::vector<PublishedFile>& files,
                   const std::string& timestampHex) {
  fs::create_directories(server);
  std::ofstream out(server / "files.xml", std::ios::trunc);
  out << "<files><header timestamp=\"" << timestampHex << "\"/>\n";
  for (const auto& file : files) {
    std::string path = file.path;
    // The manifest uses backslashes: maps/f3.utx is listed as maps\f3.utx, without the .bz2 of the
    // served file. Values are written without XML escaping, which the paths from PlanClient do not
    // need.
    std::replace(path.begin(), path.end(), '/', '\\');
    out << "<file path=\"" << path << "\" hash=\"" << file.digestHex << "\" size=\"" << file.size
        << "\"/>\n";
  }
  out << "</files>\n";
  // Flushing here brings out write errors that buffering would hide until the destructor.
  if (!out.flush()) Fail("cannot write " + (server / "files.xml").string());
}

// Reuses the folder when its mark holds exactly this description. Otherwise everything in the
// folder is deleted, so keep nothing else there. A change to the generated data needs a changed
// description, or old data stays in use.
void EnsureGenerated(const fs::path& folder, const std::string& description,
                     const std::function<void()>& make) {
  const fs::path mark = folder / ".generated";
  {
    std::ifstream in(mark);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in && text == description) return;
  }
  Note("generating " + folder.string() + " (once; reused by later runs)");
  const auto start = std::chrono::steady_clock::now();
  fs::remove_all(folder);
  fs::create_directories(folder);
  make();
  // Written last: a run interrupted inside make leaves no mark, and the next one starts afresh.
  std::ofstream(mark) << description;
  Note("generated in " + std::to_string(Seconds(std::chrono::steady_clock::now() - start)) + " s");
}

// Runs argv[0], looked up in PATH, inside the folder, with both output streams in one pipe. argv
// must not be empty. Exit code 126 means the folder could not be entered, 127 that the program
// could not be started.
ProcessResult RunProcess(const std::vector<std::string>& argv, const fs::path& folder) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) Fail("pipe");
  ProcessResult result;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit, not exit: the child must not flush its copy of the parent's buffered output or run
    // the parent's exit handlers.
    _exit(127);
  }
  // Without this the parent would hold a write end itself and the loop below would never see the
  // end of the output.
  close(pipeEnds[1]);
  char buffer[65536];
  // Read to the end before waiting: a child that fills the pipe with nobody reading would block
  // and never exit.
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Keep the end, where failures are told; a run that lists every file says a lot.
    result.output.append(buffer, static_cast<size_t>(n));
    // Past 4 MiB only the last 1 MiB stays, so the costly erase happens once in about 3 MiB of
    // output rather than at every read.
    if (result.output.size() > (4u << 20))
      result.output.erase(0, result.output.size() - (1u << 20));
  }
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  // wait4 also counts the CPU time of descendants the child has waited for, so a program started
  // through timeout is included.
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds = Seconds(std::chrono::steady_clock::now() - start);
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  // A signal is reported as a shell does: SIGKILL, 9, gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult RunShell(const std::string& command, const fs::path& folder) {
  return RunProcess({"/bin/sh", "-c", command}, folder);
}

// Reads the figure from the report of GNU time -v. The last match counts, since the measured
// program's own output may come before it; -1 means there is none.
long MaxResidentKb(const std::string& timeOutput) {
  const std::string key = "Maximum resident set size (kbytes):";
  size_t at = timeOutput.rfind(key);
  if (at == std::string::npos) return -1;
  return std::strtol(timeOutput.c_str() + at + key.size(), nullptr, 10);
}

void ResetFolder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Writes out what earlier work left in memory, so that its flushing does not fall into the next
  // measurement.
  SyncDisks();
}

void SyncDisks() {
  sync();
}

TreeSize MeasureTree(const fs::path& folder) {
  TreeSize size;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    size.bytes += entry.file_size();
    ++size.files;
  }
  return size;
}

double Seconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// Rounds by magnitude: 123.4 prints as 123, 12.34 as 12.3 and 0.01234 as 0.0123. Ratios near 1
// lose detail, 1.0153 becoming 1.02; a caller that needs more formats the value and uses the text
// overload. Fields are separated by tabs, so names must contain none.
void Report(const std::string& benchmark, const std::string& what, double value,
            const std::string& unit) {
  char number[64];
  std::snprintf(number, sizeof number,
                value >= 100  ? "%.0f"
                : value >= 10 ? "%.1f"
                              : "%.3g",
                value);
  std::cout << "RESULT\t" << benchmark << "\t" << what << "\t" << number << "\t" << unit
            << std::endl;
}

void Report(const std::string& benchmark, const std::string& what, const std::string& text,
            const std::string& unit) {
  std::cout << "RESULT\t" << benchmark << "\t" << what << "\t" << text << "\t" << unit << std::endl;
}

void Note(const std::string& text) {
  std::cout << "  " << text << std::endl;
}

// Callers rely on this not returning and go on without checks of their own. exit does not run the
// destructors of objects on the stack.
void Fail(const std::string& text) {
  std::cerr << "benchmark failed: " << text << std::endl;
  std::exit(2);
}

// The first of repeated options wins here, whereas for --data and --rounds the last one does.
long Options::Number(const std::string& name, long fallback) const {
  for (const auto& [key, value] : numbers)
    if (key == name) return value;
  return fallback;
}

// Every option takes a value. Unknown names are not rejected but kept for Number, so a misspelt
// one simply leaves the fallback in force.
Options ParseOptions(int argc, char** argv, const fs::path& defaultData) {
  Options options;
  options.data = defaultData;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc)
      Fail("usage: " + std::string(argv[0]) + " [--data DIR] [--rounds N] [--NAME N]...");
    std::string value = argv[++i];
    if (name == "--data") {
      options.data = value;
    } else if (name == "--rounds") {
      // At least one round: 0, a negative number or text that is no number all give 1.
      options.rounds = std::max(1, std::atoi(value.c_str()));
    } else {
      options.numbers.emplace_back(name.substr(2), std::atol(value.c_str()));
    }
  }
  // The programs change folder while they run.
  options.data = fs::absolute(options.data);
  return options;
}

}  // namespace oak::bench
