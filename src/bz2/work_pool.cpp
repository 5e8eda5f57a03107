/*
 * All jobs pass through one queue, and one mutex guards both it and the job states. A job is taken
 * off the queue and marked running under the same lock, so a worker in Run and a caller in
 * Finished cannot both claim it. Work itself runs with the mutex released, so jobs can run side by
 * side.
 */
#include "bz2/work_pool.h"

#include <algorithm>

namespace oak {

WorkPool::WorkPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkPool::~WorkPool() {
  {
    // Set under the mutex so that a worker cannot miss it between testing its wait condition and
    // going to sleep, which would hang the join.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkPool::Submit(std::shared_ptr<Job> job) {
  if (threads_.empty()) return;  // run by the caller when it needs it
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
}

void WorkPool::Cancel(const std::shared_ptr<Job>& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(queue_.begin(), queue_.end(), job);
  if (it != queue_.end()) queue_.erase(it);
}

void WorkPool::CancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
}

bool WorkPool::Done(const std::shared_ptr<Job>& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  return job->state_ == Job::State::kDone;
}

bool WorkPool::Finished(const std::shared_ptr<Job>& job, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (job->state_ == Job::State::kDone) return true;
  if (job->state_ == Job::State::kQueued) {
    auto it = std::find(queue_.begin(), queue_.end(), job);
    // The job may be absent from the queue, as after Submit without threads, and is run all the
    // same.
    if (it != queue_.end()) queue_.erase(it);
    job->state_ = Job::State::kRunning;
    lock.unlock();
    job->Work();
    lock.lock();
    job->state_ = Job::State::kDone;
    return true;
  }
  if (!wait) return false;
  done_.wait(lock, [&] { return job->state_ == Job::State::kDone; });
  return true;
}

void WorkPool::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Stopping wins over queued jobs: those not yet started are dropped.
    if (stop_) return;
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    job->state_ = Job::State::kRunning;
    lock.unlock();
    job->Work();
    lock.lock();
    job->state_ = Job::State::kDone;
    done_.notify_all();
  }
}

}  // namespace oak
