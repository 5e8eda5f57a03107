/*
 * Passes each message box to the installed handler, or prints it on stderr while none is set. The
 * handler is shared between threads, so one mutex guards both its replacement and its reading.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

#include <utf8cpp/utf8.h>

namespace oak::platform {
namespace {

std::mutex handlerLock;
MessageBoxHandler handler;

const char* IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error:
      return "error";
    case MessageIcon::Warning:
      return "warning";
    case MessageIcon::Information:
      return "information";
    case MessageIcon::None:
      break;
  }
  return "message";
}

// A warning titled "Disk" with the text "Full" prints "[warning] Disk: Full".
void PrintBox(const std::u16string& text, const std::u16string& title, MessageIcon icon) {
  std::string line = std::string("[") + IconName(icon) + "] " + utf8::utf16to8(title) + ": " +
                     utf8::utf16to8(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void ShowMessageBox(const std::u16string& text, const std::u16string& title, MessageIcon icon) {
  MessageBoxHandler current;
  {
    std::lock_guard<std::mutex> guard(handlerLock);
    // Copied so that the handler runs without the lock: one that waits does not block other
    // callers, and one that calls back into these functions does not deadlock.
    current = handler;
  }
  if (current)
    current(text, title, icon);
  else
    PrintBox(text, title, icon);
}

void SetMessageBoxHandler(MessageBoxHandler newHandler) {
  std::lock_guard<std::mutex> guard(handlerLock);
  handler = std::move(newHandler);
}

}  // namespace oak::platform
