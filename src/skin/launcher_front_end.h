#pragma once
// What the launcher window's logic (skin/launcher_window.h) asks of a toolkit: the Qt window on
// Linux and the Win32 window on Windows each implement this once. The logic decides what every
// control shows and what every click does; a front-end only makes the windows and controls of
// the layout, puts the given pixels and texts on the screen, routes the player's input and its
// timers back, and reaches the desktop (browser, game, taskbar, message boxes).
//
// Controls are named by their index in the layout's list of controls (Layout::controls), which
// is also their paint order; the front-end makes one control of each before the window's logic
// is made, all of them in the foreground window. Every call comes on the window thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/problem.h"
#include "engine/window_link.h"
#include "platform/message_box.h"
#include "skin/pixel_mask.h"
#include "skin/rgba_image.h"

namespace oak {

// The two windows of the launcher: the background window shows the alpha-blended background
// picture and owns the taskbar entry; the foreground window lies exactly over it with the
// controls, clipped to them, and runs the updates. Each moves the other, so they drag as one.
enum class WindowRole { kBackground, kForeground };

class LauncherFrontEnd {
 public:
  virtual ~LauncherFrontEnd() = default;

  // --- windows -------------------------------------------------------------------------------
  // The background window's picture, premultiplied (a layered window takes it as it is), and the
  // window's size with it. The picture stays as it is until the next call or the logic's end,
  // so a front-end may show it without a copy.
  virtual void SetWindowPicture(const RgbaImage& premultiplied) = 0;
  // The pixels of a window that are shown and take the mouse: the background window's mask and
  // the foreground window's region.
  virtual void SetWindowShape(WindowRole role, const PixelMask& shape) = 0;
  // Minimises the pair (the background window owns the taskbar entry).
  virtual void MinimizeWindows() = 0;
  // Takes both windows off the screen at once; they stay until CloseWindows.
  virtual void HideWindows() = 0;
  // Closes the background window, which ends the pair.
  virtual void CloseWindows() = 0;

  // --- controls ------------------------------------------------------------------------------
  // The picture a button, a progress bar or an image control shows now, drawn at the control's
  // top left corner and cut at its edges. An image control's picture stays as it is until the
  // next call for the control or the logic's end, so a front-end may show it without a copy.
  virtual void ShowPicture(size_t control, const RgbaImage& picture) = 0;
  // A control's size (a button with AutoSize takes the size of its picture).
  virtual void ResizeControl(size_t control, int width, int height) = 0;
  // A label's text, drawn with the face it was last given (SetLabelFace).
  virtual void SetCaption(size_t control, const std::u16string& caption) = 0;
  virtual void SetLabelFace(size_t control, const std::u16string& face) = 0;
  virtual void SetControlVisible(size_t control, bool visible) = 0;
  // Whether the control takes the mouse at all. A disabled button still gets the release of a
  // press that began before it was disabled.
  virtual void SetControlEnabled(size_t control, bool enabled) = 0;

  // Registers a font held in the launcher's resources for the label texts; false when the system
  // refuses it.
  virtual bool AddFont(const std::vector<uint8_t>& data) = 0;

  // --- timers --------------------------------------------------------------------------------
  // A periodic timer per control (the buttons' animation); each firing is handed to
  // LauncherWindow::OnTimer. Starting a running timer restarts it with the new period.
  virtual void StartTimer(size_t control, uint32_t milliseconds) = 0;
  virtual void StopTimer(size_t control) = 0;

  // --- the desktop ---------------------------------------------------------------------------
  // Opens an address in the default browser; false when none took it.
  virtual bool OpenUrl(const std::u16string& address) = 0;
  // Loads the news page into the browser over Panel1, which stays hidden until its first page
  // is complete (skin/news_rules.h decides what the browser does from then on).
  virtual void LoadNews(const std::u16string& address) = 0;
  // Starts the game at its full native path, its folder as the working folder.
  virtual void StartGame(const std::string& path) = 0;
  // Ends the event loop: the windows close and main returns.
  virtual void Quit() = 0;
  // Ends the process at once with that code.
  virtual void ExitProcess(int code) = 0;
  // A modal box on the window thread; the caller waits until it is closed.
  virtual void ShowMessage(const std::u16string& text, const std::u16string& caption,
                           platform::MessageIcon icon) = 0;
  // The progress on the launcher's taskbar entry; null where the desktop has none.
  virtual TaskbarView* Taskbar() = 0;
  // The engine's hand-over to the window thread.
  virtual WindowLink& Link() = 0;
};

// The icon of a box that shows a problem of this level.
inline platform::MessageIcon BoxIcon(ProblemLevel level) {
  switch (level) {
    case ProblemLevel::kError:
      return platform::MessageIcon::Error;
    case ProblemLevel::kWarning:
      return platform::MessageIcon::Warning;
    case ProblemLevel::kInformation:
      return platform::MessageIcon::Information;
    case ProblemLevel::kPlain:
      break;
  }
  return platform::MessageIcon::None;
}

// A problem in a box of the system's, on the calling thread.
inline void ShowProblemBox(const Problem& problem) {
  platform::ShowMessageBox(problem.text, problem.title, BoxIcon(problem.level));
}

}  // namespace oak
