/*
 * Checks digests against known results by two routes: one call over the whole input, and a hasher
 * fed uneven pieces. Both results become hexadecimal text, so they compare directly with the
 * expected strings. A second test reuses one hasher, through finishing, restarting and moving, to
 * show that no earlier bytes reach a later digest.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oak::platform {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    // High half first, in lower case, as the expected strings are written: byte 0xd4 gives "d4".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

struct KnownDigest {
  DigestKind kind;
  std::string input;
  const char* expected;
};

// The test vectors of RFC 1321 and FIPS 180, and a million bytes that span many blocks.
const KnownDigest kKnown[] = {
    {DigestKind::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestKind::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestKind::kMd5,
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {DigestKind::kMd5, std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    {DigestKind::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestKind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestKind::kSha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestKind::kSha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(Digest, MatchesTheKnownVectorsInOneBlockAndInPieces) {
  for (const KnownDigest& known : kKnown) {
    SCOPED_TRACE(known.expected);
    std::vector<uint8_t> whole = DigestOf(known.kind, known.input.data(), known.input.size());
    EXPECT_EQ(whole.size(), DigestLength(known.kind));
    EXPECT_EQ(Hex(whole), known.expected);

    // Pieces that do not fall on the algorithm's 64-byte blocks, empty ones among them.
    Hasher hasher(known.kind);
    size_t sizes[] = {0, 1, 63, 65, 0, 4096, 7};
    size_t at = 0, next = 0;
    while (at < known.input.size()) {
      // The minimum keeps the last piece inside the input: 80 bytes go in as 0, 1, 63 and 16. An
      // empty piece leaves the offset alone but still advances next, so the loop ends. Empty input
      // skips the loop, and Finish runs without any Add.
      size_t piece = std::min(sizes[next++ % std::size(sizes)], known.input.size() - at);
      hasher.Add(known.input.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(Hex(hasher.Finish()), known.expected);
  }
}

TEST(Digest, FinishAndRestartStartAgainFromNothing) {
  Hasher hasher(DigestKind::kMd5);
  hasher.Add("abc", 3);
  EXPECT_EQ(Hex(hasher.Finish()), "900150983cd24fb0d6963f7d28e17f72");
  // Finish started a new digest: the next one is not influenced by "abc".
  EXPECT_EQ(Hex(hasher.Finish()), "d41d8cd98f00b204e9800998ecf8427e");
  hasher.Add("something else", 14);
  // Unlike Finish, this drops the pending bytes without producing a digest.
  hasher.Restart();
  hasher.Add("abc", 3);
  EXPECT_EQ(Hex(hasher.Finish()), "900150983cd24fb0d6963f7d28e17f72");

  Hasher moved = std::move(hasher);
  moved.Add("abc", 3);
  EXPECT_EQ(Hex(moved.Finish()), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace oak::platform
