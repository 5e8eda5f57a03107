// The executable's own path on Linux: the link /proc/self/exe.
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/executable.h"

namespace oak::platform {

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace oak::platform
