#pragma once
// The engine's hand-over to the window thread on Qt's event loop: Synchronize is a blocking
// queued call, Queue a queued one that is dropped when its owner is discarded.
#include <QObject>

#include <map>
#include <memory>
#include <mutex>

#include "engine/window_link.h"

namespace oak {

class QtWindowLink : public QObject, public WindowLink {
  Q_OBJECT

 public:
  // Lives on the thread that creates it, which must be the window thread.
  QtWindowLink();

  void Synchronize(const std::function<void()>& fn) override;
  void Queue(const void* owner, std::function<void()> fn) override;
  void Discard(const void* owner) override;

 private:
  struct Token {
    bool alive = true;
  };
  // Held while a queued function runs, so that Discard returns only after it has finished.
  std::recursive_mutex running_;
  std::mutex tokensLock_;
  std::map<const void*, std::shared_ptr<Token>> tokens_;
};

}  // namespace oak
