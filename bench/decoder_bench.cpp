// (f) The decoder alone on a stream whose cost is all in the blocks' overhead: 200,000 blocks of
// one byte each under one header (about 4.4 MB of compressed bytes for 200 kB of output), decoded
// from memory to memory by the engine's decoder on every core and by libbz2's, each round both,
// fed in pieces of 64 KiB as the writer feeds them. `lbzip2 -dc -n2` decodes the same stream from
// the page cache for a third figure.
#include <fstream>
#include <string>

#include "bench_support.h"
#include "bz2/parallel_bz2_decoder.h"
#include "support/bz2_drive.h"
#include "support/bz2_streams.h"

int main(int argc, char** argv) {
  using namespace oak::bench;
  Options options = ParseOptions(argc, argv, OAK_BENCH_DATA);
  const size_t count = static_cast<size_t>(options.Number("blocks", 200000));
  Random random(5005);
  const std::string stream =
      oak::test::OneByteBlocks(count, [&](size_t) { return random.Between(0, 255); });
  const fs::path folder = options.data / "decoder";
  fs::create_directories(folder);
  std::ofstream(folder / "one-byte-blocks.bz2", std::ios::binary) << stream;
  Note("(f) decoder: " + std::to_string(count) + " blocks of one byte, " +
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
    Report("f decoder", "one-byte blocks, parallel decoder" + r, ours, "s");
    Report("f decoder", "one-byte blocks, libbz2" + r, reference, "s");
    Report("f decoder", "one-byte blocks, lbzip2 -dc -n2" + r, lbzip2.seconds, "s");
    Report("f decoder", "ratio parallel / libbz2, one-byte blocks" + r, ours / reference, "x");
  }
  return 0;
}
