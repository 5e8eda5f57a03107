#pragma once
// A TCP proxy between the downloading programs and the update server, standing for a player's
// line: it listens on 127.0.0.1 (a port of its own), forwards each connection to a unix socket,
// counts the bytes both ways, and, when asked to, resets a connection once it has carried a given
// number of answer bytes, as a home line that drops now and then does.
#include <atomic>
#include <cstdint>
#include <string>

namespace oak::bench {

// A connected stream socket to the unix socket at `path`, or -1.
int ConnectUnix(const std::string& path);

class CuttingProxy {
 public:
  // Starts accepting at once; the threads live until the program ends.
  CuttingProxy();
  uint16_t Port() const { return port_; }

  // Where the next connections go, and after how many answer bytes each is reset (0: never).
  // Connections already open keep what they started with.
  void Route(const std::string& unixSocket, uint64_t cutAfter);

  struct Counters {
    uint64_t requestBytes = 0;  // client to server
    uint64_t answerBytes = 0;   // server to client
    uint64_t connections = 0;
    uint64_t cuts = 0;  // connections reset by the proxy
  };
  // The counts since the last call.
  Counters Take();

 private:
  void Accept(int listener);
  void Serve(int client, std::string upstream, uint64_t cutAfter);

  uint16_t port_ = 0;
  std::atomic<std::string*> upstream_{nullptr};  // never freed: a few per run
  std::atomic<uint64_t> cutAfter_{0};
  std::atomic<uint64_t> requestBytes_{0}, answerBytes_{0}, connections_{0}, cuts_{0};
};

}  // namespace oak::bench
