#pragma once
// Pending changes of the window's controls, recorded by the engine thread and applied on the
// window thread while the engine waits in WindowLink::Synchronize.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/window_link.h"

namespace oak {

// Status tags the engine uses: the message shown by the status label; negative when a path
// follows it.
enum StatusTag : int32_t {
  kTagCheckingFiles = 1,
  kTagCouldNotUpdate = 3,
  kTagDownloadingPath = -4,
  kTagMayStart = 6,
  kTagUpToDate = 7,
  kTagDownloadingList = 8,
};

// Message indexes of the message tables.
enum MessageIndex : size_t {
  kMsgCheckingFiles = 1,
  kMsgCouldNotUpdate = 3,
  kMsgDownloading = 4,
  kMsgMayStart = 6,
  kMsgUpToDate = 7,
  kMsgDownloadingList = 8,
  // The speed label while a transfer waits to be tried again: "%1" stands for the seconds of the
  // pause, "%2" for the try, "%3" for the tries in all, "%4" for the server's answer. Tables
  // stamped before they existed lack them; RetryText falls back on the English ones.
  kMsgRetryConnectionLost = 11,
  kMsgRetryUnreachable = 12,
  kMsgRetryNoAnswer = 13,
  kMsgRetryServerBusy = 14,
  // The speed label when another update address than the first is used ("%1": its host), and
  // when an address is passed over for serving an older publication than the one last applied.
  // Tables stamped before they existed lack them; MirrorText falls back on the English ones.
  kMsgUsingMirror = 15,
  kMsgMirrorOlder = 16,
};

// The texts of the current language. A language switch replaces the whole list, so a reader on
// another thread always sees one complete table.
class MessageList {
 public:
  using Texts = std::vector<std::u16string>;
  MessageList() : texts_(std::make_shared<const Texts>()) {}
  explicit MessageList(Texts texts) : texts_(std::make_shared<const Texts>(std::move(texts))) {}
  std::shared_ptr<const Texts> Snapshot() const;
  void Replace(Texts texts);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const Texts> texts_;
};

// The text at an index; throws std::out_of_range past the end of the list.
std::u16string MessageText(const MessageList& list, size_t index);
// The text at an index, or `fallback` for a list that ends before it.
std::u16string MessageTextOr(const MessageList& list, size_t index, std::u16string fallback);

struct StatusUpdate {
  int64_t filePosition = 0;
  int64_t fileMax = 0;
  int64_t totalPosition = 0;
  int64_t totalMax = 0;
  std::u16string statusText;
  std::u16string downloadText;
  std::u16string speedText;
  bool filePositionSet = false;
  bool totalPositionSet = false;
  bool fileMaxSet = false;
  bool totalMaxSet = false;
  bool statusTextSet = false;
  bool downloadTextSet = false;
  bool speedTextSet = false;
  // Changes that ride along with the next hand-over, applied before the values above.
  std::optional<int32_t> statusTag;
  std::optional<bool> downloadVisible;
  std::optional<bool> speedVisible;

  StatusUpdate& SetFilePosition(int64_t value);
  StatusUpdate& SetFileMax(int64_t value);
  StatusUpdate& SetTotalPosition(int64_t value);
  StatusUpdate& SetTotalMax(int64_t value);
  StatusUpdate& SetStatusText(std::u16string text);
  StatusUpdate& SetDownloadText(std::u16string text);
  StatusUpdate& SetSpeedText(std::u16string text);
  StatusUpdate& SetStatusTag(int32_t tag);
  StatusUpdate& SetLabelsVisible(bool visible);
  StatusUpdate& SetSpeedVisible(bool visible);
};

// The controls an update run reports to. The window owns them and outlives every run.
struct StatusTargets {
  LabelView* statusLabel = nullptr;
  LabelView* downloadLabel = nullptr;
  LabelView* speedLabel = nullptr;
  ProgressBarView* fileBar = nullptr;
  ProgressBarView* totalBar = nullptr;
  ButtonView* startButton = nullptr;
  ButtonView* fullCheckButton = nullptr;
  TaskbarView* const* taskbar = nullptr;  // the window's taskbar pointer; may point to null
};

// Window thread only. Applies the flagged values in a fixed order (positions before maxima) and
// clears their flags; the taskbar follows the total bar as it stands after its position changed.
void ApplyStatus(StatusUpdate& status, const StatusTargets& targets);
void ApplyButtons(bool enabled, const StatusTargets& targets);

}  // namespace oak
