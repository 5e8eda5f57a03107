#include "platform/first_frame_mark.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace oak::platform {

void MarkFirstFrame() {
  static bool marked = false;
  if (marked) return;
  marked = true;
  const char* path = std::getenv("OAK_FIRST_FRAME_MARK");
  if (!path || !*path) return;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Written under another name and renamed, so that a reader never sees half a number.
  const std::string temporary = std::string(path) + ".part";
  if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
    std::fprintf(file, "%lld\n", static_cast<long long>(now));
    if (std::fclose(file) == 0) std::rename(temporary.c_str(), path);
  }
}

}  // namespace oak::platform
