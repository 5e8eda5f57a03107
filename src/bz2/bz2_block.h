#pragma once
// One block of a bzip2 stream, decoded on its own: the Huffman-coded symbols, the move-to-front and
// zero-run stage, the inverse Burrows-Wheeler transform and the final run-length stage. Every check
// libbz2 makes is made here at the same bit, so that a damaged block is refused where libbz2
// refuses it and a short one waits for more bits where libbz2 waits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace oak::bz2 {

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
// Bytes a reader may load past the end of the data it is given; they must be readable.
constexpr size_t kPadding = 8;

// The running CRC of bzip2 (most significant bit first). A block's CRC starts at 0xffffffff and
// is inverted at the end.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t size);

// Bits of a stream known so far, addressed by their position in the stream. data[0] is the byte
// that starts at bit firstBit; kPadding readable bytes follow the byte that ends at endBit.
struct Bits {
  const uint8_t* data;
  uint64_t firstBit;
  uint64_t endBit;
  // The 32 bits from pos on; bits past endBit read as zeros.
  uint32_t Peek32(uint64_t pos) const;
};

enum class Status { kOk, kError, kNeedMore };

class BlockDecoder {
 public:
  // startBit: where the block's 48-bit marker begins; level: the stream's block size (1-9).
  BlockDecoder(uint64_t startBit, int level);
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  uint64_t StartBit() const { return start_; }
  // Reads the block up to its end from the bits known so far. kNeedMore keeps what was read, and
  // a later call with more bits continues from there.
  Status ReadSymbols(const Bits& bits);
  bool SymbolsRead() const { return phase_ == Phase::kRead; }
  // The first bit still needed: bits before it may be dropped.
  uint64_t KeepFrom() const { return headerStage_ == 0 ? start_ : pos_; }
  // After ReadSymbols gave kOk: the bit after the block and the CRC the block carries.
  uint64_t EndBit() const { return pos_; }
  uint32_t StoredCrc() const { return storedCrc_; }

  // Inverts the transform and expands the block into `output`, checking its CRC. When the output
  // would pass `cap` bytes it is not kept (tooLarge); an Expander produces it again later.
  Status Finish(std::vector<uint8_t>& output, size_t cap, bool& tooLarge);

 private:
  friend class Expander;
  enum class Phase { kHeader, kSymbols, kRead };
  struct Table;

  Status ReadHeader(const Bits& bits);
  Status ReadBody(const Bits& bits);
  // Doubles the room for the symbols, keeping the `used` read so far; returns where they are now.
  uint8_t* GrowSymbols(int32_t used);

  uint64_t start_;
  int level_;
  Phase phase_ = Phase::kHeader;
  uint64_t pos_;
  uint32_t storedCrc_ = 0;
  bool randomised_ = false;
  uint32_t origPtr_ = 0;
  int eob_ = 0;
  int selectorCount_ = 0;
  // The header read so far: its stage (fields, selectors, code lengths), the selector or table
  // being read, the symbol whose length is read and the length before it.
  int headerStage_ = 0;
  int headerIndex_ = 0;
  int headerSymbol_ = 0;
  int headerLength_ = 0;
  int groups_ = 0;
  int selectorsListed_ = 0;
  int alphaSize_ = 0;
  std::unique_ptr<uint8_t[]> selectors_;
  std::unique_ptr<uint8_t[]> lengths_;
  std::unique_ptr<Table[]> tables_;
  uint8_t mtf_[256] = {};
  int32_t counts_[256] = {};
  // The transform's last column as it is read, then the block before its final run-length stage
  // (two bytes longer: the stage may read past the end of a damaged block). It grows with the
  // block, so that a small block costs little memory to allocate and to touch.
  std::unique_ptr<uint8_t[]> symbols_;
  int32_t symbolsRoom_ = 0;
  int32_t nblock_ = 0;
  int groupNo_ = -1;
  int groupPos_ = 0;
  bool inRun_ = false;
  int32_t runLength_ = 0;
  int32_t runWeight_ = 0;
};

// Produces a finished block's output in pieces of any size: the final run-length stage, over the
// block as the inverse transform left it.
class Expander {
 public:
  explicit Expander(const BlockDecoder& block);
  size_t Produce(uint8_t* out, size_t room);
  bool Done() const { return done_; }
  // The output ran past the block's end: libbz2 reports such a block as damaged.
  bool Corrupt() const { return corrupt_; }

 private:
  const uint8_t* raw_;
  int32_t used_ = 0;
  int32_t last_;  // nblock + 1
  uint32_t runLeft_ = 0;
  uint8_t runByte_ = 0;
  uint8_t k0_ = 0;
  bool done_ = false;
  bool corrupt_ = false;
};

}  // namespace oak::bz2
