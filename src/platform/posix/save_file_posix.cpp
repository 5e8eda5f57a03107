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

bool SaveFile::Open(const std::string& targetPath) {
  Abandon();
  // A folder under the target's name would only show at the rename, after the whole download,
  // and without the report that a target which cannot be opened gets.
  struct stat existing;
  const bool replacing = stat(targetPath.c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    return false;
  }
  std::string temporary = TemporaryPathFor(targetPath);
  // Created exclusively, so that nothing planted at the name (a link to a file elsewhere) ever
  // receives the bytes: what is there is removed and the creation tried again.
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) break;
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
    errno = EEXIST;
  }
  if (fd < 0) return false;
  handle_ = fd;
  mode_ = replacing && S_ISREG(existing.st_mode) ? static_cast<int>(existing.st_mode & 07777) : -1;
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
  // A file replaced in place would keep its permissions; its replacement takes them over.
  bool ok =
      (mode_ < 0 || fchmod(fd, static_cast<mode_t>(mode_)) == 0) && (!flush || fsync(fd) == 0);
  if (close(fd) != 0) ok = false;
  ok = ok && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    KeepErrno keep;
    unlink(temporary_.c_str());
  }
  return ok;
}

void SaveFile::Abandon() {
  if (handle_ < 0) return;
  KeepErrno keep;
  close(static_cast<int>(handle_));
  handle_ = -1;
  unlink(temporary_.c_str());
}

int RemoveTemporaryFiles(const std::string& folder) {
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
    if (HasTemporaryPrefix(entry->d_name)) leftovers.emplace_back(entry->d_name);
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
