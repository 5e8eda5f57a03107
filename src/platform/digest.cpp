/*
 * Hashes a block already in memory through a single Hasher, and gives each kind's digest length.
 */
#include "platform/digest.h"

namespace oak::platform {

size_t DigestLength(DigestKind kind) {
  return kind == DigestKind::kMd5 ? 16 : 20;
}

std::vector<uint8_t> DigestOf(DigestKind kind, const void* data, size_t size) {
  Hasher hasher(kind);
  hasher.Add(data, size);
  return hasher.Finish();
}

}  // namespace oak::platform
