// (e) The decoder alone on a stream whose cost is all in the blocks' overhead: 200,000 blocks of
// one byte each under one header (about 4.4 MB of compressed bytes for 200 kB of output), decoded
// from memory to memory by the engine's decoder on every core and by libbz2's, each round both,
// fed in pieces of 64 KiB as the writer feeds them. `lbzip2 -dc -n2` decodes the same stream from
// the page cache for a third figure.
#include <bzlib.h>

#include <fstream>
#include <string>

#include "bench_support.h"
#include "engine/bz2_block.h"
#include "engine/parallel_bz2_decoder.h"
#include "support/bz2_drive.h"

namespace oak::bench {
namespace {

uint64_t ReadBits(const std::string& bytes, size_t bit, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++bit)
    value = value << 1 | ((static_cast<uint8_t>(bytes[bit / 8]) >> (7 - bit % 8)) & 1);
  return value;
}

// Bits appended most significant first, as bzip2 writes them.
struct BitWriter {
  std::string bytes;
  size_t bit = 0;
  void Put(int count, uint64_t value) {
    bytes.resize((bit + static_cast<size_t>(count) + 7) / 8, '\0');
    for (int i = count - 1; i >= 0; --i, ++bit)
      if ((value >> i) & 1)
        bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (0x80 >> (bit % 8)));
  }
};

// A stream of `count` blocks of one byte each: libbz2's one-block streams of single bytes, their
// blocks joined bit by bit under one header, with the combined CRC of them all.
std::string OneByteBlocks(size_t count) {
  struct Block {
    std::string stream;  // libbz2's stream of the one byte
    size_t end = 0;      // the bit where its end marker starts
    uint32_t crc = 0;
  };
  std::vector<Block> blocks(256);
  for (int byte = 0; byte < 256; ++byte) {
    char in = static_cast<char>(byte);
    unsigned int length = 1024;
    std::string out(length, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, &in, 1, 9, 0, 0) != BZ_OK)
      Fail("BZ2_bzBuffToBuffCompress");
    out.resize(length);
    Block& block = blocks[static_cast<size_t>(byte)];
    for (size_t bit = out.size() * 8 - 87; bit <= out.size() * 8 - 80; ++bit)
      if (ReadBits(out, bit, 48) == bz2::kEndMagic) block.end = bit;
    block.crc = static_cast<uint32_t>(ReadBits(out, 32 + 48, 32));
    block.stream = std::move(out);
  }
  BitWriter writer;
  writer.Put(32, 0x425a6839);  // "BZh9"
  uint32_t combined = 0;
  Random random(5005);
  for (size_t i = 0; i < count; ++i) {
    const Block& block = blocks[random.Between(0, 255)];
    for (size_t bit = 32; bit < block.end; bit += 32) {
      const int n = static_cast<int>(std::min<size_t>(32, block.end - bit));
      writer.Put(n, ReadBits(block.stream, bit, n));
    }
    combined = (combined << 1 | combined >> 31) ^ block.crc;
  }
  writer.Put(48, bz2::kEndMagic);
  writer.Put(32, combined);
  return writer.bytes;
}

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  using namespace oak::bench;
  Options options = ParseOptions(argc, argv, OAK_BENCH_DATA);
  const size_t count = static_cast<size_t>(options.Number("blocks", 200000));
  const std::string stream = OneByteBlocks(count);
  const fs::path folder = options.data / "decoder";
  fs::create_directories(folder);
  std::ofstream(folder / "one-byte-blocks.bz2", std::ios::binary) << stream;
  Note("(e) decoder: " + std::to_string(count) + " blocks of one byte, " +
       std::to_string(static_cast<double>(stream.size()) / 1e6) + " MB of bzip2 stream");

  auto decode = [&](oak::StreamDecoder& decoder) {
    const auto start = std::chrono::steady_clock::now();
    const oak::test::Bz2Outcome outcome = oak::test::DriveBz2(decoder, stream, 1 << 16, 1 << 16);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (outcome.result != BZ_STREAM_END || outcome.output.size() != count)
      Fail("decoding gave " + std::to_string(outcome.result) + " and " +
           std::to_string(outcome.output.size()) + " bytes");
    return seconds;
  };
  for (int round = 1; round <= options.rounds; ++round) {
    const std::string r = " #" + std::to_string(round);
    auto parallel = oak::MakeParallelBz2Decoder(oak::Bz2DecodingThreads());
    auto libbz2 = oak::MakeLibBz2Decoder();
    const double ours = decode(*parallel);
    const double reference = decode(*libbz2);
    const ProcessResult lbzip2 = RunShell("lbzip2 -dc -n2 one-byte-blocks.bz2 >/dev/null", folder);
    if (lbzip2.exitCode != 0) Fail("lbzip2: " + lbzip2.output);
    Report("e decoder", "one-byte blocks, parallel decoder" + r, ours, "s");
    Report("e decoder", "one-byte blocks, libbz2" + r, reference, "s");
    Report("e decoder", "one-byte blocks, lbzip2 -dc -n2" + r, lbzip2.seconds, "s");
    Report("e decoder", "ratio parallel / libbz2, one-byte blocks" + r, ours / reference, "x");
  }
  return 0;
}
