#pragma once
// The launcher window's logic, whatever toolkit shows it: the state of every control of the
// layout (the buttons' state machines, the bars' painters, the labels' captions and tags), the
// click handlers, the languages, the region and masks of the two windows, and the update runs
// started with the controls' views. A front-end (skin/launcher_front_end.h) shows what this
// decides and feeds the player's input and its timers in.
//
// One LauncherWindow serves both windows: the background window's start-up
// (BackgroundCreate) and the foreground window's (ForegroundCreate).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings.h"
#include "engine/status.h"
#include "engine/update_run.h"
#include "skin/image_button.h"
#include "skin/image_pack.h"
#include "skin/launcher_front_end.h"
#include "skin/layout.h"
#include "skin/pixel_mask.h"
#include "skin/progress_painter.h"
#include "skin/window_controls.h"

namespace oak {

// Loads the skin's image pack and starts decoding the first frames' pictures on another core, the
// background's first, so that they are ready when the windows ask for them. The windows' own
// packs share the pictures while the returned pack lives.
ImagePack DecodeWindowPicturesAhead();
// The launcher's start on another core, begun while the application connects to the display:
// the image pack read and checked and the background's picture decoded, then the layout read and
// checked. A missing or damaged pack ends the process there, through the front-end, before the
// layout is looked at. The windows' packs wait for that load instead of reading the pack again.
// Keep it until both windows are made.
class WindowStartAhead {
 public:
  // A pack that is missing or damaged calls endProcess(1) from the other thread: the front-end
  // ends there, showing nothing.
  explicit WindowStartAhead(std::function<void(int code)> endProcess);
  ~WindowStartAhead();
  WindowStartAhead(const WindowStartAhead&) = delete;
  WindowStartAhead& operator=(const WindowStartAhead&) = delete;

  // The layout as LoadLayoutResource gives it, once: waits for it, or loads it here on a machine
  // with one core.
  std::optional<Layout> TakeLayout(std::string* problem);

 private:
  struct LoadedLayout {
    std::optional<Layout> layout;
    std::string problem;
  };
  std::future<LoadedLayout> layout_;
  ImagePack pack_;
  std::thread thread_;
};

class LauncherWindow {
 public:
  // The layout must have passed CheckLayout: a control of the window's table that is missing or
  // of another class throws std::invalid_argument.
  // The front-end's controls exist already: the constructor shows each control's first state
  // (pictures, captions, sizes, visibility, enabled buttons).
  // The settings are the launcher's (LoadSettings); the window reads them and its runs advance
  // their timestamps.
  LauncherWindow(const Layout& layout, LauncherFrontEnd& frontEnd, Settings settings,
                 RunPhases phases = DefaultRunPhases());
  ~LauncherWindow();
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;

  const Layout& WindowLayout() const { return layout_; }
  Settings& StampedSettings() { return settings_; }

  // The creation handlers. The background window: the desktop shortcut, the premultiplied picture
  // and its mask. The
  // foreground window: fonts and language, the white key, the region, the drag mask, the news
  // page and the first update run. An error escaping either is shown in a box.
  void BackgroundCreate();
  void ForegroundCreate();

  // Tells the player, in a box, that the launcher's new version could not take the place of this
  // one because its file stayed in use. The launcher was started again by the self-update script
  // for that reason (platform::kReplaceBlockedArgument), and its front-end runs this start's
  // update without a self-update.
  void ShowSelfUpdateBlocked();

  // The front-end's word that the first frame is on the screen: the work left for after it is
  // done now (the pictures of the enabled Start and Full check buttons, see ForegroundCreate).
  // Later calls do nothing.
  void FirstFrameShown();
  // Before ForegroundCreate: the first update run waits for FirstFrameShown, so that nothing it
  // reports reaches the window before the first frame (whose status shows message 1). A
  // front-end that asks for this calls FirstFrameShown also when no frame comes soon (a window
  // started minimised is not painted).
  void StartRunAfterFirstFrame() { runAfterFirstFrame_ = true; }

  // The click handler of a control (the layout's onClick names it); nothing for a control
  // without one.
  void Click(WindowControlId control);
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
  // part that follows a template), sets the label faces and the language's button pictures.
  // Which pictures of Start and Full check ApplyLanguage puts in place: all of them, or those a
  // disabled button shows (the rest wait for CompleteLanguagePictures).
  enum class LanguagePictures { kAll, kShownOnly };
  void ApplyLanguage(const std::u16string& suffix,
                     LanguagePictures pictures = LanguagePictures::kAll);
  void ApplyEnabledPictures(ImageButton& button, int32_t first);
  void CompleteLanguagePictures();

  // Input from the front-end, for the control (its index in the layout) under the mouse. Only
  // buttons react.
  void MouseDown(size_t control, bool leftButton);
  void MouseUp(size_t control, bool leftButton, bool inside);
  void MouseEnter(size_t control);
  void MouseLeave(size_t control);
  // A control's timer (StartTimer) fired.
  void OnTimer(size_t control);

  // True where a press on the foreground window drags the pair (the bars and labels with a
  // tag); anywhere on the background window.
  bool DragsAt(WindowRole role, int x, int y) const;

  // A run's settings with the window's controls and hooks added: the views it reports to, the
  // message table, where its problems are shown, and the quit a self-update asks for.
  RunSettings WithViews(RunSettings settings);

  // The state the windows show. A control of the table is found by IndexOf; Button, Bar and
  // Label are null for a control of another class.
  size_t IndexOf(WindowControlId control) const { return table_[static_cast<size_t>(control)]; }
  ImageButton* Button(size_t control);
  ImageButton* Button(WindowControlId control) { return Button(IndexOf(control)); }
  ProgressPainter* Bar(size_t control);
  ProgressPainter* Bar(WindowControlId control) { return Bar(IndexOf(control)); }
  LabelView* Label(size_t control);
  LabelView* Label(WindowControlId control) { return Label(IndexOf(control)); }
  // Where the control lies in the window now: the layout's place, and the size of its picture
  // for buttons with AutoSize and bars.
  PixelRect Bounds(size_t control) const;
  PixelRect Bounds(WindowControlId control) const { return Bounds(IndexOf(control)); }
  bool Visible(size_t control) const;
  const PixelMask& Region() const { return region_; }
  const PixelMask& BackgroundMask() const { return backgroundMask_; }
  const PixelMask& HitMask() const { return hitMask_; }
  const RgbaImage& Picture() const { return picture_; }
  const MessageList& Messages() const { return messages_; }
  int LanguageBase() const { return languageBase_; }
  const ImagePack& Pack() const { return pack_; }
  UpdateRun* Downloader() const { return downloader_.get(); }

 private:
  class Control;
  class ButtonControl;
  class BarControl;
  class LabelControl;

  void OpenLink(const std::u16string& address);
  void LanguageClick(WindowControlId button);
  void StartRun(bool fullCheck, bool backup, bool now = true);
  // Runs downloader_ on a thread of its own.
  void LaunchRun();
  // Shows a problem in a box of the front-end, on the window thread, from any thread.
  void ShowProblem(const Problem& problem);
  void RegisterFonts();
  // Runs a handler; an error escaping it is shown like every error of a handler, and the window
  // goes on.
  void Guarded(const std::function<void()>& handler);

  Layout layout_;
  LauncherFrontEnd& frontEnd_;
  Settings settings_;
  RunPhases phases_;
  // One per control of the layout, in its order.
  std::vector<std::unique_ptr<Control>> controls_;
  std::array<size_t, kWindowControls.size()> table_{};
  TaskbarView* taskbar_ = nullptr;
  // Start's and Full check's views for the update runs.
  std::unique_ptr<ButtonView> startView_, fullCheckView_;
  bool languagePicturesPending_ = false;  // see ApplyLanguage
  bool runAfterFirstFrame_ = false;       // see StartRunAfterFirstFrame
  bool runWaits_ = false;                 // the first run is made and waits for FirstFrameShown
  // What the background control shows, kept while it does (LauncherFrontEnd::ShowPicture).
  std::shared_ptr<const PackImage> backgroundControlPicture_;
  MessageList messages_;
  int languageBase_ = 0;
  ImagePack pack_;
  PixelMask region_;
  PixelMask backgroundMask_;
  PixelMask hitMask_;
  RgbaImage picture_;
  std::unique_ptr<UpdateRun> downloader_;
  // The thread downloader_ runs on; joined before the run is replaced or the window goes.
  std::thread runThread_;
};

}  // namespace oak
