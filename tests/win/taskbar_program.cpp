// The taskbar progress under Wine: the system version rule, the creation of the taskbar list
// object (or its clean failure) and the progress calls on a real window. Wine's taskbar list
// may do nothing; what must hold is that creation agrees with the system, and that no call
// crashes. Exit code 0 when all checks hold; each failed check is printed.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "frontends/win32/taskbar_win.h"

namespace {

using oak::HasTaskbarProgress;
using oak::WindowsTaskbar;
using oak::WindowsVersion;

int failures = 0;

void Check(bool condition, const std::string& what) {
  if (condition) return;
  ++failures;
  std::printf("FAILED: %s\n", what.c_str());
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

// A top-level window, which has a taskbar button; without a display (Wine with no X server) only
// a message-only window can be had, and the calls are made on that.
HWND CreateTestWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OakTaskbarTest";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Oakhelm taskbar test",
                                WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320, 200,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window) {
    ShowWindow(window, SW_SHOWNORMAL);
    std::printf("window: top-level\n");
    return window;
  }
  window = CreateWindowExW(0, windowClass.lpszClassName, L"Oakhelm taskbar test", 0, 0, 0, 0, 0,
                           HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
  std::printf("window: %s\n", window ? "message-only" : "none");
  return window;
}

}  // namespace

int main() {
  // Taskbar progress from 6.1 on.
  struct VersionCase {
    unsigned long major, minor;
    bool progress;
  };
  const VersionCase versions[] = {{5, 1, false}, {6, 0, false}, {6, 1, true},
                                  {6, 2, true},  {6, 3, true},  {10, 0, true}};
  for (const VersionCase& c : versions) {
    WindowsVersion version;
    version.major = c.major;
    version.minor = c.minor;
    Check(HasTaskbarProgress(version) == c.progress,
          "version " + std::to_string(c.major) + "." + std::to_string(c.minor));
  }
  WindowsVersion system = oak::SystemVersion();
  std::printf("system version %lu.%lu.%lu\n", system.major, system.minor, system.build);
  Check(HasTaskbarProgress(system), "Wine reports a version with taskbar progress");

  // Without COM on the thread, creation fails cleanly.
  std::thread([] {
    long result = 0;
    std::unique_ptr<WindowsTaskbar> taskbar = WindowsTaskbar::Create(&result);
    std::printf("without COM: %s, 0x%08lX\n", taskbar ? "created" : "none",
                static_cast<unsigned long>(result));
    Check(!taskbar && FAILED(result), "a taskbar without COM");
  }).join();

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::printf("FAILED: COM cannot be initialised\n");
    return 1;
  }
  // The wrapper exists exactly when the system's object can be had.
  ITaskbarList3* direct = nullptr;
  HRESULT directResult = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                                          reinterpret_cast<void**>(&direct));
  if (direct) direct->Release();
  long result = 0;
  std::unique_ptr<WindowsTaskbar> taskbar = WindowsTaskbar::Create(&result);
  std::printf("taskbar list: 0x%08lX, wrapper: %s, 0x%08lX\n",
              static_cast<unsigned long>(directResult), taskbar ? "created" : "none",
              static_cast<unsigned long>(result));
  Check((taskbar != nullptr) == SUCCEEDED(result), "the wrapper disagrees with its result");
  Check(SUCCEEDED(directResult) || !taskbar, "a wrapper without the system's object");

  HWND window = CreateTestWindow();
  if (taskbar) {
    // What the launcher does over a run, and amounts a run can report.
    const WindowsTaskbar::State states[] = {WindowsTaskbar::kNoProgress, WindowsTaskbar::kNormal,
                                            WindowsTaskbar::kIndeterminate, WindowsTaskbar::kPaused,
                                            WindowsTaskbar::kError};
    for (WindowsTaskbar::State state : states)
      std::printf("SetProgressState(%d): 0x%08lX\n", static_cast<int>(state),
                  static_cast<unsigned long>(taskbar->SetProgressState(window, state)));
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t values[][2] = {{0, 100},  {50, 100}, {100, 100},  {150, 100},
                                 {-5, 100}, {5, 0},    {kMax, kMax}};
    for (const auto& value : values)
      std::printf(
          "SetProgressValue(%lld, %lld): 0x%08lX\n", static_cast<long long>(value[0]),
          static_cast<long long>(value[1]),
          static_cast<unsigned long>(taskbar->SetProgressValue(window, value[0], value[1])));
    std::printf(
        "SetProgressState(0): 0x%08lX\n",
        static_cast<unsigned long>(taskbar->SetProgressState(window, WindowsTaskbar::kNoProgress)));
    // A window that is gone, and no window at all.
    HWND gone = window;
    if (window) DestroyWindow(window);
    window = nullptr;
    std::printf("on a destroyed window: 0x%08lX\n",
                static_cast<unsigned long>(taskbar->SetProgressValue(gone, 1, 2)));
    std::printf("on no window: 0x%08lX\n", static_cast<unsigned long>(taskbar->SetProgressState(
                                               nullptr, WindowsTaskbar::kNormal)));
    taskbar.reset();
  }
  if (window) DestroyWindow(window);
  CoUninitialize();
  std::printf("%s\n", failures ? "taskbar checks failed" : "all taskbar checks passed");
  return failures ? 1 : 0;
}
