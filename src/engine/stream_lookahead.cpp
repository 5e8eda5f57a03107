/*
 * Cuts the bytes of a transfer into bzip2 streams and decodes each as a pool job. Add appends to
 * one buffer, Split finds where streams begin, and Queue copies a finished stream into a Job;
 * Front and PopFront then hand results back in input order. Positions are offsets from the
 * transfer's first byte, and At turns them into places in the buffer, which starts at heldFirst_.
 * Jobs touch only their own data and the shared output counter.
 */
#include "engine/stream_lookahead.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

#include "bz2/parallel_bz2_decoder.h"
#include "platform/digest.h"

namespace oak {
namespace {

// "BZh", the block size, then the marker of a block or of the end of an empty stream.
constexpr size_t kStartLength = 10;

// Reads ten bytes, so the caller must have kStartLength of them from p on.
bool IsStreamStart(const char* p) {
  static const unsigned char kBlock[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static const unsigned char kEnd[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  if (p[0] != 'B' || p[1] != 'Z' || p[2] != 'h' || p[3] < '1' || p[3] > '9') return false;
  return std::memcmp(p + 4, kBlock, 6) == 0 || std::memcmp(p + 4, kEnd, 6) == 0;
}

}  // namespace

// Owns a copy of its compressed bytes, since held_ may move or shrink while the job runs.
struct StreamLookahead::Job : WorkPool::Job {
  Job(const char* bytes, uint64_t begin, uint64_t end, const LookaheadLimits& limits,
      std::shared_ptr<std::atomic<size_t>> outputHeld)
      : input(bytes, bytes + (end - begin)),
        maxOutput(limits.maxOutput),
        maxOutputHeld(limits.maxOutputHeld),
        outputHeld(std::move(outputHeld)) {
    decoded.begin = begin;
    decoded.end = end;
  }

  ~Job() override { *outputHeld -= counted; }

  void Work() override {
    constexpr size_t kChunk = 65536;
    std::unique_ptr<StreamDecoder> decoder = MakeParallelBz2Decoder(0);
    if (!decoder->Begin()) return;
    std::vector<char>& out = decoded.output;
    size_t taken = 0, produced = 0;
    int result = BZ_OK;
    while (true) {
      if (out.size() - produced < kChunk) {
        // The buffer doubles from 64 KiB, so with a limit of 8 MiB it can reach 16 MiB before this
        // stops it; the test of produced below turns away what lies between.
        if (out.size() > maxOutput) break;  // too large to hold: left to the writer
        out.resize(std::max(out.size() * 2, out.size() + kChunk));
      }
      size_t consumed = 0, made = 0;
      result = decoder->Step(input.data() + taken, input.size() - taken, out.data() + produced,
                             out.size() - produced, consumed, made);
      taken += consumed;
      produced += made;
      if (result != BZ_OK) break;
      // The result is still BZ_OK here, so a stream cut short fails the test for whole.
      if (consumed == 0 && made == 0 && taken == input.size()) break;  // cut short
    }
    bool whole = result == BZ_STREAM_END && taken == input.size() && produced <= maxOutput;
    // Output that would pass what the streams waiting may hold together is not kept either.
    if (whole && (*outputHeld += produced) > maxOutputHeld) {
      *outputHeld -= produced;
      // Adding before comparing lets two jobs finish at once: with 20 MiB held of 24, two streams
      // of 3 MiB see 23 and 26, and the second takes its share back.
      whole = false;
    }
    if (!whole) {
      std::vector<char>().swap(out);
      return;
    }
    // Set only for output that is kept, so the destructor gives back exactly what was added.
    counted = produced;
    out.resize(produced);
    std::vector<uint8_t> md5 = platform::DigestOf(platform::DigestKind::kMd5, out.data(), produced);
    std::copy(md5.begin(), md5.end(), decoded.md5.begin());
    decoded.whole = true;
    std::vector<char>().swap(input);
  }

  std::vector<char> input;
  const size_t maxOutput;
  const size_t maxOutputHeld;
  std::shared_ptr<std::atomic<size_t>> outputHeld;
  size_t counted = 0;  // counted in outputHeld
  Decoded decoded;     // belongs to whoever runs the job until it is done
};

StreamLookahead::StreamLookahead(unsigned threads, LookaheadLimits limits)
    : limits_(limits), pool_(threads) {
  if (limits_.maxQueued == 0) limits_.maxQueued = 16 * threads;
}

StreamLookahead::~StreamLookahead() {
  Clear();
}

void StreamLookahead::Clear() {
  pool_.CancelAll();
  // A job a thread runs keeps its own bytes, so it may finish after this.
  jobs_.clear();
  pieces_.clear();
  std::vector<char>().swap(held_);
  heldFirst_ = end_ = tailStart_ = scanned_ = lastStream_ = 0;
  ended_ = false;
}

void StreamLookahead::Add(const char* data, size_t length, size_t from) {
  if (length == 0 || ended_) return;
  if (pieces_.empty()) {
    // Nothing held: the piece's written bytes are kept too, for a piece decoded again whole.
    std::vector<char>().swap(held_);
    heldFirst_ = end_;
    // With nothing held before and `from` 300, the buffer starts at 0 but the first stream at 300.
    // While pieces are held, `from` is ignored.
    tailStart_ = scanned_ = end_ + from;
  }
  pieces_.push_back(end_);
  held_.insert(held_.end(), data, data + length);
  end_ += length;
  Split();
}

void StreamLookahead::EndInput() {
  if (ended_) return;
  ended_ = true;
  // A tail that is too long stays unqueued, which leaves it to the writer.
  if (end_ == tailStart_ || TailTooLong()) return;
  Queue(tailStart_, end_);
  tailStart_ = end_;
}

bool StreamLookahead::Full() const {
  // Written bytes not yet erased from held_ count here too.
  return jobs_.size() >= limits_.maxQueued || end_ - heldFirst_ > limits_.maxHeld;
}

// Searches the new bytes for stream starts; each one ends the stream before it.
void StreamLookahead::Split() {
  // Starting one past tailStart_ keeps the current stream's own start from being found again as an
  // empty stream.
  uint64_t at = std::max(scanned_, tailStart_ + 1);
  while (at + kStartLength <= end_) {
    const char* from = At(at);
    const void* found = std::memchr(from, 'B', static_cast<size_t>(end_ - kStartLength + 1 - at));
    if (!found) {
      // The last nine bytes may begin a start that the next piece completes: with end_ at 100, the
      // search resumes at 91.
      at = end_ - kStartLength + 1;
      break;
    }
    at += static_cast<uint64_t>(static_cast<const char*>(found) - from);
    if (IsStreamStart(At(at))) {
      // A stream too long to decode ahead is the writer's, and so is everything after it.
      if (TailTooLong()) break;
      Queue(tailStart_, at);
      tailStart_ = at;
    }
    ++at;
  }
  // After the break above, this is the start just found, so later calls stop there again.
  scanned_ = at;
}

void StreamLookahead::Queue(uint64_t begin, uint64_t end) {
  auto job = std::make_shared<Job>(At(begin), begin, end, limits_, outputHeld_);
  jobs_.push_back(job);
  pool_.Submit(std::move(job));
}

// The result may not be whole, and it belongs to the front job, so use it before PopFront or
// Clear.
const StreamLookahead::Decoded* StreamLookahead::Front(bool wait) {
  if (jobs_.empty()) return nullptr;
  if (wait ? !pool_.Finished(jobs_.front(), true) : !pool_.Done(jobs_.front())) return nullptr;
  return &jobs_.front()->decoded;
}

uint64_t StreamLookahead::Unwritten() const {
  return jobs_.empty() ? tailStart_ : jobs_.front()->decoded.begin;
}

std::vector<size_t> StreamLookahead::PopFront() {
  if (!jobs_.empty()) {
    lastStream_ = jobs_.front()->decoded.end - jobs_.front()->decoded.begin;
    jobs_.pop_front();
  }
  const uint64_t unwritten = Unwritten();
  std::vector<size_t> written;
  while (!pieces_.empty()) {
    const uint64_t next = pieces_.size() > 1 ? pieces_[1] : end_;
    // A piece goes only when its last byte is written: with pieces at 0, 100 and 250 and the next
    // byte at 240, only the first is returned.
    if (next > unwritten) break;
    written.push_back(static_cast<size_t>(next - pieces_.front()));
    pieces_.pop_front();
  }
  const uint64_t first = pieces_.empty() ? end_ : pieces_.front();
  const size_t drop = static_cast<size_t>(first - heldFirst_);
  // Erasing only when at least half is dead means no more bytes are moved than removed.
  if (drop > 0 && drop * 2 >= held_.size()) {
    held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(drop));
    heldFirst_ = first;
  }
  return written;
}

uint64_t StreamLookahead::NextStreamInput() const {
  if (!jobs_.empty()) return jobs_.front()->decoded.end - jobs_.front()->decoded.begin;
  return end_ - tailStart_;
}

std::vector<StreamLookahead::Piece> StreamLookahead::TakeUnwritten() {
  const uint64_t unwritten = Unwritten();
  std::vector<Piece> pieces;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const uint64_t start = pieces_[i];
    const uint64_t next = i + 1 < pieces_.size() ? pieces_[i + 1] : end_;
    if (next <= unwritten) continue;
    Piece piece;
    piece.bytes.assign(At(start), At(next));
    // For a piece starting at 100 and a next byte at 180, this is 80; later pieces get 0.
    piece.from = static_cast<size_t>(unwritten > start ? unwritten - start : 0);
    pieces.push_back(std::move(piece));
  }
  Clear();
  return pieces;
}

unsigned StreamLookaheadThreads() {
  return LibBz2Chosen() ? 0 : Bz2DecodingThreads();
}

}  // namespace oak
