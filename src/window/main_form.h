#pragma once
// The launcher's window: two instances of one form. The background window (MainForm) shows the
// alpha-blended background picture and owns the taskbar entry; the foreground window
// (MainFormFG) lies exactly over it with the controls, clipped to them, and runs the updates.
// Each window moves the other when it moves, so the pair is dragged as one.
#include <QImage>
#include <QRegion>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/downloader_thread.h"
#include "engine/status.h"
#include "skin/layout.h"
#include "skin/pixel_mask.h"
#include "skin/png_pack.h"
#include "skin/window_controls.h"
#include "window/al_progress_bar.h"
#include "window/controls.h"
#include "window/img_btn.h"

namespace oak {

class NewsPanel;
class QtWindowLink;

// What the window asks of the world outside it; tests put their own in its place.
struct WindowEnvironment {
  std::function<bool(const QUrl&)> openUrl;  // the default browser
  // Starts the game at its full path in its folder (the process's current folder).
  std::function<void(const std::string& path)> startGame;
  std::function<void(int code)> exitProcess;  // ends the process at once
  RunPhases phases = DefaultRunPhases();
  static WindowEnvironment Default();
};

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  TMainForm(const Layout& layout, QWidget* owner, WindowEnvironment environment);
  ~TMainForm() override;

  // The creation handler: the background branch for MainForm, the foreground one otherwise.
  void FormCreate();

  // Click handlers of the layout.
  void CloseBtnClick();
  void MinBtnClick();
  void WebsiteBtnClick();
  void ForumBtnClick();
  void FbBtnClick();
  void CpBtnClick();
  void LbBtnClick();
  void StartBtnClick();
  void FullCheckBtnClick();
  void engBtnClick();
  void secondlangBtnClick();

  // Fills messages from the current table, re-renders the status label (suffix is the variable
  // part that follows a template), sets the label fonts and the language's button pictures.
  void ApplyLanguage(const std::u16string& suffix);

  // The controls of the layout (null in the background window, which frees them).
  QWidget* background = nullptr;
  TALProgressBar* file_progress = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn* CloseBtn = nullptr;
  TImgBtn* MinBtn = nullptr;
  TImgBtn* WebsiteBtn = nullptr;
  TImgBtn* ForumBtn = nullptr;
  TImgBtn* FbBtn = nullptr;
  TImgBtn* CpBtn = nullptr;
  TLabel* downloadStatus = nullptr;
  TImgBtn* StartBtn = nullptr;
  TImgBtn* FullCheckBtn = nullptr;
  TLabel* lblStatus = nullptr;
  TImgBtn* engBtn = nullptr;
  TImgBtn* secondlangBtn = nullptr;
  TLabel* speedStatus = nullptr;
  TImgBtn* LbBtn = nullptr;
  QWidget* Panel1 = nullptr;

  TaskbarView* taskbar = nullptr;
  MessageList messages;
  int languageBase = 0;
  TPngPack pack;
  // The drag mask: where a press on the foreground window drags the pair.
  PixelMask hitMask;
  std::unique_ptr<TDownloaderThread> downloader;
  NewsPanel* browser = nullptr;

  // What the foreground window is clipped to, and the background window's premultiplied picture.
  const QRegion& Region() const { return region_; }
  const QImage& Picture() const { return picture_; }
  // True where a press on the foreground window drags the pair.
  bool DragsAt(const QPoint& position) const;
  // Hands the updates' controls out to a run.
  DownloadSettings MakeDownloadSettings(bool fullCheck, bool backup);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls(const Layout& layout);
  void Bind(WindowControlId id, QWidget* widget);
  bool IsBound(WindowControlId id) const;
  static void (TMainForm::*ClickHandlerOf(WindowControlId id))();
  void BackgroundCreate();
  void ForegroundCreate();
  void RegisterFonts();
  void OpenLink(const std::u16string& address);
  void LanguageClick(TImgBtn* button);
  void StartRun(bool fullCheck, bool backup);
  void BeginDrag(const QPoint& globalPosition, bool fromForeground);

  Layout layout_;
  WindowEnvironment environment_;
  std::unique_ptr<QtWindowLink> link_;
  std::unique_ptr<TaskbarView> taskbarObject_;
  std::vector<std::unique_ptr<ButtonView>> buttonViews_;
  std::unique_ptr<BarView> fileBarView_, totalBarView_;
  QRegion region_;
  QImage picture_;
  bool dragging_ = false;
  QPoint dragOffset_;
};

extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// The outcome of the last press of either window: true only when the foreground window's mask
// said "drag" there.
extern bool dragFromForeground;

// The launcher's layout, checked against the window's controls. A layout that is missing or that
// the window cannot use is shown in a box that says why, and the process ends with exit code 1.
std::optional<Layout> LoadWindowLayout(const std::function<void(int)>& exitProcess);

// Registers the font held in the data resource of that name; every failure shows its box and
// ends the process with exit code 1.
void LoadEmbeddedFont(const std::u16string& name, const std::function<void(int)>& exitProcess);

}  // namespace oak
