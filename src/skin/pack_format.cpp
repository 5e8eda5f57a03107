/*
 * Reads and writes a bundle of PNG files sealed with its own SHA-1, and measures single PNGs by
 * their chunks. BuildPack lays down the pictures, appends the index and passes the body to
 * SealPackBody, which hashes it, XORs it with that hash and appends the hash. ParsePack goes the
 * other way: restore, verify, then walk the index from the end. It hands over body and index only
 * once every check has passed. The PNG functions expect plain bytes, so they suit a restored body,
 * not a sealed one.
 */
#include "skin/pack_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace oak {
namespace {

using Digest = std::array<uint8_t, kPackDigestSize>;

Digest Sha1(const uint8_t* data, size_t size) {
  std::vector<uint8_t> computed = platform::DigestOf(platform::DigestKind::kSha1, data, size);
  // A pack must never be sealed or accepted with a digest that was not computed.
  Digest digest{};
  if (computed.size() != digest.size()) throw std::runtime_error("SHA-1 of the image pack failed");
  std::copy(computed.begin(), computed.end(), digest.begin());
  return digest;
}

int32_t ReadI32(const uint8_t* p) {
  // Assembled unsigned, so the top byte can reach the sign bit without overflow and the host's
  // byte order does not matter: FF FF FF FF reads as -1.
  uint32_t value =
      uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return static_cast<int32_t>(value);
}

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(ReadI32(p));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkOverhead = 12;  // length, type, CRC
constexpr size_t kIhdrLength = 13;

bool ChunkTypeIs(const uint8_t* chunk, const char* type) {
  return std::memcmp(chunk + 4, type, 4) == 0;
}

}  // namespace

const char* DescribePackDamage(PackDamage damage) {
  switch (damage) {
    case PackDamage::None:
      return "intact";
    case PackDamage::ShorterThanDigest:
      return "shorter than its 20-byte digest";
    case PackDamage::WrongDigest:
      return "the digest does not match the body";
    case PackDamage::BodyShorterThanEntry:
      return "the body cannot hold one index entry";
    case PackDamage::OffsetOutsideBody:
      return "an index entry points outside the pictures";
    case PackDamage::NoFirstPicture:
      return "the index has no entry for the picture at offset 0";
  }
  return "unknown damage";
}

// Copies the bytes, since restoring overwrites them; the temporary vector selects the rvalue
// overload, which does the work.
ParsedPack ParsePack(const uint8_t* data, size_t size) {
  if (size < kPackDigestSize) {
    ParsedPack pack;
    pack.damage = PackDamage::ShorterThanDigest;
    return pack;
  }
  return ParsePack(std::vector<uint8_t>(data, data + size));
}

ParsedPack ParsePack(std::vector<uint8_t>&& resource) {
  ParsedPack pack;
  if (resource.size() < kPackDigestSize) {
    pack.damage = PackDamage::ShorterThanDigest;
    return pack;
  }
  const size_t bodySize = resource.size() - kPackDigestSize;
  Digest trailer;
  // The trailer must be copied out before the resize below cuts it off, as it is both the XOR key
  // and the expected digest.
  std::copy(resource.begin() + static_cast<ptrdiff_t>(bodySize), resource.end(), trailer.begin());
  // Restored where it lies: the pack is megabytes long.
  std::vector<uint8_t> body = std::move(resource);
  body.resize(bodySize);
  // Digest by digest rather than with a division per byte: the pack is megabytes long.
  for (size_t start = 0; start < bodySize; start += kPackDigestSize) {
    // The last block may be short: a body of 50 bytes is restored in runs of 20, 20 and 10.
    const size_t length = std::min(kPackDigestSize, bodySize - start);
    for (size_t i = 0; i < length; ++i) body[start + i] ^= trailer[i];
  }
  Digest digest = Sha1(body.data(), body.size());
  if (digest != trailer) {
    pack.damage = PackDamage::WrongDigest;
    return pack;
  }
  if (bodySize < kPackEntrySize) {
    pack.damage = PackDamage::BodyShorterThanEntry;
    return pack;
  }

  // Each step moves 12 bytes towards the start, so the walk ends after at most bodySize / 12
  // entries whatever the offsets say.
  std::vector<PackEntry> index;
  // Cannot wrap, because the check above guarantees at least one entry. With 100 bytes of pictures
  // and two entries the body has 124 bytes: the walk reads at 112, then at 100, where offset 0
  // ends it.
  size_t position = bodySize - kPackEntrySize;
  for (;;) {
    const uint8_t* record = body.data() + position;
    PackEntry entry{ReadI32(record), ReadU32(record + 4), ReadI32(record + 8)};
    index.push_back(entry);
    if (entry.offset == 0) break;
    if (position < kPackEntrySize) {
      pack.damage = PackDamage::NoFirstPicture;
      return pack;
    }
    position -= kPackEntrySize;
  }
  // Only now is the start of the index known; a picture must start in front of it, so that
  // decoding never begins inside the index or past the body.
  for (const PackEntry& entry : index) {
    // position is now the index start, 100 in that example, so offsets 0 to 99 pass. A body that
    // is all index fails even with offset 0, since no picture byte lies in front of it.
    if (entry.offset < 0 || static_cast<size_t>(entry.offset) >= position) {
      pack.damage = PackDamage::OffsetOutsideBody;
      return pack;
    }
  }
  pack.body = std::move(body);
  pack.index = std::move(index);
  return pack;
}

std::vector<uint8_t> SealPackBody(const std::vector<uint8_t>& plainBody) {
  Digest digest = Sha1(plainBody.data(), plainBody.size());
  std::vector<uint8_t> resource(plainBody);
  // XOR undoes itself, so ParsePack restores the body with the same 20 bytes; the digest has to be
  // taken before this loop.
  for (size_t i = 0; i < resource.size(); ++i) resource[i] ^= digest[i % kPackDigestSize];
  resource.insert(resource.end(), digest.begin(), digest.end());
  return resource;
}

std::vector<uint8_t> BuildPack(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& pngs) {
  if (pngs.empty()) throw std::invalid_argument("an image pack needs at least one picture");
  size_t picturesSize = 0;
  for (const auto& [id, png] : pngs) {
    if (png.empty())
      throw std::invalid_argument("picture " + std::to_string(id) + " of the image pack is empty");
    picturesSize += png.size();
  }
  // The last picture's offset is below picturesSize; the entries must reach it as int32.
  if (picturesSize > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::length_error("the pictures of an image pack must stay below 2 GiB in all");

  std::vector<uint8_t> body;
  body.reserve(picturesSize + pngs.size() * kPackEntrySize + kPackDigestSize);
  std::vector<int32_t> offsets;
  offsets.reserve(pngs.size());
  for (const auto& picture : pngs) {
    // Taken before the append, so the first offset is 0. Pictures of 70 and 50 bytes get offsets 0
    // and 70, and their index starts at 120.
    offsets.push_back(static_cast<int32_t>(body.size()));
    body.insert(body.end(), picture.second.begin(), picture.second.end());
  }
  for (size_t i = 0; i < pngs.size(); ++i) {
    AppendU32(body, static_cast<uint32_t>(pngs[i].first));
    AppendU32(body, 0);
    AppendU32(body, static_cast<uint32_t>(offsets[i]));
  }
  return SealPackBody(body);
}

std::optional<PngHeader> ReadPngHeader(const uint8_t* data, size_t size) {
  // 8 signature bytes, 8 of chunk length and type and 13 of fields make 29; the CRC behind them is
  // not required here.
  constexpr size_t kHeaderEnd = sizeof kPngSignature + 8 + kIhdrLength;
  if (size < kHeaderEnd || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0)
    return std::nullopt;
  const uint8_t* chunk = data + sizeof kPngSignature;
  if (ReadBigEndian32(chunk) != kIhdrLength || !ChunkTypeIs(chunk, "IHDR")) return std::nullopt;
  const uint8_t* fields = chunk + 8;
  PngHeader header;
  header.width = ReadBigEndian32(fields);
  header.height = ReadBigEndian32(fields + 4);
  header.bitDepth = fields[8];
  header.colorType = fields[9];
  return header;
}

std::optional<size_t> PngFileLength(const uint8_t* data, size_t size) {
  if (!ReadPngHeader(data, size)) return std::nullopt;
  size_t position = sizeof kPngSignature;
  while (size - position >= kChunkOverhead) {
    const uint8_t* chunk = data + position;
    size_t length = ReadBigEndian32(chunk);
    // position never exceeds size, so the subtractions cannot wrap, whereas adding a length near 4
    // GiB to position could where size_t has 32 bits.
    if (length > size - position - kChunkOverhead) return std::nullopt;
    position += kChunkOverhead + length;
    // position is already past this chunk, so the result includes IEND and its CRC; bytes after
    // it, such as the next picture, are ignored.
    if (ChunkTypeIs(chunk, "IEND")) return position;
  }
  return std::nullopt;
}

}  // namespace oak
