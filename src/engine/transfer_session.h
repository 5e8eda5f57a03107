#pragma once
// The run's connection to the update server: one transfer handle, reused so that the requests of
// a run share their connections, and fetching an address into a sink that takes the answer's body
// piece by piece.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace oak {

// Where the body of an answer goes.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // Before the request is sent.
  virtual void Begin() {}
  // One header line of the answer, with its line end.
  virtual void Header(std::string_view line) { (void)line; }
  // One piece of the body as it arrived; false stops the transfer (CURLE_WRITE_ERROR).
  virtual bool Write(const char* data, size_t size) = 0;
  // Once the transfer library has returned `result`; what the fetch returns. A sink may fail a
  // transfer that the library completed, when what came was not complete.
  virtual CURLcode End(CURLcode result) { return result; }
};

// Collects the body in memory: files.xml, its signature. A body that would grow past the limit
// stops the transfer.
class MemorySink : public TransferSink {
 public:
  explicit MemorySink(size_t limit) : limit_(limit) {}
  void Begin() override { text_.clear(); }
  bool Write(const char* data, size_t size) override;
  const std::string& Text() const { return text_; }
  // The body, leaving the sink empty.
  std::string TakeText() { return std::move(text_); }

 private:
  size_t limit_;
  std::string text_;
};

struct TransferRequest {
  std::string url;
  // Sent as the body of a POST; a GET when empty.
  std::string postBody;
  // An announced length over this fails before the body (CURLE_FILESIZE_EXCEEDED); 0: no limit.
  int64_t maxBytes = 0;
  // An HTTP status of 400 or more fails the transfer (CURLE_HTTP_RETURNED_ERROR) instead of
  // handing the error page to the sink.
  bool failOnError = false;
  // On a handle of its own, closed after the request, instead of the session's.
  bool ownConnection = false;
  // Above 0: only the bytes from this offset on are asked for ("Range: bytes=N-").
  int64_t rangeFrom = 0;
  // With a range: the validator the range is asked under ("If-Range"), so that a file that changed
  // comes whole.
  std::string ifRange;
};

struct TransferOutcome {
  CURLcode code = CURLE_FAILED_INIT;
  long httpStatus = 0;  // the answer's status; 0 when none came
  // The pause the answer's Retry-After asked for (seconds, or until its date), up to a day; 0
  // when it asked for none.
  long retryAfterSeconds = 0;
  bool Succeeded() const { return code == CURLE_OK; }
};

// A transfer that receives nothing for this many seconds fails, and so does a connection that
// takes longer to set up. A server that keeps sending, however slowly, is never cut off.
constexpr long kStallSeconds = 60;

// What every request of a session is set up with.
struct ConnectionOptions {
  long stallSeconds = kStallSeconds;
  bool skipPeerVerify = false;
  bool skipHostVerify = false;
};

// Sets on the handle what every request of a session is set up with and the request's own options
// (address, limits, POST body); the callbacks are the caller's.
void SetUpTransfer(CURL* handle, const ConnectionOptions& options, const TransferRequest& request);

// How the handle's last transfer ended with `code`: the code, the answer's status and the pause its
// Retry-After asked for.
TransferOutcome OutcomeOf(CURL* handle, CURLcode code);

class TransferSession {
 public:
  explicit TransferSession(ConnectionOptions options);
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  // Sends the request and hands the answer to the sink. An error raised inside the sink stops
  // the transfer there (it must not cross the library's C frames) and is raised again here, once
  // the library has returned; the sink's End is then not called. Without a handle (the library
  // could not make one) nothing is sent and the code is CURLE_FAILED_INIT.
  TransferOutcome Fetch(const TransferRequest& request, TransferSink& sink);

  // Closes the session's connections; a later Fetch fails with CURLE_FAILED_INIT.
  void Close();

 private:
  static size_t WriteCallback(char* data, size_t size, size_t count, void* session);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* session);
  void Prepare(CURL* handle, const TransferRequest& request);

  ConnectionOptions options_;
  CURL* handle_ = nullptr;
  TransferSink* sink_ = nullptr;  // during a Fetch
  std::exception_ptr sinkError_;
};

}  // namespace oak
