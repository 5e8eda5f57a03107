#pragma once
// The headless front-end's "window": controls that print what the update run shows. Every change
// of the status line and every message box is one line on stderr; on a terminal the byte counts,
// percentage and speed share one line that is rewritten in place.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/window_link.h"

namespace oak::cli {

// Text from the server (manifest paths, answers shown in boxes) made safe for a terminal: control
// characters (C0, DEL, C1), the bidirectional overrides and bytes that are not UTF-8 are shown as
// escapes ("\x1B", "\u009B"), so that they can neither move the cursor, recolour or retitle the
// terminal nor reorder what it shows. Printable UTF-8 stays as it is.
std::string EscapeControls(std::string_view text);

class Console {
 public:
  explicit Console(std::FILE* out);
  // Everything printed passes through EscapeControls; only the console's own line handling
  // reaches the terminal as control characters.
  void PrintLine(const std::string& line);
  void ShowProgress(const std::u16string& download, const std::u16string& speed);

 private:
  void ClearProgressLine();

  std::mutex lock_;
  std::FILE* out_;
  bool terminal_;
  bool progressShown_ = false;
};

class ConsoleLabel : public LabelView {
 public:
  // The status label prints each new caption; the byte and speed labels feed the progress line,
  // but for a speed label's notice (a retry), which is printed as a line.
  enum class Role { kStatus, kDownload, kSpeed };
  ConsoleLabel(Console& console, Role role, ConsoleLabel* download = nullptr,
               ConsoleLabel* speed = nullptr);
  void SetCaption(const std::u16string& caption) override;
  std::u16string Caption() const override { return caption_; }
  void SetVisible(bool visible) override { visible_ = visible; }
  bool Visible() const { return visible_; }
  void SetTag(int32_t tag) override { tag_ = tag; }
  int32_t Tag() const override { return tag_; }
  void LinkProgress(ConsoleLabel* download, ConsoleLabel* speed);

 private:
  Console& console_;
  Role role_;
  ConsoleLabel* download_;
  ConsoleLabel* speed_;
  std::u16string caption_;
  bool visible_ = true;
  int32_t tag_ = 1;
};

class ConsoleButton : public ButtonView {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }

 private:
  bool enabled_ = true;
};

}  // namespace oak::cli
