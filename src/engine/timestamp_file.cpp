#include "engine/timestamp_file.h"

#include <stdexcept>

#include "platform/files.h"

namespace oak {
namespace {

std::runtime_error FileError(const char* what, const std::string& path, int error) {
  return std::runtime_error(std::string(what) + " \"" + path + "\": " + platform::ErrorText(error));
}

}  // namespace

int64_t ReadTimestampFile(const std::string& nativePath) {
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
  std::string temporary = nativePath + ".tmp";
  platform::WritableFile file;
  if (!file.Create(temporary)) throw FileError("Cannot create", nativePath, platform::LastError());
  bool ok = file.Write(bytes, sizeof bytes) && file.Flush();
  int error = ok ? 0 : platform::LastError();
  if (!file.Close() && ok) {
    ok = false;
    error = platform::LastError();
  }
  if (ok && !platform::RenameOver(temporary, nativePath)) {
    ok = false;
    error = platform::LastError();
  }
  if (!ok) {
    platform::RemoveFile(temporary);
    throw FileError("Cannot write", nativePath, error);
  }
}

}  // namespace oak
