/*
 * Writes whole lines and a progress line redrawn in place to one stream, under a lock that keeps
 * them from mixing. A changed status caption becomes a line of its own; a change in another label
 * redraws the progress from both linked captions.
 */
#include "cli/console.h"

#include <unistd.h>

#include "engine/text.h"

namespace oak::cli {

Console::Console(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) != 0) {}

void Console::ClearProgressLine() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", out_);
  progressShown_ = false;
}

void Console::PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(lock_);
  ClearProgressLine();
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void Console::ShowProgress(const std::u16string& download, const std::u16string& speed) {
  // Without a terminal the escape codes would end up as text in the output.
  if (!terminal_) return;
  std::lock_guard<std::mutex> guard(lock_);
  std::string line = ToUtf8(download);
  if (!speed.empty()) line += "  " + ToUtf8(speed);
  std::fputs("\r\033[K", out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  // With both captions empty the old progress has just been erased, so PrintLine has nothing to
  // clear.
  progressShown_ = !line.empty();
}

ConsoleLabel::ConsoleLabel(Console& console, Role role, ConsoleLabel* download,
                           ConsoleLabel* speed)
    : console_(console), role_(role), download_(download), speed_(speed) {}

void ConsoleLabel::LinkProgress(ConsoleLabel* download, ConsoleLabel* speed) {
  download_ = download;
  speed_ = speed;
}

void ConsoleLabel::SetCaption(const std::u16string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  if (role_ == Role::kStatus) {
    if (!caption_.empty()) console_.PrintLine(ToUtf8(caption_));
    return;
  }
  // Until both labels are linked, the caption is only stored.
  if (download_ && speed_) console_.ShowProgress(download_->Caption(), speed_->Caption());
}

}  // namespace oak::cli
