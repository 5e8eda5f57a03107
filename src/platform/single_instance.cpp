/*
 * Passes raise requests to a callback, called outside the mutex so that it may call OnRaise
 * itself.
 */
#include "platform/single_instance.h"

namespace oak::platform {

void InstanceLock::OnRaise(std::function<void()> raise) {
  int pending = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    raise_ = raise;
    pending = pending_;
    pending_ = 0;
  }
  // Three early requests give one call, on the caller's thread.
  if (pending > 0 && raise) raise();
}

void InstanceLock::Raise() {
  std::function<void()> raise;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!raise_) {
      ++pending_;
      return;
    }
    raise = raise_;
  }
  raise();
}

}  // namespace oak::platform
