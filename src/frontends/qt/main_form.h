#pragma once
// The launcher's window on Qt: two instances of one form. The background window (MainForm) shows
// the alpha-blended background picture and owns the taskbar entry; the foreground window
// (MainFormFG) lies exactly over it with the controls, clipped to them, and runs the updates.
// Each window moves the other when it moves, so the pair is dragged as one. What the windows
// show and do is decided by the skin core's LauncherWindow; a TMainForm is its Qt front-end: it
// makes the widgets, shows the core's pixels and captions, routes the mouse and the timers, and
// hosts the news page.
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/downloader_thread.h"
#include "engine/status.h"
#include "frontends/qt/controls.h"
#include "frontends/qt/image_button_widget.h"
#include "frontends/qt/news_browser.h"
#include "frontends/qt/progress_bar_widget.h"
#include "skin/image_pack.h"
#include "skin/launcher_front_end.h"
#include "skin/launcher_window.h"
#include "skin/layout.h"
#include "skin/pixel_mask.h"
#include "skin/window_controls.h"

class QLabel;

namespace oak {

class NewsPanel;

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
class QtWindowLink;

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

class TMainForm : public QWidget, private LauncherFrontEnd {
  Q_OBJECT

 public:
  // A form without an owner is the background window, one with the background as its owner the
  // foreground window.
  TMainForm(const Layout& layout, QWidget* owner, WindowEnvironment environment);
  ~TMainForm() override;

  // The creation handler: the background branch for MainForm, the foreground one otherwise.
  void FormCreate();

  // Click handlers of the layout.
  void CloseBtnClick() { logic_->CloseBtnClick(); }
  void MinBtnClick() { logic_->MinBtnClick(); }
  void WebsiteBtnClick() { logic_->WebsiteBtnClick(); }
  void ForumBtnClick() { logic_->ForumBtnClick(); }
  void FbBtnClick() { logic_->FbBtnClick(); }
  void CpBtnClick() { logic_->CpBtnClick(); }
  void LbBtnClick() { logic_->LbBtnClick(); }
  void StartBtnClick() { logic_->StartBtnClick(); }
  void FullCheckBtnClick() { logic_->FullCheckBtnClick(); }
  void engBtnClick() { logic_->engBtnClick(); }
  void secondlangBtnClick() { logic_->secondlangBtnClick(); }

  // Fills messages from the current table, re-renders the status label (suffix is the variable
  // part that follows a template), sets the label fonts and the language's button pictures.
  void ApplyLanguage(const std::u16string& suffix) { logic_->ApplyLanguage(suffix); }

  // The controls of the layout (null in the background window, which makes none).
  QWidget* background = nullptr;
  ProgressBarWidget* file_progress = nullptr;
  ProgressBarWidget* total_progress = nullptr;
  ImageButtonWidget* CloseBtn = nullptr;
  ImageButtonWidget* MinBtn = nullptr;
  ImageButtonWidget* WebsiteBtn = nullptr;
  ImageButtonWidget* ForumBtn = nullptr;
  ImageButtonWidget* FbBtn = nullptr;
  ImageButtonWidget* CpBtn = nullptr;
  LabelWidget* downloadStatus = nullptr;
  ImageButtonWidget* StartBtn = nullptr;
  ImageButtonWidget* FullCheckBtn = nullptr;
  LabelWidget* lblStatus = nullptr;
  ImageButtonWidget* engBtn = nullptr;
  ImageButtonWidget* secondlangBtn = nullptr;
  LabelWidget* speedStatus = nullptr;
  ImageButtonWidget* LbBtn = nullptr;
  QWidget* Panel1 = nullptr;

  NewsPanel* browser = nullptr;

  // The window's logic and what it holds.
  LauncherWindow& Logic() { return *logic_; }
  const MessageList& Messages() const { return logic_->Messages(); }
  int LanguageBase() const { return logic_->LanguageBase(); }
  const ImagePack& Pack() const { return logic_->Pack(); }
  TDownloaderThread* Downloader() const { return logic_->Downloader(); }
  // Brings both windows to the front, out of the taskbar when minimised: another start of the
  // launcher asked for it.
  static void BringToFront();
  // The drag mask: where a press on the foreground window drags the pair.
  const PixelMask& HitMask() const { return logic_->HitMask(); }

  // What the foreground window is clipped to, and the background window's premultiplied picture.
  const QRegion& Region() const { return region_; }
  const QImage& Picture() const { return picture_; }
  // True where a press on the foreground window drags the pair.
  bool DragsAt(const QPoint& position) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The front-end's part.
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

  void CreateControls(const Layout& layout);
  void Bind(WindowControlId id, QWidget* widget);
  QWidget* WidgetAt(size_t control) const;
  void BackgroundCreate();
  void ForegroundCreate();
  void CreateBrowser();
  void BeginDrag(const QPoint& globalPosition, bool fromForeground);

  Layout layout_;
  WindowEnvironment environment_;
  std::unique_ptr<QtWindowLink> link_;
  std::unique_ptr<TaskbarView> taskbarObject_;
  bool taskbarAsked_ = false;
  // The widget of each control of the layout, in its order; gone ones read as null.
  std::vector<QPointer<QWidget>> widgets_;
  PictureWidget* backgroundPicture_ = nullptr;
  std::unique_ptr<LauncherWindow> logic_;
  QRegion region_;
  QImage picture_;
  bool dragging_ = false;
  // The first frame is painted: the news panel's browser may be made.
  bool painted_ = false;
  QPoint dragOffset_;
};

extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// The outcome of the last press of either window: true only when the foreground window's mask
// said "drag" there.
extern bool dragFromForeground;

// The launcher's layout, checked against the window's controls. A layout that is missing or that
// the window cannot use is shown in a box that says why, and the process ends with exit code 1.
// With `ahead`, the layout it read is taken.
std::optional<Layout> LoadWindowLayout(const std::function<void(int)>& exitProcess,
                                       WindowStartAhead* ahead = nullptr);

}  // namespace oak
