#pragma once
// The progress on the launcher's taskbar button, through the shell's ITaskbarList3, which
// exists from Windows 7 (6.1) on. No Qt and no engine here: the window adapts this to its
// taskbar view; the states have the same values as the engine's.
#include <cstdint>
#include <memory>

struct HWND__;
struct ITaskbarList3;

namespace oak {

struct WindowsVersion {
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long build = 0;
};

// The version the system really runs. GetVersionEx reports 6.2 at most to a program without a
// compatibility manifest; RtlGetVersion does not.
WindowsVersion SystemVersion();

// Whether the taskbar offers progress on a button: above 6.0.
bool HasTaskbarProgress(const WindowsVersion& version);

class WindowsTaskbar {
 public:
  // TBPF_NOPROGRESS, TBPF_INDETERMINATE, TBPF_NORMAL, TBPF_ERROR, TBPF_PAUSED.
  enum State { kNoProgress = 0, kIndeterminate = 1, kNormal = 2, kError = 4, kPaused = 8 };

  // The taskbar list object, or null on systems before 6.1 and when it cannot be created
  // (result, when given, receives the HRESULT of the attempt; S_OK with no attempt made).
  // Needs COM on the calling thread; the object is used on that thread only.
  static std::unique_ptr<WindowsTaskbar> Create(long* result = nullptr);
  ~WindowsTaskbar();
  WindowsTaskbar(const WindowsTaskbar&) = delete;
  WindowsTaskbar& operator=(const WindowsTaskbar&) = delete;

  // The HRESULTs of ITaskbarList3. Negative amounts count as 0.
  long SetProgressState(HWND__* window, State state);
  long SetProgressValue(HWND__* window, int64_t completed, int64_t total);

 private:
  explicit WindowsTaskbar(ITaskbarList3* list) : list_(list) {}
  ITaskbarList3* list_;
};

}  // namespace oak
