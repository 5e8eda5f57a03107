#pragma once
// bzip2 streams made for the decoder's tests, benchmarks and fuzz seeds with libbz2, including
// shapes libbz2 itself never writes: many small blocks in one stream. libbz2 fills every block but
// the last to the level's size, so such a stream is made of libbz2's one-block streams, their
// blocks joined bit by bit under one header, with the combined CRC of them all.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bz2/bz2_block.h"

namespace oak::test {

inline std::string Bz2Compress(const std::string& data, int level) {
  unsigned int length = static_cast<unsigned int>(data.size() + data.size() / 50 + 1024);
  std::string out(length, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), level, 0, 0) != BZ_OK)
    std::abort();
  out.resize(length);
  return out;
}

// Bits of a stream, most significant first, as bzip2 writes them.
inline uint64_t ReadStreamBits(const std::string& bytes, size_t bit, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++bit)
    value = value << 1 | ((static_cast<uint8_t>(bytes[bit / 8]) >> (7 - bit % 8)) & 1);
  return value;
}

inline void WriteStreamBits(std::string& bytes, size_t bit, int count, uint64_t value) {
  for (int i = count - 1; i >= 0; --i, ++bit) {
    const auto mask = static_cast<char>(0x80 >> (bit % 8));
    bytes[bit / 8] =
        static_cast<char>((value >> i) & 1 ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask);
  }
}

// The first bit of a stream's end marker, which ends within the last 7 padding bits before the
// stream's CRC; 0 when there is none.
inline size_t EndMarkerBit(const std::string& stream) {
  for (size_t bit = stream.size() * 8 - 80 - 7; bit <= stream.size() * 8 - 80; ++bit)
    if (ReadStreamBits(stream, bit, 48) == bz2::kEndMagic) return bit;
  return 0;
}

// One stream of the blocks of libbz2's one-block streams `blocks`, in order, under a header of
// `level`. A block's own level must not be above it.
inline std::string JoinBlocks(const std::vector<const std::string*>& blocks, int level) {
  std::string out = "BZh" + std::to_string(level);
  size_t outBit = 32;
  auto append = [&](int count, uint64_t value) {
    out.resize((outBit + static_cast<size_t>(count) + 7) / 8, '\0');
    WriteStreamBits(out, outBit, count, value);
    outBit += static_cast<size_t>(count);
  };
  uint32_t combined = 0;
  for (const std::string* one : blocks) {
    const size_t end = EndMarkerBit(*one);
    if (end == 0) std::abort();
    for (size_t bit = 32; bit < end; bit += 32) {
      const int count = static_cast<int>(std::min<size_t>(32, end - bit));
      append(count, ReadStreamBits(*one, bit, count));
    }
    const auto crc = static_cast<uint32_t>(ReadStreamBits(*one, 32 + 48, 32));
    combined = (combined << 1 | combined >> 31) ^ crc;
  }
  append(48, bz2::kEndMagic);
  append(32, combined);
  return out;
}

// A stream of as many blocks as parts, each part a block of its own however small it is.
inline std::string StreamOfBlocks(const std::vector<std::string>& parts, int level) {
  std::vector<std::string> streams;
  streams.reserve(parts.size());
  for (const std::string& part : parts) streams.push_back(Bz2Compress(part, level));
  std::vector<const std::string*> blocks;
  for (const std::string& stream : streams) blocks.push_back(&stream);
  return JoinBlocks(blocks, level);
}

// A stream of `count` blocks of one byte each, the bytes given by `byteAt(i)`.
template <typename ByteAt>
std::string OneByteBlocks(size_t count, ByteAt byteAt) {
  std::vector<std::string> streams;
  for (int byte = 0; byte < 256; ++byte)
    streams.push_back(Bz2Compress(std::string(1, static_cast<char>(byte)), 9));
  std::vector<const std::string*> blocks;
  blocks.reserve(count);
  for (size_t i = 0; i < count; ++i) blocks.push_back(&streams[static_cast<uint8_t>(byteAt(i))]);
  return JoinBlocks(blocks, 9);
}

}  // namespace oak::test
