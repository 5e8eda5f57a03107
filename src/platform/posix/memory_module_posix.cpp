#include "platform/memory_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oak::platform {

void* LoadMemoryModule(const void* bytes, size_t size, const std::string& name, const char* entry,
                       std::string* error) {
  // An anonymous file in memory: nothing is written to disk, and nothing is left behind.
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) {
    *error = name + ": cannot make a file in memory: " + std::strerror(errno);
    return nullptr;
  }
  const char* data = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < size) {
    ssize_t written = write(fd, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = name + ": cannot write the module: " + std::strerror(errno);
      close(fd);
      return nullptr;
    }
    done += static_cast<size_t>(written);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The loader keeps its own mapping; the descriptor is not needed any more.
  close(fd);
  if (!module) {
    const char* reason = dlerror();
    *error = name + ": " + (reason ? reason : "cannot be loaded");
    return nullptr;
  }
  void* symbol = dlsym(module, entry);
  if (!symbol) {
    *error = name + ": has no " + entry;
    return nullptr;
  }
  return symbol;
}

}  // namespace oak::platform
