/*
 * Carries functions from other threads to the thread that built the link, as messages to a hidden
 * window. A synchronous call lends its function by address, while a queued one travels as a heap
 * object that whoever takes the message frees. Posts of one owner share a token, and discarding
 * the owner clears it, so that posts still waiting do nothing when they arrive.
 */
#include "frontends/win32/win32_window_link.h"

namespace oak::win32 {
namespace {

constexpr UINT kSynchronize = WM_APP + 1;
constexpr UINT kQueued = WM_APP + 2;
constexpr wchar_t kClassName[] = L"OakhelmWindowLink";

}  // namespace

Win32WindowLink::Win32WindowLink() : thread_(GetCurrentThreadId()) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);  // fails harmlessly when a link registered it before
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            windowClass.hInstance, nullptr);
  // Messages sent during creation come before this and find no link, so Procedure leaves them to
  // the default handling.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32WindowLink::~Win32WindowLink() {
  // Posts still waiting are freed here rather than run.
  MSG message;
  // PeekMessageW sees only the calling thread's messages, so the link must be destroyed on its
  // window thread.
  while (PeekMessageW(&message, window_, kQueued, kQueued, PM_REMOVE))
    delete reinterpret_cast<Posted*>(message.lParam);
  DestroyWindow(window_);
}

void Win32WindowLink::Synchronize(const std::function<void()>& fn) {
  if (GetCurrentThreadId() == thread_) {
    fn();
    return;
  }
  // The address of fn stays valid because SendMessageW returns only after the handler has.
  SendMessageW(window_, kSynchronize, 0, reinterpret_cast<LPARAM>(&fn));
}

void Win32WindowLink::Queue(const void* owner, std::function<void()> fn) {
  std::shared_ptr<Token> token;
  {
    std::lock_guard<std::mutex> guard(tokensLock_);
    auto& slot = tokens_[owner];
    // After a Discard the same owner address gets a fresh token, which does not revive its older
    // posts.
    if (!slot) slot = std::make_shared<Token>();
    token = slot;
  }
  auto* posted = new Posted{std::move(token), std::move(fn)};
  if (!PostMessageW(window_, kQueued, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

void Win32WindowLink::Discard(const void* owner) {
  {
    std::lock_guard<std::mutex> guard(tokensLock_);
    auto it = tokens_.find(owner);
    if (it == tokens_.end()) return;
    // Waiting posts hold the token themselves, so they still read this flag after the map entry is
    // gone.
    it->second->alive = false;
    tokens_.erase(it);
  }
  // Wait for a post of this owner that may be running right now.
  std::lock_guard<std::recursive_mutex> run(running_);
}

void Win32WindowLink::RunPosted(Posted* posted) {
  std::unique_ptr<Posted> owned(posted);
  // Taken before the token is checked: otherwise Discard could return between the check and the
  // call. It is recursive so that fn may itself call Discard or run a nested message loop.
  // tokensLock_ is released before fn runs, which lets fn queue more.
  std::lock_guard<std::recursive_mutex> run(running_);
  {
    std::lock_guard<std::mutex> guard(tokensLock_);
    if (!owned->token->alive) return;
  }
  owned->fn();
}

LRESULT CALLBACK Win32WindowLink::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* link = reinterpret_cast<Win32WindowLink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (link && message == kSynchronize) {
    (*reinterpret_cast<const std::function<void()>*>(l))();
    return 0;
  }
  if (message == kQueued) {
    if (link)
      link->RunPosted(reinterpret_cast<Posted*>(l));
    else
      delete reinterpret_cast<Posted*>(l);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace oak::win32
