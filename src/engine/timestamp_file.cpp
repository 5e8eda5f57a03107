#include "engine/timestamp_file.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/save_file.h"

namespace oak {
namespace {

std::runtime_error FileError(const char* what, const std::string& path, int error) {
  return std::runtime_error(std::string(what) + " \"" + path + "\": " + platform::ErrorText(error));
}

// The value at 8 * index of the file's first 16 bytes.
int64_t ReadValue(const std::string& nativePath, size_t index) {
  // A folder of that name holds no timestamp; the launcher was first written for a system whose
  // file-existence test answers no for folders.
  if (platform::IsFolder(nativePath)) return 0;
  platform::ReadOnlyFile file;
  if (!file.Open(nativePath)) {
    int error = platform::LastError();
    if (platform::IsNotFoundError(error)) return 0;
    throw FileError("Cannot open", nativePath, error);
  }
  unsigned char bytes[16] = {};
  size_t have = 0;
  while (have < sizeof bytes) {
    std::ptrdiff_t n = file.ReadSome(have, bytes + have, sizeof bytes - have);
    if (n < 0) throw FileError("Cannot read", nativePath, platform::LastError());
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  uint64_t value = 0;
  for (size_t i = 8; i-- > 0;) value = (value << 8) | bytes[8 * index + i];
  return static_cast<int64_t>(value);
}

void WriteValues(const std::string& nativePath, const int64_t* values, size_t count) {
  unsigned char bytes[16];
  for (size_t v = 0; v < count; ++v) {
    uint64_t value = static_cast<uint64_t>(values[v]);
    for (size_t i = 0; i < 8; ++i) {
      bytes[8 * v + i] = static_cast<unsigned char>(value & 0xFF);
      value >>= 8;
    }
  }
  // Flushed before it takes the name: after a power cut the file holds the old value or the new
  // one, never nothing.
  platform::SaveFile file;
  if (!file.Open(nativePath)) throw FileError("Cannot create", nativePath, platform::LastError());
  if (!file.Write(reinterpret_cast<const char*>(bytes), 8 * count) || !file.Commit(true)) {
    int error = platform::LastError();
    file.Abandon();
    throw FileError("Cannot write", nativePath, error);
  }
}

}  // namespace

int64_t ReadTimestampFile(const std::string& nativePath) {
  return ReadValue(nativePath, 0);
}

int64_t ReadSignedTimestamp(const std::string& nativePath) {
  return ReadValue(nativePath, 1);
}

void WriteTimestampFile(const std::string& nativePath, int64_t timestamp) {
  WriteValues(nativePath, &timestamp, 1);
}

void WriteTimestampFile(const std::string& nativePath, int64_t timestamp, int64_t signedTimestamp) {
  const int64_t values[] = {timestamp, signedTimestamp};
  WriteValues(nativePath, values, 2);
}

}  // namespace oak
