#pragma once
// A window thread without a window: a thread that runs what the engine hands over, in order.
// The headless front-end and the tests use it in place of the GUI's event loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/window_link.h"

namespace oak {

class LoopLink : public WindowLink {
 public:
  LoopLink();
  ~LoopLink() override;  // runs what is still queued, then ends the thread
  LoopLink(const LoopLink&) = delete;
  LoopLink& operator=(const LoopLink&) = delete;

  void Synchronize(const std::function<void()>& fn) override;
  void Queue(const void* owner, std::function<void()> fn) override;
  void Discard(const void* owner) override;

  std::thread::id ThreadId() const { return thread_.get_id(); }
  bool OnLoopThread() const { return std::this_thread::get_id() == ThreadId(); }
  // Waits until everything posted so far has run.
  void Drain();

 private:
  struct Item {
    const void* owner;
    std::function<void()> fn;
  };
  void Run();

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  const void* runningOwner_ = nullptr;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace oak
