// Writes seeds for bz2_differential_fuzz that mutation alone would hardly reach: many streams of
// zeros back to back, which expand to thousands of times their size (one of them a block too
// large for the parallel decoder to keep), and a stream of hundreds of one-byte blocks.
//   bz2_fuzz_seeds FOLDER
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/bz2_streams.h"

namespace {

// The fuzz target's first five bytes: the input as it is (no stream made from it), decoded on two
// threads besides the caller's, in pieces of 65,026 bytes into buffers of 65,536.
std::string AsItIs(const std::string& input, unsigned threads) {
  return std::string{static_cast<char>(threads << 6), '\xff', '\xff', '\0', '\0'} + input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bz2_fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
      std::exit(1);
    }
  };

  const std::string zeros = oak::test::Bz2Compress(std::string(64 << 10, '\0'), 9);
  std::string expanding;
  for (int i = 0; i < 16; ++i) {
    expanding += zeros;
    // A block of zeros at level 1 holds 5 MB of output, more than the parallel decoder keeps.
    if (i == 8) expanding += oak::test::Bz2Compress(std::string(4500 << 10, '\0'), 1);
  }
  write("seed-zero-streams", AsItIs(expanding, 2));

  const std::string blocks =
      oak::test::OneByteBlocks(300, [](size_t i) { return static_cast<uint8_t>(i * 7); });
  write("seed-one-byte-blocks", AsItIs(blocks, 2));
  write("seed-one-byte-blocks-one-thread", AsItIs(blocks, 0));
  return 0;
}
