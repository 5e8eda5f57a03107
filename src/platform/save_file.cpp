#include "platform/save_file.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace oak::platform {

bool HasTemporaryPrefix(std::string_view fileName) {
  if (fileName.size() < kTemporaryPrefix.size()) return false;
  for (size_t i = 0; i < kTemporaryPrefix.size(); ++i) {
    char c = fileName[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTemporaryPrefix[i]) return false;
  }
  return true;
}

namespace {

// The target's folder, then the prefix, `kind` and the file name's FNV-1a hash, which only keeps
// the temporary files of different targets apart when someone looks at them; one process writes
// one file at a time.
std::string PathInNameSpace(const std::string& targetPath, std::string_view kind) {
  size_t slash = targetPath.rfind('/');
  uint32_t hash = 2166136261u;
  for (size_t i = slash + 1; i < targetPath.size(); ++i) {
    hash ^= static_cast<unsigned char>(targetPath[i]);
    hash *= 16777619u;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", hash);
  std::string folder = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
  return folder + std::string(kTemporaryPrefix) + std::string(kind) + digits;
}

}  // namespace

std::string SaveFile::TemporaryPathFor(const std::string& targetPath) {
  return PathInNameSpace(targetPath, "");
}

std::string SaveFile::KeptPathFor(const std::string& targetPath) {
  return PathInNameSpace(targetPath, "k");
}

std::string SaveFile::UniqueTemporaryPathFor(const std::string& targetPath) {
  // A counter of the process that starts from its clock and its address layout: two calls of one
  // process never meet before 2^32 names, two processes seldom do, and the creation is exclusive
  // all the same.
  static std::atomic<uint32_t> counter{static_cast<uint32_t>(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
          2654435761u ^
      reinterpret_cast<uintptr_t>(&counter))};
  uint32_t value = counter.fetch_add(0x9E3779B9u);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", value);
  size_t slash = targetPath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
  return folder + std::string(kTemporaryPrefix) + digits;
}

}  // namespace oak::platform
