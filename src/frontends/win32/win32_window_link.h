#pragma once
// The engine's hand-over to the window thread on a Win32 message loop, through a message-only
// window of that thread: Synchronize sends a message (the sender waits until the window thread
// has handled it, also inside a modal loop such as a message box), Queue posts one that is
// dropped when its owner is discarded.
// clang-format off
#include <windows.h>
// clang-format on

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/window_link.h"

namespace oak::win32 {

class Win32WindowLink : public WindowLink {
 public:
  // Must be created on the window thread, whose message loop then runs what is handed over.
  Win32WindowLink();
  ~Win32WindowLink() override;
  Win32WindowLink(const Win32WindowLink&) = delete;
  Win32WindowLink& operator=(const Win32WindowLink&) = delete;

  void Synchronize(const std::function<void()>& fn) override;
  void Queue(const void* owner, std::function<void()> fn) override;
  void Discard(const void* owner) override;

 private:
  struct Token {
    bool alive = true;
  };
  struct Posted {
    std::shared_ptr<Token> token;
    std::function<void()> fn;
  };
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void RunPosted(Posted* posted);

  HWND window_ = nullptr;
  DWORD thread_ = 0;
  // Held while a queued function runs, so that Discard returns only after it has finished.
  std::recursive_mutex running_;
  std::mutex tokensLock_;
  std::map<const void*, std::shared_ptr<Token>> tokens_;
};

}  // namespace oak::win32
