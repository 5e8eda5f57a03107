#include "engine/timestamp_file.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/save_file.h"

namespace oak {
namespace {

std::runtime_error FileError(const char* what, const std::string& path, int error) {
  return std::runtime_error(std::string(what) + " \"" + path + "\": " + platform::ErrorText(error));
}

}  // namespace

int64_t ReadTimestampFile(const std::string& nativePath) {
  // A folder of that name holds no timestamp; the launcher was first written for a system whose
  // file-existence test answers no for folders.
  if (platform::IsFolder(nativePath)) return 0;
  platform::ReadOnlyFile file;
  if (!file.Open(nativePath)) {
    int error = platform::LastError();
    if (platform::IsNotFoundError(error)) return 0;
    throw FileError("Cannot open", nativePath, error);
  }
  unsigned char bytes[8] = {};
  size_t have = 0;
  while (have < sizeof bytes) {
    std::ptrdiff_t n = file.ReadSome(have, bytes + have, sizeof bytes - have);
    if (n < 0) throw FileError("Cannot read", nativePath, platform::LastError());
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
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
  if (!file.Open(nativePath)) throw FileError("Cannot create", nativePath, platform::LastError());
  if (!file.Write(reinterpret_cast<const char*>(bytes), sizeof bytes) || !file.Commit(true)) {
    int error = platform::LastError();
    file.Abandon();
    throw FileError("Cannot write", nativePath, error);
  }
}

}  // namespace oak
