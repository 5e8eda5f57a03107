// The executable's own path on Windows, as the loader reports it.
#include <windows.h>

#include <vector>

#include "platform/executable.h"
#include "platform/win/wide.h"

namespace oak::platform {

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A path that fills the buffer may have been cut: try again with a larger one.
    if (n < buffer.size()) return NativeFromWide(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace oak::platform
