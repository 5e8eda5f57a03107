// The parallel bzip2 decoder against libbz2's, on arbitrary bytes and on real streams made from
// the fuzzed bytes and then cut short, damaged, followed by other bytes or by more streams. Both
// must end the same way (the same result code, the same bytes consumed at a stream's end or at a
// refused start), give the same output for every stream that ends, and otherwise give output that
// is libbz2's or the start of it (libbz2 gives a damaged block's output before it notices).
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bz2/parallel_bz2_decoder.h"
#include "bz2/stream_decoder.h"
#include "support/bz2_drive.h"
#include "support/bz2_streams.h"

namespace {

using oak::test::Bz2Outcome;

// Inputs of many streams back to back are taken whole: the seeds hold such.
constexpr int kMaxStreams = 64;

[[noreturn]] void Fail(const char* what, const Bz2Outcome& reference, const Bz2Outcome& ours) {
  std::fprintf(stderr, "%s: libbz2 %d (%zu bytes out, %llu in), parallel %d (%zu out, %llu in)\n",
               what, reference.result, reference.output.size(),
               static_cast<unsigned long long>(reference.consumed), ours.result, ours.output.size(),
               static_cast<unsigned long long>(ours.consumed));
  std::abort();
}

std::string Compress(const std::string& content, int level) {
  return oak::test::Bz2Compress(content, level);
}

// Content from the fuzzed bytes: as they are, repeated (runs and long matches), or noise seeded
// by them and long enough for several blocks at the smallest block size.
std::string Content(const std::string& bytes, uint8_t kind) {
  switch (kind % 4) {
    case 0:
      return bytes;
    case 1: {
      std::string repeated;
      for (int i = 0; i < 1 + kind / 4 && repeated.size() < 150000; ++i)
        for (char c : bytes) repeated.append(static_cast<size_t>(1 + (kind & 7)), c);
      return repeated;
    }
    case 2: {
      std::seed_seq seed(bytes.begin(), bytes.end());
      std::mt19937 generator(seed);
      std::string noise(60000 + 2000u * (kind / 4), '\0');
      for (auto& c : noise) c = static_cast<char>(generator() % (1 + (kind | 15)));
      return noise;
    }
    default:
      return std::string(static_cast<size_t>(kind) * 2000, bytes.empty() ? 'a' : bytes[0]);
  }
}

// The output libbz2 gives for the streams the input starts with, as Compare takes them.
size_t OutputSize(const std::string& input) {
  auto libbz2 = oak::MakeLibBz2Decoder();
  std::string_view rest(input);
  size_t total = 0;
  for (int stream = 0; stream < kMaxStreams; ++stream) {
    const Bz2Outcome outcome = oak::test::DriveBz2(*libbz2, rest, 65536, 65536);
    total += outcome.output.size();
    if (outcome.result != BZ_STREAM_END) break;
    rest.remove_prefix(outcome.consumed);
  }
  return total;
}

// Steps both decoders through the input stream by stream, as the writer does with a batch.
void Compare(const std::string& input, size_t piece, size_t outputSize, unsigned threads) {
  auto libbz2 = oak::MakeLibBz2Decoder();
  auto parallel = oak::MakeParallelBz2Decoder(threads);
  std::string_view rest(input);
  for (int stream = 0; stream < kMaxStreams; ++stream) {
    const Bz2Outcome reference = oak::test::DriveBz2(*libbz2, rest, piece, outputSize);
    const Bz2Outcome ours = oak::test::DriveBz2(*parallel, rest, piece, outputSize);
    if (ours.result != reference.result) Fail("different results", reference, ours);
    if (reference.result == BZ_STREAM_END || reference.result == BZ_DATA_ERROR_MAGIC) {
      if (ours.output != reference.output) Fail("different output", reference, ours);
      if (ours.consumed != reference.consumed || ours.streamInput != reference.streamInput)
        Fail("different lengths", reference, ours);
    } else if (reference.output.compare(0, ours.output.size(), ours.output) != 0 ||
               ours.output.size() > reference.output.size()) {
      Fail("output not libbz2's", reference, ours);
    }
    if (reference.result != BZ_STREAM_END) return;
    rest.remove_prefix(reference.consumed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t mode = data[0];
  size_t piece = 1 + size_t{data[1]} * data[1];
  size_t outputSize = 1 + size_t{data[2]} * 257;
  const unsigned threads = (mode >> 6) & 3;
  const uint8_t change = data[3];
  const uint8_t kind = data[4];
  const std::string bytes(reinterpret_cast<const char*>(data) + 5, size - 5);

  std::string input;
  if ((mode & 3) == 0) {
    input = bytes;  // anything
  } else if ((mode & 3) == 1) {
    // Past the header, so that the bytes reach the block decoder.
    input = "BZh" + std::string(1, static_cast<char>('1' + (mode >> 2) % 9)) + bytes;
  } else {
    const std::string content = Content(bytes, kind);
    const std::string stream = Compress(content, 1 + (mode >> 2) % 9);
    input = stream;
    const size_t at =
        bytes.empty()
            ? 0
            : (size_t{data[size - 1]} << 16 | size_t{data[size / 2]} << 8 | (bytes[0] & 0xffu)) %
                  (stream.size() * 8);
    switch (change % 6) {
      case 0: {
        // The stream as it is must give its content back.
        auto parallel = oak::MakeParallelBz2Decoder(threads);
        const Bz2Outcome ours = oak::test::DriveBz2(*parallel, input, std::max<size_t>(piece, 64),
                                                    std::max<size_t>(outputSize, 4096));
        if (ours.result != BZ_STREAM_END || ours.output != content || ours.consumed != input.size())
          Fail("valid stream", Bz2Outcome{}, ours);
        break;
      }
      case 1:  // bits flipped
        for (int i = 0; i <= change / 6 % 4; ++i) {
          const size_t bit = (at + i * 7919u * (change | 1)) % (stream.size() * 8);
          input[bit / 8] = static_cast<char>(input[bit / 8] ^ (0x80 >> (bit % 8)));
        }
        break;
      case 2:  // cut short
        input.resize(at / 8);
        break;
      case 3:  // other bytes after it
        input += bytes;
        break;
      case 4:  // another stream after it
        input += Compress(bytes, 1 + change % 9) + stream;
        break;
      default:  // the end of the stream damaged
        input[stream.size() - 1 - at % 12] ^= static_cast<char>(1 << (change % 8));
        break;
    }
  }
  // Big inputs in tiny pieces, and big outputs in small buffers, only make the run slow.
  if (input.size() > 65536) {
    piece = std::max<size_t>(piece, 1024);
    outputSize = std::max<size_t>(outputSize, 4096);
  }
  if (outputSize < 65536 && OutputSize(input) > (1u << 20)) {
    piece = std::max<size_t>(piece, 4096);
    outputSize = 65536;
  }
  Compare(input, piece, outputSize, threads);
  return 0;
}
