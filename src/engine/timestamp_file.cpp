#include "engine/timestamp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/save_file.h"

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
  // A folder of that name holds no timestamp; the launcher was first written for a system whose
  // file-existence test answers no for folders.
  if (S_ISDIR(info.st_mode)) return 0;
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
  // Flushed before it takes the name: after a power cut the file holds the old value or the new
  // one, never nothing.
  platform::SaveFile file;
  if (!file.Open(nativePath)) throw FileError("Cannot create", nativePath, errno);
  if (!file.Write(reinterpret_cast<const char*>(bytes), sizeof bytes) || !file.Commit(true)) {
    int error = errno;
    file.Abandon();
    throw FileError("Cannot write", nativePath, error ? error : EIO);
  }
}

}  // namespace oak
