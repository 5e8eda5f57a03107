#pragma once
// Threads that run jobs handed to them. The caller that needs a job's result before a thread got
// to it runs the job itself, so a pool without threads runs everything on the caller's thread.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace oak {

class WorkPool {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    // Runs once, on a thread of the pool or on the caller's.
    virtual void Work() = 0;

   private:
    friend class WorkPool;
    enum class State { kQueued, kRunning, kDone };
    State state_ = State::kQueued;  // guarded by the pool's mutex
  };

  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  bool HasThreads() const { return !threads_.empty(); }

  // Queues the job for the threads; without threads it waits for Finished.
  void Submit(std::shared_ptr<Job> job);
  // Takes back a job nobody needs any more, unless a thread already runs it.
  void Cancel(const std::shared_ptr<Job>& job);
  void CancelAll();
  // True when the job is done, without running or waiting for it.
  bool Done(const std::shared_ptr<Job>& job);
  // True when the job is done. A job no thread has started is run here and now; one that runs
  // elsewhere is waited for only when `wait`.
  bool Finished(const std::shared_ptr<Job>& job, bool wait);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace oak
