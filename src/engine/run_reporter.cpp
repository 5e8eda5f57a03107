/*
 * Collects changes of the window's controls in a pending status and hands them to the window
 * thread in one step. A watched writer reports opened files and taken bytes, the manifest's sink
 * reports its length and growth, and both end in ApplyStatus, which waits for the window thread.
 * The byte counts and the last speed sample are shared by these paths, so the order of the updates
 * matters. The text helpers fill numbered places in messages from the table or in English
 * defaults.
 */
#include "engine/run_reporter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/text.h"

namespace oak {

RunReporter::RunReporter(const StatusTargets& views, const MessageList* messages, WindowLink& link,
                         ProblemSink problems, std::function<void()> requestQuit)
    : views_(views),
      messages_(messages),
      link_(link),
      problems_(std::move(problems)),
      requestQuit_(std::move(requestQuit)) {}

// The writer is kept by address, because FileProgress asks it for the current file's position; it
// must live as long as progress is reported.
void RunReporter::Watch(StreamWriter& writer) {
  writer_ = &writer;
  writer.SetObserver(this);
}

void RunReporter::ApplyStatus() {
  // The qualified name is needed: inside the class, the member ApplyStatus hides the free
  // function. Capturing this is enough because the call waits until the change is made.
  link_.Synchronize([this] { oak::ApplyStatus(status, views_); });
}

void RunReporter::ApplyButtons(bool enabled) {
  link_.Synchronize([this, enabled] { oak::ApplyButtons(enabled, views_); });
}

void RunReporter::ShowStatus(int32_t tag, size_t index) {
  ApplyStatusTag(tag);
  status.SetStatusText(Message(index));
  ApplyStatus();
}

void RunReporter::SetTaskbarState(TaskbarView::State state) {
  link_.Synchronize([this, state] {
    // Both the outer pointer and the one it points to may be null, and they are read on the window
    // thread when the change is made.
    if (TaskbarView* bar = views_.taskbar ? *views_.taskbar : nullptr) bar->SetProgressState(state);
  });
}

void RunReporter::Report(const Problem& problem) {
  // Without a sink the problem is dropped.
  if (problems_) problems_(problem);
}

void RunReporter::RequestQuit() {
  if (requestQuit_) link_.Synchronize(requestQuit_);
}

void RunReporter::FileProgress() {
  status.SetTotalPosition(progress.received)
      .SetFilePosition(writer_ ? static_cast<int64_t>(writer_->StreamInput()) : 0)
      .SetDownloadText(FileProgressText(progress.received, progress.total));
  progress.nowTick = TransferProgress::Tick();
  int64_t elapsed = progress.nowTick - progress.sampleTick;
  // A new speed is set only after more than one second's worth of ticks. With 1000 ticks a second,
  // 2000 elapsed ticks and 3000000 more bytes give 1500000 bytes a second.
  if (elapsed > progress.tickFrequency) {
    double seconds = static_cast<double>(elapsed) / progress.tickFrequency;
    status.SetSpeedText(
        SpeedText(static_cast<double>(progress.received - progress.receivedAtSample) / seconds));
    // Tick and byte count move together, so that the next speed covers just its own interval.
    progress.sampleTick = progress.nowTick;
    progress.receivedAtSample = progress.received;
  }
  ApplyStatus();
}

namespace {

// The message with "%1", "%2", ... replaced by the values; a "%" followed by anything else, or by
// the number of a value not given, stays as it is.
std::u16string FillIn(const std::u16string& text, const std::vector<std::u16string>& values) {
  std::u16string out;
  for (size_t at = 0; at < text.size(); ++at) {
    // "%1" gives index 0. "%0" goes below zero and wraps to a huge number, and a "%" at the end
    // gets SIZE_MAX, so the one comparison with the number of values rejects both. Only one digit
    // is read: "%12" is the first value followed by "2".
    const size_t value = at + 1 < text.size() ? static_cast<size_t>(text[at + 1] - u'1') : SIZE_MAX;
    if (text[at] == u'%' && value < values.size()) {
      // Inserted values go straight to the output and are not searched for further places.
      out += values[value];
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

}  // namespace

std::u16string RetryText(const MessageList& messages, const RetryNotice& notice) {
  size_t index = kMsgRetryConnectionLost;
  std::u16string text = u"Connection lost, retrying in %1 s (%2 of %3)";
  switch (notice.cause) {
    case RetryCause::kUnreachable:
      index = kMsgRetryUnreachable;
      text = u"Server unreachable, retrying in %1 s (%2 of %3)";
      break;
    case RetryCause::kNoAnswer:
      index = kMsgRetryNoAnswer;
      text = u"No answer from the server, retrying in %1 s (%2 of %3)";
      break;
    case RetryCause::kServerBusy:
      index = kMsgRetryServerBusy;
      text = u"Server busy (%4), retrying in %1 s (%2 of %3)";
      break;
    // A lost connection, and any cause not listed above, keeps the text set at the start.
    default:
      break;
  }
  text = MessageTextOr(messages, index, std::move(text));
  // A pause shorter than a second still shows as one.
  const long long seconds = (notice.pause.count() + 999) / 1000;
  // A pause of 3200 ms gives (3200 + 999) / 1000 = 4 s. All four values are passed for every
  // cause, so a message from the table may use the status too.
  return FillIn(
      text, {ToWide(std::to_string(seconds)), ToWide(std::to_string(notice.attempt)),
             ToWide(std::to_string(notice.attempts)), ToWide(std::to_string(notice.httpStatus))});
}

std::u16string AddressHost(const std::u16string& address) {
  size_t start = address.find(u"://");
  start = start == std::u16string::npos ? 0 : start + 3;
  // The search starts behind the scheme, whose own slashes would otherwise end the host at once.
  const size_t end = address.find_first_of(u"/?#", start);
  std::u16string host = address.substr(start, end == std::u16string::npos ? end : end - start);
  // Credentials in the address are nobody's business on the screen.
  const size_t at = host.rfind(u'@');
  // The last "@" counts, so a password that contains one is cut off whole.
  return at == std::u16string::npos ? host : host.substr(at + 1);
}

std::u16string MirrorText(const MessageList& messages, size_t index,
                          const std::u16string& address) {
  std::u16string text = index == kMsgMirrorOlder
                            ? u"%1 serves an older publication; trying the next server"
                            : u"Using mirror %1";
  return FillIn(MessageTextOr(messages, index, std::move(text)), {AddressHost(address)});
}

void RunReporter::ShowRetry(const RetryNotice& notice) {
  // The speed label is borrowed for the notice; TransferOpened empties it when a file opens.
  status.SetSpeedVisible(true).SetSpeedText(RetryText(*messages_, notice));
  ApplyStatus();
}

void RunReporter::ShowMirror(size_t index, const std::u16string& address) {
  status.SetSpeedVisible(true).SetSpeedText(MirrorText(*messages_, index, address));
  ApplyStatus();
}

void RunReporter::ManifestAnnounced(int64_t length) {
  status.SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(length);
  ApplyStatus();
}

void RunReporter::ManifestReceived(int64_t n) {
  // The bar's maximum changes only inside ApplyStatus, while this thread waits for it.
  double max = static_cast<double>(views_.totalBar->Max());
  status.SetFilePosition(n).SetTotalPosition(n).SetDownloadText(
      ToWide(Format("%.1lf MB of %.1f MB", n * 0.000001, max * 0.000001)));
  progress.nowTick = TransferProgress::Tick();
  int64_t elapsed = progress.nowTick - progress.sampleTick;
  // The rate is the average since the sample tick, which is not moved here because n counts from
  // the manifest's first byte. The test avoids a division by zero.
  if (elapsed > 0)
    status.SetSpeedText(SpeedText(static_cast<double>(n) * progress.tickFrequency / elapsed));
  ApplyStatus();
}

void RunReporter::TransferOpened(const File& record) {
  ApplyStatusTag(kTagDownloadingPath);
  status.SetLabelsVisible(true)
      .SetStatusText(Message(kMsgDownloading) + record.path)
      .SetFilePosition(0)
      .SetFileMax(record.size)
      .SetSpeedText(u"");
  ApplyStatus();
  // The speed's first interval starts with the first transfer's first byte: the time before it
  // (the request, the server's first answer) is no part of the rate the link gives.
  if (progress.received == 0) {
    // A transfer opened again before any byte was taken restarts the interval; later openings
    // leave the sample alone.
    progress.receivedAtSample = 0;
    progress.sampleTick = TransferProgress::Tick();
  }
}

void RunReporter::NextOpened(const File& record) {
  // Shown with the progress at the end of the piece.
  status.SetStatusText(Message(kMsgDownloading) + record.path)
      .SetFilePosition(0)
      .SetFileMax(record.size);
}

void RunReporter::Taken(int64_t bytes, bool pieceDone) {
  progress.received += bytes;
  // Bytes are counted on each call, but the window thread is waited for only once a piece.
  if (pieceDone) FileProgress();
}

void ManifestSink::Header(std::string_view line) {
  if (line.find("Content-Length:") == std::string_view::npos) return;
  // The number after the line's first colon; a line that does not hold one is ignored.
  std::string value(line.substr(line.find(':') + 1));
  // strtoll sets errno on overflow but never clears it, so an older error would make a good number
  // look bad.
  errno = 0;
  char* end = nullptr;
  long long length = std::strtoll(value.c_str(), &end, 10);
  bool digits = end != value.c_str();
  // For " 2048\r\n" the number ends at "\r" and the line end is skipped; in "20x" the "x" remains
  // and the line is ignored.
  while (digits && *end != '\0' && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n'))
    ++end;
  if (digits && *end == '\0' && errno == 0) reporter_.ManifestAnnounced(length);
}

bool ManifestSink::Write(const char* data, size_t size) {
  if (!MemorySink::Write(data, size)) return false;
  // The whole size held so far is reported, not this piece's, and only after the piece was stored.
  reporter_.ManifestReceived(static_cast<int64_t>(Text().size()));
  return true;
}

}  // namespace oak
