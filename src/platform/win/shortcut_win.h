#pragma once
// The launcher's desktop shortcut on Windows: a shell link (.lnk) written by the system's shell
// link object. CreateDesktopIcon itself is declared with the other builds' shortcut routine.
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/desktop_shortcut.h"

namespace oak::platform {

// An internal invariant that did not hold, naming the source and line that state it.
class AssertionFailure : public std::logic_error {
 public:
  AssertionFailure(const std::string& message, const std::string& source, int line);
  const std::string& Message() const { return message_; }
  const std::string& Source() const { return source_; }
  int Line() const { return line_; }

 private:
  std::string message_;
  std::string source_;
  int line_;
};

// A COM call that the shortcut cannot do without failed; result is its HRESULT.
class ComError : public std::runtime_error {
 public:
  ComError(const std::string& call, long result);
  long Result() const { return result_; }

 private:
  long result_;
};

// The current user's desktop folder as the shell reports it; none when the shell reports none.
std::optional<std::u16string> ShellDesktopFolder();

// CreateDesktopIcon with the desktop folder given: writes <desktopFolder>\<shortcutName>.lnk.
// The target and working folder may be native paths ("/" between folders); the link holds them,
// and the icon location, with "\". Writes nothing when the name or the folder is empty. Throws
// ComError when the shell link object cannot be had, AssertionFailure when it refuses the icon
// location.
void CreateDesktopIconIn(const std::u16string& desktopFolder, const std::u16string& targetPath,
                         const std::u16string& shortcutName, const std::u16string& workingFolder,
                         const std::u16string& description);

}  // namespace oak::platform
