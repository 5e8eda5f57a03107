#include "frontends/cli/console.h"

#include <unistd.h>
#include <utf8cpp/utf8.h>

#include <cstdint>

#include "engine/text.h"

namespace oak::cli {
namespace {

void AppendEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

// Characters that change how a terminal shows what follows instead of showing themselves.
bool IsControl(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The speed label shows a rate ("1.0 MB/s") or, while a transfer waits to be tried again, a notice
// that deserves a line of its own.
bool IsNotice(const std::u16string& caption) {
  return !caption.empty() &&
         (caption.size() < 2 || caption.compare(caption.size() - 2, 2, u"/s") != 0);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto at = text.begin();
  while (at != text.end()) {
    auto start = at;
    uint32_t c;
    try {
      c = utf8::next(at, text.end());
    } catch (const utf8::exception&) {
      // Not UTF-8: a lone byte such as 0x9B is a control character to some terminals.
      at = start + 1;
      AppendEscape(out, "\\x", static_cast<unsigned char>(*start), 2);
      continue;
    }
    if (!IsControl(c))
      out.append(start, at);
    else if (c < 0x80)
      AppendEscape(out, "\\x", c, 2);
    else
      AppendEscape(out, "\\u", c, 4);
  }
  return out;
}

Console::Console(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) != 0) {}

void Console::ClearProgressLine() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", out_);
  progressShown_ = false;
}

void Console::PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(lock_);
  ClearProgressLine();
  std::fputs(EscapeControls(line).c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void Console::ShowProgress(const std::u16string& download, const std::u16string& speed) {
  if (!terminal_) return;
  std::lock_guard<std::mutex> guard(lock_);
  std::string line = EscapeControls(ToUtf8(download));
  if (!speed.empty()) line += "  " + EscapeControls(ToUtf8(speed));
  std::fputs("\r\033[K", out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  progressShown_ = !line.empty();
}

ConsoleLabel::ConsoleLabel(Console& console, Role role, ConsoleLabel* download, ConsoleLabel* speed)
    : console_(console), role_(role), download_(download), speed_(speed) {}

void ConsoleLabel::LinkProgress(ConsoleLabel* download, ConsoleLabel* speed) {
  download_ = download;
  speed_ = speed;
}

void ConsoleLabel::SetCaption(const std::u16string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  if (role_ == Role::kStatus || (role_ == Role::kSpeed && IsNotice(caption_))) {
    if (!caption_.empty()) console_.PrintLine(ToUtf8(caption_));
    return;
  }
  if (download_ && speed_) console_.ShowProgress(download_->Caption(), speed_->Caption());
}

}  // namespace oak::cli
