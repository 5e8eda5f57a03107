// Replacing a file safely through POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>

#include "platform/save_file.h"

namespace oak::platform {
namespace {

// Keeps the caller's errno across clean-up calls.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }

 private:
  int saved_;
};

}  // namespace

bool SaveFile::Open(const std::string& targetPath, Naming naming) {
  Abandon();
  // A folder under the target's name would only show at the rename, after the whole download,
  // and without the report that a target which cannot be opened gets.
  struct stat existing;
  const bool replacing = stat(targetPath.c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    return false;
  }
  std::string temporary =
      naming == Naming::kUnique ? UniqueTemporaryPathFor(targetPath) : TemporaryPathFor(targetPath);
  // Created exclusively, so that nothing planted at the name (a link to a file elsewhere) ever
  // receives the bytes: a leftover at a per-target name is removed and the creation tried again,
  // a unique name that is taken is given up for another.
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) break;
    if (naming == Naming::kUnique) {
      temporary = UniqueTemporaryPathFor(targetPath);
      continue;
    }
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
    errno = EEXIST;
  }
  if (fd < 0) return false;
  handle_ = fd;
  const bool regular = replacing && S_ISREG(existing.st_mode);
  mode_ = regular ? static_cast<int>(existing.st_mode & 07777) : -1;
  owner_ = regular ? (static_cast<int64_t>(existing.st_uid) << 32) | existing.st_gid : -1;
  target_ = targetPath;
  temporary_ = std::move(temporary);
  return true;
}

bool SaveFile::Write(const char* data, size_t length) {
  if (handle_ < 0) {
    errno = EBADF;
    return false;
  }
  while (length > 0) {
    ssize_t n = write(static_cast<int>(handle_), data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SaveFile::Restart() {
  if (handle_ < 0) return false;
  return ftruncate(static_cast<int>(handle_), 0) == 0 &&
         lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0;
}

bool SaveFile::Commit(bool flush) {
  if (handle_ < 0) {
    errno = EBADF;
    return false;
  }
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // A file replaced in place would keep its owner and permissions; its replacement takes them
  // over. The owner first: changing it may clear set-id bits that the mode then restores. Only
  // root can give a file away, so for anyone else the file stays theirs.
  bool ok = true;
  if (owner_ >= 0 &&
      fchown(fd, static_cast<uid_t>(owner_ >> 32), static_cast<gid_t>(owner_ & 0xFFFFFFFF)) != 0 &&
      errno != EPERM)
    ok = false;
  ok = ok && (mode_ < 0 || fchmod(fd, static_cast<mode_t>(mode_)) == 0) &&
       (!flush || fsync(fd) == 0);
  if (close(fd) != 0) ok = false;
  ok = ok && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    KeepErrno keep;
    unlink(temporary_.c_str());
    return false;
  }
  if (flush) {
    // Best effort: without it the new name may not survive a power cut, but the file is whole
    // under one name or the other either way.
    KeepErrno keep;
    size_t slash = target_.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
      fsync(folderFd);
      close(folderFd);
    }
  }
  return true;
}

void SaveFile::Abandon() {
  if (handle_ < 0) return;
  KeepErrno keep;
  close(static_cast<int>(handle_));
  handle_ = -1;
  unlink(temporary_.c_str());
}

int RemoveTemporaryFiles(const std::string& folder, const std::set<std::string>& kept) {
  KeepErrno keep;
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* directory = fdopendir(fd);
  if (!directory) {
    close(fd);
    return 0;
  }
  std::vector<std::string> leftovers;
  while (dirent* entry = readdir(directory))
    if (HasTemporaryPrefix(entry->d_name) && kept.count(entry->d_name) == 0)
      leftovers.emplace_back(entry->d_name);
  int removed = 0;
  // A folder of that name is not removed: unlinkat refuses it.
  for (const auto& name : leftovers) removed += unlinkat(fd, name.c_str(), 0) == 0;
  closedir(directory);
  return removed;
}

bool SyncFileSystems(const std::vector<std::string>& folders) {
  std::set<dev_t> synced;
  for (const auto& folder : folders) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (ok && synced.insert(info.st_dev).second) ok = syncfs(fd) == 0;
    KeepErrno keep;
    close(fd);
    if (!ok) return false;
  }
  return true;
}

}  // namespace oak::platform
