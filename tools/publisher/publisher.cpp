/*
 * Publishes a client folder as a new publication beside the live one. RunPublisher turns the
 * command line into options for Publish, which checks patterns, names and the launcher before it
 * creates or locks the server folder. Each file becomes an Item, whose stream is either linked
 * from an earlier publication or made by CompressItems. All of it is gathered in a build folder,
 * together with the manifest and its signature; then the folder is renamed and the live link is
 * moved to it. Because the link moves last, a run that ends earlier leaves the live publication as
 * it was.
 */
#include "publisher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "client_files.h"
#include "command_line.h"
#include "compress_file.h"
#include "engine/manifest.h"
#include "engine/signature.h"
#include "engine/text.h"
#include "manifest_writer.h"
#include "path_glob.h"
#include "platform/password_prompt.h"
#include "publication_folder.h"
#include "publish_cache.h"
#include "stamped_settings.h"

namespace oak::publisher {
namespace fs = std::filesystem;

namespace {

// A file changed again within this time after it was last modified could keep the same size and
// modification time on a file system with coarse timestamps, so such a file is not reused the next
// time: its entry is recorded with kUntrustedMtime.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

// At most this many refused names are listed; the count says how many there were.
constexpr size_t kListedProblems = 20;

// The system clock and not the steady one, because the result is compared with modification times
// of files.
int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Compares whole path components, so "/srv/client2" is not inside "/srv/client", which a
// comparison of characters would claim. A path counts as inside itself.
bool IsInside(const fs::path& root, const fs::path& path) {
  auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return rootEnd == root.end();
}

bool StatSource(const fs::path& source, SourceStat* stat) {
  struct stat info {};
  // Follows symbolic links, so a linked client file is judged by the size and time of the file it
  // leads to. Anything but a regular file gives false.
  if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stat->size = info.st_size;
  stat->mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

bool IsRegularFileOfSize(const fs::path& path, int64_t size) {
  struct stat info {};
  // Does not follow links: a stream is reused only when it is itself a regular file with the size
  // its cache entry records. A stream cut short or replaced by a link is thereby compressed again.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == size;
}

// Holds an exclusive lock on the server folder for the whole publication: two publishers writing
// into one folder would interleave their streams, manifests and caches.
class FolderLock {
 public:
  // A folder that cannot be opened is not reported here; fd_ stays negative and Acquire then
  // returns false.
  explicit FolderLock(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderLock() {
    // Closing the descriptor gives up the lock. The system also closes it when the process is
    // killed, so no stale lock has to be cleared by hand.
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Does not wait: when another process holds the lock, this returns false at once.
  bool Acquire() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Reports finished files from several worker threads; lock_ guards the counters and keeps the
// output of two workers apart. On a terminal one line is redrawn in place, otherwise each file
// gets a line of its own.
class Progress {
 public:
  Progress(std::ostream& err, bool terminal, size_t total)
      : err_(err), terminal_(terminal), total_(total) {}

  void Finished(const std::string& relative) {
    std::lock_guard<std::mutex> guard(lock_);
    ++done_;
    if (!terminal_) {
      err_ << "[" << done_ << "/" << total_ << "] " << relative << "\n";
      return;
    }
    auto now = std::chrono::steady_clock::now();
    // Redraws at most every 100 ms, except for the first file and the last one, so that the count
    // shown at the end is complete.
    if (shown_ && now - lastShown_ < std::chrono::milliseconds(100) && done_ < total_) return;
    lastShown_ = now;
    shown_ = true;
    // Long paths keep their end, which names the file, cut at the start of a UTF-8 character.
    size_t start = relative.size() > 60 ? relative.size() - 57 : 0;
    while (start > 0 && start < relative.size() && (relative[start] & 0xC0) == 0x80) ++start;
    // The name is cut to about 60 bytes: one of 100 bytes starts at 43, which leaves 57 bytes plus
    // the three dots. Moving on to the start of a character can only shorten it.
    std::string name = start > 0 ? "..." + relative.substr(start) : relative;
    // The carriage return goes back to the start of the line, and the escape sequence erases what
    // a longer previous name left behind.
    err_ << "\r[" << done_ << "/" << total_ << "] " << name << "\x1b[K" << std::flush;
  }

  void End() {
    std::lock_guard<std::mutex> guard(lock_);
    // Clears the progress line so that the next message does not run into it. Without a terminal,
    // or when nothing was drawn, there is nothing to clear.
    if (terminal_ && shown_) err_ << "\r\x1b[K" << std::flush;
  }

 private:
  std::mutex lock_;
  std::ostream& err_;
  const bool terminal_;
  const size_t total_;
  size_t done_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_;
};

// One published file: a client file, or the launcher under its file name.
struct Item {
  std::string relative;  // the cache key and, with ".bz2", the stream's place in the publication
  fs::path source;
  bool isSelf = false;
  bool critical = false;
  bool once = false;
  SourceStat stat;  // before compression: for the schedule and the reuse test
  // At most one of the two flags becomes true. An item with neither has no stream in the build,
  // and its entry must not reach the cache or the manifest.
  bool reused = false;
  bool compressed = false;
  CacheEntry entry;  // once reused or compressed
};

bool CompileGlobs(const char* option, const std::vector<std::string>& patterns,
                  std::vector<PathGlob>* globs, std::ostream& err) {
  // Stops at the first pattern that does not compile; the globs added before it stay in the list,
  // so the caller gives up on false.
  for (const std::string& pattern : patterns) {
    std::string error;
    std::optional<PathGlob> glob = PathGlob::Compile(pattern, &error);
    if (!glob) {
      err << "oakhelm-publish: " << option << ": " << error << "\n";
      return false;
    }
    globs->push_back(std::move(*glob));
  }
  return true;
}

// Compresses the items that could not be reused with `workers` threads, biggest first: a big file
// started last would otherwise run alone at the end while the other workers wait.
bool CompressItems(std::vector<Item*> pending, unsigned workers, const fs::path& out,
                   Progress& progress, const std::function<void()>& written, std::ostream& err) {
  // The vector is the function's own copy, so the caller's order stays as it was, but the pointers
  // lead to the caller's items, which are changed here.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Item* a, const Item* b) { return a->stat.size > b->stat.size; });
  // Each index is handed out once, so an item belongs to a single worker and its fields need no
  // lock. The joins below make the results visible to the caller.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::vector<std::string> errors;
  auto work = [&] {
    // One workspace for each thread, used again for file after file and never shared between
    // threads.
    CompressWorkspace workspace;
    for (;;) {
      if (failed) return;
      size_t index = next++;
      if (index >= pending.size()) return;
      Item& item = *pending[index];
      fs::path target = out / fs::path(item.relative + ".bz2");
      std::string error;
      std::error_code folderFailure;
      // Workers may ask for the same folder at the same time; a folder that already exists is not
      // an error.
      fs::create_directories(target.parent_path(), folderFailure);
      CompressedFile result;
      // Taken before the file is read, so that time spent compressing does not make a fresh
      // modification look old.
      int64_t startedNs = WallClockNs();
      if (folderFailure) {
        error = target.parent_path().string() +
                ": cannot create the folder: " + folderFailure.message();
      } else if (CompressFile(item.source, target, workspace, &result, &error)) {
        item.entry.sourceSize = result.source.size;
        // A file modified 1 s before the start gives 1,000,000,000, below the window, and is
        // recorded as untrusted; one modified 5 s before keeps its time. A time in the future
        // gives a negative difference and is untrusted too.
        item.entry.mtimeNs = startedNs - result.source.mtimeNs < kRacyWindowNs
                                 ? kUntrustedMtime
                                 : result.source.mtimeNs;
        item.entry.md5 = result.md5;
        item.entry.compressedSize = result.compressedSize;
        // The values that came with the compression replace those taken earlier for the schedule.
        item.stat = result.source;
        item.compressed = true;
        progress.Finished(item.relative);
        // Runs on the worker thread, so the callback can be entered by several threads at once and
        // must allow for that.
        written();
        continue;
      }
      // Stops the handing out of further files, while the other workers still finish the one in
      // hand. More than one error can therefore be collected.
      failed = true;
      std::lock_guard<std::mutex> guard(errorLock);
      errors.push_back(std::move(error));
    }
  };
  std::vector<std::thread> threads;
  // No more threads than files, and at least one: 8 workers for 3 files become 3.
  workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(pending.size())));
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  // After the joins no worker is left, so errors is read below without its lock.
  for (std::thread& thread : threads) thread.join();
  progress.End();
  for (const std::string& error : errors) err << "oakhelm-publish: " << error << "\n";
  return errors.empty();
}

// Links the stream of an unchanged file from an earlier publication into the new one.
bool LinkStream(const fs::path& from, const fs::path& to) {
  std::error_code failure;
  fs::create_directories(to.parent_path(), failure);
  // False covers every reason a link can fail, such as a file system without hard links or a
  // source on another one. The caller then compresses the file, so no error is reported from here.
  return !failure && ::link(from.c_str(), to.c_str()) == 0;
}

// A publication whose streams may be reused: its tree and its cache.
struct ReuseSource {
  fs::path tree;
  PublishCache cache;
};

std::string Hex(int64_t value) {
  std::ostringstream text;
  // The cast makes a negative value print as its 64-bit pattern. FreePublicationId writes the
  // timestamp the same way, so the number in the summary matches the folder name.
  text << std::hex << static_cast<uint64_t>(value);
  return text.str();
}

// The signed timestamp of a publication's signature; nothing when it has none that can be read.
std::optional<int64_t> ReadSignedTimestamp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::string problem;
  std::optional<Signature> signature = ParseSignature(text, &problem);
  // Callers see no difference between an absent file, one that does not parse and one without a
  // timestamp; for each of them the next signature simply has no predecessor to exceed.
  return signature ? SignedTimestamp(*signature) : std::nullopt;
}

// A launcher stamped with a public key takes only lists signed with its secret key, its own
// publication's too: publishing it otherwise would leave every player without updates.
bool SigningKeyFits(const StampedSettings& stamped, const fs::path& launcher,
                    const PublishOptions& options, std::ostream& err) {
  // Three things must hold in turn: the stamped key can be parsed, a signing key was given, and
  // the two match. The later messages need the key id that the first step yields.
  std::string problem;
  std::optional<PublicKey> key = ParsePublicKey(stamped.publicKey, &problem);
  if (!key) {
    err << "oakhelm-publish: the launcher " << launcher << " carries a damaged public key ("
        << problem << "); stamp it again with \"packsmith settings --public-key\"\n";
    return false;
  }
  if (!options.signingKey) {
    err << "oakhelm-publish: the launcher " << launcher << " is stamped with the public key "
        << KeyIdText(key->keyId)
        << " and takes only signed update lists; give its secret key with --sign-key\n";
    return false;
  }
  const PublicKey signing = options.signingKey->Public();
  // The id is only a label carried beside the key, so equal ids are not enough; the key itself
  // must be equal as well.
  if (signing.keyId != key->keyId || signing.key != key->key) {
    err << "oakhelm-publish: the launcher " << launcher << " is stamped with the public key "
        << KeyIdText(key->keyId) << ", but --sign-key is the key " << KeyIdText(signing.keyId)
        << "; its players would refuse this publication\n";
    return false;
  }
  return true;
}

}  // namespace

// Returns false after a message on err. The report may then be partly filled and is meaningful
// only after true. Every return with false comes before the live link has moved; what goes wrong
// after the switch is only a warning.
bool Publish(const PublishOptions& options, PublishReport* report, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  *report = {};
  auto stage = [&options](PublishStage reached) {
    // The callback is optional, and calling an empty std::function would throw.
    if (options.onStage) options.onStage(reached);
  };
  std::vector<PathGlob> critical, once, exclude;
  // Patterns are compiled before any folder is looked at, so a typing error ends the run at once.
  if (!CompileGlobs("--critical", options.critical, &critical, err) ||
      !CompileGlobs("--once", options.once, &once, err) ||
      !CompileGlobs("--exclude", options.exclude, &exclude, err))
    return false;

  std::error_code failure;
  if (!fs::is_directory(options.client, failure)) {
    err << "oakhelm-publish: the client folder " << options.client
        << " does not exist or is not a folder; give the folder that holds the game client\n";
    return false;
  }
  const fs::path client = fs::canonical(options.client, failure);
  // The server folder need not exist yet, so only the part that exists is resolved. Both paths
  // have their links resolved because IsInside compares names and would not notice a link that
  // leads into the other folder.
  const fs::path out = fs::weakly_canonical(fs::absolute(options.out), failure);
  if (failure) {
    err << "oakhelm-publish: cannot resolve " << options.out << ": " << failure.message() << "\n";
    return false;
  }
  // Both directions are tested, and equal paths fail as well, since a path is inside itself.
  if (IsInside(client, out) || IsInside(out, client)) {
    err << "oakhelm-publish: the server folder " << out << " and the client folder " << client
        << " lie inside each other; the streams would be published as client files. Give a "
           "server folder outside the client folder.\n";
    return false;
  }

  std::optional<Item> self;
  if (options.self) {
    if (!fs::is_regular_file(*options.self, failure)) {
      err << "oakhelm-publish: --self " << *options.self
          << " is not a file; give the launcher's executable\n";
      return false;
    }
    self.emplace();
    self->isSelf = true;
    // Resolved so that it can be compared with the sources of the listing. When --self names a
    // link, the launcher is therefore published under the name of the file the link leads to.
    self->source = fs::canonical(*options.self, failure);
    self->relative = self->source.filename().string();
    std::string problem = SelfNameProblem(self->relative);
    if (!problem.empty()) {
      err << "oakhelm-publish: the launcher's name \"" << self->relative << "\" " << problem
          << "; rename the launcher\n";
      return false;
    }
  }

  ClientListing listing;
  std::string error;
  if (!ListClientFiles(client, &listing, &error)) {
    err << "oakhelm-publish: " << error << "\n";
    return false;
  }
  for (const std::string& warning : listing.warnings)
    err << "oakhelm-publish: warning: " << warning << "\n";

  std::vector<Item> items;
  // Bad names are collected instead of ending the loop, so that one run shows what has to be
  // renamed.
  std::vector<std::string> problems;
  for (ClientFile& file : listing.files) {
    // Exclusion comes before the other checks, so a file whose name the launcher cannot use can be
    // left out by a pattern.
    if (AnyMatches(exclude, file.relative)) continue;
    // Compared by source path, which finds the launcher wherever it lies in the client folder. The
    // name is compared separately below, for a different file in the launcher's place.
    if (self && file.source == self->source) {
      // The launcher lives at the top of the client folder, next to the game, and is published
      // once, as its own entry.
      if (file.relative != self->relative) {
        err << "oakhelm-publish: the launcher " << self->source
            << " lies in a folder of the client; it runs from the top of the client folder\n";
        return false;
      }
      continue;
    }
    if (self && file.relative == self->relative) {
      err << "oakhelm-publish: the client folder holds a file \"" << file.relative
          << "\" besides the launcher given by --self; the launcher would replace it\n";
      return false;
    }
    std::string problem = NameProblem(file.relative);
    // For "a/b.txt" this is "a". A name without a slash comes back whole, because find gives npos,
    // and the comparison with the full name below keeps such files out of the folder test.
    std::string top = file.relative.substr(0, file.relative.find('/'));
    if (problem.empty() && top != file.relative && top == kManifestFileName)
      problem = "lies in a folder named like a file the publisher writes into each publication";
    if (!problem.empty()) {
      problems.push_back("\"" + file.relative + "\" " + problem);
      continue;
    }
    Item item;
    item.relative = std::move(file.relative);
    item.source = std::move(file.source);
    // Matches against item.relative because file.relative has been moved from by now.
    item.critical = AnyMatches(critical, item.relative);
    item.once = AnyMatches(once, item.relative);
    items.push_back(std::move(item));
  }
  if (!problems.empty()) {
    err << "oakhelm-publish: " << problems.size()
        << " file name(s) that the launcher cannot use; rename them or leave them out with "
           "--exclude:\n";
    for (size_t i = 0; i < problems.size() && i < kListedProblems; ++i)
      err << "  " << problems[i] << "\n";
    if (problems.size() > kListedProblems)
      err << "  ... and " << problems.size() - kListedProblems << " more\n";
    return false;
  }

  if (self) {
    std::string problem;
    // Every player's launcher replaces itself with this one: it must be the stamped launcher,
    // not the build's, which points at a test server.
    report->self = ReadStampedSettings(self->source, &problem);
    if (!report->self) {
      err << "oakhelm-publish: the launcher " << self->source << " " << problem
          << ". Stamp it first (packsmith settings " << self->source.filename().string()
          << " --url https://your.server/ --game-path 'system\\l2.exe'), then publish it.\n";
      return false;
    }
    // Checked against the address stamped into the executable itself, since that is where the
    // players' launchers will look for updates after they take this one.
    problem = UpdateUrlProblem(report->self->updateUrl, options.allowLocalUrl);
    if (!problem.empty()) {
      err << "oakhelm-publish: the launcher " << self->source << " is stamped with the update "
          << "address \"" << report->self->updateUrl << "\", which " << problem
          << ". Stamp the server's address with \"packsmith settings --url\" before publishing "
             "the launcher"
          << (options.allowLocalUrl ? ""
                                    : ", or give --allow-local-url for a server on this "
                                      "machine")
          << ".\n";
      return false;
    }
    // A launcher without a public key skips this test, so it can be published with or without
    // --sign-key.
    if (!report->self->publicKey.empty() &&
        !SigningKeyFits(*report->self, self->source, options, err))
      return false;
  }

  // Comes after the checks of client and launcher, so a run refused by them leaves no new folder
  // behind.
  fs::create_directories(out, failure);
  if (failure || !fs::is_directory(out)) {
    err << "oakhelm-publish: cannot create the server folder " << out << ": "
        << (failure ? failure.message() : "a file has that name") << "\n";
    return false;
  }
  // Needs the folder to exist, because the lock is taken on the folder itself. It must be held
  // before the layout is read and until Publish returns: the free id, the removal of old builds
  // and the fixed name of the temporary link all count on a single publisher.
  FolderLock lock(out);
  if (!lock.Acquire()) {
    err << "oakhelm-publish: another publication is writing into " << out
        << " (or the folder cannot be locked); wait for it to end\n";
    return false;
  }
  PublicationFolder folder;
  if (!ReadPublicationFolder(out, &folder, &error)) {
    err << "oakhelm-publish: " << error << "\n";
    return false;
  }

  // Stays empty for a first publication and when the live manifest's timestamp cannot be read; the
  // new timestamp then has nothing to follow but the clock.
  std::optional<int64_t> previous;
  if (folder.live) {
    const fs::path manifestFile = out / *folder.live / kManifestFileName;
    std::string problem;
    previous = ReadManifestTimestamp(manifestFile, &problem);
    if (!problem.empty())
      err << "oakhelm-publish: warning: " << problem << "; the new timestamp is the current time\n";
  }
  std::optional<int64_t> timestamp =
      NextTimestamp(previous, std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
  if (!timestamp) {
    err << "oakhelm-publish: " << (out / *folder.live / kManifestFileName).string()
        << " already has the largest timestamp; no newer manifest can follow it. Launchers "
           "that applied it must forget it (data.dat) before they take another.\n";
    return false;
  }

  // The signature's timestamp follows the live one's like the manifest's, so that launchers
  // that applied the live publication take the new one after the clock went back too.
  std::optional<int64_t> signedTimestamp;
  if (options.signingKey) {
    // Read from the live signature and not taken from the manifest, as the two timestamps advance
    // separately. Without a live signature the current time is used.
    std::optional<int64_t> previousSigned;
    if (folder.live) previousSigned = ReadSignedTimestamp(out / *folder.live / kSignatureFileName);
    signedTimestamp =
        NextTimestamp(previousSigned, std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    if (!signedTimestamp) {
      err << "oakhelm-publish: " << (out / *folder.live / kSignatureFileName).string()
          << " already has the largest signed timestamp; no newer signature can follow it\n";
      return false;
    }
  }

  // Streams are reused from the live publication, and from builds that a failed or killed run
  // left, newest first: what was made before a failure is not made again.
  std::vector<ReuseSource> sources;
  // Kept apart from the copy in sources, because it is needed again later: to tell the publisher's
  // streams from the operator's files, and to count the removed files.
  PublishCache liveCache;
  if (folder.live) {
    const fs::path cacheFile = out / (*folder.live + kCacheSuffix);
    size_t skipped = 0;
    liveCache = ReadPublishCache(cacheFile, &skipped);
    if (skipped > 0)
      err << "oakhelm-publish: warning: " << cacheFile.string() << ": " << skipped
          << " unreadable line(s); those files are compressed again\n";
    // The live publication goes in first, so the search below prefers it to any leftover build.
    sources.push_back({out / *folder.live, liveCache});
  }
  for (const std::string& build : folder.builds) {
    size_t skipped = 0;
    PublishCache cache = ReadPublishCache(out / (build + kCacheSuffix), &skipped);
    // A build whose run was killed before it wrote its cache gives an empty one and is no source,
    // even if its folder holds streams: without entries nothing tells which source they were made
    // from.
    if (!cache.empty()) sources.push_back({out / build, std::move(cache)});
  }

  // The launcher becomes the last item and takes the same way as the client files. It did not pass
  // through the patterns, so critical and once stay false for it.
  if (self) items.push_back(*self);
  // These pointers lead into items, which must not grow or be reordered from here on.
  std::vector<Item*> pending;
  std::vector<std::pair<Item*, fs::path>> linked;  // items and the streams they reuse
  for (Item& item : items) {
    // When the source cannot be examined it is never reused and goes to pending instead.
    bool known = StatSource(item.source, &item.stat);
    const ReuseSource* from = nullptr;
    for (const ReuseSource& source : sources) {
      auto cached = source.cache.find(item.relative);
      // Reuse needs the same size and the same modification time as when the stream was made, and
      // the stream itself still present with its recorded size. A file changed from 100 to 120
      // bytes fails the size test; one rewritten with the same length fails by its time. The
      // content is not read again.
      if (known && cached != source.cache.end() && cached->second.mtimeNs != kUntrustedMtime &&
          cached->second.sourceSize == item.stat.size &&
          cached->second.mtimeNs == item.stat.mtimeNs &&
          IsRegularFileOfSize(source.tree / fs::path(item.relative + ".bz2"),
                              cached->second.compressedSize)) {
        // The digest and both sizes come from the cache, so a linked file reaches the manifest
        // without being opened.
        item.entry = cached->second;
        from = &source;
        break;
      }
    }
    if (from)
      linked.emplace_back(&item, from->tree / fs::path(item.relative + ".bz2"));
    else
      pending.push_back(&item);
  }

  // The id is free for both prefixes and their caches, so the build can later be renamed to the
  // publication with the same id without meeting an older one.
  const std::string id = FreePublicationId(out, *timestamp);
  const fs::path build = out / (kBuildPrefix + id);
  const fs::path buildCache = out / (kBuildPrefix + id + kCacheSuffix);
  // The call returns false without an error when the folder already exists. That is refused too,
  // because a build must start empty.
  if (!fs::create_directory(build, failure) || failure) {
    err << "oakhelm-publish: cannot create " << build.string() << ": "
        << (failure ? failure.message() : "it exists") << "\n";
    return false;
  }
  stage(PublishStage::kBuildStarted);
  // Links are made before the progress total is known, as each one that fails adds a file to
  // pending.
  for (auto& [item, stream] : linked) {
    if (LinkStream(stream, build / fs::path(item->relative + ".bz2"))) {
      item->reused = true;
      ++report->reused;
      stage(PublishStage::kStreamWritten);
    } else {
      pending.push_back(item);  // a file system without hard links: made again
    }
  }
  err << "oakhelm-publish: " << items.size() << " files, " << report->reused << " unchanged, "
      << pending.size() << " to compress\n";

  // hardware_concurrency may return 0 when the number is unknown; the call below then uses one
  // worker.
  unsigned workers = options.jobs ? options.jobs : std::thread::hardware_concurrency();
  Progress progress(err, options.terminal, pending.size());
  bool compressed = pending.empty() || CompressItems(
                                           pending, workers ? workers : 1, build, progress,
                                           [&] { stage(PublishStage::kStreamWritten); }, err);

  // Written also after a failure, so that the next run reuses what this one made.
  PublishCache published;
  for (const Item& item : items)
    if (item.reused || item.compressed) published[item.relative] = item.entry;
  // Comes before the test of compressed on purpose: this file is what turns the folder of a failed
  // run into a source for the next one.
  if (!WriteFileAtomically(buildCache, FormatPublishCache(published), &error)) {
    err << "oakhelm-publish: " << error << "\n";
    return false;
  }
  // The build folder and its cache are left in place. A later run that succeeds links from them
  // and then removes them.
  if (!compressed) {
    err << "oakhelm-publish: nothing was published; the live publication is unchanged, and the "
           "streams made so far are reused next time\n";
    return false;
  }
  stage(PublishStage::kStreamsDone);

  // Files the operator put beside the streams (download.php, robots.txt) stay served.
  if (folder.live) {
    std::set<std::string> managed;
    // Holds the streams of the live publication, including those of files that have since left the
    // client folder; without this they would be carried along as if the operator had put them
    // there.
    for (const auto& [relative, entry] : liveCache) managed.insert(relative + ".bz2");
    // Must follow the linking and compressing: a path that already exists in the build is left
    // alone, so a new stream wins over an old file with its name.
    CarryOperatorFiles(out / *folder.live, build, managed, err);
  }

  std::optional<ManifestEntry> selfEntry;
  std::vector<ManifestEntry> entries;
  for (const Item& item : items) {
    // The values go in by position, so their order must match the fields of ManifestEntry. The
    // size before the flags is that of the stream; the last one is that of the unpacked file.
    ManifestEntry entry{ManifestPath(item.relative),
                        item.entry.md5,
                        item.entry.compressedSize,
                        item.critical,
                        item.once,
                        item.entry.sourceSize};
    if (item.isSelf)
      selfEntry = entry;
    else
      entries.push_back(std::move(entry));
    report->bytesIn += item.entry.sourceSize;
    report->bytesOut += item.entry.compressedSize;
  }
  const std::string manifest = BuildManifest(*timestamp, selfEntry, entries);
  // Read back with the launcher's own reader: a publication whose list a launcher would read
  // differently (an entry refused, a path or digest changed) is never published.
  {
    // Parses the same text in memory that is written below, so a failure here leaves the build
    // without a manifest.
    ManifestReader reader(manifest);
    ManifestEntries read = reader.Entries();
    // The count is settled first because the loop indexes read.files by the positions of entries;
    // the loop stops as soon as same turns false. It also expects the reader to keep the order of
    // the entries.
    bool same = reader.ParseError().empty() && read.rejections.empty() &&
                read.files.size() == entries.size() && reader.Self().has_value() == !!selfEntry;
    for (size_t i = 0; same && i < entries.size(); ++i)
      same = ToUtf8(read.files[i].path) == entries[i].path &&
             read.files[i].digest == entries[i].md5 &&
             read.files[i].size == entries[i].compressedSize &&
             read.files[i].unpackedSize == entries[i].unpackedSize;
    if (!same) {
      err << "oakhelm-publish: the launcher would not read the update list as it was built";
      if (!read.rejections.empty()) err << ": " << ToUtf8(read.rejections.front().reason);
      err << "; nothing was published\n";
      return false;
    }
  }
  // Written into the build folder, which the web server does not reach through the live link, so a
  // list is never served before its streams.
  if (!WriteFileAtomically(build / kManifestFileName, manifest, &error)) {
    err << "oakhelm-publish: " << error << "\n";
    return false;
  }
  if (options.signingKey) {
    // Signs the very string that was written as files.xml. A change to that file afterwards, even
    // of white space, would break the signature.
    const Signature signature =
        signing::Sign(*options.signingKey, manifest,
                      signing::DefaultTrustedComment(*signedTimestamp, kManifestFileName,
                                                     SignatureAlgorithm::kPrehashed));
    const std::string untrusted =
        "signature from oakhelm-publish with key " + KeyIdText(options.signingKey->keyId);
    if (!WriteFileAtomically(build / kSignatureFileName, SignatureFileText(signature, untrusted),
                             &error)) {
      err << "oakhelm-publish: " << error << "\n";
      return false;
    }
    report->signedTimestamp = *signedTimestamp;
  }
  // The whole tree reaches the disk before anything can name it.
  ::syncfs(lock.Fd());
  // From here on only names change: the cache gets its final name, then the folder, then the link.
  stage(PublishStage::kTreeComplete);

  const std::string publication = kPublicationPrefix + id;
  const fs::path publicationCache = out / (publication + kCacheSuffix);
  // The cache is written, not renamed: its time tells when the previous publication was replaced.
  if (!WriteFileAtomically(publicationCache, FormatPublishCache(published), &error)) {
    err << "oakhelm-publish: " << error << "\n";
    return false;
  }
  // If the run ends between the cache and this rename, a cache without its folder remains.
  // ReadPublicationFolder ignores it, as it lists only folders, and FreePublicationId treats its
  // id as taken.
  if (::rename(build.c_str(), (out / publication).c_str()) != 0) {
    err << "oakhelm-publish: " << build.string() << ": cannot rename it to " << publication << ": "
        << std::strerror(errno) << "\n";
    return false;
  }
  ::unlink(buildCache.c_str());
  stage(PublishStage::kTreeInPlace);
  // The moment the publication becomes visible. The folder already has its final name, as the link
  // must name an existing folder that ReadPublicationFolder accepts on the next run.
  if (!SwitchLivePublication(out, publication, &error)) {
    err << "oakhelm-publish: " << error << "; the previous publication stays live\n";
    return false;
  }
  stage(PublishStage::kSwitched);

  for (const auto& [relative, entry] : liveCache)
    if (!published.count(relative)) ++report->removed;
  // The layout is read again because the earlier one still names the replaced publication as live
  // and does not know the new one. The switch has already happened, so a failure here is a warning
  // and the run still succeeds.
  PublicationFolder after;
  if (ReadPublicationFolder(out, &after, &error))
    RemoveOldPublications(after, options.keep, options.keepFor, err);
  else
    err << "oakhelm-publish: warning: " << error << "\n";
  stage(PublishStage::kOldRemoved);

  report->files = items.size();
  // Includes the files whose link failed, since they were added to pending; together with reused
  // this adds up to files.
  report->compressed = pending.size();
  report->timestamp = *timestamp;
  report->publication = publication;
  report->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return true;
}

// Returns 0 after a publication and 1 when the key or the publication fails; when the parser ends
// the run, its own code is returned. The summary goes to out, while progress, warnings and errors
// go to err.
int RunPublisher(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 bool errIsTerminal) {
  CLI::App app(
      "Turns a game client folder into what the update server serves: files.xml and one .bz2 "
      "stream per file.\nPatterns match the path below the client folder with \"/\" between "
      "folders, case-sensitively: * and ? stay inside one name, [...] is a set, ** spans "
      "folders (\"**/*.dll\" matches every .dll, \"system/**\" everything below system/).",
      "oakhelm-publish");
  PublishOptions options;
  std::string client, serverFolder, self;
  app.add_option("--client", client, "The game client folder, as the launcher's folder holds it")
      ->required();
  app.add_option("--out", serverFolder,
                 "The server folder (created when missing; outside the client folder). Each "
                 "publication is a folder of its own in it, and the link \"current\" in it "
                 "names the live one: serve that link")
      ->required();
  // Without allow_extra_args(false) a list option would also take the arguments that follow its
  // value. This way each --critical takes one pattern and is repeated for more.
  app.add_option("--critical", options.critical,
                 "Files always verified by their digest (repeatable pattern)")
      ->allow_extra_args(false);
  app.add_option("--once", options.once,
                 "Files only downloaded when missing, never verified (repeatable pattern)")
      ->allow_extra_args(false);
  app.add_option("--exclude", options.exclude, "Files not to publish (repeatable pattern)")
      ->allow_extra_args(false);
  CLI::Option* selfOption =
      app.add_option("--self", self,
                     "The launcher's executable, published as its own entry; stamp it with "
                     "packsmith first, its update address is checked");
  app.add_flag("--allow-local-url", options.allowLocalUrl,
               "Publish a --self launcher whose update address is this machine (localhost, "
               "127.0.0.1, ::1), for a test server");
  app.add_option("--keep", options.keep,
                 "Previous publications kept beside the live one (default: 1)");
  // Starts from the value in PublishOptions, so the default is kept in one place, and is converted
  // back after parsing.
  uint64_t keepFor = static_cast<uint64_t>(options.keepFor.count());
  app.add_option("--keep-for", keepFor,
                 "Seconds for which a replaced publication is kept in any case, so that "
                 "answers begun from it can end (default: 3600)");
  app.add_option("--jobs", options.jobs, "Compressing threads (default: one per processor)")
      ->check(CLI::Range(1u, 1024u));
  std::string signKey;
  CLI::Option* signKeyOption = app.add_option(
      "--sign-key", signKey,
      "The operator's minisign secret key file: files.xml is signed into files.xml.minisig "
      "(asks for the key's password, like minisign, unless it has none)");
  // A value means that the run ends here with that code; the options are used only when there is
  // none.
  if (std::optional<int> code = tools::ParseCommandLine(app, arguments, out, err)) return *code;
  options.client = client;
  options.out = serverFolder;
  // Asks whether the option was given and not whether its text is empty: an empty --self is then
  // refused as not being a file instead of being silently dropped.
  if (selfOption->count() > 0) options.self = fs::path(self);
  options.terminal = errIsTerminal;
  // The limit keeps later arithmetic in range: 2,147,483,647 s is about 2.1e18 ns, which still
  // fits a signed 64-bit count, while a larger number could overflow when compared with file
  // times.
  options.keepFor = std::chrono::seconds(
      static_cast<int64_t>(std::min<uint64_t>(keepFor, std::numeric_limits<int32_t>::max())));

  if (signKeyOption->count() > 0) {
    std::string error;
    // The key is loaded before Publish starts, so a wrong password or an unreadable key file ends
    // the run before the server folder is touched.
    options.signingKey = signing::LoadSecretKey(
        signKey,
        [&err]() {
          std::optional<std::string> password = platform::ReadPassword("Password");
          // Flushed at once, because deriving the key can take a while and the user should see why
          // nothing moves.
          err << "Deriving a key from the password and decrypting the secret key..." << std::endl;
          return password;
        },
        &error);
    if (!options.signingKey) {
      err << "oakhelm-publish: " << error << "; nothing was published\n";
      return 1;
    }
  }

  PublishReport report;
  if (!Publish(options, &report, err)) return 1;
  // Built in a stream of its own, so that the fixed notation and the precision set for the seconds
  // do not stay behind on the caller's stream.
  std::ostringstream summary;
  if (report.self)
    summary << "The launcher " << options.self->filename().string() << " updates from \""
            << report.self->updateUrl << "\" and starts \"" << report.self->gamePath << "\"\n";
  summary << "Published " << report.files << " files into "
          << (options.out / kLiveLinkName).string() << " -> " << report.publication
          << " (timestamp " << Hex(report.timestamp) << "): " << report.bytesIn << " bytes in, "
          << report.bytesOut << " bytes out, " << report.compressed << " compressed, "
          << report.reused << " reused, " << report.removed << " removed, " << std::fixed
          << std::setprecision(1) << report.seconds << " s\n";
  if (options.signingKey)
    summary << "Signed files.xml with the key " << KeyIdText(options.signingKey->keyId)
            << " into files.xml.minisig (signed timestamp " << report.signedTimestamp << ")\n";
  out << summary.str();
  return 0;
}

}  // namespace oak::publisher
