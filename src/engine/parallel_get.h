#pragma once
// The small files of a server without download.php (static hosting: a CDN, an object store): each
// by a GET of its own stream address, several at once over kept-alive connections, their answers
// handed to the stream writer in list order.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/alone_fetch.h"
#include "engine/file_record.h"
#include "engine/stream_sink.h"
#include "engine/transfer.h"
#include "engine/transfer_session.h"

namespace oak {

class RunReporter;
class StreamWriter;

// Transfers running at once, each on a connection of its own that stays open for the next.
constexpr int kParallelGets = 4;

// Compressed bytes (by the records' sizes) fetched ahead of the record the writer is on; one
// record ahead is always allowed, whatever its size.
constexpr int64_t kFetchedAhead = 20971520;

// An answer of unknown length is held up to this many bytes; a record's own size bounds the others.
constexpr int64_t kHeldAnswerMax = 64 * 1024 * 1024;

// The sink of a batch request. It hands the answer to the writer, unless the answer's status says
// that the server has no batch endpoint (404, 405 or 501): then no byte of it reaches the writer
// and NoBatches() tells.
class BatchSink final : public TransferSink {
 public:
  explicit BatchSink(StreamWriter& writer) : inner_(writer) {}

  void Begin() override;
  void Header(std::string_view line) override;
  bool Write(const char* data, size_t size) override;
  CURLcode End(CURLcode result) override;

  bool NoBatches() const {
    return head_.status == 404 || head_.status == 405 || head_.status == 501;
  }

 private:
  StreamSink inner_;
  AnswerHead head_;
};

// How a parallel fetch ended: everything written, or the failure of the file the writer stopped
// at, with its address (a transfer that succeeded with an error status fails too).
struct ParallelGetResult {
  bool written = false;
  TransferOutcome outcome;
  std::string url;
};

// Fetches the records from the writer's position to the end of the list with a GET each (see
// SingleFileUrl), up to kParallelGets at once, and writes them in list order. A try that fails for
// a passing cause (see TransientCause, and an answer that ends before its stream does) is tried
// again for that file as `limits` allow, with the player told through the reporter; the pauses do
// not hold up the other transfers. Any other failure (a status of 400 or more, an answer that is
// not a stream, a damaged stream, a file the writer could not write) ends the fetch once the
// records before it are written, with the writer on that record. A digest that differs is counted
// by the writer, as in a batch, and the fetch goes on. Runs on the calling thread.
ParallelGetResult FetchInParallel(const ConnectionOptions& connection, const TransferLimits& limits,
                                  const std::u16string& updateUrl, StreamWriter& writer,
                                  RunReporter& reporter, const std::vector<File>& files);

}  // namespace oak
