#include "bz2/parallel_bz2_decoder.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bz2/bz2_block.h"
#include "support/bz2_drive.h"
#include "support/bz2_streams.h"
#include "support/fixtures.h"

namespace oak {
namespace {

using test::Bz2Compress;
using test::Bz2Outcome;
using test::DriveBz2;
using test::DriveBz2Cuts;
using test::EndMarkerBit;
using test::ReadStreamBits;
using test::StreamOfBlocks;
using test::WriteStreamBits;

std::string Random(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Words from a small vocabulary: compresses well, with long matches.
std::string Text(size_t length, uint32_t seed) {
  static const char* const kWords[] = {"oak ",    "helm ",   "update ", "launcher ",
                                       "stream ", "block\n", "a ",      "the "};
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < length) text += kWords[generator() % 8];
  text.resize(length);
  return text;
}

// Runs of every length around the lengths the run-length stages treat apart (4, 255 + 4).
std::string RunEdges() {
  std::string bytes;
  for (int length : {1, 2, 3, 4, 5, 6, 258, 259, 260, 261, 518, 519, 1000}) {
    for (int byte : {0, int{'x'}, 255})
      bytes.append(static_cast<size_t>(length), static_cast<char>(byte));
    bytes += 'y';
  }
  return bytes + std::string(4, 'z');  // ends in a run of four
}

// Parts of random bytes and of text, of a few kilobytes each.
std::vector<std::string> SmallParts(size_t count, uint32_t seed) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < count; ++i) {
    const auto k = seed + static_cast<uint32_t>(i);
    parts.push_back(i % 2 ? Text(3000 + 1500 * (i % 5), k) : Random(1000 + 700 * (i % 7), k));
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) all += part;
  return all;
}

std::vector<std::unique_ptr<StreamDecoder>> Candidates() {
  std::vector<std::unique_ptr<StreamDecoder>> decoders;
  for (unsigned threads : {0u, 1u, 2u, 4u}) decoders.push_back(MakeParallelBz2Decoder(threads));
  return decoders;
}

// The parallel decoder against libbz2: the same result code; the same output and bytes consumed
// where the stream ended or was refused; otherwise (a damaged or short stream) what it gave is
// what libbz2 gave, or the start of it.
void ExpectLikeLibBz2(const Bz2Outcome& reference, const Bz2Outcome& ours) {
  EXPECT_EQ(ours.result, reference.result);
  if (reference.result == BZ_STREAM_END || reference.result == BZ_DATA_ERROR_MAGIC) {
    EXPECT_TRUE(ours.output == reference.output)
        << ours.output.size() << " bytes instead of " << reference.output.size();
    EXPECT_EQ(ours.consumed, reference.consumed);
    EXPECT_EQ(ours.streamInput, reference.streamInput);
  } else {
    EXPECT_LE(ours.output.size(), reference.output.size());
    EXPECT_TRUE(reference.output.compare(0, ours.output.size(), ours.output) == 0);
  }
}

Bz2Outcome Reference(std::string_view input, size_t piece = 1 << 16) {
  auto libbz2 = MakeLibBz2Decoder();
  return DriveBz2(*libbz2, input, piece, 1 << 16);
}

struct StreamCase {
  std::string name;
  std::string data;
  std::string stream;
};

std::vector<StreamCase> ValidCases() {
  std::vector<StreamCase> cases;
  auto add = [&](std::string name, std::string data, int level) {
    std::string stream = Bz2Compress(data, level);
    cases.push_back({std::move(name), std::move(data), std::move(stream)});
  };
  // Every level, each with many small blocks of random bytes and text.
  for (int level = 1; level <= 9; ++level) {
    const auto parts = SmallParts(8, static_cast<uint32_t>(10 * level));
    cases.push_back({"small blocks, level " + std::to_string(level), Joined(parts),
                     StreamOfBlocks(parts, level)});
  }
  // Blocks filled to the size of the smallest and of the largest level.
  add("random, level 1", Random(250000, 1), 1);
  add("text, level 9", Text(1000000, 2), 9);
  // Blocks whose output is far larger than a block: kept only as their transform.
  add("zeros, level 1", std::string(7 << 20, '\0'), 1);
  add("run edges, level 9", RunEdges(), 9);
  add("one byte", "x", 9);
  add("empty", "", 9);
  return cases;
}

TEST(ParallelBz2Decoder, DecodesValidStreamsLikeLibBz2InPiecesOfEverySize) {
  struct Way {
    unsigned threads;
    size_t piece;  // 0: the whole stream at once
    size_t outputSize;
  };
  // Streams of up to a few hundred kilobytes are taken in every way; the larger ones in fewer.
  std::vector<Way> ways, fewer;
  for (unsigned threads : {0u, 2u})
    for (size_t piece : {5, 7, 4099, 65536, 0}) ways.push_back({threads, piece, 1 << 16});
  ways.push_back({2, 4099, 1000});
  ways.push_back({0, 16384, 1});
  ways.push_back({1, 65536, 1 << 16});
  ways.push_back({4, 65536, 1 << 16});
  ways.push_back({4, 3, 1 << 16});
  fewer = {{0, 0, 1 << 16}, {2, 65536, 1 << 16}, {2, 4099, 1000}, {4, 16384, 1 << 16}};
  for (const StreamCase& c : ValidCases()) {
    const Bz2Outcome reference = Reference(c.stream);
    ASSERT_EQ(reference.result, BZ_STREAM_END) << c.name;
    ASSERT_TRUE(reference.output == c.data) << c.name;
    std::vector<Way> all = c.data.size() > 300000 ? fewer : ways;
    if (c.stream.size() < 60000) all.push_back({2, 1, 1 << 16});
    for (const Way& way : all) {
      const size_t piece = way.piece ? way.piece : c.stream.size() + 1;
      SCOPED_TRACE(c.name + ", " + std::to_string(way.threads) + " threads, pieces of " +
                   std::to_string(piece) + ", output of " + std::to_string(way.outputSize));
      auto decoder = MakeParallelBz2Decoder(way.threads);
      ExpectLikeLibBz2(reference, DriveBz2(*decoder, c.stream, piece, way.outputSize));
    }
  }
}

// Every bit position a block or end marker can start at sits at some cut: the pieces end at each
// byte around the markers of a stream of several blocks.
TEST(ParallelBz2Decoder, TakesPiecesThatEndInsideMarkers) {
  const std::string stream = StreamOfBlocks(SmallParts(4, 7), 1);
  const Bz2Outcome reference = Reference(stream);
  ASSERT_EQ(reference.result, BZ_STREAM_END);
  std::vector<size_t> markers;  // bytes holding the first bit of a marker
  for (size_t bit = 0; bit + 48 <= stream.size() * 8; ++bit) {
    uint64_t v = 0;
    for (size_t k = 0; k < 48; ++k) {
      const size_t b = bit + k;
      v = v << 1 | ((static_cast<uint8_t>(stream[b / 8]) >> (7 - b % 8)) & 1);
    }
    if (v == 0x314159265359 || v == 0x177245385090) markers.push_back(bit / 8);
  }
  ASSERT_EQ(markers.size(), 5u);  // four blocks and the end
  for (auto& decoder : Candidates()) {
    for (size_t marker : markers) {
      for (size_t cut = marker > 2 ? marker - 2 : 0; cut <= marker + 11 && cut < stream.size();
           ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ExpectLikeLibBz2(reference,
                         DriveBz2Cuts(*decoder, stream, {cut, cut + 1, cut + 3}, 1 << 16));
      }
    }
  }
}

TEST(ParallelBz2Decoder, WaitsAtEveryPlaceAStreamIsCutShort) {
  const std::string stream = StreamOfBlocks(SmallParts(6, 11), 1);
  std::vector<size_t> cuts = {0, 1, 3, 4, 5, 9, 10, 11, 40, 200, 1000};
  for (size_t cut = 2000; cut < stream.size(); cut += 997) cuts.push_back(cut);
  for (size_t back = 1; back <= 12; ++back) cuts.push_back(stream.size() - back);
  for (auto& decoder : Candidates()) {
    for (size_t cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const std::string part = stream.substr(0, cut);
      const Bz2Outcome reference = Reference(part);
      ASSERT_EQ(reference.result, BZ_OK);
      const Bz2Outcome ours = DriveBz2(*decoder, part, 4096, 1 << 16);
      ExpectLikeLibBz2(reference, ours);
      EXPECT_EQ(ours.consumed, part.size());
    }
  }
}

TEST(ParallelBz2Decoder, RefusesFlippedBitsWhereLibBz2Does) {
  const std::string stream = StreamOfBlocks({Random(9000, 5), Text(20000, 6), Random(3000, 7)}, 1);
  std::vector<size_t> bits;
  for (size_t bit = 0; bit < 1200; ++bit) bits.push_back(bit);  // header, first block's tables
  for (size_t back = 1; back <= 96; ++back) bits.push_back(stream.size() * 8 - back);
  std::mt19937 generator(3);
  for (int i = 0; i < 150; ++i) bits.push_back(generator() % (stream.size() * 8));
  int refused = 0;
  auto decoder = MakeParallelBz2Decoder(2);
  auto single = MakeParallelBz2Decoder(0);
  for (size_t bit : bits) {
    std::string damaged = stream;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
    SCOPED_TRACE("bit " + std::to_string(bit));
    const Bz2Outcome reference = Reference(damaged);
    if (reference.result != BZ_STREAM_END) ++refused;
    ExpectLikeLibBz2(reference, DriveBz2(*decoder, damaged, 65536, 1 << 16));
    ExpectLikeLibBz2(reference, DriveBz2(*single, damaged, 997, 1 << 16));
  }
  EXPECT_GT(refused, 1000);
}

TEST(ParallelBz2Decoder, EndsAtTheStreamsEndAndLeavesWhatFollows) {
  const std::string first = StreamOfBlocks(SmallParts(5, 8), 1);
  const std::string second = Bz2Compress(Random(50000, 9), 4);
  const std::string empty = Bz2Compress("", 9);
  struct Case {
    const char* name;
    std::string input;
    size_t streamLength;
  };
  const std::vector<Case> cases = {
      {"two streams", first + second, first.size()},
      {"empty stream first", empty + first, empty.size()},
      {"trailing text", first + "trailing bytes", first.size()},
      {"trailing zeros", second + std::string(100, '\0'), second.size()},
      {"one trailing byte", second + "B", second.size()},
  };
  for (auto& decoder : Candidates()) {
    for (const Case& c : cases) {
      for (size_t piece : {size_t{3}, size_t{4096}, c.input.size()}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
        const Bz2Outcome reference = Reference(c.input, piece);
        ASSERT_EQ(reference.result, BZ_STREAM_END);
        ASSERT_EQ(reference.consumed, c.streamLength);
        ExpectLikeLibBz2(reference, DriveBz2(*decoder, c.input, piece, 1 << 16));
        // The rest starts a stream of its own, or is not one.
        const std::string rest = c.input.substr(c.streamLength);
        ExpectLikeLibBz2(Reference(rest, piece), DriveBz2(*decoder, rest, piece, 1 << 16));
      }
    }
  }
}

TEST(ParallelBz2Decoder, AnswersLikeLibBz2ToWhatIsNotAStream) {
  const std::string valid = Bz2Compress("content", 9);
  const std::vector<std::string> inputs = {
      "<html>",
      "B",
      "BZ",
      "BZh",
      "BZh0",
      "BZhA",
      "BZX",
      "bzh9",
      "BZh9",
      "BZh9\x17",
      "BZh9x",
      "BZh9\x31\x41\x59\x26\x53\x58",
      "BZh9\x17\x72\x45\x38\x50\x90\x00\x00\x00\x00",  // an empty stream's end, right CRC
      "BZh9\x17\x72\x45\x38\x50\x90\x00\x00\x00\x01",  // wrong CRC
      valid.substr(0, 4) + "1" + valid.substr(5),      // a block marker's first byte changed
  };
  for (auto& decoder : Candidates()) {
    for (const std::string& input : inputs) {
      for (size_t piece : {size_t{1}, size_t{64}}) {
        SCOPED_TRACE("'" + input + "', pieces of " + std::to_string(piece));
        ExpectLikeLibBz2(Reference(input, piece), DriveBz2(*decoder, input, piece, 1 << 16));
      }
    }
  }
}

#ifndef _WIN32  // lbzip2 is a program of the Linux build's machine
TEST(ParallelBz2Decoder, DecodesStreamsOfLbzip2) {
  test::TempFolder folder;
  const std::string data = Text(500000, 12) + Random(150000, 13);  // blocks of 200 kB
  folder.Write("data", data);
  const std::string path = (folder / "data").string();
  const std::string command = "lbzip2 -n2 -2 -c " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string stream;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) stream.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << "lbzip2 is needed";
  const Bz2Outcome reference = Reference(stream);
  ASSERT_EQ(reference.result, BZ_STREAM_END);
  ASSERT_TRUE(reference.output == data);
  for (auto& decoder : Candidates())
    ExpectLikeLibBz2(reference, DriveBz2(*decoder, stream, 16384, 1 << 16));
}

#endif

// Blocks of the first bzip2 versions were "randomised": some bytes of the transform's output are
// flipped by a fixed table. No encoder writes them today, so one is made here: a one-block stream
// with the flag set, given the CRCs of what libbz2 then decodes.
TEST(ParallelBz2Decoder, DecodesRandomisedBlocksLikeLibBz2) {
  const std::string data = Text(60000, 5) + RunEdges();
  std::string stream = Bz2Compress(data, 9);
  constexpr size_t kFlagBit = 32 + 48 + 32;  // after "BZh9", the block marker and its CRC
  ASSERT_EQ(ReadStreamBits(stream, kFlagBit, 1), 0u);
  WriteStreamBits(stream, kFlagBit, 1, 1);

  auto libbz2 = MakeLibBz2Decoder();
  const Bz2Outcome flagged = DriveBz2(*libbz2, stream, stream.size(), 4 << 20);
  ASSERT_EQ(flagged.result, BZ_DATA_ERROR);  // the stored CRC is the unflipped data's
  ASSERT_FALSE(flagged.output.empty());
  const uint32_t crc = ~bz2::UpdateCrc(
      0xffffffffu, reinterpret_cast<const uint8_t*>(flagged.output.data()), flagged.output.size());
  WriteStreamBits(stream, 32 + 48, 32, crc);
  // One block: the stream's combined CRC is the block's. It follows the end marker, which ends
  // within the last 7 padding bits.
  const size_t endMarker = EndMarkerBit(stream);
  ASSERT_NE(endMarker, 0u);
  WriteStreamBits(stream, endMarker + 48, 32, crc);

  const Bz2Outcome reference = Reference(stream);
  ASSERT_EQ(reference.result, BZ_STREAM_END);
  ASSERT_TRUE(reference.output == flagged.output);
  ASSERT_FALSE(reference.output == data);  // the flag changed what the block holds
  for (unsigned threads : {0u, 2u})
    for (size_t piece : {size_t{4099}, stream.size()}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
      auto decoder = MakeParallelBz2Decoder(threads);
      ExpectLikeLibBz2(reference, DriveBz2(*decoder, stream, piece, 1000));
    }
}

// A one-block stream written by hand from the transform's last column and the original row, as
// no encoder would write it: the move-to-front symbols of the column, every code five bits long.
std::string StreamOfColumn(const std::string& column, uint32_t origPtr, uint32_t crc) {
  std::string out = "BZh9";
  size_t bit = 32;
  auto append = [&](int count, uint64_t value) {
    out.resize((bit + static_cast<size_t>(count) + 7) / 8, '\0');
    WriteStreamBits(out, bit, count, value);
    bit += static_cast<size_t>(count);
  };
  std::vector<uint8_t> order;
  uint32_t groups = 0;
  uint32_t rows[16] = {};
  for (int byte = 0; byte < 256; ++byte) {
    if (column.find(static_cast<char>(byte)) == std::string::npos) continue;
    order.push_back(static_cast<uint8_t>(byte));
    groups |= 0x8000u >> (byte / 16);
    rows[byte / 16] |= 0x8000u >> (byte % 16);
  }
  std::vector<int> symbols;
  int zeros = 0;
  auto endRun = [&] {
    // A run of zeros in bijective base 2: RUNA (0) is a digit 1, RUNB (1) a digit 2.
    for (; zeros > 0; zeros = (zeros - 1) / 2) symbols.push_back(zeros % 2 ? 0 : 1);
  };
  for (char c : column) {
    const auto at = std::find(order.begin(), order.end(), static_cast<uint8_t>(c));
    if (at == order.begin()) {
      ++zeros;
      continue;
    }
    endRun();
    symbols.push_back(static_cast<int>(at - order.begin()) + 1);
    std::rotate(order.begin(), at, at + 1);
  }
  endRun();
  const int alphaSize = static_cast<int>(order.size()) + 2;
  symbols.push_back(alphaSize - 1);
  EXPECT_LE(alphaSize, 32);

  append(48, bz2::kBlockMagic);
  append(32, crc);
  append(1, 0);
  append(24, origPtr);
  append(16, groups);
  for (uint32_t row : rows)
    if (row != 0) append(16, row);
  append(3, 2);  // two tables, both the same
  const size_t selectors = (symbols.size() + 49) / 50;
  append(15, selectors);
  for (size_t i = 0; i < selectors; ++i) append(1, 0);
  for (int table = 0; table < 2; ++table) {
    append(5, 5);
    for (int i = 0; i < alphaSize; ++i) append(1, 0);
  }
  for (int symbol : symbols) append(5, static_cast<uint64_t>(symbol));
  append(48, bz2::kEndMagic);
  append(32, crc);
  return out;
}

// The inverse transform follows the cycle of rows through the original row. In a block bzip2
// wrote it passes every row; a block written by hand may hold shorter cycles, and libbz2 then goes
// round its cycle until it has a block's worth of bytes, which is what the block holds for it.
TEST(ParallelBz2Decoder, FollowsACycleShorterThanTheBlockLikeLibBz2) {
  struct Case {
    const char* name;
    std::string column;
    uint32_t origPtr;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"a cycle of 2 rows in 3", "aba", 1, "aba"},
      {"a cycle of 3 rows in 4", "abca", 1, "acba"},
      {"a cycle of 7 rows in 8", "abcdefga", 1, "agfedcba"},
      {"a cycle of 1 row in 3, which divides the block", "aba", 0, "aaa"},
      {"two cycles of 2 rows in 4, as in a repeated text", "bbaa", 0, "abab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t crc = ~bz2::UpdateCrc(
        0xffffffffu, reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size());
    const std::string stream = StreamOfColumn(c.column, c.origPtr, crc);
    const Bz2Outcome reference = Reference(stream);
    ASSERT_EQ(reference.result, BZ_STREAM_END);
    ASSERT_EQ(reference.output, c.data);
    for (auto& decoder : Candidates())
      for (size_t piece : {size_t{1}, stream.size()})
        ExpectLikeLibBz2(reference, DriveBz2(*decoder, stream, piece, 1 << 16));
  }
}

// The reference decoder is one environment variable away.
TEST(ParallelBz2Decoder, LibBz2IsChosenByTheEnvironment) {
  // A damaged block: libbz2 gives its output before it notices, the parallel decoder does not.
  std::string stream = Bz2Compress(Text(50000, 4), 9);
  stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x10);
  ASSERT_EQ(Reference(stream).result, BZ_DATA_ERROR);
  ASSERT_FALSE(Reference(stream).output.empty());
  for (const char* choice : {"libbz2", "parallel", ""}) {
    SCOPED_TRACE(choice);
    test::ChooseBz2Decoder(choice);
    auto decoder = MakeBz2Decoder();
    const Bz2Outcome outcome = DriveBz2(*decoder, stream, 4096, 1 << 16);
    EXPECT_EQ(outcome.result, BZ_DATA_ERROR);
    EXPECT_EQ(outcome.output.empty(), std::string_view(choice) != "libbz2");
  }
  test::ChooseBz2Decoder("");
}

}  // namespace
}  // namespace oak
