/*
 * Runs posted functions one at a time on its own thread. Callers push items under the lock; Run
 * pops each one and calls it with the lock released, so the function may itself post or discard.
 * One condition variable serves both sides: it wakes the loop for new work and wakes callers
 * waiting for an item to finish.
 */
#include "engine/loop_link.h"

#include <exception>

namespace oak {

// thread_ is declared last, so the lock, queue and flags that Run uses exist before the thread
// starts.
LoopLink::LoopLink() : thread_([this] { Run(); }) {}

LoopLink::~LoopLink() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LoopLink::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    // The wait can end with an empty queue only when stopping_ is set, so queued items still run
    // before the thread ends.
    if (queue_.empty()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    runningOwner_ = item.owner;
    running_ = true;
    guard.unlock();
    item.fn();
    guard.lock();
    running_ = false;
    runningOwner_ = nullptr;
    changed_.notify_all();
  }
}

void LoopLink::Synchronize(const std::function<void()>& fn) {
  // Waiting on the loop thread for its own queue would never end, so the call runs at once, ahead
  // of queued items.
  if (OnLoopThread()) {
    fn();
    return;
  }
  bool done = false;
  std::exception_ptr failure;
  std::unique_lock<std::mutex> guard(lock_);
  queue_.push_back({nullptr, [&] {
                      try {
                        fn();
                      } catch (...) {
                        failure = std::current_exception();
                      }
                      std::lock_guard<std::mutex> inner(lock_);
                      // Nothing is notified here: Run's notify_all after the item wakes the
                      // caller, whose locals stay alive until then because it waits for done.
                      done = true;
                    }});
  changed_.notify_all();
  changed_.wait(guard, [&] { return done; });
  guard.unlock();
  if (failure) std::rethrow_exception(failure);
}

void LoopLink::Queue(const void* owner, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back({owner, std::move(fn)});
  }
  changed_.notify_all();
}

void LoopLink::Discard(const void* owner) {
  std::unique_lock<std::mutex> guard(lock_);
  for (auto it = queue_.begin(); it != queue_.end();)
    it = it->owner == owner ? queue_.erase(it) : it + 1;
  // An item already popped is out of the queue's reach, so its end is awaited; on the loop thread
  // that would mean waiting for itself.
  if (!OnLoopThread()) changed_.wait(guard, [&] { return !(running_ && runningOwner_ == owner); });
}

void LoopLink::Drain() {
  if (OnLoopThread()) return;
  bool done = false;
  std::unique_lock<std::mutex> guard(lock_);
  queue_.push_back({nullptr, [&] {
                      std::lock_guard<std::mutex> inner(lock_);
                      done = true;
                    }});
  changed_.notify_all();
  changed_.wait(guard, [&] { return done; });
}

}  // namespace oak
