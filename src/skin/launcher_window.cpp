#include "skin/launcher_window.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/text.h"
#include "engine/update_config.h"
#include "formats/resources.h"
#include "platform/desktop_shortcut.h"
#include "platform/executable.h"
#include "skin/languages.h"

namespace oak {
namespace {

constexpr uint32_t kPackResource = 1;
constexpr int32_t kBackgroundPicture = -1;
// The pack ids of the language pictures, counted from the language's base: Full check's
// disabled, normal and hover pictures, then Start's.
constexpr int32_t kFullCheckPictures = 50;
constexpr int32_t kStartPictures = 53;

// Whitespace as a trimmed address loses it: ASCII controls and spaces, and Unicode's spaces.
bool IsSpace(char16_t c) {
  return c <= 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u16string Trimmed(const std::u16string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A picture whose transparency is partial: an alpha channel (colour types 4 and 6).
bool HasPartialTransparency(const DecodedPng& picture) {
  return !picture.IsEmpty() && (picture.colorType == 4 || picture.colorType == 6);
}

// A button as an update run sees it: it only enables and disables it. An enabled button shows
// its pictures of the current language, which may still wait for their turn (see
// LauncherWindow::FirstFrameShown).
class ButtonEnabler : public ButtonView {
 public:
  ButtonEnabler(ImageButton& button, std::function<void()> beforeEnabling)
      : button_(button), beforeEnabling_(std::move(beforeEnabling)) {}
  void SetEnabled(bool enabled) override {
    if (enabled) beforeEnabling_();
    button_.SetEnabled(enabled);
  }

 private:
  ImageButton& button_;
  std::function<void()> beforeEnabling_;
};

}  // namespace

ImagePack DecodeWindowPicturesAhead() {
  ImagePack pack(kPackResource);
  // Only what the first frame shows, the window starting in the language of base 0 with Start
  // and Full check disabled: their other pictures are decoded after it (LauncherWindow::
  // FirstFrameShown), the other language's when the player switches to it. On two cores the
  // decoder shares the machine with the windows being made.
  pack.DecodeAhead({kBackgroundPicture, kFullCheckPictures, kStartPictures});
  return pack;
}

WindowStartAhead::WindowStartAhead(std::function<void(int code)> endProcess) {
  // On one core the windows load the pack and the layout themselves when they need them.
  if (std::thread::hardware_concurrency() < 2) return;
  auto layout = std::make_shared<std::promise<LoadedLayout>>();
  layout_ = layout->get_future();
  thread_ = std::thread([this, layout, endProcess = std::move(endProcess)] {
    // Every picture of the first frame is decoded beside the layout, the background's first.
    try {
      pack_ = DecodeWindowPicturesAhead();
    } catch (const PackUnusable&) {
      // Nothing of the window can be drawn: the launcher ends before anything shows, and before
      // the layout is looked at.
      endProcess(1);
    }
    try {
      LoadedLayout loaded;
      loaded.layout = LoadLayoutResource(&loaded.problem);
      layout->set_value(std::move(loaded));
    } catch (...) {
      layout->set_exception(std::current_exception());
    }
  });
}

WindowStartAhead::~WindowStartAhead() {
  if (thread_.joinable()) thread_.join();
}

std::optional<Layout> WindowStartAhead::TakeLayout(std::string* problem) {
  if (!layout_.valid()) return LoadLayoutResource(problem);
  LoadedLayout loaded = layout_.get();
  if (problem) *problem = std::move(loaded.problem);
  return std::move(loaded.layout);
}

// A control of the layout: its place, whether it shows, and what kind it is.
class LauncherWindow::Control {
 public:
  Control(const LayoutControl& layout, size_t index)
      : layout_(layout), index_(index), bounds_(layout.bounds), visible_(layout.visible) {}
  virtual ~Control() = default;

  const LayoutControl& Layout() const { return layout_; }
  size_t Index() const { return index_; }
  const PixelRect& Bounds() const { return bounds_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  void SetSize(int width, int height) {
    bounds_.width = width;
    bounds_.height = height;
  }

  virtual ImageButton* Button() { return nullptr; }
  virtual ProgressPainter* Bar() { return nullptr; }
  virtual LabelView* Label() { return nullptr; }

 private:
  const LayoutControl& layout_;
  size_t index_;
  PixelRect bounds_;
  bool visible_;
};

class LauncherWindow::ButtonControl : public Control, private ImageButtonHost {
 public:
  ButtonControl(LauncherWindow& window, const LayoutControl& layout, size_t index)
      : Control(layout, index), window_(window), button_(*this) {
    if (const WindowControl* handler = ControlOfHandler(layout.onClick)) handler_ = handler->id;
  }

  ImageButton* Button() override { return &button_; }

 private:
  int Width() const override { return Bounds().width; }
  int Height() const override { return Bounds().height; }
  void Resize(int width, int height) override {
    SetSize(width, height);
    window_.frontEnd_.ResizeControl(Index(), width, height);
  }
  std::u16string Name() const override { return ToWide(Layout().name); }
  void PictureChanged() override {
    window_.frontEnd_.ShowPicture(Index(), button_.Picture().image);
  }
  void SetTimerInterval(uint32_t milliseconds) override {
    if (milliseconds == 0)
      window_.frontEnd_.StopTimer(Index());
    else
      window_.frontEnd_.StartTimer(Index(), milliseconds);
  }
  void EnabledChanged(bool enabled) override {
    window_.frontEnd_.SetControlEnabled(Index(), enabled);
  }
  void Clicked() override {
    if (handler_) {
      const WindowControlId handler = *handler_;
      LauncherWindow& window = window_;
      window.Guarded([&window, handler] { window.Click(handler); });
    }
  }
  void ReportProblem(const Problem& problem) override { window_.ShowProblem(problem); }

  LauncherWindow& window_;
  ImageButton button_;
  std::optional<WindowControlId> handler_;
};

class LauncherWindow::BarControl : public Control, public ProgressBarView {
 public:
  BarControl(LauncherWindow& window, const LayoutControl& layout, size_t index)
      : Control(layout, index), window_(window) {}

  ProgressPainter* Bar() override { return &painter_; }
  ProgressPainter& Painter() { return painter_; }

  // The painter's picture at the control's size, on the screen.
  void Show() {
    painter_.SetSize(Bounds().width, Bounds().height);
    window_.frontEnd_.ShowPicture(Index(), painter_.Render());
  }

  void SetPosition(int64_t position) override {
    painter_.SetPosition(position);
    Show();
  }
  void SetMax(int64_t max) override {
    painter_.SetMax(max);
    Show();
  }
  int64_t Position() const override { return painter_.Position(); }
  int64_t Max() const override { return painter_.Max(); }

 private:
  LauncherWindow& window_;
  ProgressPainter painter_;
};

class LauncherWindow::LabelControl : public Control, public LabelView {
 public:
  LabelControl(LauncherWindow& window, const LayoutControl& layout, size_t index)
      : Control(layout, index),
        window_(window),
        caption_(ToWide(layout.caption)),
        tag_(layout.tag) {}

  LabelView* Label() override { return this; }

  void SetCaption(const std::u16string& caption) override {
    caption_ = caption;
    window_.frontEnd_.SetCaption(Index(), caption_);
  }
  std::u16string Caption() const override { return caption_; }
  void SetVisible(bool visible) override {
    Control::SetVisible(visible);
    window_.frontEnd_.SetControlVisible(Index(), visible);
  }
  void SetTag(int32_t tag) override { tag_ = tag; }
  int32_t Tag() const override { return tag_; }

 private:
  LauncherWindow& window_;
  std::u16string caption_;
  int32_t tag_;
};

LauncherWindow::LauncherWindow(const Layout& layout, LauncherFrontEnd& frontEnd, Settings settings,
                               RunPhases phases)
    : layout_(layout),
      frontEnd_(frontEnd),
      settings_(std::move(settings)),
      phases_(std::move(phases)) {
  table_.fill(layout_.controls.size());
  for (size_t i = 0; i < layout_.controls.size(); ++i) {
    const LayoutControl& control = layout_.controls[i];
    const std::optional<ControlClass> controlClass = ClassNamed(control.className);
    std::unique_ptr<Control> made;
    if (controlClass == ControlClass::kImageButton) {
      auto button = std::make_unique<ButtonControl>(*this, control, i);
      ImageButton& state = *button->Button();
      controls_.push_back(std::move(button));
      // Placed first (the constructor did): the state pictures are measured against the shown
      // one, which sizes the control.
      state.SetAutoSize(control.autoSize);
      state.SetInterval(control.interval);
      state.SetFramesCount(control.framesCount);
      auto picture = [&](const char* kind) {
        return control.DecodedPicture(kind).value_or(DecodedPng{});
      };
      if (control.HasPicture("Picture")) state.SetPicture(picture("Picture"));
      if (control.HasPicture("OverPict")) state.SetOverPict(picture("OverPict"));
      if (control.HasPicture("DownPict")) state.SetDownPict(picture("DownPict"));
      if (control.HasPicture("UpPict")) state.SetUpPict(picture("UpPict"));
      if (control.HasPicture("DisPict")) state.SetDisPict(picture("DisPict"));
      state.SetEnabled(control.enabled);
    } else if (controlClass == ControlClass::kProgressBar) {
      auto bar = std::make_unique<BarControl>(*this, control, i);
      ProgressPainter& painter = bar->Painter();
      auto picture = [&](const char* kind) {
        std::optional<DecodedPng> decoded = control.DecodedPicture(kind);
        return decoded ? std::move(decoded->image) : RgbaImage();
      };
      // The background gives the bar its size; without one the layout's bounds do.
      if (control.HasPicture("Background")) {
        painter.SetBackground(picture("Background"));
        bar->SetSize(painter.Width(), painter.Height());
      }
      painter.SetBar(picture("Bar"));
      painter.SetDecoration(picture("Decoration"));
      painter.SetPeak(picture("Peak"));
      painter.SetProgressDirection(static_cast<ProgressDirection>(control.direction));
      painter.SetMin(control.min);
      painter.SetMax(control.max);
      painter.SetPeakX(control.peakOffsetX);
      painter.SetPeakY(control.peakOffsetY);
      painter.SetDecorX(control.decorationOffsetX);
      painter.SetDecorY(control.decorationOffsetY);
      frontEnd_.ResizeControl(i, bar->Bounds().width, bar->Bounds().height);
      bar->Show();
      controls_.push_back(std::move(bar));
    } else if (controlClass == ControlClass::kLabel) {
      auto label = std::make_unique<LabelControl>(*this, control, i);
      frontEnd_.SetCaption(i, label->Caption());
      controls_.push_back(std::move(label));
    } else {
      controls_.push_back(std::make_unique<Control>(control, i));  // TImage and TPanel
    }
    // A button was enabled or disabled with its pictures (SetEnabled).
    if (controlClass != ControlClass::kImageButton) frontEnd_.SetControlEnabled(i, control.enabled);
    frontEnd_.SetControlVisible(i, control.visible);
    const WindowControl* known = FindWindowControl(control.name);
    if (known && table_[static_cast<size_t>(known->id)] == layout_.controls.size() &&
        controlClass == known->controlClass)
      table_[static_cast<size_t>(known->id)] = i;
  }
  // The layout was checked against the table before the window was made; a control that is
  // still missing here means it was not, and the window cannot work without it.
  for (const WindowControl& known : kWindowControls)
    if (table_[static_cast<size_t>(known.id)] == layout_.controls.size())
      throw std::invalid_argument(std::string("the layout has no ") +
                                  ClassName(known.controlClass) + " named " + known.name);
}

LauncherWindow::~LauncherWindow() {
  // Closing the window during a run ends the process like Close does: the run would otherwise
  // wait for the window thread in its next hand-over. Files being written stay out of place.
  if (downloader_ && !downloader_->Finished()) frontEnd_.ExitProcess(0);
  if (runThread_.joinable()) runThread_.join();
  downloader_.reset();
}

void LauncherWindow::LaunchRun() {
  UpdateRun* run = downloader_.get();
  runThread_ = std::thread([run] { run->Run(); });
}

ImageButton* LauncherWindow::Button(size_t control) {
  return control < controls_.size() ? controls_[control]->Button() : nullptr;
}

ProgressPainter* LauncherWindow::Bar(size_t control) {
  return control < controls_.size() ? controls_[control]->Bar() : nullptr;
}

LabelView* LauncherWindow::Label(size_t control) {
  return control < controls_.size() ? controls_[control]->Label() : nullptr;
}

PixelRect LauncherWindow::Bounds(size_t control) const {
  return controls_.at(control)->Bounds();
}

bool LauncherWindow::Visible(size_t control) const {
  return controls_.at(control)->Visible();
}

void LauncherWindow::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const PackUnusable&) {
    // Nothing of the window can be drawn: the launcher ends before it shows.
    frontEnd_.ExitProcess(1);
  } catch (const std::exception& error) {
    frontEnd_.ShowMessage(ToWide(error.what()), u"Error", platform::MessageIcon::Error);
  }
}

void LauncherWindow::BackgroundCreate() {
  Guarded([this] {
    const std::string executable = platform::ExecutablePath();
    if (!settings_.skipShortcut)
      platform::CreateDesktopIcon(
          ToWide(executable), settings_.shortcutName, ToWide(platform::FolderPart(executable)),
          u"Play Lineage 2 Oakhelm", [] {
            return formats::LoadResource(formats::ResourceType::Data, platform::kIconResourceName);
          });

    pack_ = DecodeWindowPicturesAhead();
    const std::shared_ptr<const PackImage> picture = pack_.Picture(kBackgroundPicture);
    const PackImage& image = *picture;
    picture_ = PremultipliedPicture(image.image);
    // A press on a fully transparent pixel is not the window's. Every other pixel stays in the
    // mask, which also clips the painting: an alpha mask's threshold at half opacity would drop
    // the picture's soft edges and let presses through them.
    backgroundMask_ = PixelMask(image.image.Width(), image.image.Height());
    backgroundMask_.Add(image.image.Rect());
    backgroundMask_.RemoveTransparent(image.image);
    frontEnd_.SetWindowPicture(picture_);
    frontEnd_.SetWindowShape(WindowRole::kBackground, backgroundMask_);
  });
}

void LauncherWindow::RegisterFonts() {
  // A font that is missing or refused must not keep the player from the game: its labels take
  // the system's substitute for the face, and one box tells of every such font.
  std::vector<std::u16string> missing;
  for (const std::u16string& name : FontResources(formats::LoadResourceString)) {
    auto font = formats::LoadResource(formats::ResourceType::Data, ToUtf8(name));
    if (!name.empty() && font && frontEnd_.AddFont(*font)) continue;
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
  }
  if (missing.empty()) return;
  std::u16string names;
  for (const std::u16string& name : missing)
    names += (names.empty() ? u"\"" : u", \"") + name + u"\"";
  const bool one = missing.size() == 1;
  frontEnd_.ShowMessage((one ? u"The launcher's font " : u"The launcher's fonts ") + names +
                            (one ? u" is" : u" are") +
                            u" missing or damaged; its texts are shown in a system font.",
                        u"Font", platform::MessageIcon::Warning);
}

void LauncherWindow::ForegroundCreate() {
  Guarded([this] {
    // Decoding beside the fonts' registration.
    pack_ = DecodeWindowPicturesAhead();
    // Pure white is the foreground's transparent colour. Its pixels are keyed before the region
    // is cut, so that they lie outside it like the fully transparent ones: see-through and not
    // hit.
    for (auto& control : controls_) {
      if (ImageButton* button = control->Button()) button->SetTransparentWhite(true);
      if (auto* bar = dynamic_cast<BarControl*>(control.get())) {
        bar->Painter().SetTransparentWhite(true);
        bar->Show();
      }
    }
    RegisterFonts();
    // The first frame shows Start and Full check disabled: their other pictures (the big
    // animated strips) follow it.
    ApplyLanguage(u"", LanguagePictures::kShownOnly);

    // The region: Panel1's place, and every visible control less the fully transparent pixels of
    // the button pictures. A pixel covered by two pictures is XORed twice and so comes back.
    const LayoutSize& size = layout_.size;
    region_ = PixelMask(size.width, size.height);
    region_.Add(Bounds(WindowControlId::Panel1));
    const size_t background = IndexOf(WindowControlId::background);
    backgroundControlPicture_ = pack_.Picture(kBackgroundPicture);
    frontEnd_.ShowPicture(background, backgroundControlPicture_->image);
    for (auto& control : controls_) {
      if (!control->Visible() || control->Index() == background) continue;
      const PixelRect& bounds = control->Bounds();
      region_.Add(bounds);
      if (ImageButton* button = control->Button();
          button && HasPartialTransparency(button->Picture()))
        // Within the control: a button without AutoSize may show a picture bigger than itself.
        region_.ToggleTransparent(button->Picture().image, bounds.x, bounds.y, bounds);
    }
    frontEnd_.SetWindowShape(WindowRole::kForeground, region_);

    taskbar_ = frontEnd_.Taskbar();
    if (taskbar_) taskbar_->SetProgressState(TaskbarView::kNoProgress);

    Button(WindowControlId::StartBtn)->SetEnabled(false);
    Button(WindowControlId::FullCheckBtn)->SetEnabled(false);

    // The drag mask: the visible controls with a tag that are not buttons (the bars and labels).
    hitMask_ = PixelMask(size.width, size.height);
    for (auto& control : controls_) {
      if (!control->Visible() || control->Layout().tag == 0 || control->Button()) continue;
      hitMask_.Add(control->Bounds());
    }

    std::u16string news = Trimmed(settings_.newsUrl);
    if (!news.empty()) frontEnd_.LoadNews(news);

    StartRun(false, settings_.backup, !runAfterFirstFrame_);
  });
}

RunSettings LauncherWindow::WithViews(RunSettings settings) {
  auto bar = [this](WindowControlId id) {
    return static_cast<BarControl*>(controls_[IndexOf(id)].get());
  };
  auto label = [this](WindowControlId id) { return Label(id); };
  StatusTargets& views = settings.views;
  views.statusLabel = label(WindowControlId::lblStatus);
  views.downloadLabel = label(WindowControlId::downloadStatus);
  views.speedLabel = label(WindowControlId::speedStatus);
  views.fileBar = bar(WindowControlId::file_progress);
  views.totalBar = bar(WindowControlId::total_progress);
  if (!startView_) {
    auto complete = [this] { CompleteLanguagePictures(); };
    startView_ = std::make_unique<ButtonEnabler>(*Button(WindowControlId::StartBtn), complete);
    fullCheckView_ =
        std::make_unique<ButtonEnabler>(*Button(WindowControlId::FullCheckBtn), complete);
  }
  views.startButton = startView_.get();
  views.fullCheckButton = fullCheckView_.get();
  views.taskbar = &taskbar_;
  settings.messages = &messages_;
  settings.requestQuit = [this] { frontEnd_.Quit(); };
  settings.problems = [this](const Problem& problem) { ShowProblem(problem); };
  return settings;
}

void LauncherWindow::ShowProblem(const Problem& problem) {
  // Runs report from their own threads; the box is the window thread's, and the run waits for it.
  frontEnd_.Link().Synchronize(
      [&] { frontEnd_.ShowMessage(problem.text, problem.title, BoxIcon(problem.level)); });
}

void LauncherWindow::StartRun(bool fullCheck, bool backup, bool now) {
  std::variant<UpdateConfig, Problem> made = MakeUpdateConfig(settings_, fullCheck, backup);
  if (const Problem* problem = std::get_if<Problem>(&made)) {
    // No update can reach this launcher: it says why and ends.
    ShowProblem(*problem);
    return frontEnd_.ExitProcess(1);
  }
  auto run =
      std::make_unique<UpdateRun>(WithViews(RunSettings(std::get<UpdateConfig>(std::move(made)))),
                                  settings_.applied, frontEnd_.Link(), phases_);
  // The previous run has ended (the buttons that start one are enabled only at its end); its
  // thread is done with it once it has returned.
  if (runThread_.joinable()) runThread_.join();
  downloader_ = std::move(run);
  if (now)
    LaunchRun();
  else
    runWaits_ = true;
}

void LauncherWindow::ApplyLanguage(const std::u16string& suffix, LanguagePictures pictures) {
  MessageList::Texts texts = LanguageTable(languageBase_, formats::LoadResourceString);
  const std::u16string face = LabelFace(texts);
  // Replaced as a whole: an update run reading the list keeps the table it took.
  messages_.Replace(std::move(texts));

  LabelView* status = Label(WindowControlId::lblStatus);
  int32_t tag = status->Tag();
  if (tag != 0) {
    status->SetCaption(StatusCaption(messages_, tag, suffix));
    for (WindowControlId id : {WindowControlId::lblStatus, WindowControlId::downloadStatus,
                               WindowControlId::speedStatus})
      frontEnd_.SetLabelFace(IndexOf(id), face);
  }

  // The language's pictures of Full check and Start, copied into the buttons' pictures; the
  // frames are cut anew from them at the next tick. A strip shows its first frame until then,
  // so that the button keeps the frame size the new strips are cut to. A disabled button shows
  // its disabled picture alone; its other pictures may wait.
  languagePicturesPending_ = false;
  for (auto [id, first] : {std::pair{WindowControlId::FullCheckBtn, kFullCheckPictures},
                           std::pair{WindowControlId::StartBtn, kStartPictures}}) {
    ImageButton& button = *Button(id);
    const std::shared_ptr<const PackImage> disabled = pack_.Picture(languageBase_ + first);
    button.DisPict() = *disabled;
    if (!button.Enabled()) button.ShowStatePicture(*disabled);
    if (pictures == LanguagePictures::kShownOnly && !button.Enabled())
      languagePicturesPending_ = true;
    else
      ApplyEnabledPictures(button, first);
  }
}

void LauncherWindow::ApplyEnabledPictures(ImageButton& button, int32_t first) {
  const std::shared_ptr<const PackImage> normal = pack_.Picture(languageBase_ + first + 1);
  const std::shared_ptr<const PackImage> over = pack_.Picture(languageBase_ + first + 2);
  button.UpPict() = *normal;
  button.DownPict() = *normal;
  if (button.Enabled()) button.ShowStatePicture(*normal);
  button.OverPict() = *over;
  button.SetFramesCount(button.FramesCount());
}

void LauncherWindow::CompleteLanguagePictures() {
  if (!languagePicturesPending_) return;
  languagePicturesPending_ = false;
  ApplyEnabledPictures(*Button(WindowControlId::FullCheckBtn), kFullCheckPictures);
  ApplyEnabledPictures(*Button(WindowControlId::StartBtn), kStartPictures);
}

void LauncherWindow::FirstFrameShown() {
  Guarded([this] {
    if (runWaits_) {
      runWaits_ = false;
      LaunchRun();
    }
    CompleteLanguagePictures();
  });
}

void LauncherWindow::LanguageClick(WindowControlId button) {
  int base = controls_[IndexOf(button)]->Layout().tag;
  if (base == languageBase_) return;
  LabelView* status = Label(WindowControlId::lblStatus);
  const std::u16string suffix = StatusSuffix(messages_, status->Tag(), status->Caption());
  languageBase_ = base;
  ApplyLanguage(suffix);
}

void LauncherWindow::Click(WindowControlId control) {
  switch (control) {
    case WindowControlId::CloseBtn:
      return CloseBtnClick();
    case WindowControlId::MinBtn:
      return MinBtnClick();
    case WindowControlId::WebsiteBtn:
      return WebsiteBtnClick();
    case WindowControlId::ForumBtn:
      return ForumBtnClick();
    case WindowControlId::FbBtn:
      return FbBtnClick();
    case WindowControlId::CpBtn:
      return CpBtnClick();
    case WindowControlId::LbBtn:
      return LbBtnClick();
    case WindowControlId::StartBtn:
      return StartBtnClick();
    case WindowControlId::FullCheckBtn:
      return FullCheckBtnClick();
    case WindowControlId::engBtn:
      return engBtnClick();
    case WindowControlId::secondlangBtn:
      return secondlangBtnClick();
    default:
      return;
  }
}

void LauncherWindow::engBtnClick() {
  LanguageClick(WindowControlId::engBtn);
}
void LauncherWindow::secondlangBtnClick() {
  LanguageClick(WindowControlId::secondlangBtn);
}

void LauncherWindow::CloseBtnClick() {
  frontEnd_.ExitProcess(0);
}

void LauncherWindow::MinBtnClick() {
  frontEnd_.MinimizeWindows();
}

void LauncherWindow::OpenLink(const std::u16string& address) {
  std::u16string trimmed = Trimmed(address);
  if (trimmed.empty()) return;
  frontEnd_.OpenUrl(trimmed);
}

void LauncherWindow::WebsiteBtnClick() {
  OpenLink(settings_.websiteUrl);
}
void LauncherWindow::ForumBtnClick() {
  OpenLink(settings_.forumUrl);
}
void LauncherWindow::FbBtnClick() {
  OpenLink(settings_.socialUrl);
}
void LauncherWindow::CpBtnClick() {
  OpenLink(settings_.accountUrl);
}
void LauncherWindow::LbBtnClick() {
  OpenLink(settings_.hiddenUrl);
}

void LauncherWindow::StartBtnClick() {
  const std::string game = platform::LauncherFolder() + NativePath(settings_.gamePath);
  std::error_code error;
  // The launcher itself as the game would only start another launcher.
  const bool isLauncher = std::filesystem::equivalent(
      std::filesystem::u8path(game), std::filesystem::u8path(platform::ExecutablePath()), error);
  if (!isLauncher && !std::filesystem::is_regular_file(std::filesystem::u8path(game), error)) {
    // The launcher stays: Full check downloads the game's files again.
    frontEnd_.ShowMessage(u"The game's program was not found:\n" + ToWide(game) +
                              u"\n\nPress Full check to download the game's files again.",
                          u"Game not found", platform::MessageIcon::Warning);
    return;
  }
  // The windows go first and together: the game's start can take a moment, during which the
  // launcher must no longer look usable.
  frontEnd_.HideWindows();
  if (!isLauncher) frontEnd_.StartGame(game);
  frontEnd_.CloseWindows();
  frontEnd_.Quit();
}

void LauncherWindow::ShowSelfUpdateBlocked() {
  frontEnd_.ShowMessage(
      u"The launcher's new version could not replace this one: its file is in use, most likely "
      u"by another copy of the launcher that is still open.\n\nClose every copy of the launcher "
      u"and start it again to finish its update. The game's files are checked now as usual.",
      u"Launcher not updated", platform::MessageIcon::Warning);
}

void LauncherWindow::FullCheckBtnClick() {
  Button(WindowControlId::StartBtn)->SetEnabled(false);
  Button(WindowControlId::FullCheckBtn)->SetEnabled(false);
  StartRun(true, false);
}

bool LauncherWindow::DragsAt(WindowRole role, int x, int y) const {
  if (role == WindowRole::kBackground) return true;
  return hitMask_.Contains(x, y);
}

void LauncherWindow::MouseDown(size_t control, bool leftButton) {
  if (ImageButton* button = Button(control)) button->MouseDown(leftButton);
}

void LauncherWindow::MouseUp(size_t control, bool leftButton, bool inside) {
  if (ImageButton* button = Button(control)) button->MouseUp(leftButton, inside);
}

void LauncherWindow::MouseEnter(size_t control) {
  if (ImageButton* button = Button(control)) button->MouseEnter();
}

void LauncherWindow::MouseLeave(size_t control) {
  if (ImageButton* button = Button(control)) button->MouseLeave();
}

void LauncherWindow::OnTimer(size_t control) {
  if (ImageButton* button = Button(control)) button->OnTimer();
}

}  // namespace oak
