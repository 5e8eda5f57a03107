#include "cutting_proxy.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "bench_support.h"

namespace oak::bench {
namespace {

bool SendAll(int socket, const char* data, size_t n) {
  while (n > 0) {
    ssize_t sent = send(socket, data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

int ConnectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

CuttingProxy::CuttingProxy() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    Fail(std::string("proxy: cannot listen on 127.0.0.1: ") + std::strerror(errno));
  port_ = ntohs(address.sin_port);
  std::thread([this, listener] { Accept(listener); }).detach();
}

void CuttingProxy::Route(const std::string& unixSocket, uint64_t cutAfter) {
  upstream_ = new std::string(unixSocket);
  cutAfter_ = cutAfter;
}

CuttingProxy::Counters CuttingProxy::Take() {
  Counters counters;
  counters.requestBytes = requestBytes_.exchange(0);
  counters.answerBytes = answerBytes_.exchange(0);
  counters.connections = connections_.exchange(0);
  counters.cuts = cuts_.exchange(0);
  return counters;
}

void CuttingProxy::Accept(int listener) {
  for (;;) {
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      Fail(std::string("proxy: accept: ") + std::strerror(errno));
    }
    // An answer comes from the server in pieces (its head, then the body): held back until the
    // client acknowledged the head, each would wait for the client's delayed acknowledgement.
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string* upstream = upstream_.load();
    std::thread([this, client, target = upstream ? *upstream : std::string(),
                 cut = cutAfter_.load()] {
      Serve(client, target, cut);
    }).detach();
  }
}

// One connection: whatever the client sends goes to the server, whatever the server answers goes
// back, until either side closes or the answer reaches `cutAfter` bytes. Then, once the client has
// received them, its side is closed with a reset (a zero linger time), as a dropped line shows
// itself to the client.
void CuttingProxy::Serve(int client, std::string upstream, uint64_t cutAfter) {
  ++connections_;
  const int server = upstream.empty() ? -1 : ConnectUnix(upstream);
  if (server < 0) {
    close(client);
    return;
  }
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  uint64_t answered = 0;
  char buffer[65536];
  for (;;) {
    if (poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ends[0].revents != 0) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        // The client has said all it will: the server still answers.
        shutdown(server, SHUT_WR);
        ends[0].fd = -1;
      } else {
        if (!SendAll(server, buffer, static_cast<size_t>(n))) break;
        requestBytes_ += static_cast<uint64_t>(n);
      }
    }
    if (ends[1].revents != 0) {
      size_t want = sizeof buffer;
      if (cutAfter > 0 && cutAfter - answered < want)
        want = static_cast<size_t>(cutAfter - answered);
      ssize_t n = read(server, buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!SendAll(client, buffer, static_cast<size_t>(n))) break;
      answered += static_cast<uint64_t>(n);
      answerBytes_ += static_cast<uint64_t>(n);
      if (cutAfter > 0 && answered >= cutAfter) {
        // The bytes still queued would be thrown away by the reset: they go out first, so that
        // the client gets exactly what was counted.
        int queued = 0;
        for (int i = 0; i < 10000 && ioctl(client, SIOCOUTQ, &queued) == 0 && queued > 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        linger reset{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ++cuts_;
        break;
      }
    }
  }
  close(server);
  close(client);
}

}  // namespace oak::bench
