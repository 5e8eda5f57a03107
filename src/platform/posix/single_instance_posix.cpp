// One launcher at a time on POSIX: flock on a file in the runtime folder, which the system
// releases when the process ends however it ends, and a local socket beside it on which the
// running launcher hears a second start.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/single_instance.h"

namespace oak::platform {
namespace {

// A folder only this user can write to, so that no other user can take or fake the lock.
bool PrivateFolder(const std::string& folder) {
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 022) == 0;
}

std::string RuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
    if (*runtime == '/' && PrivateFolder(runtime)) return runtime;
  const std::string folder = "/tmp/oakhelm-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return PrivateFolder(folder) ? folder : "";
}

bool SocketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// The running launcher's side: the lock file held, the socket listened on by a thread.
class PosixInstanceLock : public InstanceLock {
 public:
  PosixInstanceLock(int lockFile, std::string socketPath)
      : lockFile_(lockFile), socketPath_(std::move(socketPath)) {
    sockaddr_un address;
    if (lockFile_ < 0 || !SocketAddress(socketPath_, &address)) return;
    if (pipe2(stop_, O_CLOEXEC) != 0) {
      stop_[0] = stop_[1] = -1;
      return;
    }
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    // A socket left by a launcher that ended without removing it; the lock says it is ours now.
    unlink(socketPath_.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      close(listener_);
      listener_ = -1;
      return;
    }
    thread_ = std::thread([this] { Listen(); });
  }

  ~PosixInstanceLock() override {
    if (thread_.joinable()) {
      char stop = 1;
      ssize_t ignored = write(stop_[1], &stop, 1);
      (void)ignored;
      thread_.join();
    }
    if (listener_ >= 0) {
      close(listener_);
      unlink(socketPath_.c_str());
    }
    for (int fd : stop_)
      if (fd >= 0) close(fd);
    // Closing the file releases the lock.
    if (lockFile_ >= 0) close(lockFile_);
  }

 private:
  void Listen() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // The other start's one byte; the answer tells it the request arrived.
      char request = 0;
      if (read(connection, &request, 1) == 1) {
        Raise();
        ssize_t ignored = write(connection, &request, 1);
        (void)ignored;
      }
      close(connection);
    }
  }

  int lockFile_;
  std::string socketPath_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Asks the running launcher to come to the front: one byte over its socket, answered by one byte
// once it has handed the request on. It may have taken the lock a moment before it listens, so
// a refused connection is tried again for a short while.
bool AskToRaise(const std::string& socketPath) {
  sockaddr_un address;
  if (!SocketAddress(socketPath, &address)) return false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return false;
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(connection);
      continue;
    }
    char request = 'r';
    bool answered = false;
    if (write(connection, &request, 1) == 1) {
      pollfd fd{connection, POLLIN, 0};
      answered = poll(&fd, 1, 2000) == 1 && read(connection, &request, 1) == 1;
    }
    close(connection);
    return answered;
  }
  return false;
}

}  // namespace

std::string InstanceName(const std::string& executablePath) {
  std::string path = executablePath;
  if (char* real = realpath(executablePath.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  // FNV-1a: a short, stable name for a path of any length and any characters.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "oakhelm-%016" PRIx64, hash);
  return name;
}

InstanceClaim ClaimInstance(const std::string& executablePath) {
  InstanceClaim claim;
  const std::string folder = RuntimeFolder();
  const std::string base = folder + "/" + InstanceName(executablePath);
  int lockFile = folder.empty() ? -1
                                : open((base + ".lock").c_str(),
                                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFile >= 0 && flock(lockFile, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(lockFile);
    lockFile = -1;
    if (held) {
      claim.raised = AskToRaise(base + ".sock");
      return claim;
    }
  }
  claim.lock = std::make_unique<PosixInstanceLock>(lockFile, base + ".sock");
  return claim;
}

}  // namespace oak::platform
