#include "engine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace oak {

std::string OutputFile::TemporaryPathFor(const std::string& targetPath) {
  return targetPath + ".oakpart";
}

bool OutputFile::Open(const std::string& targetPath) {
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
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A file emptied in place would keep its permissions; its replacement takes them over.
  if (replacing && S_ISREG(existing.st_mode)) fchmod(fd, existing.st_mode & 0777);
  fd_ = fd;
  target_ = targetPath;
  temporary_ = std::move(temporary);
  return true;
}

bool OutputFile::Write(const char* data, size_t length) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  while (length > 0) {
    ssize_t n = write(fd_, data, length);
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

bool OutputFile::Restart() {
  if (fd_ < 0) return false;
  return ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

bool OutputFile::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int fd = fd_;
  fd_ = -1;
  bool ok = close(fd) == 0 && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    int error = errno;
    unlink(temporary_.c_str());
    errno = error;
  }
  return ok;
}

void OutputFile::Abandon() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(temporary_.c_str());
}

}  // namespace oak
