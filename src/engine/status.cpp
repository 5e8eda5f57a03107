/*
 * Holds the message table and carries control changes from the engine to the window. The setters
 * of StatusUpdate record a value, mark it as pending and return the object so that calls can be
 * chained. ApplyStatus hands the pending values to the controls and clears the marks, so the same
 * object can be filled again; a value set twice before that arrives once, as last set.
 */
#include "engine/status.h"

#include <stdexcept>

namespace oak {

// Hands out shared ownership, so a reader's table stays alive and unchanged even when Replace
// swaps in another meanwhile.
std::shared_ptr<const MessageList::Texts> MessageList::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return texts_;
}

void MessageList::Replace(Texts texts) {
  // The new table is built before the lock is taken, so readers do not wait for the allocation.
  auto replacement = std::make_shared<const Texts>(std::move(texts));
  std::lock_guard<std::mutex> guard(lock_);
  texts_ = std::move(replacement);
}

std::u16string MessageText(const MessageList& list, size_t index) {
  // One snapshot serves both the size check and the access; two could come from tables of
  // different lengths.
  auto texts = list.Snapshot();
  if (index >= texts->size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return (*texts)[index];
}

std::u16string MessageTextOr(const MessageList& list, size_t index, std::u16string fallback) {
  auto texts = list.Snapshot();
  return index < texts->size() ? (*texts)[index] : std::move(fallback);
}

StatusUpdate& StatusUpdate::SetFilePosition(int64_t value) {
  filePosition = value;
  // A separate flag is needed because 0 is a real position and cannot mean "no change".
  filePositionSet = true;
  return *this;
}

StatusUpdate& StatusUpdate::SetFileMax(int64_t value) {
  fileMax = value;
  fileMaxSet = true;
  return *this;
}

StatusUpdate& StatusUpdate::SetTotalPosition(int64_t value) {
  totalPosition = value;
  totalPositionSet = true;
  return *this;
}

StatusUpdate& StatusUpdate::SetTotalMax(int64_t value) {
  totalMax = value;
  totalMaxSet = true;
  return *this;
}

StatusUpdate& StatusUpdate::SetStatusText(std::u16string text) {
  statusText = std::move(text);
  statusTextSet = true;
  return *this;
}

StatusUpdate& StatusUpdate::SetDownloadText(std::u16string text) {
  downloadText = std::move(text);
  downloadTextSet = true;
  return *this;
}

StatusUpdate& StatusUpdate::SetSpeedText(std::u16string text) {
  speedText = std::move(text);
  speedTextSet = true;
  return *this;
}

StatusUpdate& StatusUpdate::SetStatusTag(int32_t tag) {
  statusTag = tag;
  return *this;
}

// Sets both labels, so a different choice for the speed label must come after it:
// SetLabelsVisible(true).SetSpeedVisible(false) shows the download label alone.
StatusUpdate& StatusUpdate::SetLabelsVisible(bool visible) {
  downloadVisible = visible;
  speedVisible = visible;
  return *this;
}

StatusUpdate& StatusUpdate::SetSpeedVisible(bool visible) {
  speedVisible = visible;
  return *this;
}

void ApplyStatus(StatusUpdate& status, const StatusTargets& targets) {
  if (status.statusTag) {
    targets.statusLabel->SetTag(*status.statusTag);
    status.statusTag.reset();
  }
  // Tests whether a change is pending, not its value: a stored false must still reach the label to
  // hide it.
  if (status.downloadVisible) {
    targets.downloadLabel->SetVisible(*status.downloadVisible);
    status.downloadVisible.reset();
  }
  if (status.speedVisible) {
    targets.speedLabel->SetVisible(*status.speedVisible);
    status.speedVisible.reset();
  }
  if (status.filePositionSet) {
    targets.fileBar->SetPosition(status.filePosition);
    status.filePositionSet = false;
  }
  if (status.fileMaxSet) {
    targets.fileBar->SetMax(status.fileMax);
    status.fileMaxSet = false;
  }
  if (status.totalPositionSet) {
    targets.totalBar->SetPosition(status.totalPosition);
    // The window's pointer is read anew at each call, so a taskbar set or cleared between calls is
    // noticed. Either level may be null.
    TaskbarView* taskbar = targets.taskbar ? *targets.taskbar : nullptr;
    if (taskbar) taskbar->SetProgressValue(targets.totalBar->Position(), targets.totalBar->Max());
    status.totalPositionSet = false;
  }
  if (status.totalMaxSet) {
    targets.totalBar->SetMax(status.totalMax);
    status.totalMaxSet = false;
  }
  if (status.statusTextSet) {
    targets.statusLabel->SetCaption(status.statusText);
    status.statusTextSet = false;
  }
  if (status.downloadTextSet) {
    targets.downloadLabel->SetCaption(status.downloadText);
    status.downloadTextSet = false;
  }
  if (status.speedTextSet) {
    targets.speedLabel->SetCaption(status.speedText);
    status.speedTextSet = false;
  }
}

// Takes effect at once, without a pending mark, and keeps the two buttons in the same state.
void ApplyButtons(bool enabled, const StatusTargets& targets) {
  targets.startButton->SetEnabled(enabled);
  targets.fullCheckButton->SetEnabled(enabled);
}

}  // namespace oak
