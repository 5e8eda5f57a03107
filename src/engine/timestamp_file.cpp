#include "engine/timestamp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace oak {
namespace {

std::runtime_error FileError(const char* what, const std::string& path, int error) {
  return std::runtime_error(std::string(what) + " \"" + path + "\": " + std::strerror(error));
}

}  // namespace

int64_t ReadTimestampFile(const std::string& nativePath) {
  struct stat info;
  if (stat(nativePath.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    throw FileError("Cannot open", nativePath, errno);
  }
  int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("Cannot open", nativePath, errno);
  unsigned char bytes[8] = {};
  size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t n = read(fd, bytes + have, sizeof bytes - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      throw FileError("Cannot read", nativePath, error);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<int64_t>(value);
}

void WriteTimestampFile(const std::string& nativePath, int64_t timestamp) {
  unsigned char bytes[8];
  uint64_t value = static_cast<uint64_t>(timestamp);
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  std::string temporary = nativePath + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError("Cannot create", nativePath, errno);
  ssize_t written = write(fd, bytes, sizeof bytes);
  int error = errno;
  bool ok = written == static_cast<ssize_t>(sizeof bytes) && fsync(fd) == 0;
  if (!ok && written == static_cast<ssize_t>(sizeof bytes)) error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), nativePath.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    throw FileError("Cannot write", nativePath, error ? error : EIO);
  }
}

}  // namespace oak
