/*
 * Holds the parts of ReadOnlyFile that call no system function directly: ownership of the handle,
 * where -1 means none, and the loop that builds exact reads from ReadSome's partial ones.
 */
#include "platform/files.h"

namespace oak::platform {

ReadOnlyFile::~ReadOnlyFile() {
  Close();
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_) {
  // Leaves the handle with one owner; otherwise both destructors would close it.
  other.handle_ = -1;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    size_ = other.size_;
    other.handle_ = -1;
  }
  return *this;
}

bool ReadOnlyFile::IsOpen() const {
  return handle_ != -1;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* out, size_t size) const {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    std::ptrdiff_t n = ReadSome(offset, bytes, size);
    if (n <= 0) return false;  // an error, or the file shrank after it was opened
    bytes += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace oak::platform
