#pragma once
// The bzip2 streams of one transfer, decoded ahead of the writer several at once. A batch answer is
// many small files' streams back to back, each mostly one block, so decoding the blocks of one
// stream at a time keeps one core busy; here each stream found whole is decoded and hashed on a
// thread of its own while the transfer goes on, and the writer takes the results in order.
//
// A stream starts at a byte boundary with "BZh", its block size and a block or end marker. The
// bytes from one such start to the next are decoded as one stream, and count only when they make
// one stream ending exactly there: anything else (a damaged stream, an error page, a start pattern
// met inside compressed data, output too large to hold) is left to the writer, which decodes the
// transfer's pieces from that byte on as they came, so that it acts exactly as it does without
// decoding ahead.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "bz2/work_pool.h"
#include "engine/file_record.h"

namespace oak {

// What a transfer's streams decoded ahead may hold.
struct LookaheadLimits {
  size_t maxOutput = 8u << 20;       // output of one stream held in memory
  size_t maxOutputHeld = 24u << 20;  // output of all the streams decoded and not yet taken
  size_t maxStream = 1u << 20;       // a longer stream is decoded by the writer as it arrives
  size_t maxHeld = 16u << 20;        // compressed bytes held, decoded or not
  size_t maxQueued = 0;              // streams handed out and not yet taken; 0: 16 per thread
};

class StreamLookahead {
 public:
  // A stream decoded ahead: its place in the transfer, and when `whole`, its output and digest.
  struct Decoded {
    uint64_t begin = 0;
    uint64_t end = 0;
    bool whole = false;
    std::vector<char> output;
    Digest md5{};
  };

  // A piece of the transfer as it came, for the writer to decode itself from `from` on.
  struct Piece {
    std::vector<char> bytes;
    size_t from = 0;
  };

  explicit StreamLookahead(unsigned threads, LookaheadLimits limits = {});
  ~StreamLookahead();
  StreamLookahead(const StreamLookahead&) = delete;
  StreamLookahead& operator=(const StreamLookahead&) = delete;

  // Keeps a piece of the transfer and hands every stream it completes to the threads. The bytes
  // before `from` were written already: the first stream starts there.
  void Add(const char* data, size_t length, size_t from = 0);
  // The transfer ended: the bytes after the last stream start are a stream too.
  void EndInput();
  // Forgets the transfer.
  void Clear();

  bool Empty() const { return pieces_.empty(); }
  bool Ended() const { return ended_; }
  // True when the writer should wait for the next stream before taking more input.
  bool Full() const;
  // True when the bytes after the last stream start are more than one stream decoded ahead may be.
  bool TailTooLong() const { return end_ - tailStart_ > limits_.maxStream; }

  // The next stream in order once it is decoded, waiting for it when `wait`; nullptr when it is
  // not done yet or no stream is queued.
  const Decoded* Front(bool wait);
  // Takes the front stream: the pieces that now lie wholly before the next byte to write are
  // forgotten, and their lengths returned (for the progress they make).
  std::vector<size_t> PopFront();
  // Compressed bytes of the stream the writer comes to next, received so far.
  uint64_t NextStreamInput() const;
  // Compressed bytes of the last stream taken.
  uint64_t LastStreamInput() const { return lastStream_; }

  // Every piece from the first byte not yet written on, the first one with `from` set to that
  // byte; the transfer is then forgotten.
  std::vector<Piece> TakeUnwritten();

 private:
  struct Job;
  void Split();
  void Queue(uint64_t begin, uint64_t end);
  uint64_t Unwritten() const;
  const char* At(uint64_t offset) const { return held_.data() + (offset - heldFirst_); }

  LookaheadLimits limits_;
  // Output of the decoded streams not yet taken; the jobs count theirs in, and out when they go.
  std::shared_ptr<std::atomic<size_t>> outputHeld_ = std::make_shared<std::atomic<size_t>>(0);
  WorkPool pool_;
  // The pieces from the first one not wholly written on, and their bytes from heldFirst_ on.
  std::deque<uint64_t> pieces_;  // the offset where each piece starts
  std::vector<char> held_;
  uint64_t heldFirst_ = 0;
  uint64_t end_ = 0;        // bytes received
  uint64_t tailStart_ = 0;  // where the stream not yet complete starts
  uint64_t scanned_ = 0;    // stream starts are searched for from here on
  bool ended_ = false;
  uint64_t lastStream_ = 0;
  std::deque<std::shared_ptr<Job>> jobs_;
};

// Threads for decoding streams ahead: none on a machine with one core, or when libbz2 is chosen
// as the decoder (the reference decodes everything as it arrives).
unsigned StreamLookaheadThreads();

}  // namespace oak
