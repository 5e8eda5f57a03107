#pragma once
// The launcher window on Qt: the front-end of the skin core's window logic made of two top-level
// widgets. The background window shows the alpha-blended background picture and owns the taskbar
// entry; the foreground window, owned by it, lies exactly over it with the controls, clipped to
// them. Each window moves the other when it is the one dragged, so the pair moves as one. What
// the windows show and do is decided by the one LauncherWindow this front-end owns; the front-end
// makes a widget for each control of the layout, shows the core's pixels and captions, routes the
// mouse and the timers, and hosts the news page.
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/status.h"
#include "frontends/qt/controls.h"
#include "frontends/qt/image_button_widget.h"
#include "frontends/qt/news_browser.h"
#include "frontends/qt/news_panel.h"
#include "frontends/qt/progress_bar_widget.h"
#include "skin/launcher_front_end.h"
#include "skin/launcher_window.h"
#include "skin/layout.h"
#include "skin/pixel_mask.h"
#include "skin/window_controls.h"

namespace oak {

class QtWindowLink;

// An image control's picture, drawn from the logic's pixels without a copy: the picture must stay
// as it is while the widget shows it (see LauncherFrontEnd::ShowPicture).
class PictureWidget : public QWidget {
 public:
  explicit PictureWidget(QWidget* parent);
  void SetPicture(const RgbaImage& picture);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};

// What the window asks of the world outside it; tests put their own in its place.
struct WindowEnvironment {
  std::function<bool(const QUrl&)> openUrl;  // the default browser
  // Starts the game at its full path in its folder (the process's current folder).
  std::function<void(const std::string& path)> startGame;
  std::function<void(int code)> exitProcess;  // ends the process at once
  RunPhases phases = DefaultRunPhases();
  // The news panel's browser; without one the panel stays hidden.
  NewsBrowserFactory newsBrowser;
  // Runs once both windows' first frame is on the screen, before the first update run starts.
  std::function<void()> firstFrame;
  static WindowEnvironment Default();
};

class QtFrontEnd : public LauncherFrontEnd {
 public:
  // Makes both windows (hidden) with a widget for each control of the layout, then the window's
  // logic over the launcher's settings, which shows every control's first state through them.
  QtFrontEnd(const Layout& layout, Settings settings, WindowEnvironment environment);
  ~QtFrontEnd() override;
  QtFrontEnd(const QtFrontEnd&) = delete;
  QtFrontEnd& operator=(const QtFrontEnd&) = delete;

  // The window's logic and what it holds.
  LauncherWindow& Logic() { return *logic_; }
  const LauncherWindow& Logic() const { return *logic_; }

  // The foreground window's creation: the logic's (fonts, language, region, news page, the first
  // update run), then the news panel over Panel1. The background's is Logic().BackgroundCreate().
  void ForegroundCreate();
  // Puts both windows at one place of the screen, one exactly over the other.
  void MoveWindows(const QPoint& topLeft);
  // Shows both windows, the foreground over the background. Call it once both are complete: their
  // first frame is the whole pair. A pair that is not painted (started minimised) tells the logic
  // of its first frame after a second all the same, so that the first update run starts.
  void Show();
  // Brings both windows to the front, out of the taskbar when minimised: another start of the
  // launcher asked for it.
  void BringToFront();

  // The two windows; the foreground one is null once it is gone.
  QWidget* BackgroundWindow() const;
  QWidget* ForegroundWindow() const;
  // The widget of a control of the window's table (null once it is gone).
  QWidget* Widget(WindowControlId control) const { return WidgetAt(logic_->IndexOf(control)); }
  // The news panel over Panel1, made by ForegroundCreate.
  NewsPanel* News() const { return browser_; }

  // What the foreground window is clipped to, and the background window's premultiplied picture.
  const QRegion& Region() const { return region_; }
  const QImage& Picture() const { return picture_; }
  // True where a press on that window drags the pair.
  bool DragsAt(WindowRole role, const QPoint& position) const;
  // The outcome of the last press of either window: true only when the foreground window's mask
  // said "drag" there. A move of the foreground window moves the background one only then.
  bool DragFromForeground() const { return dragFromForeground_; }

  // LauncherFrontEnd
  void SetWindowPicture(const RgbaImage& premultiplied) override;
  void SetWindowShape(WindowRole role, const PixelMask& shape) override;
  void MinimizeWindows() override;
  void HideWindows() override;
  void CloseWindows() override;
  void ShowPicture(size_t control, const RgbaImage& picture) override;
  void ResizeControl(size_t control, int width, int height) override;
  void SetCaption(size_t control, const std::u16string& caption) override;
  void SetLabelFace(size_t control, const std::u16string& face) override;
  void SetControlVisible(size_t control, bool visible) override;
  void SetControlEnabled(size_t control, bool enabled) override;
  bool AddFont(const std::vector<uint8_t>& data) override;
  void StartTimer(size_t control, uint32_t milliseconds) override;
  void StopTimer(size_t control) override;
  bool OpenUrl(const std::u16string& address) override;
  void LoadNews(const std::u16string& address) override;
  void StartGame(const std::string& path) override;
  void Quit() override;
  void ExitProcess(int code) override;
  void ShowMessage(const std::u16string& text, const std::u16string& caption,
                   platform::MessageIcon icon) override;
  TaskbarView* Taskbar() override;
  WindowLink& Link() override;

 private:
  // One of the two top-level widgets; its events go to the front-end.
  class Window;
  friend class Window;

  void CreateControls(Settings settings);
  QWidget* WidgetAt(size_t control) const;
  void CreateBrowser();
  WindowRole RoleOf(const Window& window) const;
  Window* Other(const Window& window) const;
  // The window's events.
  void Painted(Window& window);
  void Moved(Window& window);
  void Pressed(Window& window, QMouseEvent& event);
  // A press on a control of the foreground window; true when it drags the pair, which takes it.
  bool ControlPressed(Window& window, QWidget& control, QMouseEvent& event);
  void BeginDrag(Window& window, const QPoint& globalPosition, bool fromForeground);

  Layout layout_;
  WindowEnvironment environment_;
  std::unique_ptr<QtWindowLink> link_;
  std::unique_ptr<TaskbarView> taskbarObject_;
  bool taskbarAsked_ = false;
  QPointer<Window> background_;
  QPointer<Window> foreground_;
  // The widget of each control of the layout, in its order; gone ones read as null.
  std::vector<QPointer<QWidget>> widgets_;
  PictureWidget* backgroundPicture_ = nullptr;
  QPointer<NewsPanel> browser_;
  std::unique_ptr<LauncherWindow> logic_;
  QRegion region_;
  QImage picture_;
  bool dragFromForeground_ = false;
  // Both windows have painted their first frame and the logic was told.
  bool firstFrameShown_ = false;
};

// The launcher's layout, checked against the window's controls. A layout that is missing or that
// the window cannot use is shown in a box that says why, and the process ends with exit code 1.
// With `ahead`, the layout it read is taken.
std::optional<Layout> LoadWindowLayout(const std::function<void(int)>& exitProcess,
                                       WindowStartAhead* ahead = nullptr);

}  // namespace oak
