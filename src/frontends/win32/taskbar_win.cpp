/*
 * Drives the progress on a taskbar button through the shell's COM taskbar list. Create checks the
 * system version first, then makes and initialises the list object and hands it to a wrapper,
 * which owns that one reference until its destructor releases it. The progress calls go straight
 * to the list and return its HRESULT.
 */
#include "frontends/win32/taskbar_win.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
// clang-format on

namespace oak {

WindowsVersion SystemVersion() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC address = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  WindowsVersion version;
  // All zeros stand for an unknown version, which HasTaskbarProgress turns down, so Create then
  // makes no attempt.
  if (!address) return version;
  // Through the generic function type, which converts to any other without a warning.
  auto getVersion = reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(address));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (getVersion(&info) != 0) return version;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  version.build = info.dwBuildNumber;
  return version;
}

bool HasTaskbarProgress(const WindowsVersion& version) {
  // 6.0 fails while 6.1 and 10.0 pass: the minor number counts only when the major is 6.
  return version.major > 6 || (version.major == 6 && version.minor > 0);
}

std::unique_ptr<WindowsTaskbar> WindowsTaskbar::Create(long* result) {
  if (result) *result = S_OK;
  if (!HasTaskbarProgress(SystemVersion())) return nullptr;
  ITaskbarList3* list = nullptr;
  HRESULT created = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                                     reinterpret_cast<void**>(&list));
  // The object wants HrInit before any other call.
  if (SUCCEEDED(created)) {
    created = list->HrInit();
    // No wrapper owns the list yet, so its reference is dropped here.
    if (FAILED(created)) list->Release();
  }
  if (result) *result = created;
  if (FAILED(created)) return nullptr;
  return std::unique_ptr<WindowsTaskbar>(new WindowsTaskbar(list));
}

WindowsTaskbar::~WindowsTaskbar() {
  list_->Release();
}

long WindowsTaskbar::SetProgressState(HWND__* window, State state) {
  return list_->SetProgressState(window, static_cast<TBPFLAG>(state));
}

long WindowsTaskbar::SetProgressValue(HWND__* window, int64_t completed, int64_t total) {
  // Cast without the clamp, -1 would become the largest unsigned 64-bit amount.
  auto amount = [](int64_t value) { return static_cast<ULONGLONG>(value < 0 ? 0 : value); };
  return list_->SetProgressValue(window, amount(completed), amount(total));
}

}  // namespace oak
