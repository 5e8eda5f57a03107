#pragma once
// Turns what happens in an update run (a phase begins, a file opens, bytes arrive, a problem is
// met) into changes of the window's controls, handed to the window thread through the link.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/problem.h"
#include "engine/status.h"
#include "engine/stream_writer.h"
#include "engine/transfer.h"
#include "engine/transfer_retry.h"
#include "engine/transfer_session.h"
#include "engine/window_link.h"

namespace oak {

class RunReporter final : private StreamWriter::Observer {
 public:
  // The views belong to the front-end, which outlives every run. `problems` shows a problem and
  // returns once it has been shown; `requestQuit` asks the application to quit.
  RunReporter(const StatusTargets& views, const MessageList* messages, WindowLink& link,
              ProblemSink problems, std::function<void()> requestQuit);
  RunReporter(const RunReporter&) = delete;
  RunReporter& operator=(const RunReporter&) = delete;

  // Reports what the writer does: files opened, bytes taken, problems met.
  void Watch(StreamWriter& writer);

  // Pending changes of the controls; ApplyStatus hands them to the window thread.
  StatusUpdate status;
  // The byte counts and the clock the bars and the speed are shown from.
  TransferProgress progress;

  void ApplyStatus();
  void ApplyButtons(bool enabled);
  void ApplyStatusTag(int32_t tag) { status.SetStatusTag(tag); }
  // The status label shows message `index` under `tag`, at once.
  void ShowStatus(int32_t tag, size_t index);
  void SetTaskbarState(TaskbarView::State state);
  std::u16string Message(size_t index) const { return MessageText(*messages_, index); }
  // Hands a problem to the front-end, and returns once it has been shown.
  void Report(const Problem& problem);
  // On the window thread (after a self-update).
  void RequestQuit();

  WindowLink& Link() { return link_; }
  const StatusTargets& Views() const { return views_; }

  // The report that ends every piece of the file transfers: bars, byte counts, and the speed
  // over the last interval of at least one second.
  void FileProgress();
  // The speed label says that a transfer failed and when it is tried again.
  void ShowRetry(const RetryNotice& notice);
  // The speed label says which update address is in use, or which one is passed over: MirrorText
  // of kMsgUsingMirror or kMsgMirrorOlder.
  void ShowMirror(size_t index, const std::u16string& address);
  // files.xml: its announced length sets both bars' maxima; its bytes so far move them.
  void ManifestAnnounced(int64_t length);
  void ManifestReceived(int64_t bytes);

 private:
  void TransferOpened(const File& record) override;
  void NextOpened(const File& record) override;
  void Taken(int64_t bytes, bool pieceDone) override;
  void ProblemMet(const Problem& problem) override { Report(problem); }

  const StatusTargets views_;
  const MessageList* messages_;
  WindowLink& link_;
  ProblemSink problems_;
  std::function<void()> requestQuit_;
  const StreamWriter* writer_ = nullptr;
};

// The speed label's text for a retry, from the message table (or the English default when the
// table lacks it): "Connection lost, retrying in 4 s (2 of 5)".
std::u16string RetryText(const MessageList& messages, const RetryNotice& notice);

// The host of an update address ("mirror.example:8080" of "https://mirror.example:8080/l2/"),
// without any user name or password it carries.
std::u16string AddressHost(const std::u16string& address);

// The speed label's text for message kMsgUsingMirror or kMsgMirrorOlder with the address's host,
// from the message table (or the English default when the table lacks it): "Using mirror
// mirror.example".
std::u16string MirrorText(const MessageList& messages, size_t index, const std::u16string& address);

// files.xml in memory, its progress shown on the run's bars as it arrives.
class ManifestSink final : public MemorySink {
 public:
  ManifestSink(size_t limit, RunReporter& reporter) : MemorySink(limit), reporter_(reporter) {}
  // "Content-Length:" (in this case only) with a number sets the bars' maxima.
  void Header(std::string_view line) override;
  bool Write(const char* data, size_t size) override;

 private:
  RunReporter& reporter_;
};

}  // namespace oak
