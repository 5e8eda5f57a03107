/*
 * Computes a file's MD5 in blocks of 64 KiB, so memory use does not grow with the file.
 */
#include "engine/file_digest.h"

#include <algorithm>
#include <vector>

#include "engine/text.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace oak {

bool FileDigest(const std::string& nativePath, Digest& out, Problem* problem) {
  platform::ReadOnlyFile file;
  if (!file.Open(nativePath)) {
    // The error code is taken before the texts are built, as later calls could overwrite it.
    const int error = platform::LastError();
    if (problem)
      *problem = {ToWide(nativePath), ToWide(std::to_string(error)), ProblemLevel::kPlain};
    return false;
  }
  platform::Hasher md5(platform::DigestKind::kMd5);
  constexpr size_t kBlock = 65536;
  std::vector<unsigned char> block(kBlock);
  uint64_t position = 0;
  for (;;) {
    std::ptrdiff_t n = file.ReadSome(position, block.data(), kBlock);
    // A failed read counts as the end of the file, as it always has.
    if (n <= 0) break;
    md5.Add(block.data(), static_cast<size_t>(n));
    position += static_cast<uint64_t>(n);
  }
  std::vector<uint8_t> digest = md5.Finish();
  // The copy writes as many bytes as the hasher returned, so another length must stop here.
  // `problem` is not filled in this case, only when opening fails.
  if (digest.size() != out.size()) return false;
  std::copy(digest.begin(), digest.end(), out.begin());
  return true;
}

}  // namespace oak
