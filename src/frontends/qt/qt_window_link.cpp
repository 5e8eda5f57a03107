/*
 * Runs functions on the thread this object belongs to. Waiting posts of one owner share a Token,
 * which Discard marks dead so that they return without running; a later Queue for that owner
 * starts a new Token and leaves the old posts dead.
 */
#include "frontends/qt/qt_window_link.h"

#include <QMetaObject>
#include <QThread>

namespace oak {

QtWindowLink::QtWindowLink() = default;

void QtWindowLink::Synchronize(const std::function<void()>& fn) {
  // A blocking queued call to the current thread would wait for itself forever.
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(
      this, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void QtWindowLink::Queue(const void* owner, std::function<void()> fn) {
  std::shared_ptr<Token> token;
  {
    std::lock_guard<std::mutex> guard(tokensLock_);
    auto& slot = tokens_[owner];
    if (!slot) slot = std::make_shared<Token>();
    token = slot;
  }
  QMetaObject::invokeMethod(
      this,
      [this, token, fn = std::move(fn)] {
        std::lock_guard<std::recursive_mutex> run(running_);
        {
          std::lock_guard<std::mutex> guard(tokensLock_);
          if (!token->alive) return;
        }
        fn();
      },
      Qt::QueuedConnection);
}

void QtWindowLink::Discard(const void* owner) {
  {
    // This lock is released before running_ is taken: a post takes the two in the opposite order,
    // so holding both here could deadlock.
    std::lock_guard<std::mutex> guard(tokensLock_);
    auto it = tokens_.find(owner);
    if (it == tokens_.end()) return;
    it->second->alive = false;
    tokens_.erase(it);
  }
  // Wait for a post of this owner that may be running right now.
  std::lock_guard<std::recursive_mutex> run(running_);
}

}  // namespace oak
