#include "publication_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <tuple>

#include "manifest_writer.h"

namespace oak::publisher {
namespace fs = std::filesystem;

namespace {

// The order of publications: by timestamp, then by the suffix that made a name unique.
struct PublicationId {
  uint64_t timestamp = 0;
  uint64_t suffix = 0;
  bool operator<(const PublicationId& other) const {
    return std::tie(timestamp, suffix) < std::tie(other.timestamp, other.suffix);
  }
};

bool ParseNumber(std::string_view text, int base, uint64_t* value) {
  if (text.empty() || text.size() > 16) return false;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return status == std::errc() && end == text.data() + text.size();
}

// "<prefix><hex>" or "<prefix><hex>-<n>"; anything else in the folder is not the publisher's.
std::optional<PublicationId> ParseName(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  PublicationId id;
  size_t dash = name.find('-');
  if (!ParseNumber(name.substr(0, dash), 16, &id.timestamp)) return std::nullopt;
  if (dash != std::string_view::npos && !ParseNumber(name.substr(dash + 1), 10, &id.suffix))
    return std::nullopt;
  return id;
}

bool IsFolder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void SortNewestFirst(std::vector<std::string>& names, std::string_view prefix) {
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return *ParseName(b, prefix) < *ParseName(a, prefix);
  });
}

// When a publication stopped being the newest: the time its successor's cache was written.
std::optional<fs::file_time_type> WrittenAt(const fs::path& path) {
  std::error_code failure;
  fs::file_time_type time = fs::last_write_time(path, failure);
  if (failure) return std::nullopt;
  return time;
}

void RemoveWithWarning(const fs::path& path, std::ostream& err) {
  std::error_code failure;
  fs::remove_all(path, failure);
  if (failure)
    err << "oakhelm-publish: warning: " << path.string() << ": cannot remove: " << failure.message()
        << "\n";
}

}  // namespace

bool ReadPublicationFolder(const fs::path& root, PublicationFolder* folder, std::string* error) {
  *folder = {};
  folder->root = root;
  const fs::path link = root / kLiveLinkName;
  struct stat info {};
  if (::lstat(link.c_str(), &info) == 0) {
    std::error_code failure;
    fs::path target = S_ISLNK(info.st_mode) ? fs::read_symlink(link, failure) : fs::path();
    std::string name = target.string();
    if (!S_ISLNK(info.st_mode) || failure || !ParseName(name, kPublicationPrefix) ||
        !IsFolder(root / name)) {
      *error = link.string() +
               " is not a link to a publication folder beside it. It names the live publication "
               "here; move whatever it is away.";
      return false;
    }
    folder->live = name;
  } else if (Exists(root / kManifestFileName) &&
             ParseName(root.filename().string(), kPublicationPrefix) &&
             Exists(root.parent_path() / kLiveLinkName)) {
    *error = root.string() + " is one publication of " + root.parent_path().string() +
             "; give that folder, which holds the \"" + kLiveLinkName + "\" link, to --out.";
    return false;
  } else if (Exists(root / kManifestFileName)) {
    *error = root.string() +
             " holds a files.xml of its own, written before publications had folders of their "
             "own. Publish into a new folder and point the web server at its \"" +
             kLiveLinkName + "\" link.";
    return false;
  }

  std::error_code failure;
  for (fs::directory_iterator entry(root, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    std::string name = entry->path().filename().string();
    if (!IsFolder(entry->path())) continue;
    if (ParseName(name, kPublicationPrefix)) {
      if (name != folder->live) folder->publications.push_back(name);
    } else if (ParseName(name, kBuildPrefix)) {
      folder->builds.push_back(name);
    }
  }
  if (failure) {
    *error = root.string() + ": cannot list the folder: " + failure.message();
    return false;
  }
  SortNewestFirst(folder->publications, kPublicationPrefix);
  SortNewestFirst(folder->builds, kBuildPrefix);
  return true;
}

std::string FreePublicationId(const fs::path& root, int64_t timestamp) {
  char hex[17];
  auto [end, status] = std::to_chars(hex, hex + sizeof hex, static_cast<uint64_t>(timestamp), 16);
  std::string base(hex, end);
  std::string id = base;
  for (unsigned n = 2;; ++n) {
    bool taken = false;
    for (const char* prefix : {kPublicationPrefix, kBuildPrefix}) {
      std::string name = prefix + id;
      taken = taken || Exists(root / name) || Exists(root / (name + kCacheSuffix));
    }
    if (!taken) return id;
    id = base + "-" + std::to_string(n);
  }
}

bool SwitchLivePublication(const fs::path& root, const std::string& publication,
                           std::string* error) {
  // One publisher works in the folder at a time (it holds the folder's lock), so a fixed name for
  // the new link is safe; a leftover of a killed run is replaced.
  const fs::path next = root / (std::string(".") + kLiveLinkName + ".next");
  ::unlink(next.c_str());
  if (::symlink(publication.c_str(), next.c_str()) != 0) {
    *error = next.string() + ": cannot create the link: " + std::strerror(errno);
    return false;
  }
  const fs::path link = root / kLiveLinkName;
  if (::rename(next.c_str(), link.c_str()) != 0) {
    *error = link.string() + ": cannot replace the link: " + std::strerror(errno);
    ::unlink(next.c_str());
    return false;
  }
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

void CarryOperatorFiles(const fs::path& from, const fs::path& to,
                        const std::set<std::string>& managed, std::ostream& err) {
  std::error_code failure;
  fs::recursive_directory_iterator entry(from, fs::directory_options::none, failure), end;
  for (; !failure && entry != end; entry.increment(failure)) {
    const std::string relative = entry->path().lexically_relative(from).generic_string();
    // A signature belongs to its own files.xml: carried over, it would fail against the next one.
    if (relative == kManifestFileName || relative == kSignatureFileName || managed.count(relative))
      continue;
    const fs::path source = entry->path();
    const fs::path target = to / relative;
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) continue;  // gone since it was listed
    if (S_ISDIR(info.st_mode)) {
      // Folders come along only for what they hold; one that held only streams stays behind.
      continue;
    }
    if (Exists(target)) {
      // A stream is the publisher's even when the cache lost its line; anything else was put
      // there by hand and is now hidden by a client file.
      if (target.extension() != ".bz2")
        err << "oakhelm-publish: warning: " << source.string()
            << " is not carried into the new publication: a client file's stream has that "
               "name\n";
      continue;
    }
    std::error_code folderFailure;
    fs::create_directories(target.parent_path(), folderFailure);
    bool carried = false;
    if (S_ISLNK(info.st_mode)) {
      std::error_code linkFailure;
      fs::path pointsTo = fs::read_symlink(source, linkFailure);
      carried = !linkFailure && ::symlink(pointsTo.c_str(), target.c_str()) == 0;
    } else if (S_ISREG(info.st_mode)) {
      carried = ::link(source.c_str(), target.c_str()) == 0;
    } else {
      continue;  // sockets and pipes are nothing a web server serves
    }
    if (!carried)
      err << "oakhelm-publish: warning: " << source.string()
          << ": cannot carry it into the new publication: " << std::strerror(errno) << "\n";
  }
  if (failure)
    err << "oakhelm-publish: warning: " << from.string()
        << ": cannot list the live publication, so files put there by hand stay behind: "
        << failure.message() << "\n";
}

void RemoveOldPublications(const PublicationFolder& folder, size_t keep,
                           std::chrono::seconds keepFor, std::ostream& err) {
  for (const std::string& build : folder.builds) {
    RemoveWithWarning(folder.root / build, err);
    RemoveWithWarning(folder.root / (build + kCacheSuffix), err);
  }
  std::vector<std::string> all = folder.publications;
  if (folder.live) all.push_back(*folder.live);
  SortNewestFirst(all, kPublicationPrefix);
  const fs::file_time_type now = fs::file_time_type::clock::now();
  size_t kept = 0;
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i] == folder.live) continue;
    if (kept < keep) {
      ++kept;
      continue;
    }
    const std::string& successor = all[i - 1];
    std::optional<fs::file_time_type> replaced =
        WrittenAt(folder.root / (successor + kCacheSuffix));
    if (!replaced) replaced = WrittenAt(folder.root / successor);
    if (!replaced || now - *replaced < keepFor) continue;
    // The cache goes first: a publication without one is never reused from, while a cache without
    // its publication would only be a stray file.
    RemoveWithWarning(folder.root / (all[i] + kCacheSuffix), err);
    RemoveWithWarning(folder.root / all[i], err);
  }
}

}  // namespace oak::publisher
