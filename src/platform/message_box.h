#pragma once
// Message boxes without an owner window. The front-end decides how a box is shown: the window
// shows a modal box on its own thread while the caller waits, the headless front-end prints one
// line on stderr. Any thread may call ShowMessageBox.
#include <functional>
#include <string>

namespace oak::platform {

enum class MessageIcon { None, Error, Warning, Information };

using MessageBoxHandler =
    std::function<void(const std::u16string& text, const std::u16string& title, MessageIcon icon)>;

void ShowMessageBox(const std::u16string& text, const std::u16string& title, MessageIcon icon);

// Replaces the handler; an empty handler restores the default (one line on stderr).
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace oak::platform
