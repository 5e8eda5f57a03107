#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for end-to-end tests: it serves a folder, lets a test
// answer chosen paths itself, injects transport faults on demand and records what it was asked.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace oak::test {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;   // as sent on the request line, still percent-encoded, with any query
  std::string path;     // percent-decoded, without the leading "/" and without the query
  std::string query;    // the part after "?", still encoded
  std::string version;  // "HTTP/1.1"
  HttpHeaders headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it, counting from 1

  // The value of the first header of that name (compared without case), if any.
  std::optional<std::string> Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  // Content-Length and Connection are the server's own business and are dropped from here.
  HttpHeaders headers;
  std::string body;
  // Sent after `body`, back to back, read piece by piece while sending so that big files are
  // never held in memory. A file that cannot be read counts as empty.
  std::vector<std::filesystem::path> body_files;
  // Bytes of the body files (taken back to back) that are not sent: where a range starts.
  std::uintmax_t body_files_offset = 0;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A misbehaviour of the transport, applied to the answers of one path or of every path.
struct HttpFault {
  enum class Kind {
    kHtmlError,
    kNoContentLength,
    kCutAfter,
    kReset,
    kSlow,
    kDelay,
    kStall,
    kEndless
  };

  Kind kind = Kind::kHtmlError;
  int status = 500;                    // kHtmlError: status of the error page (200 or 500)
  std::optional<std::size_t> bytes;    // kCutAfter, kReset, kStall: body bytes sent before
                                       // closing or stalling; kReset without bytes resets
                                       // before the status line; kEndless: spaces at most
  std::size_t piece = 0;               // kSlow: bytes per piece
  std::chrono::milliseconds pause{0};  // kSlow: between pieces; kDelay: before the answer;
                                       // kStall: how long the connection stays silent
  int times = -1;                      // how many answers it spoils; negative: all of them

  // An HTML page instead of the answer.
  static HttpFault HtmlError(int status = 500);
  // The body without Content-Length; the connection is closed to end it.
  static HttpFault NoContentLength();
  // The full Content-Length is announced, `bytes` body bytes are sent, then the connection is
  // closed in order.
  static HttpFault CutAfter(std::size_t bytes);
  // The connection is reset (RST) before any byte of the answer.
  static HttpFault Reset();
  // The head and `bytes` body bytes are sent, then the connection is reset.
  static HttpFault ResetAfter(std::size_t bytes);
  // The body goes out in pieces of `piece` bytes with `pause` between them.
  static HttpFault Slow(std::size_t piece, std::chrono::milliseconds pause);
  // Every answer waits `latency` before its first byte.
  static HttpFault Delay(std::chrono::milliseconds latency);
  // The head (with the full Content-Length) and `bytes` body bytes are sent, then nothing at all
  // for `silence` while the connection stays open; then it is closed. A server that stops is
  // not kept waiting.
  static HttpFault Stall(std::size_t bytes, std::chrono::milliseconds silence);
  // The body without Content-Length and without end: spaces follow it until the client hangs up
  // or `spaces` of them have been sent.
  static HttpFault Endless(std::size_t spaces = SIZE_MAX);

  HttpFault Times(int count) const;
};

class TestHttpServer {
 public:
  // Listens on 127.0.0.1 at `port`, or at a port the system picks when it is 0. Throws
  // std::system_error when the socket cannot be set up.
  explicit TestHttpServer(std::filesystem::path root, std::uint16_t port = 0);
  // Stops accepting, breaks every open connection and joins all threads.
  ~TestHttpServer();

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT/"
  const std::filesystem::path& Root() const { return root_; }

  // Paths are the decoded URL path without the leading "/", e.g. "download.php". A handler
  // answers every method on its path; it runs on the connection's thread.
  void SetHandler(std::string path, HttpHandler handler);
  void RemoveHandler(const std::string& path);

  // Sets the fault of that kind for `path` ("" for every path), replacing an earlier one of the
  // same kind and path. A path's own fault takes precedence over the one for every path; faults
  // of different kinds combine.
  void SetFault(std::string path, HttpFault fault);
  void ClearFaults();

  std::vector<HttpRequest> Requests() const;
  void ClearRequests();
  int ConnectionsAccepted() const { return connections_accepted_.load(); }

  // The answer for a file below the root, as GET gives it, with an ETag and a Last-Modified made
  // from the file's size and time; handlers may use it to pass through.
  HttpResponse FileResponse(const std::string& path) const;
  // The same for a request, which may ask for a range "bytes=N-" (the only form served), under an
  // If-Range that must equal the ETag or the Last-Modified: 206 with the rest of the file, 416
  // past its end, the whole file when the validator differs.
  HttpResponse FileResponse(const HttpRequest& request) const;
  static HttpResponse ErrorPage(int status);

 private:
  struct Connection;
  struct AppliedFaults;
  enum class Outcome { kKeepOpen, kClose, kReset };

  void AcceptLoop();
  void Serve(Connection& connection);
  HttpResponse Answer(const HttpRequest& request) const;
  AppliedFaults TakeFaults(const std::string& path);
  // Tells whether the connection may carry another request, or how to end it.
  Outcome Send(Connection& connection, const HttpRequest& request, HttpResponse response,
               const AppliedFaults& faults);
  // Waits unless the server is stopping; returns false when it is.
  bool Pause(std::chrono::milliseconds duration);
  void ReapFinishedConnections();

  const std::filesystem::path root_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;

  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_accepted_{0};
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, HttpHandler> handlers_;
  std::vector<std::pair<std::string, HttpFault>> faults_;
  std::vector<HttpRequest> requests_;
  std::list<std::unique_ptr<Connection>> connections_;

  std::thread accept_thread_;
};

}  // namespace oak::test
