#pragma once
// The byte format of the image pack, the skin pictures embedded as data resource 1.
//
//   stored body   b bytes: each byte i of the plain body XOR digest[i mod 20]
//   digest        20 bytes: SHA-1 of the plain body, stored as is
//
// The plain body is the pictures (complete PNG files, back to back, the first at offset 0)
// followed by the index: k PackEntry records of 12 bytes, little-endian, the last one ending
// exactly at the end of the body:
//
//   i32 id        the picture's id, any value, -1 included
//   u32 reserved  written as 0, never read
//   i32 offset    where the picture's PNG starts in the plain body
//
// A reader takes the last 12 bytes of the body first and walks back entry by entry until it has
// read the entry whose offset is 0, so that entry must be the lowest of the index and the only one
// with offset 0. A writer that lays the entries out in the order of the pictures keeps both.
//
// No Qt here: packsmith and the fuzz target share this code with the launcher.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace oak {

inline constexpr uint32_t kPackResourceId = 1;
inline constexpr size_t kPackDigestSize = 20;
inline constexpr size_t kPackEntrySize = 12;

struct PackEntry {
  int32_t id = 0;
  uint32_t reserved = 0;
  int32_t offset = 0;
};

// Why a resource is no pack. Every one of them is fatal to the launcher.
enum class PackDamage {
  None,
  ShorterThanDigest,     // fewer than 20 bytes
  WrongDigest,           // the trailer is not the SHA-1 of the restored body
  BodyShorterThanEntry,  // the restored body cannot hold one PackEntry
  OffsetOutsideBody,     // an entry points before the body, or into or past the index
  NoFirstPicture         // the walk back reached the start of the body without an offset 0
};

const char* DescribePackDamage(PackDamage damage);

struct ParsedPack {
  PackDamage damage = PackDamage::None;
  std::vector<uint8_t> body;  // the restored plain body; empty unless the digest matched
  // In reading order: the entry nearest the end of the body first, the one with offset 0 last.
  // Every offset lies in front of the index.
  std::vector<PackEntry> index;

  bool Valid() const { return damage == PackDamage::None; }
  // Where the index starts: the pictures are the bytes in front of it.
  size_t IndexStart() const { return body.size() - index.size() * kPackEntrySize; }
};

// Restores, checks and indexes the bytes of a pack resource. Reads nothing outside `size` bytes
// and takes at most body size / 12 steps, whatever the bytes say.
ParsedPack ParsePack(const uint8_t* data, size_t size);
inline ParsedPack ParsePack(const std::vector<uint8_t>& resource) {
  return ParsePack(resource.data(), resource.size());
}
// The same, restoring the body in the resource's own buffer.
ParsedPack ParsePack(std::vector<uint8_t>&& resource);

// The resource for a plain body: the body XOR its SHA-1, then the SHA-1. Makes no check of the
// body, so that tests and the fuzz target can seal bodies that are not valid packs.
std::vector<uint8_t> SealPackBody(const std::vector<uint8_t>& plainBody);

// The resource holding `pngs` (id, PNG file bytes) in the given order; the entries follow the
// order of the pictures. Throws std::invalid_argument for an empty list or an empty picture (a
// picture of no bytes would give the next one offset 0 too and cut the index short) and
// std::length_error when the pictures do not fit 32-bit signed offsets.
std::vector<uint8_t> BuildPack(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& pngs);

// The fields of a PNG's IHDR chunk.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colorType =
      0;  // 0 grey, 2 truecolour, 3 indexed, 4 grey with alpha, 6 truecolour with alpha
};

// The header of the PNG starting at `data`: the signature followed by an IHDR chunk. Nothing more
// is checked; nullopt when the bytes do not start that way.
std::optional<PngHeader> ReadPngHeader(const uint8_t* data, size_t size);

// The length of the PNG starting at `data`, from its signature through its IEND chunk, found by
// walking the chunk lengths; nullopt when the signature, the IHDR chunk or the IEND chunk is
// missing or a chunk runs past `size`. CRCs are left to the decoder.
std::optional<size_t> PngFileLength(const uint8_t* data, size_t size);

}  // namespace oak
