/*
 * A small HTTP/1.x server on loopback that answers tests from a folder or from handlers and can
 * spoil its answers on purpose. One thread accepts connections and gives each a thread of its own,
 * which reads a request, records it, builds the answer, takes the faults due for that path and
 * sends the result, repeating while the connection may stay open. Handlers, faults, recorded
 * requests and the connection list are shared under mutex_, while stop_mutex_ serves only the stop
 * flag and the pauses that wait on it. The destructor ends the accept loop first, then the
 * connections, and closes the listening socket last.
 */
#include "support/test_http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <system_error>

namespace oak::test {
namespace {

// The few calls where Winsock differs from POSIX sockets, so that the server also runs inside the
// Windows test programs under Wine. Sockets are kept as int: Windows' socket handles are kernel
// handles, whose values fit in 32 bits.
#ifdef _WIN32
constexpr int kCloseOnExec = 0;
// Windows has no SIGPIPE, so there is nothing to suppress.
constexpr int kNoSignal = 0;
constexpr int kShutBoth = SD_BOTH;
using SocketLength = int;
int LastSocketError() {
  return WSAGetLastError();
}
// Winsock error numbers are Windows system codes, whereas errno values belong to the generic
// category; the wrong category would give the wrong message text.
const std::error_category& SocketErrors() {
  return std::system_category();
}
bool Interrupted() {
  return WSAGetLastError() == WSAEINTR;
}
int CloseSocket(int fd) {
  return ::closesocket(static_cast<SOCKET>(fd));
}
int PollSockets(WSAPOLLFD* watched, unsigned long count, int timeout) {
  return ::WSAPoll(watched, count, timeout);
}
int AcceptSocket(int listening) {
  const SOCKET accepted = ::accept(static_cast<SOCKET>(listening), nullptr, nullptr);
  return accepted == INVALID_SOCKET ? -1 : static_cast<int>(accepted);
}
// The static is initialised once even when several threads get here together. A failed start is
// remembered, and every later call then returns -1 as well.
int NewSocket() {
  // Winsock counts its users; every server is one.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET created = ::socket(AF_INET, SOCK_STREAM, 0);
  return created == INVALID_SOCKET ? -1 : static_cast<int>(created);
}
// Winsock takes the option value as a char pointer, hence the cast that the POSIX variant does
// without.
template <typename Value>
int SetOption(int fd, int level, int name, const Value& value) {
  return ::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(&value),
                      sizeof value);
}
using PollEntry = WSAPOLLFD;
#else
constexpr int kCloseOnExec = SOCK_CLOEXEC;
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
using SocketLength = socklen_t;
int LastSocketError() {
  return errno;
}
const std::error_category& SocketErrors() {
  return std::generic_category();
}
bool Interrupted() {
  return errno == EINTR;
}
int CloseSocket(int fd) {
  return ::close(fd);
}
int PollSockets(pollfd* watched, nfds_t count, int timeout) {
  return ::poll(watched, count, timeout);
}
// Close-on-exec keeps accepted sockets out of programs the test starts. A child that inherited one
// would hold the connection open after this server had closed it.
int AcceptSocket(int listening) {
  return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
}
int NewSocket() {
  return ::socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0);
}
template <typename Value>
int SetOption(int fd, int level, int name, const Value& value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}
using PollEntry = pollfd;
#endif

// Limits the unparsed input while a request head, a chunk size line or a trailer line is being
// looked for. It is checked before each receive, so the buffer can pass it by up to one 16 KB
// chunk.
constexpr std::size_t kMaxHeadSize = 64 * 1024;
constexpr std::size_t kSendPieceSize = 64 * 1024;

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return Lower(a) == Lower(b);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a URL path; "+" stays itself, as it only means a space in form bodies.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must exist: "%41" has size 3 and passes at index 0 since 2 < 3, while "%4" is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The bytes are not checked to be UTF-8.
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

// A path may name only something below the root: no "..", and no NUL that would cut the name.
bool StaysBelowRoot(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Looks at whole segments, so "a/../b" is refused but "a/..b" is allowed. The last segment ends
  // at path.size(), which puts start one past it and ends the loop. Callers pass the decoded path,
  // so "%2e%2e" is caught too.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 416:
      return "Range Not Satisfiable";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // A status without an entry still gets a word, so the status line keeps its three parts.
      return "Status";
  }
}

std::string HtmlPage(int status, std::string_view message) {
  const std::string title = std::to_string(status) + " " + ReasonPhrase(status);
  return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head>\n<body><h1>" + title +
         "</h1><p>" + std::string(message) + "</p></body></html>\n";
}

// Call it straight after the failed socket call, since another call could overwrite the error
// number.
[[noreturn]] void ThrowSystemError(const char* what) {
  throw std::system_error(LastSocketError(), SocketErrors(), what);
}

// Setting the descriptor to -1 makes a second call harmless and tells the destructor that there is
// nothing left to shut down.
void CloseIfOpen(int& fd) {
  if (fd >= 0) CloseSocket(fd);
  fd = -1;
}

// Sends everything or reports that the peer is gone. MSG_NOSIGNAL: a client that hung up must
// not kill the test program with SIGPIPE.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take fewer bytes than offered, so the loop goes on with the rest. The cap also
    // keeps the length within the int that Winsock expects.
    const auto sent =
        ::send(fd, data.data(),
               static_cast<int>(std::min<std::size_t>(data.size(), kSendPieceSize)), kNoSignal);
    if (sent < 0) {
      if (Interrupted()) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Appends what the peer sent next; false at the end of the stream or on an error.
bool ReceiveMore(int fd, std::string& buffer) {
  char chunk[16 * 1024];
  for (;;) {
    const auto received = ::recv(fd, chunk, sizeof chunk, 0);
    if (received < 0 && Interrupted()) continue;
    if (received <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(received));
    return true;
  }
}

// An explicit Connection header decides. Without one, HTTP/1.0 closes after the answer and later
// versions keep the connection, so a 1.0 client can ask for "keep-alive".
bool ClientCloses(const HttpRequest& request) {
  const auto connection = request.Header("Connection");
  if (connection) return EqualsIgnoringCase(*connection, "close");
  return request.version == "HTTP/1.0";
}

}  // namespace

// Names are compared without regard to case, and the first of several headers with the same name
// wins.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

HttpFault HttpFault::HtmlError(int status) {
  HttpFault fault;
  fault.kind = Kind::kHtmlError;
  fault.status = status;
  return fault;
}

HttpFault HttpFault::NoContentLength() {
  HttpFault fault;
  fault.kind = Kind::kNoContentLength;
  return fault;
}

HttpFault HttpFault::CutAfter(std::size_t bytes) {
  HttpFault fault;
  fault.kind = Kind::kCutAfter;
  fault.bytes = bytes;
  return fault;
}

// Leaves bytes unset, which Send takes as a reset before even the status line. ResetAfter(0)
// differs: the head is sent, then the connection is reset.
HttpFault HttpFault::Reset() {
  HttpFault fault;
  fault.kind = Kind::kReset;
  return fault;
}

HttpFault HttpFault::ResetAfter(std::size_t bytes) {
  HttpFault fault;
  fault.kind = Kind::kReset;
  fault.bytes = bytes;
  return fault;
}

HttpFault HttpFault::Slow(std::size_t piece, std::chrono::milliseconds pause) {
  HttpFault fault;
  fault.kind = Kind::kSlow;
  // At least one byte, because Send would never get through its data with pieces of zero bytes.
  fault.piece = std::max<std::size_t>(piece, 1);
  fault.pause = pause;
  return fault;
}

HttpFault HttpFault::Delay(std::chrono::milliseconds latency) {
  HttpFault fault;
  fault.kind = Kind::kDelay;
  fault.pause = latency;
  return fault;
}

// Send announces the full length, delivers this many body bytes, stays silent for the given time
// and then closes.
HttpFault HttpFault::Stall(std::size_t bytes, std::chrono::milliseconds silence) {
  HttpFault fault;
  fault.kind = Kind::kStall;
  fault.bytes = bytes;
  fault.pause = silence;
  return fault;
}

HttpFault HttpFault::Endless(std::size_t spaces) {
  HttpFault fault;
  fault.kind = Kind::kEndless;
  fault.bytes = spaces;
  return fault;
}

// Returns a changed copy, so it can be chained onto one of the factories. Each answer that uses
// the fault counts a positive number down, a negative one is never counted, and SetFault takes
// zero as removal.
HttpFault HttpFault::Times(int count) const {
  HttpFault fault = *this;
  fault.times = count;
  return fault;
}

// Owned by connections_ through a unique_ptr, so its address stays the same while the serving
// thread holds a reference to it, even when the list node moves to another list.
struct TestHttpServer::Connection {
  int fd = -1;  // set to -1, under the server's mutex, once the serving thread has closed it
  int id = 0;
  std::atomic<bool> finished{false};
  std::thread thread;
};

// The faults for one answer, with one slot per kind. Different kinds can therefore act together,
// such as slow pieces with a cut after some bytes.
struct TestHttpServer::AppliedFaults {
  std::optional<HttpFault> html_error, no_content_length, cut_after, reset, slow, delay, stall,
      endless;
};

TestHttpServer::TestHttpServer(std::filesystem::path root, std::uint16_t port)
    : root_(std::move(root)) {
  try {
    listen_fd_ = NewSocket();
    if (listen_fd_ < 0) ThrowSystemError("socket");
#ifndef _WIN32
    // On Windows the option would let another program take the port over.
    const int on = 1;
    // Lets a new server bind a port whose old connections are still in TIME_WAIT, which matters
    // when a test starts again on the same port.
    SetOption(listen_fd_, SOL_SOCKET, SO_REUSEADDR, on);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ThrowSystemError("bind");
    }
    if (::listen(listen_fd_, SOMAXCONN) != 0) ThrowSystemError("listen");
    // With port 0 the system picks a free one, and the socket has to be asked which it was.
    SocketLength length = sizeof address;
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ThrowSystemError("getsockname");
    }
    port_ = ntohs(address.sin_port);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the socket must be
    // closed here.
    CloseIfOpen(listen_fd_);
    throw;
  }
  // Started last, because the loop uses the listening socket at once.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    // The flag is changed under the mutex that Pause waits with. Otherwise a thread that had just
    // checked the flag, but was not yet waiting, could miss the notification and sleep its full
    // time.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  // A connection of its own wakes the accept loop, which then sees that it is to stop; the loop
  // also looks again now and then, should this connection not get through.
  const int wake = NewSocket();
  if (wake >= 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // From here on nobody adds to connections_, so the list taken below is complete.
  accept_thread_.join();
  int wakeSocket = wake;
  CloseIfOpen(wakeSocket);

  // No connection is added any more. Shutting the sockets down wakes every thread blocked in
  // recv or send; the descriptors stay open until their own thread closes them, so a number
  // the system has already given to someone else is never touched.
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& connection : connections_) {
      if (connection->fd >= 0) ::shutdown(connection->fd, kShutBoth);
    }
    connections.swap(connections_);
  }
  // Joined without mutex_, since each serving thread takes that mutex to close its socket and
  // would wait forever if it were held here. A handler still running has to return first.
  for (auto& connection : connections) connection->thread.join();

  CloseIfOpen(listen_fd_);
}

std::string TestHttpServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void TestHttpServer::SetHandler(std::string path, HttpHandler handler) {
  // Request paths are stored without their leading slash, so "/download.php" and "download.php"
  // must give the same key. Setting a handler for a known path replaces the old one.
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[std::move(path)] = std::move(handler);
}

// A path without a handler is left as it is. A request already being answered keeps its own copy
// of the handler and finishes with it.
void TestHttpServer::RemoveHandler(const std::string& path) {
  const std::string key = !path.empty() && path.front() == '/' ? path.substr(1) : path;
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.erase(key);
}

void TestHttpServer::SetFault(std::string path, HttpFault fault) {
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::lock_guard<std::mutex> lock(mutex_);
  // At most one fault of each kind is kept per path, and setting it again replaces the old one
  // along with its remaining count. An empty path, or "/", stands for every path.
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                               [&](const auto& entry) {
                                 return entry.first == path && entry.second.kind == fault.kind;
                               }),
                faults_.end());
  if (fault.times != 0) faults_.emplace_back(std::move(path), fault);
}

void TestHttpServer::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

// Returns a copy taken under the lock, so the caller can look through it while connections go on
// adding requests.
std::vector<HttpRequest> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TestHttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

HttpResponse TestHttpServer::ErrorPage(int status) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  response.body = HtmlPage(status, "The test server could not answer this request.");
  return response;
}

HttpResponse TestHttpServer::FileResponse(const std::string& path) const {
  // Must come before the path touches the file system. An empty path passes but names the root
  // folder itself, which is no regular file and so gives 404.
  if (!StaysBelowRoot(path)) return ErrorPage(403);
  // Joined as text: std::filesystem's operator/ would let a path with a leading "/" replace
  // the root. The request's path is UTF-8, which Windows would read in its own code page.
  const std::filesystem::path file = std::filesystem::u8path(root_.u8string() + "/" + path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return ErrorPage(404);
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  const auto changed = std::filesystem::last_write_time(file, error).time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(changed).count();
  char tag[64];
  // Size and modification time in hexadecimal, so a change to either gives another tag. A file of
  // 1000 bytes has a tag starting with "3e8-".
  std::snprintf(tag, sizeof tag, "\"%jx-%llx\"", size,
                static_cast<unsigned long long>(nanoseconds));
  response.headers.emplace_back("ETag", tag);
  // The file time's own epoch differs from the system clock's; a date that moves with the file is
  // all a validator needs.
  const std::time_t seconds = static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(changed).count() % 2000000000);
  char date[64];
  {
    // gmtime's result is shared by every thread; the connections answer on threads of their own.
    static std::mutex shared;
    std::lock_guard<std::mutex> lock(shared);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&seconds));
  }
  response.headers.emplace_back("Last-Modified", date);
  // Only the name is passed on. Send opens the file and measures it again when it writes the
  // answer.
  response.body_files.push_back(file);
  return response;
}

// Adds resuming to the plain file answer. Only the open-ended form "bytes=N-" is honoured; other
// forms, such as "bytes=0-99" or "bytes=-500", get the whole file with status 200.
HttpResponse TestHttpServer::FileResponse(const HttpRequest& request) const {
  HttpResponse response = FileResponse(request.path);
  const std::optional<std::string> range = request.Header("Range");
  if (response.status != 200 || request.method != "GET" || !range) return response;
  const std::string prefix = "bytes=";
  // The comparison comes first, so an empty header value returns before back() is called on it.
  if (range->compare(0, prefix.size(), prefix) != 0 || range->back() != '-') return response;
  const std::string digits = range->substr(prefix.size(), range->size() - prefix.size() - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return response;
  // The range holds only if the client's copy is of the same file state, told by the exact text of
  // either validator. If the file has changed, the client gets all of it instead of a tail that
  // does not fit its beginning.
  if (const std::optional<std::string> condition = request.Header("If-Range")) {
    bool matches = false;
    for (const auto& [name, value] : response.headers)
      if ((name == "ETag" || name == "Last-Modified") && value == *condition) matches = true;
    if (!matches) return response;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(response.body_files.front(), error);
  const std::uintmax_t from = std::stoull(digits);
  if (from >= size) {
    HttpResponse refused = ErrorPage(416);
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  response.status = 206;
  response.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(size - 1) + "/" +
                                                     std::to_string(size));
  // Send skips this many bytes of the file. For "bytes=400-" on 1000 bytes the header reads "bytes
  // 400-999/1000" and 600 bytes follow.
  response.body_files_offset = from;
  return response;
}

void TestHttpServer::AcceptLoop() {
  PollEntry watched[1] = {};
  watched[0].fd = listen_fd_;
  watched[0].events = POLLIN;
  while (!stopping_) {
    // The 500 ms limit makes the loop look at stopping_ even when nobody connects.
    if (PollSockets(watched, 1, 500) < 0) {
      if (Interrupted()) continue;
      return;
    }
    if ((watched[0].revents & POLLIN) == 0) continue;
    const int fd = AcceptSocket(listen_fd_);
    if (fd < 0) continue;
    // This may be the destructor's own wake-up connection, which needs no thread.
    if (stopping_) {
      CloseSocket(fd);
      return;
    }
    const int on = 1;
    // Sends small pieces at once rather than gathering them, so the pauses of a slow answer reach
    // the client as pauses.
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, on);

    // Done at each new connection, so the threads of closed ones do not pile up during a long
    // test.
    ReapFinishedConnections();
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // Every request on this connection carries the same number, which lets a test tell a reused
    // connection from a new one.
    connection->id = ++connections_accepted_;
    Connection& added = *connection;
    // Held until the thread member is assigned. The new thread needs this mutex before it can mark
    // itself finished, so a finished connection has a thread to join.
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(std::move(connection));
    added.thread = std::thread([this, &added] { Serve(added); });
  }
}

void TestHttpServer::ReapFinishedConnections() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // The successor is fetched first, because splice moves the current node into the other list.
      auto next = std::next(it);
      if ((*it)->finished) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  // The flag is set at the very end of Serve, so these joins hardly wait. They run outside the
  // lock so as not to hold up other threads.
  for (auto& connection : finished) connection->thread.join();
}

// Runs on the connection's own thread until the client leaves, a request cannot be read, an answer
// demands closing or the server stops. Bytes read beyond the current request stay in the buffer
// and begin the next one, so pipelined requests are answered in order.
void TestHttpServer::Serve(Connection& connection) {
  const int fd = connection.fd;
  Outcome outcome = Outcome::kClose;
  std::string buffer;

  // Reads the head of the next request into `head` and removes it from the buffer.
  auto read_head = [&](std::string& head) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadSize) return false;
      if (!ReceiveMore(fd, buffer)) return false;
    }
    head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    return true;
  };
  auto read_line = [&](std::string& line) {
    std::size_t end;
    while ((end = buffer.find("\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadSize || !ReceiveMore(fd, buffer)) return false;
    }
    line = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    return true;
  };
  // Takes what is already buffered before reading more, since the start of a body often arrives
  // together with the head.
  auto read_bytes = [&](std::size_t count, std::string& out) {
    while (buffer.size() < count) {
      if (!ReceiveMore(fd, buffer)) return false;
    }
    out.append(buffer, 0, count);
    buffer.erase(0, count);
    return true;
  };
  // For requests that could not be read properly. Where the next request would begin is then
  // unknown, so each caller leaves the loop and the connection closes. These requests are neither
  // recorded nor given faults.
  auto refuse = [&](int status) {
    HttpResponse page = ErrorPage(status);
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                       "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(page.body.size()) + "\r\nConnection: close\r\n\r\n";
    SendAll(fd, head + page.body);
  };

  while (!stopping_) {
    std::string head;
    if (!read_head(head)) {
      // Distinguishes a head that is too long from a client that just closed. The latter is the
      // normal end of a kept connection and gets no answer.
      if (buffer.size() > kMaxHeadSize) refuse(431);
      break;
    }

    HttpRequest request;
    request.connection = connection.id;
    bool well_formed = true;
    {
      std::size_t line_end = head.find("\r\n");
      const std::string line = head.substr(0, line_end);
      const std::size_t first_space = line.find(' ');
      const std::size_t last_space = line.rfind(' ');
      // The request line needs two spaces at least. "GET /a HTTP/1.1" splits at the first and the
      // last, so further spaces would end up in the target.
      if (first_space == std::string::npos || first_space == last_space) {
        well_formed = false;
      } else {
        request.method = line.substr(0, first_space);
        request.target = line.substr(first_space + 1, last_space - first_space - 1);
        request.version = line.substr(last_space + 1);
        well_formed = request.version.rfind("HTTP/1.", 0) == 0;
      }
      // line_end is the line break before the next header, and a request without headers has none.
      // A line that starts with a blank, the old way of continuing a header, is refused.
      while (well_formed && line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view header = std::string_view(head).substr(
            start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos || colon == 0 || header.front() == ' ' ||
            header.front() == '\t') {
          well_formed = false;
          break;
        }
        request.headers.emplace_back(std::string(header.substr(0, colon)),
                                     std::string(Trim(header.substr(colon + 1))));
      }
    }
    if (!well_formed) {
      refuse(400);
      break;
    }

    const auto transfer_encoding = request.Header("Transfer-Encoding");
    const auto content_length = request.Header("Content-Length");
    const bool chunked =
        transfer_encoding && Lower(*transfer_encoding).find("chunked") != std::string::npos;
    const auto expect = request.Header("Expect");
    // Such a client holds its body back until it is told to go on, so this must be sent before the
    // body is read. Without a body there is nothing to wait for.
    if (expect && EqualsIgnoringCase(*expect, "100-continue") &&
        (chunked || (content_length && *content_length != "0"))) {
      if (!SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    bool body_read = true;
    // Chunked encoding takes precedence over Content-Length when both are present. With neither,
    // the request has no body.
    if (chunked) {
      for (;;) {
        std::string size_line;
        if (!read_line(size_line)) {
          body_read = false;
          break;
        }
        std::size_t size = 0;
        try {
          // The size is hexadecimal and may be followed by extensions: "1a;x=y" means 26 bytes.
          // Text that does not start with a number throws and ends in a 400.
          size = std::stoul(size_line.substr(0, size_line.find(';')), nullptr, 16);
        } catch (const std::exception&) {
          body_read = false;
          break;
        }
        // The zero chunk ends the body. Trailer lines after it are read up to the empty line and
        // dropped, or they would be taken for the next request.
        if (size == 0) {
          std::string trailer;
          do {
            if (!read_line(trailer)) body_read = false;
          } while (body_read && !trailer.empty());
          break;
        }
        std::string crlf;
        if (!read_bytes(size, request.body) || !read_bytes(2, crlf) || crlf != "\r\n") {
          body_read = false;
          break;
        }
      }
    } else if (content_length) {
      std::size_t length = 0;
      try {
        length = std::stoul(*content_length);
      } catch (const std::exception&) {
        body_read = false;
      }
      if (body_read) body_read = read_bytes(length, request.body);
    }
    if (!body_read) {
      refuse(400);
      break;
    }

    // Split before decoding, so an encoded "%3F" stays part of the path. "/a%20b?x=1" gives the
    // path "a b" and the query "x=1", which is left undecoded.
    const std::size_t query_start = request.target.find('?');
    std::string_view encoded_path = std::string_view(request.target).substr(0, query_start);
    if (query_start != std::string::npos) request.query = request.target.substr(query_start + 1);
    const bool origin_form = !encoded_path.empty() && encoded_path.front() == '/';
    if (origin_form) encoded_path.remove_prefix(1);
    const std::optional<std::string> decoded = PercentDecode(encoded_path);
    if (decoded) request.path = *decoded;

    {
      // Recorded before the answer is sent, so a test that has received the answer finds its
      // request in the list.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }

    HttpResponse response;
    // A target that does not start with a slash, or has a broken percent code, is answered like
    // any other request, so the connection can stay open after this 400.
    if (!origin_form || !decoded) {
      response = ErrorPage(400);
    } else {
      response = Answer(request);
    }
    outcome = Send(connection, request, std::move(response), TakeFaults(request.path));
    if (outcome != Outcome::kKeepOpen) break;
  }

  // Closing and clearing the descriptor happen under the mutex with which the destructor looks at
  // it, so the destructor cannot shut down a number that is already in use elsewhere.
  std::lock_guard<std::mutex> lock(mutex_);
  if (outcome == Outcome::kReset) {
    // A zero linger time makes close() send RST instead of FIN.
    const linger abort_on_close{1, 0};
    SetOption(connection.fd, SOL_SOCKET, SO_LINGER, abort_on_close);
  }
  CloseIfOpen(connection.fd);
  connection.finished = true;
}

HttpResponse TestHttpServer::Answer(const HttpRequest& request) const {
  // The handler is copied and then called without the lock. It may therefore call the server's own
  // methods, which take the same mutex, and a slow handler does not hold up other connections. Two
  // requests can run the same handler at once.
  HttpHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = handlers_.find(request.path);
    if (found != handlers_.end()) handler = found->second;
  }
  if (handler) {
    // A test's handler that throws must fail that test's request, not end the program.
    try {
      return handler(request);
    } catch (const std::exception& error) {
      HttpResponse response = ErrorPage(500);
      response.body += error.what();
      return response;
    }
  }
  // Handlers see every method, while plain files answer only GET and HEAD.
  if (request.method != "GET" && request.method != "HEAD") {
    HttpResponse response = ErrorPage(405);
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  return FileResponse(request);
}

// Collects the faults for one answer and uses up one of their counts, so call it once per answer.
// Counting under the lock keeps two connections from both taking the last use of a fault.
TestHttpServer::AppliedFaults TestHttpServer::TakeFaults(const std::string& path) {
  AppliedFaults applied;
  std::lock_guard<std::mutex> lock(mutex_);
  auto slot_of = [&](HttpFault::Kind kind) -> std::optional<HttpFault>& {
    switch (kind) {
      case HttpFault::Kind::kHtmlError:
        return applied.html_error;
      case HttpFault::Kind::kNoContentLength:
        return applied.no_content_length;
      case HttpFault::Kind::kCutAfter:
        return applied.cut_after;
      case HttpFault::Kind::kReset:
        return applied.reset;
      case HttpFault::Kind::kSlow:
        return applied.slow;
      case HttpFault::Kind::kStall:
        return applied.stall;
      case HttpFault::Kind::kEndless:
        return applied.endless;
      case HttpFault::Kind::kDelay:
        break;
    }
    return applied.delay;
  };
  // Two passes so that a path's own fault wins over the one for every path.
  for (const bool own : {true, false}) {
    for (auto it = faults_.begin(); it != faults_.end();) {
      const bool matches = own ? it->first == path : it->first.empty();
      std::optional<HttpFault>& slot = slot_of(it->second.kind);
      // A general fault hidden by the path's own one of the same kind is passed over without being
      // counted, so it keeps its uses for other paths.
      if (!matches || slot) {
        ++it;
        continue;
      }
      slot = it->second;
      if (it->second.times > 0 && --it->second.times == 0) {
        it = faults_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return applied;
}

// Waits out the duration and returns true, or returns false as soon as the server stops. With a
// plain sleep the destructor would have to wait for the longest pause.
bool TestHttpServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  return !stop_signal_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

// Writes the answer with its faults and tells Serve what to do with the connection. The order
// matters: the delay comes first, then a reset without any answer, then the error page, which
// replaces the real answer before its length is worked out.
TestHttpServer::Outcome TestHttpServer::Send(Connection& connection, const HttpRequest& request,
                                             HttpResponse response, const AppliedFaults& faults) {
  const int fd = connection.fd;
  if (faults.delay && !Pause(faults.delay->pause)) return Outcome::kClose;
  // With a byte count set, the reset instead comes after the head and that much of the body.
  if (faults.reset && !faults.reset->bytes) return Outcome::kReset;
  if (faults.html_error) {
    // Starts from an empty answer, so no file, offset or Content-Range of the real one is left
    // over.
    response = HttpResponse{};
    response.status = faults.html_error->status;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.body = HtmlPage(response.status, "The service is not available at the moment.");
  }

  std::vector<std::uintmax_t> file_sizes;
  std::uintmax_t total = response.body.size();
  for (const auto& file : response.body_files) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(file, error);
    // A file that has gone since the answer was built counts as empty, which keeps the announced
    // length in line with what can be sent.
    if (error) size = 0;
    file_sizes.push_back(size);
    total += size;
  }
  // A range leaves out the first bytes of the files.
  std::uintmax_t skip = std::min(response.body_files_offset, total - response.body.size());
  total -= skip;

  // Without a length or with a body cut short on purpose, only closing can end the answer.
  const bool close_after = faults.no_content_length || faults.cut_after || faults.reset ||
                           faults.stall || faults.endless || ClientCloses(request);
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    // These three depend on the faults and the real size and are written below, so a handler's own
    // values are dropped rather than sent twice.
    if (EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Connection") ||
        EqualsIgnoringCase(name, "Transfer-Encoding")) {
      continue;
    }
    head += name + ": " + value + "\r\n";
  }
  // The full length is announced even when a cut, reset or stall will send less, which is how the
  // client can notice that the body is incomplete. For HEAD it is the length that GET would have.
  if (!faults.no_content_length && !faults.endless)
    head += "Content-Length: " + std::to_string(total) + "\r\n";
  if (close_after) head += "Connection: close\r\n";
  head += "\r\n";
  if (!SendAll(fd, head)) return Outcome::kClose;

  // Counts body bytes only. The smallest limit wins: with 1000 bytes in all, a cut after 300 and a
  // stall after 500, sending ends at 300.
  std::uintmax_t limit = request.method == "HEAD" ? 0 : total;
  if (faults.cut_after) limit = std::min<std::uintmax_t>(limit, *faults.cut_after->bytes);
  if (faults.reset) limit = std::min<std::uintmax_t>(limit, *faults.reset->bytes);
  if (faults.stall) limit = std::min<std::uintmax_t>(limit, *faults.stall->bytes);
  const std::size_t piece_size = faults.slow ? faults.slow->piece : kSendPieceSize;

  std::uintmax_t sent = 0;
  bool first_piece = true;
  // Sends what fits under the limit, cut into pieces; false when the peer is gone or the limit
  // is reached.
  auto send_paced = [&](std::string_view data) {
    while (!data.empty() && sent < limit) {
      // The pause falls between pieces, not before the first, and first_piece is shared by the
      // body and all files. Pieces of 20000 bytes with 100 ms between them come to about 200000
      // bytes a second.
      if (faults.slow && !first_piece && !Pause(faults.slow->pause)) return false;
      first_piece = false;
      const std::size_t size = static_cast<std::size_t>(
          std::min<std::uintmax_t>({data.size(), piece_size, limit - sent}));
      if (!SendAll(fd, data.substr(0, size))) return false;
      sent += size;
      data.remove_prefix(size);
    }
    // Also false once everything has been sent, so the caller must compare sent with the limit to
    // tell completion from a lost client.
    return sent < limit;
  };

  bool going = send_paced(response.body);
  for (std::size_t i = 0; going && i < response.body_files.size(); ++i) {
    std::ifstream file(response.body_files[i], std::ios::binary);
    std::string chunk(std::min<std::size_t>(piece_size, kSendPieceSize), '\0');
    std::uintmax_t left = file_sizes[i];  // never more than announced, even if the file grew
    // The offset is used up across the files in order. With files of 300 and 700 bytes and an
    // offset of 400, the first is skipped whole and the second from byte 100, leaving the 600
    // bytes announced.
    const std::uintmax_t skipped = std::min(skip, left);
    skip -= skipped;
    left -= skipped;
    file.seekg(static_cast<std::streamoff>(skipped));
    while (going && left > 0 && file) {
      file.read(chunk.data(),
                static_cast<std::streamsize>(std::min<std::uintmax_t>(chunk.size(), left)));
      const auto count = static_cast<std::size_t>(file.gcount());
      // The file is shorter than when it was measured. The missing bytes show up below as sent <
      // limit.
      if (count == 0) break;
      left -= count;
      going = send_paced(std::string_view(chunk.data(), count));
    }
  }

  // Serve does the actual reset, through the linger option it sets just before closing.
  if (faults.reset) return Outcome::kReset;
  if (faults.stall) {
    Pause(faults.stall->pause);
    return Outcome::kClose;
  }
  // The spaces follow the real body and do not count towards its limit. The head gave no length,
  // so the client goes on reading until the connection closes.
  if (faults.endless && request.method != "HEAD") {
    // Ends when the client hangs up (the send fails), the server stops or enough was sent.
    const std::string spaces(piece_size, ' ');
    std::size_t left = *faults.endless->bytes;
    while (!stopping_ && left > 0) {
      const std::size_t size = std::min(left, spaces.size());
      if (!SendAll(fd, std::string_view(spaces).substr(0, size))) break;
      left -= size;
      if (faults.slow && !Pause(faults.slow->pause)) break;
    }
    return Outcome::kClose;
  }
  // A body that came out shorter than announced (a file shrank) can only be ended by closing.
  if (close_after || sent < limit) return Outcome::kClose;
  return Outcome::kKeepOpen;
}

}  // namespace oak::test
