#pragma once
// What the Win32 window tests share: running the thread's messages, and where a window is.
#include <windows.h>

namespace oak::test {

// Handles every message waiting for this thread's windows.
inline void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The window's top-left corner on the screen.
inline POINT WindowOrigin(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return {rect.left, rect.top};
}

}  // namespace oak::test
