#pragma once
// How the engine reaches the window. The engine never touches a control: it hands functions to
// the window thread through a WindowLink, and the functions use the views below, which the
// window implements over its real controls (the headless front-end over its console).
#include <cstdint>
#include <functional>
#include <string>

namespace oak {

class WindowLink {
 public:
  virtual ~WindowLink() = default;
  // Runs fn on the window thread and returns when it has run. Called from the window thread
  // itself, it runs fn at once.
  virtual void Synchronize(const std::function<void()>& fn) = 0;
  // Posts fn to the window thread without waiting.
  virtual void Queue(const void* owner, std::function<void()> fn) = 0;
  // Drops everything the owner posted that has not run yet; once it returns, none of the owner's
  // posts runs any more (a post that is running when it is called has finished).
  virtual void Discard(const void* owner) = 0;
};

class ProgressBarView {
 public:
  virtual ~ProgressBarView() = default;
  virtual void SetPosition(int64_t position) = 0;
  virtual void SetMax(int64_t max) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Max() const = 0;
};

class LabelView {
 public:
  virtual ~LabelView() = default;
  virtual void SetCaption(const std::u16string& caption) = 0;
  virtual std::u16string Caption() const = 0;
  virtual void SetVisible(bool visible) = 0;
  // The status tag: which message the label shows (negative: followed by a path).
  virtual void SetTag(int32_t tag) = 0;
  virtual int32_t Tag() const = 0;
};

class ButtonView {
 public:
  virtual ~ButtonView() = default;
  virtual void SetEnabled(bool enabled) = 0;
};

// The progress shown on the launcher's taskbar entry. Absent (null) where the desktop has none.
class TaskbarView {
 public:
  enum State { kNoProgress = 0, kIndeterminate = 1, kNormal = 2, kError = 4, kPaused = 8 };
  virtual ~TaskbarView() = default;
  virtual void SetProgressValue(int64_t completed, int64_t total) = 0;
  virtual void SetProgressState(State state) = 0;
};

}  // namespace oak
