#pragma once
// One launcher at a time per launcher file: a second start of the same launcher brings the first
// one's window to the front and ends, instead of updating the same folder beside it (two copies
// would write the same files, and a self-update could never replace a file another copy runs).
// Launchers of other files (other game folders) do not block each other.
//
// Windows: a named mutex and a named event, both named after the launcher's executable path.
// POSIX: a lock file in the runtime folder ($XDG_RUNTIME_DIR, else a folder of the user's own
// under /tmp) and a local socket beside it, both named after the executable's real path.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace oak::platform {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;

  // Runs raise on a thread of the lock's own each time another start of this launcher asks the
  // running one to come to the front. Asks that came before it was set are kept and handed to it
  // at once. raise must return quickly (hand the work to the window thread).
  void OnRaise(std::function<void()> raise);

 protected:
  // The system's side calls this, on its thread, for each request of another start.
  void Raise();

 private:
  std::mutex mutex_;
  std::function<void()> raise_;
  int pending_ = 0;
};

// The outcome of a start's claim on its launcher file.
struct InstanceClaim {
  // Held while this process is the running launcher; released when it is destroyed or the
  // process ends. Null when another process holds it.
  std::unique_ptr<InstanceLock> lock;
  // With no lock: whether the running launcher got the request to come to the front.
  bool raised = false;
};

// Claims the launcher at executablePath (the running executable's path) for this process or,
// when another process holds it, asks that one to come to the front. A claim that cannot be
// checked at all (no runtime folder, no system object) counts as held, so that the launcher
// still starts.
InstanceClaim ClaimInstance(const std::string& executablePath);

// The name the lock takes for a launcher path: the same for every spelling of one file.
std::string InstanceName(const std::string& executablePath);

}  // namespace oak::platform
