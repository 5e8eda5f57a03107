/*
 * Stores a partly received stream on disk behind a head that says what it belongs to, and finds it
 * again later. Start writes a new head, while Continue reopens a file that already has one; Append
 * then adds bytes at the end. A failure in any of these three discards the file.
 */
#include "engine/kept_stream.h"

#include <algorithm>
#include <string_view>

#include "platform/save_file.h"

namespace oak {
namespace {

constexpr std::string_view kFormatLine = "oak kept stream 1\n";
// A head longer than this is not one this program wrote.
constexpr size_t kMaxHead = 1024;

std::string Head(const Digest& digest, const std::string& validator) {
  return std::string(kFormatLine) + DigestHex(digest) + "\n" + validator + "\n";
}

}  // namespace

std::string KeptStream::PathFor(const std::string& targetPath) {
  return platform::SaveFile::KeptPathFor(targetPath);
}

void KeptStream::Remove(const std::string& targetPath) {
  platform::RemoveFile(PathFor(targetPath));
}

std::optional<KeptStream::Found> KeptStream::Find(const std::string& targetPath,
                                                  const Digest& digest) {
  Found found;
  if (!found.file.Open(PathFor(targetPath))) return std::nullopt;
  // The head's length is unknown until its last newline is found, so up to 1024 bytes are read,
  // fewer when the file is smaller.
  std::string head(static_cast<size_t>(std::min<uint64_t>(found.file.Size(), kMaxHead)), '\0');
  if (!found.file.ReadAt(0, head.data(), head.size())) return std::nullopt;
  const std::string expected = std::string(kFormatLine) + DigestHex(digest) + "\n";
  if (head.compare(0, expected.size(), expected) != 0) return std::nullopt;
  const size_t end = head.find('\n', expected.size());
  if (end == std::string::npos || end == expected.size()) return std::nullopt;
  found.validator = head.substr(expected.size(), end - expected.size());
  found.first = end + 1;
  return found;
}

void KeptStream::Start(const std::string& targetPath, const Digest& digest,
                       const std::string& validator) {
  path_ = PathFor(targetPath);
  // Whatever lies at the name goes first: the file is made anew, not written through a link.
  platform::RemoveFile(path_);
  // A newline would cut the validator short when read back, and Find rejects an empty one. The
  // limit of 512 keeps the head within 18 + 33 + 513 = 564 bytes, inside what Find reads.
  if (validator.empty() || validator.find('\n') != std::string::npos ||
      validator.size() > kMaxHead / 2 || !file_.Create(path_)) {
    Discard();
    return;
  }
  const std::string head = Head(digest, validator);
  if (!file_.Write(head.data(), head.size())) Discard();
}

void KeptStream::Continue(const std::string& targetPath) {
  path_ = PathFor(targetPath);
  if (!file_.OpenToAppend(path_)) Discard();
}

void KeptStream::Append(const char* data, size_t size) {
  // After a Discard the file is closed, so later pieces are skipped without an error.
  if (file_.IsOpen() && !file_.Write(data, size)) Discard();
}

void KeptStream::Discard() {
  file_.Close();
  if (!path_.empty()) platform::RemoveFile(path_);
}

}  // namespace oak
