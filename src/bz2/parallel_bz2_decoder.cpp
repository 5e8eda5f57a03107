#include "bz2/parallel_bz2_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "bz2/bz2_block.h"
#include "bz2/work_pool.h"

namespace oak {
namespace {

using bz2::Bits;
using bz2::BlockDecoder;
using bz2::Status;

// A block's output larger than this is not kept: it is checked, then expanded again while it is
// delivered (only long runs of one byte make blocks this large).
constexpr size_t kOutputCap = 4u << 20;
// Compressed bytes held ahead of the block being delivered.
constexpr uint64_t kMaxBuffered = 8u << 20;
// A block that reads this many bytes without finishing one of its code lengths is refused (a
// length is written as steps up and down, which nothing stops from going on for ever; no encoder
// writes more than a few).
constexpr uint64_t kMaxStall = 8u << 20;
constexpr uint64_t kNoLimit = ~uint64_t{0};
// A block of fewer compressed bytes than this is decoded on the caller's thread when its turn
// comes: handing it to a thread and waking the caller again costs more than decoding it.
constexpr uint64_t kOnCallerBits = 4096 * 8;

// One block decoded away from the stream: from a copy of its bytes, or (when the caller's thread
// read its symbols) from its decoder alone.
struct Job : WorkPool::Job {
  explicit Job(std::unique_ptr<BlockDecoder> d) : decoder(std::move(d)) {}

  void Work() override {
    if (!decoder->SymbolsRead()) {
      status = decoder->ReadSymbols(Bits{bytes.data(), firstBit, endBit});
      std::vector<uint8_t>().swap(bytes);
      if (status != Status::kOk) return;
    }
    status = decoder->Finish(output, kOutputCap, tooLarge);
  }

  std::unique_ptr<BlockDecoder> decoder;
  std::vector<uint8_t> bytes;  // followed by bz2::kPadding zeros
  uint64_t firstBit = 0;
  uint64_t endBit = 0;
  bool onCaller = false;  // never submitted: run by the caller when it needs it

  // Belongs to whoever runs the job.
  Status status = Status::kNeedMore;
  std::vector<uint8_t> output;
  bool tooLarge = false;
};

class ParallelBz2Decoder : public StreamDecoder {
 public:
  explicit ParallelBz2Decoder(unsigned threads)
      : pool_(threads), maxInFlight_(threads == 0 ? 1 : 2 * threads) {}

  ~ParallelBz2Decoder() override { Reset(); }

  bool Begin() override {
    Reset();
    consumed_ = 0;
    active_ = true;
    return true;
  }

  void End() override {
    Reset();
    active_ = false;
  }

  uint64_t StreamInput() const override { return consumed_; }

  int Step(const char* input, size_t inputLength, char* output, size_t outputLength,
           size_t& consumed, size_t& produced) override {
    consumed = produced = 0;
    if (!active_) return BZ_PARAM_ERROR;
    if (result_ != BZ_OK) return result_;
    const uint64_t start = consumed_;
    const auto* in = reinterpret_cast<const uint8_t*>(input);

    // The header is read a byte at a time, as libbz2 reads it.
    while (headerBytes_ < 4 && consumed_ - start < inputLength) {
      const uint8_t byte = in[consumed_ - start];
      ++consumed_;
      const bool good = headerBytes_ < 3 ? byte == "BZh"[headerBytes_] : byte >= '1' && byte <= '9';
      if (!good) {
        consumed = static_cast<size_t>(consumed_ - start);
        result_ = BZ_DATA_ERROR_MAGIC;
        return result_;
      }
      if (headerBytes_ == 3) level_ = byte - '0';
      ++headerBytes_;
    }

    auto* out = reinterpret_cast<uint8_t*>(output);
    while (headerBytes_ == 4) {
      produced += Deliver(out + produced, outputLength - produced);
      if (inputLength == 0) {
        // No input: what the bytes taken so far hold is decoded and given, waiting for it.
        if (!ready_.empty() && ready_.front().kind == Ready::Kind::kError) {
          const int code = ready_.front().code;
          Reset();
          result_ = code;
          return result_;
        }
        if (produced == outputLength || !AdvanceChain(true)) break;
        continue;
      }
      if (!ready_.empty() && ready_.front().kind != Ready::Kind::kBlock) {
        const Ready& last = ready_.front();
        if (last.kind == Ready::Kind::kEnd) {
          consumed_ = last.end;
          consumed = static_cast<size_t>(consumed_ - start);
          Reset();
          result_ = BZ_SEQUENCE_ERROR;  // what libbz2 answers after the end
          return BZ_STREAM_END;
        }
        const int code = last.code;
        consumed = static_cast<size_t>(consumed_ - start);
        Reset();
        result_ = code;
        return result_;
      }
      if (produced == outputLength) break;
      bool progress = TakeInput(in, inputLength, start);
      progress = AdvanceChain(false) || progress;
      if (progress) continue;
      if (produced > 0 || consumed_ > start) break;
      // Nothing moved: the caller's thread waits for the block it has to deliver next.
      if (!AdvanceChain(true)) break;
    }
    consumed = static_cast<size_t>(consumed_ - start);
    return BZ_OK;
  }

 private:
  struct Ready {
    enum class Kind { kBlock, kEnd, kError };
    Kind kind = Kind::kBlock;
    int code = BZ_OK;
    uint64_t end = 0;  // kEnd: the stream's length in bytes
    std::vector<uint8_t> output;
    size_t offset = 0;
    std::unique_ptr<BlockDecoder> decoder;  // a block too large to keep, expanded again
    std::unique_ptr<bz2::Expander> expander;
  };

  struct Candidate {
    uint64_t bit;
    bool end;
  };

  // Forgets the stream, keeping the count of its bytes.
  void Reset() {
    pool_.CancelAll();
    jobs_.clear();
    tail_.reset();
    ready_.clear();
    readyBlocks_ = 0;
    candidates_.clear();
    appendLimit_ = kNoLimit;
    std::vector<uint8_t>().swap(data_);
    dataFirst_ = 4;
    dataLength_ = 0;
    scanBit_ = 32;
    chain_ = 32;
    chainChecked_ = false;
    combined_ = 0;
    headerBytes_ = 0;
    level_ = 0;
    result_ = BZ_OK;
    finished_ = false;
    dispatchBlocked_ = false;
  }

  uint64_t DataEnd() const { return dataFirst_ + dataLength_; }
  Bits DataBits() const { return Bits{data_.data(), dataFirst_ * 8, DataEnd() * 8}; }
  size_t InFlight() const { return jobs_.size() + readyBlocks_ + (tail_ ? 1 : 0); }
  bool InTail() const { return tail_ && tail_->StartBit() == chain_; }

  size_t Deliver(uint8_t* out, size_t room) {
    size_t n = 0;
    while (!ready_.empty() && ready_.front().kind == Ready::Kind::kBlock && n < room) {
      Ready& block = ready_.front();
      if (block.expander) {
        n += block.expander->Produce(out + n, room - n);
        if (!block.expander->Done()) continue;
      } else {
        const size_t k = std::min(room - n, block.output.size() - block.offset);
        std::memcpy(out + n, block.output.data() + block.offset, k);
        n += k;
        block.offset += k;
        if (block.offset < block.output.size()) continue;
      }
      ready_.pop_front();
      --readyBlocks_;
    }
    return n;
  }

  bool WantInput() const {
    if (appendLimit_ != kNoLimit && DataEnd() >= appendLimit_) return false;
    // The block being read on this thread needs the bytes that follow, whatever else waits.
    if (InTail()) return true;
    if (dispatchBlocked_) return false;
    return DataEnd() - KeepFrom() < kMaxBuffered;
  }

  // The first byte still needed: by the block to deliver next, by blocks found but not yet
  // handed out, and by the search for markers.
  uint64_t KeepFrom() const {
    uint64_t keep = std::min(chain_, scanBit_);
    if (InTail()) keep = std::min(scanBit_, tail_->KeepFrom());
    for (const Candidate& candidate : candidates_) {
      if (candidate.end || candidate.bit < chain_) continue;
      if (jobs_.count(candidate.bit) || (tail_ && tail_->StartBit() == candidate.bit)) continue;
      keep = std::min(keep, candidate.bit);
      break;
    }
    return std::max(keep / 8, dataFirst_);
  }

  void Append(const uint8_t* bytes, size_t n) {
    const uint64_t keep = KeepFrom();
    const size_t drop = static_cast<size_t>(keep - dataFirst_);
    if (drop > 0 && drop * 2 >= dataLength_) {
      std::memmove(data_.data(), data_.data() + drop, dataLength_ - drop);
      dataFirst_ += drop;
      dataLength_ -= drop;
    }
    data_.resize(dataLength_ + n + bz2::kPadding);
    std::memcpy(data_.data() + dataLength_, bytes, n);
    dataLength_ += n;
    std::memset(data_.data() + dataLength_, 0, bz2::kPadding);
  }

  // Takes what the caller offers, as far as it is useful now. The bytes after a possible end of
  // the stream are left to the caller, and so is its last byte until the output before it is all
  // delivered: the end is then reported in the step that consumes that byte.
  bool TakeInput(const uint8_t* in, size_t length, uint64_t start) {
    bool progress = false;
    const uint64_t inputEnd = start + length;
    Dispatch();
    while (DataEnd() < inputEnd && WantInput()) {
      const uint64_t limit = std::min(inputEnd, appendLimit_);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(limit - DataEnd(), 1u << 20));
      Append(in + (DataEnd() - start), n);
      Scan();
      Dispatch();
      progress = true;
    }
    uint64_t consumable = DataEnd();
    if (appendLimit_ != kNoLimit) consumable = std::min(consumable, appendLimit_ - 1);
    if (consumable > consumed_) {
      consumed_ = consumable;
      progress = true;
    }
    return progress;
  }

  // Searches the new bytes for block and end markers, stopping at the first end marker: the
  // stream may end there, and nothing after it is taken until that is settled.
  void Scan() {
    if (appendLimit_ != kNoLimit) return;
    static const auto kShifts = [] {
      std::array<uint16_t, 256> table{};
      for (int s = 0; s < 8; ++s) {
        table[(bz2::kBlockMagic >> (32 + s)) & 0xff] |= static_cast<uint16_t>(1u << s);
        table[(bz2::kEndMagic >> (32 + s)) & 0xff] |= static_cast<uint16_t>(256u << s);
      }
      return table;
    }();
    constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
    uint64_t i = scanBit_ / 8;
    for (; i + 8 <= DataEnd(); ++i) {
      const uint8_t* p = data_.data() + (i - dataFirst_);
      unsigned mask = kShifts[p[1]];
      if (mask == 0) continue;
      if (i == scanBit_ / 8) {
        const unsigned before = (1u << (scanBit_ % 8)) - 1;
        mask &= ~(before | before << 8);
      }
      uint64_t w = 0;
      for (int k = 0; k < 8; ++k) w = (w << 8) | p[k];
      for (int s = 0; s < 8; ++s) {
        const uint64_t bit = i * 8 + static_cast<uint64_t>(s);
        const uint64_t v = (w >> (16 - s)) & kMask48;
        if ((mask & (1u << s)) && v == bz2::kBlockMagic && bit >= chain_) {
          candidates_.push_back({bit, false});
        } else if ((mask & (256u << s)) && v == bz2::kEndMagic && bit >= chain_) {
          candidates_.push_back({bit, true});
          appendLimit_ = (bit + 80 + 7) / 8;
          if (DataEnd() > appendLimit_)
            dataLength_ = static_cast<size_t>(appendLimit_ - dataFirst_);
          scanBit_ = bit + 1;
          return;
        }
      }
    }
    scanBit_ = std::max(scanBit_, i * 8);
  }

  // The end marker held for is not the stream's end: search on after it.
  void DropEndCandidate() {
    if (!candidates_.empty() && candidates_.back().end) candidates_.pop_back();
    appendLimit_ = kNoLimit;
  }

  // Hands the blocks found to the threads, each with its bytes up to the next marker.
  void Dispatch() {
    dispatchBlocked_ = false;
    for (size_t i = 0; i + 1 < candidates_.size(); ++i) {
      const Candidate& candidate = candidates_[i];
      if (candidate.end || candidate.bit < chain_) continue;
      if (jobs_.count(candidate.bit) || (tail_ && tail_->StartBit() == candidate.bit)) continue;
      if (InFlight() >= maxInFlight_) {
        dispatchBlocked_ = true;
        return;
      }
      const uint64_t first = candidate.bit / 8;
      const uint64_t last = std::min(DataEnd(), candidates_[i + 1].bit / 8 + 8);
      auto job = std::make_shared<Job>(std::make_unique<BlockDecoder>(candidate.bit, level_));
      job->bytes.assign(data_.begin() + static_cast<ptrdiff_t>(first - dataFirst_),
                        data_.begin() + static_cast<ptrdiff_t>(last - dataFirst_));
      job->bytes.resize(job->bytes.size() + bz2::kPadding, 0);
      job->firstBit = first * 8;
      job->endBit = last * 8;
      job->onCaller = candidates_[i + 1].bit - candidate.bit < kOnCallerBits;
      jobs_.emplace(candidate.bit, job);
      if (!job->onCaller) pool_.Submit(std::move(job));
    }
  }

  void Finish(int code) {
    Ready ready;
    ready.kind = Ready::Kind::kError;
    ready.code = code;
    ready_.push_back(std::move(ready));
    finished_ = true;
  }

  void Accept(Job& job) {
    combined_ = ((combined_ << 1) | (combined_ >> 31)) ^ job.decoder->StoredCrc();
    chain_ = job.decoder->EndBit();
    chainChecked_ = false;
    Ready ready;
    if (job.tooLarge) {
      ready.decoder = std::move(job.decoder);
      ready.expander = std::make_unique<bz2::Expander>(*ready.decoder);
    } else {
      ready.output = std::move(job.output);
    }
    ready_.push_back(std::move(ready));
    ++readyBlocks_;
  }

  // Forgets what the stream no longer needs once the chain has moved on.
  void Prune() {
    while (!candidates_.empty() && candidates_.front().bit < chain_ && !candidates_.front().end)
      candidates_.pop_front();
    if (!candidates_.empty() && candidates_.back().end && candidates_.back().bit < chain_) {
      DropEndCandidate();
      Scan();
    }
    while (!jobs_.empty() && jobs_.begin()->first < chain_) {
      pool_.Cancel(jobs_.begin()->second);
      jobs_.erase(jobs_.begin());
    }
    if (tail_ && tail_->StartBit() < chain_) tail_.reset();
  }

  // Follows the stream from block to block: each block is taken only where the one before it
  // ended. Returns whether anything moved.
  bool AdvanceChain(bool wait) {
    bool progress = false;
    while (!finished_) {
      // Once something moved, the caller is better off delivering it and taking more input, which
      // keeps the threads busy, than waiting here for the next block.
      if (progress) wait = false;
      Prune();
      if (!chainChecked_) {
        // The marker at the chain, compared a byte at a time as libbz2 compares it.
        const uint64_t available = DataEnd() * 8 - std::min(DataEnd() * 8, chain_);
        const int bytes = static_cast<int>(std::min<uint64_t>(available / 8, 6));
        if (bytes == 0) return progress;
        const uint64_t marker = static_cast<uint64_t>(DataBits().Peek32(chain_)) << 16 |
                                DataBits().Peek32(chain_ + 32) >> 16;
        const uint8_t first = static_cast<uint8_t>(marker >> 40);
        if (first != 0x31 && first != 0x17) {
          Finish(BZ_DATA_ERROR);
          return true;
        }
        const uint64_t expected = first == 0x31 ? bz2::kBlockMagic : bz2::kEndMagic;
        const int shift = 48 - 8 * bytes;
        if ((marker >> shift) != (expected >> shift)) {
          Finish(BZ_DATA_ERROR);
          return true;
        }
        if (bytes < 6) return progress;
        if (first == 0x17) {
          if (available < 80) return progress;
          const uint32_t stored = DataBits().Peek32(chain_ + 48);
          if (stored != combined_) {
            Finish(BZ_DATA_ERROR);
            return true;
          }
          Ready end;
          end.kind = Ready::Kind::kEnd;
          end.end = (chain_ + 80 + 7) / 8;
          ready_.push_back(std::move(end));
          finished_ = true;
          return true;
        }
        chainChecked_ = true;
      }

      auto it = jobs_.find(chain_);
      if (it == jobs_.end() && !InTail()) {
        Dispatch();
        it = jobs_.find(chain_);
      }
      if (it != jobs_.end()) {
        std::shared_ptr<Job> job = it->second;
        // A job the threads have not started yet is left to them unless the caller waits: taken
        // here, it would keep the threads idle while the caller decodes.
        const bool done = wait || job->onCaller || !pool_.HasThreads() ? pool_.Finished(job, true)
                                                                       : pool_.Done(job);
        if (!done) return progress;
        jobs_.erase(it);
        progress = true;
        if (job->status == Status::kError) {
          Finish(BZ_DATA_ERROR);
          return true;
        }
        if (job->status == Status::kOk) {
          Accept(*job);
          continue;
        }
        // It ran past the bytes it was given: the marker after it was not the next block's.
        tail_ = std::move(job->decoder);
      }

      if (!InTail()) {
        // A block whose end is not in sight yet is read here only when the caller would wait
        // anyway: while input comes, its end is more likely to arrive and send it to a thread.
        if (!wait) return progress;
        tail_ = std::make_unique<BlockDecoder>(chain_, level_);
      }
      const uint64_t before = tail_->KeepFrom();
      const Status status = tail_->ReadSymbols(DataBits());
      if (status == Status::kNeedMore) {
        progress = progress || tail_->KeepFrom() != before;
        if (appendLimit_ != kNoLimit && DataEnd() >= appendLimit_) {
          // The block runs past the end marker held for, which therefore is not the end.
          DropEndCandidate();
          Scan();
          return true;
        }
        if (DataEnd() - tail_->KeepFrom() / 8 > kMaxStall) {
          Finish(BZ_DATA_ERROR);
          return true;
        }
        return progress;
      }
      if (status == Status::kError) {
        Finish(BZ_DATA_ERROR);
        return true;
      }
      // The symbols are read; the rest of the block is work for the threads, unless it is small.
      auto job = std::make_shared<Job>(std::move(tail_));
      job->onCaller = job->decoder->EndBit() - chain_ < kOnCallerBits;
      jobs_.emplace(chain_, job);
      if (!job->onCaller) pool_.Submit(std::move(job));
      progress = true;
    }
    return progress;
  }

  WorkPool pool_;
  const size_t maxInFlight_;
  bool active_ = false;
  int result_ = BZ_OK;
  bool finished_ = false;
  uint64_t consumed_ = 0;
  int headerBytes_ = 0;
  int level_ = 0;

  std::vector<uint8_t> data_;  // the stream's bytes from dataFirst_ on, then kPadding zeros
  uint64_t dataFirst_ = 4;
  size_t dataLength_ = 0;
  uint64_t appendLimit_ = kNoLimit;
  uint64_t scanBit_ = 32;
  std::deque<Candidate> candidates_;
  bool dispatchBlocked_ = false;

  uint64_t chain_ = 32;  // where the next block or the end marker must begin
  bool chainChecked_ = false;
  uint32_t combined_ = 0;
  std::map<uint64_t, std::shared_ptr<Job>> jobs_;
  std::unique_ptr<BlockDecoder> tail_;  // the block at the chain, read here as its bytes come
  std::deque<Ready> ready_;
  size_t readyBlocks_ = 0;
};

}  // namespace

std::unique_ptr<StreamDecoder> MakeParallelBz2Decoder(unsigned threads) {
  return std::make_unique<ParallelBz2Decoder>(threads);
}

unsigned Bz2DecodingThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : cores;
}

}  // namespace oak
