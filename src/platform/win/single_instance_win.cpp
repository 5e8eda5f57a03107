// One launcher at a time on Windows: a named mutex that the system releases when the process
// ends however it ends, and a named event that a second start sets to call the running launcher
// to the front. Both live in the session's namespace and are named after the executable's path,
// so launchers of other game folders do not meet.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <thread>

#include "platform/single_instance.h"
#include "platform/win/wide.h"

namespace oak::platform {
namespace {

std::wstring ObjectName(const std::string& executablePath, const wchar_t* kind) {
  return L"Local\\" + Widen(InstanceName(executablePath)) + kind;
}

class WindowsInstanceLock : public InstanceLock {
 public:
  WindowsInstanceLock(HANDLE mutex, HANDLE raiseEvent) : mutex_(mutex), raiseEvent_(raiseEvent) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (raiseEvent_ && stop_) thread_ = std::thread([this] { Listen(); });
  }

  ~WindowsInstanceLock() override {
    if (thread_.joinable()) {
      SetEvent(stop_);
      thread_.join();
    }
    for (HANDLE handle : {raiseEvent_, stop_, mutex_})
      if (handle) CloseHandle(handle);
  }

 private:
  void Listen() {
    const HANDLE events[2] = {raiseEvent_, stop_};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
      Raise();
    }
  }

  HANDLE mutex_;
  HANDLE raiseEvent_;
  HANDLE stop_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::string InstanceName(const std::string& executablePath) {
  // The file system does not tell case apart, nor a short name from a long one: the name is made
  // from the long, full path in small letters.
  std::wstring path = Widen(executablePath);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  wchar_t full[32768];
  DWORD length = GetFullPathNameW(path.c_str(), 32768, full, nullptr);
  if (length > 0 && length < 32768) path.assign(full, length);
  length = GetLongPathNameW(path.c_str(), full, 32768);
  if (length > 0 && length < 32768) path.assign(full, length);
  if (!path.empty()) CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  uint64_t hash = 1469598103934665603ull;
  for (wchar_t c : path) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "oakhelm-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

InstanceClaim ClaimInstance(const std::string& executablePath) {
  InstanceClaim claim;
  const std::wstring eventName = ObjectName(executablePath, L"-raise");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, ObjectName(executablePath, L"").c_str());
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    // This start has the player's input, the running launcher has not: it may take the front
    // only when this process lets it.
    AllowSetForegroundWindow(ASFW_ANY);
    // The running launcher makes its event a moment after its mutex.
    for (int attempt = 0; attempt < 50 && !claim.raised; ++attempt) {
      if (attempt > 0) Sleep(40);
      if (HANDLE raise = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str())) {
        claim.raised = SetEvent(raise) != 0;
        CloseHandle(raise);
      }
    }
    return claim;
  }
  HANDLE raiseEvent = mutex ? CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()) : nullptr;
  claim.lock = std::make_unique<WindowsInstanceLock>(mutex, raiseEvent);
  return claim;
}

}  // namespace oak::platform
