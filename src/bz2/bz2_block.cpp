#include "bz2/bz2_block.h"

#include <algorithm>
#include <cstring>

// The table of the old "randomised" blocks (bzip2 0.9.0 and before) is libbz2's own.
extern "C" {
extern int BZ2_rNums[512];
}

namespace oak::bz2 {
namespace {

constexpr int kMaxGroups = 6;
constexpr int kMaxAlpha = 258;
constexpr int kMaxCodeLen = 23;
constexpr int kMaxSelectors = 18002;
constexpr int kGroupSize = 50;
constexpr int kFastBits = 10;
// The room first given to a block's symbols; it doubles as the block needs it, up to the level's
// block size. Most blocks are full, but a stream's last one, and a small file's only one, is not.
constexpr int32_t kFirstRoom = 64 << 10;
// The two run symbols, RUNA (0) and RUNB (1): a run's length is written in bijective base 2.
constexpr int kRunB = 1;

struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  }
};

const CrcTables& Crc() {
  static const CrcTables tables;
  return tables;
}

// Moves list[0, n) one place up (list has room for 16 bytes). Most moves are short, and a call
// to memmove, which a plain loop becomes, costs more than they do: a short one is a shift of the
// first 16 bytes, keeping those above n; a longer one goes in 16-byte pieces from the top, each
// loaded before anything below it is stored, the lowest loaded first.
inline void MoveUp(uint8_t* list, int n) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shift assumes little-endian");
  __extension__ typedef unsigned __int128 Word;
  if (n < 16) {
    Word word;
    std::memcpy(&word, list, 16);
    const Word moved = ~Word{0} >> (8 * (15 - n)) & ~Word{0xff};
    word = ((word << 8) & moved) | (word & ~moved);
    std::memcpy(list, &word, 16);
    return;
  }
  uint8_t bottom[16];
  std::memcpy(bottom, list, 16);
  for (int k = n; k > 16; k -= 16) {
    uint8_t piece[16];
    std::memcpy(piece, list + k - 16, 16);
    std::memcpy(list + k - 15, piece, 16);
  }
  std::memcpy(list + 1, bottom, 16);
}

// Room for the inverse transform's links, kept by each thread that finishes blocks: memory
// allocated for every block would cost a page fault for every 4 KiB of it, every time.
uint32_t* Links(size_t count) {
  thread_local std::unique_ptr<uint32_t[]> links;
  thread_local size_t size = 0;
  if (size < count) {
    links.reset();
    links.reset(new uint32_t[count]);
    size = count;
  }
  return links.get();
}

// Eight bytes as a big-endian number.
uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}

}  // namespace

uint32_t UpdateCrc(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = Crc().t;
  while (n >= 8) {
    uint32_t c = crc ^ (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
    crc = t[7][c >> 24] ^ t[6][(c >> 16) & 255] ^ t[5][(c >> 8) & 255] ^ t[4][c & 255] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
  return crc;
}

uint32_t Bits::Peek32(uint64_t pos) const {
  if (pos >= endBit) return 0;
  const uint64_t offset = pos - firstBit;
  const uint64_t w = Load64(data + (offset >> 3)) << (offset & 7);
  return static_cast<uint32_t>(w >> 32);
}

// One coding table in libbz2's form (limit, base, perm), which decides what damaged lengths mean,
// and a lookup of the short codes made from it.
struct BlockDecoder::Table {
  int32_t limit[kMaxCodeLen];
  int32_t base[kMaxCodeLen];
  int32_t perm[kMaxAlpha];
  int minLen;
  // Codes of up to fastBits bits looked up by the next fastBits bits: length << 9 | symbol, or 0
  // to take the long way.
  int fastBits;
  uint16_t fast[1 << kFastBits];

  void Build(const uint8_t* length, int alphaSize, int lookupBits) {
    minLen = 32;
    int maxLen = 0;
    for (int i = 0; i < alphaSize; ++i) {
      maxLen = std::max<int>(maxLen, length[i]);
      minLen = std::min<int>(minLen, length[i]);
    }
    int pp = 0;
    for (int i = minLen; i <= maxLen; ++i)
      for (int j = 0; j < alphaSize; ++j)
        if (length[j] == i) perm[pp++] = j;
    for (int i = 0; i < kMaxCodeLen; ++i) base[i] = 0;
    for (int i = 0; i < alphaSize; ++i) base[length[i] + 1]++;
    for (int i = 1; i < kMaxCodeLen; ++i) base[i] += base[i - 1];
    for (int i = 0; i < kMaxCodeLen; ++i) limit[i] = 0;
    int32_t vec = 0;
    for (int i = minLen; i <= maxLen; ++i) {
      vec += (base[i + 1] - base[i]);
      limit[i] = vec - 1;
      vec <<= 1;
    }
    for (int i = minLen + 1; i <= maxLen; ++i) base[i] = ((limit[i - 1] + 1) << 1) - base[i];

    // The long way takes the first length zn whose limit the top zn bits do not pass, that is the
    // prefixes below (limit[zn] + 1) << (fastBits - zn): each length settles the prefixes from
    // those an earlier one settled up to its own bound.
    fastBits = lookupBits;
    const uint32_t entries = 1u << fastBits;
    uint32_t settled = 0;
    for (int zn = minLen; zn <= fastBits && settled < entries; ++zn) {
      const int shift = fastBits - zn;
      const uint32_t bound = static_cast<uint32_t>(
          std::min<int64_t>(int64_t{limit[zn] + 1} << shift, int64_t{entries}));
      for (uint32_t prefix = settled; prefix < bound; ++prefix) {
        const int32_t index = static_cast<int32_t>(prefix >> shift) - base[zn];
        fast[prefix] = index >= 0 && index < kMaxAlpha
                           ? static_cast<uint16_t>(zn << 9 | perm[index])
                           : uint16_t{0};
      }
      settled = std::max(settled, bound);
    }
    for (uint32_t prefix = settled; prefix < entries; ++prefix) fast[prefix] = 0;
  }

  // Decodes the symbol at the top of v. Returns the symbol, or -1 for a code libbz2 refuses;
  // `length` is the number of bits read either way.
  int Decode(uint32_t v, int& length) const {
    const uint16_t entry = fast[v >> (32 - fastBits)];
    if (entry != 0) {
      length = entry >> 9;
      return entry & 511;
    }
    int zn = minLen;
    int32_t zvec = static_cast<int32_t>(v >> (32 - zn));
    while (true) {
      if (zn > 20) {
        length = zn;
        return -1;
      }
      if (zvec <= limit[zn]) break;
      ++zn;
      zvec = static_cast<int32_t>(v >> (32 - zn));
    }
    length = zn;
    const int32_t index = zvec - base[zn];
    if (index < 0 || index >= kMaxAlpha) return -1;
    return perm[index];
  }
};

BlockDecoder::BlockDecoder(uint64_t startBit, int level)
    : start_(startBit), level_(level), pos_(startBit) {}

BlockDecoder::~BlockDecoder() = default;

Status BlockDecoder::ReadSymbols(const Bits& bits) {
  if (phase_ == Phase::kRead) return Status::kOk;
  if (phase_ == Phase::kHeader) {
    const Status status = ReadHeader(bits);
    if (status != Status::kOk) return status;
    phase_ = Phase::kSymbols;
  }
  const Status status = ReadBody(bits);
  if (status == Status::kOk) phase_ = Phase::kRead;
  return status;
}

// The tables before the symbols. Each part read is kept (the fields, each selector, each code
// length), so that a call with more bits goes on from where the last one stopped.
Status BlockDecoder::ReadHeader(const Bits& bits) {
  uint64_t pos = pos_;
  auto get = [&](int n) {
    const uint32_t v = n == 32 ? bits.Peek32(pos) : bits.Peek32(pos) >> (32 - n);
    pos += static_cast<uint64_t>(n);
    return v;
  };
  // Whatever libbz2 checks, it checks after reading the bits it needs: a check that fails on
  // bits not yet known is a wait, not an error.
  auto fail = [&] { return pos > bits.endBit ? Status::kNeedMore : Status::kError; };
  auto known = [&] { return pos <= bits.endBit; };

  if (headerStage_ == 0) {
    pos = start_ + 48;
    storedCrc_ = get(32);
    randomised_ = get(1) != 0;
    origPtr_ = get(24);
    if (origPtr_ > 10 + 100000u * static_cast<uint32_t>(level_)) return fail();
    bool inUse[256] = {};
    const uint32_t inUse16 = get(16);
    for (int i = 0; i < 16; ++i) {
      if (!(inUse16 & (0x8000u >> i))) continue;
      const uint32_t row = get(16);
      for (int j = 0; j < 16; ++j)
        if (row & (0x8000u >> j)) inUse[i * 16 + j] = true;
    }
    int inUseCount = 0;
    for (int i = 0; i < 256; ++i)
      if (inUse[i]) mtf_[inUseCount++] = static_cast<uint8_t>(i);
    if (inUseCount == 0) return fail();
    alphaSize_ = inUseCount + 2;
    eob_ = inUseCount + 1;
    groups_ = static_cast<int>(get(3));
    if (groups_ < 2 || groups_ > kMaxGroups) return fail();
    selectorsListed_ = static_cast<int>(get(15));
    if (selectorsListed_ < 1) return fail();
    if (!known()) return Status::kNeedMore;
    if (!selectors_) selectors_.reset(new uint8_t[std::min(selectorsListed_, kMaxSelectors)]);
    headerIndex_ = 0;
    headerStage_ = 1;
    pos_ = pos;
  }

  if (headerStage_ == 1) {
    for (; headerIndex_ < selectorsListed_; ++headerIndex_) {
      int j = 0;
      while (get(1)) {
        ++j;
        if (j >= groups_) return fail();
      }
      if (!known()) return Status::kNeedMore;
      // Selectors past the most a block can use are read and dropped, as libbz2 does.
      if (headerIndex_ < kMaxSelectors) selectors_[headerIndex_] = static_cast<uint8_t>(j);
      pos_ = pos;
    }
    selectorCount_ = std::min(selectorsListed_, kMaxSelectors);
    uint8_t order[kMaxGroups];
    for (int i = 0; i < groups_; ++i) order[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < selectorCount_; ++i) {
      int v = selectors_[i];
      const uint8_t front = order[v];
      for (; v > 0; --v) order[v] = order[v - 1];
      order[0] = front;
      selectors_[i] = front;
    }
    if (!tables_) tables_.reset(new Table[kMaxGroups]);
    if (!lengths_) lengths_.reset(new uint8_t[kMaxAlpha]);
    headerIndex_ = 0;
    headerSymbol_ = 0;
    headerStage_ = 2;
  }

  for (; headerIndex_ < groups_; ++headerIndex_) {
    if (headerSymbol_ == 0) {
      headerLength_ = static_cast<int>(get(5));
      if (!known()) return Status::kNeedMore;
    }
    for (; headerSymbol_ < alphaSize_; ++headerSymbol_) {
      int current = headerLength_;
      while (true) {
        if (current < 1 || current > 20) return fail();
        if (!get(1)) break;
        current += get(1) ? -1 : 1;
      }
      if (!known()) return Status::kNeedMore;
      lengths_[headerSymbol_] = static_cast<uint8_t>(current);
      headerLength_ = current;
      pos_ = pos;
    }
    // A lookup of 2^k entries pays for itself over about as many symbols: a small block, which
    // has few, gets a smaller one.
    int lookupBits = 1;
    while (lookupBits < kFastBits && (4 << (lookupBits + 1)) <= kGroupSize * selectorCount_)
      ++lookupBits;
    tables_[headerIndex_].Build(lengths_.get(), alphaSize_, lookupBits);
    headerSymbol_ = 0;
  }

  std::memset(counts_, 0, sizeof counts_);
  if (!symbols_) {
    symbolsRoom_ = std::min(kFirstRoom, 100000 * level_);
    symbols_.reset(new uint8_t[static_cast<size_t>(symbolsRoom_) + 2]);
  }
  nblock_ = 0;
  groupNo_ = -1;
  groupPos_ = 0;
  inRun_ = false;
  return Status::kOk;
}

Status BlockDecoder::ReadBody(const Bits& bits) {
  const int32_t nblockMax = 100000 * level_;
  uint64_t pos = pos_;
  int groupNo = groupNo_;
  int groupPos = groupPos_;
  int32_t nblock = nblock_;
  uint8_t* symbols = symbols_.get();
  const Table* table = groupNo >= 0 ? &tables_[selectors_[groupNo]] : nullptr;
  auto save = [&] {
    pos_ = pos;
    groupNo_ = groupNo;
    groupPos_ = groupPos;
    nblock_ = nblock;
  };

  while (true) {
    const uint64_t markPos = pos;
    const int markNo = groupNo;
    const int markGroupPos = groupPos;
    if (groupPos == 0) {
      ++groupNo;
      if (groupNo >= selectorCount_) return Status::kError;
      groupPos = kGroupSize;
      table = &tables_[selectors_[groupNo]];
    }
    --groupPos;
    int length = 0;
    const int symbol = table->Decode(bits.Peek32(pos), length);
    pos += static_cast<uint64_t>(length);
    if (pos > bits.endBit) {
      pos = markPos;
      groupNo = markNo;
      groupPos = markGroupPos;
      save();
      return Status::kNeedMore;
    }
    if (symbol < 0) return Status::kError;

    if (symbol <= kRunB) {
      if (!inRun_) {
        inRun_ = true;
        runLength_ = -1;
        runWeight_ = 1;
      }
      if (runWeight_ >= 2 * 1024 * 1024) return Status::kError;
      runLength_ += (symbol + 1) * runWeight_;
      runWeight_ *= 2;
      continue;
    }
    if (inRun_) {
      inRun_ = false;
      const int32_t run = runLength_ + 1;
      const uint8_t byte = mtf_[0];
      counts_[byte] += run;
      while (run > symbolsRoom_ - nblock) {
        if (symbolsRoom_ == nblockMax) return Status::kError;
        symbols = GrowSymbols(nblock);
      }
      std::fill(symbols + nblock, symbols + nblock + run, byte);
      nblock += run;
    }
    if (symbol == eob_) break;
    if (nblock >= symbolsRoom_) {
      if (symbolsRoom_ == nblockMax) return Status::kError;
      symbols = GrowSymbols(nblock);
    }
    const int n = symbol - 1;
    const uint8_t byte = mtf_[n];
    MoveUp(mtf_, n);
    mtf_[0] = byte;
    counts_[byte]++;
    symbols[nblock++] = byte;
  }
  save();
  if (origPtr_ >= static_cast<uint32_t>(nblock)) return Status::kError;
  return Status::kOk;
}

uint8_t* BlockDecoder::GrowSymbols(int32_t used) {
  symbolsRoom_ = std::min(2 * symbolsRoom_, 100000 * level_);
  std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(symbolsRoom_) + 2]);
  std::memcpy(grown.get(), symbols_.get(), static_cast<size_t>(used));
  symbols_ = std::move(grown);
  return symbols_.get();
}

Status BlockDecoder::Finish(std::vector<uint8_t>& output, size_t cap, bool& tooLarge) {
  tooLarge = false;
  const auto n = static_cast<uint32_t>(nblock_);
  uint8_t* const symbols = symbols_.get();
  {
    // Both directions of the transform: forward[j] leads from row j to the row that follows it
    // in the block, backward[i] to the row before it; each carries the last-column byte of the
    // row it leads to or from (low 8 bits). Following one chain alone waits on a cache miss for
    // every byte; following the block from both ends at once keeps two misses in flight.
    uint32_t* const links = Links(3 * static_cast<size_t>(n) + n / 4 + 1);
    uint32_t* const forward = links;
    uint32_t* const backward = links + n;
    uint8_t* const last = reinterpret_cast<uint8_t*>(links + 3 * static_cast<size_t>(n));
    uint32_t next[256];
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i) {
      next[i] = sum;
      sum += static_cast<uint32_t>(counts_[i]);
    }
    for (uint32_t i = 0; i < n; ++i) forward[i] = symbols[i];
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t byte = symbols[i];
      const uint32_t j = next[byte]++;
      forward[j] |= i << 8;
      backward[i] = j << 8 | byte;
    }
    std::memcpy(last, symbols, n);
    // Each walk goes two rows a step, which halves the misses waited on: twoAhead[x] leads two
    // rows on and carries the byte of the row between; the byte of the row a step starts from is
    // last[x], in a copy small enough to stay in the cache. Building the links of two steps costs
    // a miss for each row too, but those do not wait on one another.
    uint32_t* const twoAhead = links + 2 * static_cast<size_t>(n);
    for (uint32_t x = 0; x < n; ++x) twoAhead[x] = forward[forward[x] >> 8];
    // The block's first byte is the last-column byte of the row after the original's, its last
    // byte that of the original row.
    const uint32_t first = forward[origPtr_] >> 8;
    uint32_t ahead = first;
    uint32_t behind = origPtr_;
    // With an even block the walk from the end takes its first row alone, so that an odd number
    // of bytes (one or three) is left between the walks.
    const uint32_t alone = n % 2 == 0 ? 1 : 0;
    if (alone) {
      symbols[n - 1] = last[behind];
      behind = backward[behind] >> 8;
    }
    uint32_t* const twoBehind = forward;  // forward is no longer needed
    for (uint32_t x = 0; x < n; ++x) twoBehind[x] = backward[backward[x] >> 8];
    const uint32_t steps = (n - alone) / 4;
    uint8_t* back = symbols + n - 1 - alone;
    for (uint32_t k = 0; k < steps; ++k) {
      const uint32_t f = twoAhead[ahead];
      const uint32_t b = twoBehind[behind];
      symbols[2 * k] = last[ahead];
      symbols[2 * k + 1] = static_cast<uint8_t>(f);
      back[0] = last[behind];
      back[-1] = static_cast<uint8_t>(b);
      back -= 2;
      ahead = f >> 8;
      behind = b >> 8;
    }
    const uint32_t middle = 2 * steps;
    const uint32_t left = n - alone - 4 * steps;  // 1 or 3
    // The two walks give one sequence only when the cycle through the original row has a length
    // that divides the block's; then they meet in the middle. A block no encoder writes may hold
    // a shorter cycle, which libbz2 follows forwards round and round: so is it followed here.
    const uint32_t f = twoAhead[ahead];
    const bool meet = behind == (left == 1 ? ahead : f >> 8);
    if (meet) {
      symbols[middle] = last[ahead];
      if (left == 3) {
        symbols[middle + 1] = static_cast<uint8_t>(f);
        symbols[middle + 2] = last[f >> 8];
      }
      // Reading on past the end goes round the block again, as libbz2's chain does.
      symbols[n] = symbols[0];
      symbols[n + 1] = symbols[n > 1 ? 1 : 0];
    } else {
      uint32_t at = first;
      for (uint32_t k = 0; k < n + 2; k += 2) {
        const uint32_t two = twoAhead[at];
        symbols[k] = last[at];
        if (k + 1 < n + 2) symbols[k + 1] = static_cast<uint8_t>(two);
        at = two >> 8;
      }
    }
  }
  if (randomised_) {
    int32_t toGo = 0;
    int32_t at = 0;
    for (uint32_t k = 0; k < n + 2; ++k) {
      if (toGo == 0) {
        toGo = BZ2_rNums[at];
        if (++at == 512) at = 0;
      }
      --toGo;
      if (toGo == 1) symbols[k] ^= 1;
    }
  }

  Expander expander(*this);
  output.resize(std::min(cap, static_cast<size_t>(nblock_) + nblock_ / 4 + 64));
  size_t size = 0;
  while (!expander.Done() && !expander.Corrupt()) {
    if (size == output.size()) {
      if (size >= cap) break;
      output.resize(std::min(cap, size * 2));
    }
    size += expander.Produce(output.data() + size, output.size() - size);
  }
  uint32_t crc = UpdateCrc(0xffffffffu, output.data(), size);
  if (!expander.Done() && !expander.Corrupt()) {
    // Too large to keep: checked now, produced again when it is delivered.
    tooLarge = true;
    std::vector<uint8_t>().swap(output);
    std::vector<uint8_t> scratch(1 << 16);
    while (!expander.Done() && !expander.Corrupt()) {
      const size_t k = expander.Produce(scratch.data(), scratch.size());
      crc = UpdateCrc(crc, scratch.data(), k);
    }
  } else {
    output.resize(size);
  }
  if (expander.Corrupt() || ~crc != storedCrc_) return Status::kError;
  if (!tooLarge) symbols_.reset();
  return Status::kOk;
}

Expander::Expander(const BlockDecoder& block)
    : raw_(block.symbols_.get()), last_(block.nblock_ + 1) {
  k0_ = raw_[0];
  used_ = 1;
}

// The same steps as libbz2's, including what it does at the end of a damaged block: a run whose
// count is the block's last byte reads past the end, which makes the block damaged. The state is
// worked on in locals: the output is bytes, which may alias anything, so members would be loaded
// and stored again for every byte.
size_t Expander::Produce(uint8_t* out, size_t room) {
  const uint8_t* const raw = raw_;
  const int32_t last = last_;
  int32_t used = used_;
  uint32_t runLeft = runLeft_;
  uint8_t runByte = runByte_;
  uint8_t k0 = k0_;
  auto next = [&]() -> uint8_t { return raw[used++]; };

  size_t n = 0;
  while (true) {
    if (runLeft == 1 && n < room) {
      out[n++] = runByte;
      runLeft = 0;
    } else if (runLeft > 0) {
      const size_t k = std::min<size_t>(runLeft, room - n);
      std::memset(out + n, runByte, k);
      n += k;
      runLeft -= static_cast<uint32_t>(k);
      if (runLeft > 0) break;
    }
    if (used > last) {
      corrupt_ = true;
      break;
    }
    if (used == last) {
      done_ = true;
      break;
    }
    runByte = k0;
    runLeft = 1;
    uint8_t k1 = next();
    if (k1 != k0) {
      k0 = k1;
      continue;
    }
    if (used == last) continue;
    runLeft = 2;
    k1 = next();
    if (used == last) continue;
    if (k1 != k0) {
      k0 = k1;
      continue;
    }
    runLeft = 3;
    k1 = next();
    if (used == last) continue;
    if (k1 != k0) {
      k0 = k1;
      continue;
    }
    k1 = next();
    runLeft = k1 + 4u;
    k0 = next();
  }
  used_ = used;
  runLeft_ = runLeft;
  runByte_ = runByte;
  k0_ = k0;
  return n;
}

}  // namespace oak::bz2
