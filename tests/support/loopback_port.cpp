#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace oak::test {

uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  // The address still has port 0 here, which asks the kernel to pick a free port; getsockname then
  // tells which one it chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool ListensOn(pid_t pid, uint16_t port) {
  // /proc/net/tcp: "sl local_address rem_address st ... inode", addresses as hex
  // "0100007F:1F90", state 0A for LISTEN.
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (local == wanted && state == "0A") inodes.insert("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* descriptors = opendir(folder.c_str());
  // The folder can't be opened when the process has ended or belongs to another user.
  if (!descriptors) return false;
  bool found = false;
  while (dirent* entry = readdir(descriptors)) {
    char target[128];
    const std::string link = folder + "/" + entry->d_name;
    // readlink adds no terminating zero, so one byte is left for it. Entries that are no links,
    // such as "." and "..", fail and are skipped.
    ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    if (size <= 0) continue;
    target[size] = '\0';
    if (inodes.count(target)) {
      found = true;
      break;
    }
  }
  closedir(descriptors);
  return found;
}

}  // namespace oak::test
