#include "window/main_form.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/text.h"
#include "platform/desktop_shortcut.h"
#include "platform/executable.h"
#include "platform/game_launch.h"
#include "platform/message_box.h"
#include "platform/resources.h"
#include "skin/languages.h"
#include "skin/window_controls.h"
#include "window/news_panel.h"
#include "window/qt_pixels.h"
#include "window/qt_window_link.h"
#include "window/unity_taskbar.h"

namespace oak {

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool dragFromForeground = false;

namespace {

constexpr uint32_t kPackResource = 1;

QString Q(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

std::u16string Trimmed(const std::u16string& text) {
  return QString::fromStdU16String(text).trimmed().toStdU16String();
}

// A picture whose transparency is partial: an alpha channel (colour types 4 and 6).
bool HasPartialTransparency(const ButtonPicture& picture) {
  return !picture.IsEmpty() && (picture.colorType == 4 || picture.colorType == 6);
}

PackImage FromPack(const TPngPack& pack, int32_t id) {
  PackImage image;
  pack.GetImage(id, image);
  return image;
}

QRect ToQRect(const PixelRect& rect) {
  return QRect(rect.x, rect.y, rect.width, rect.height);
}

PixelRect ToPixelRect(const QRect& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}

}  // namespace

WindowEnvironment WindowEnvironment::Default() {
  WindowEnvironment environment;
  environment.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  environment.startGame = [](const std::string& path) {
    std::string folder = platform::FolderPart(path);
    if (!platform::StartGame(path, folder.empty() ? "." : folder))
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  };
  environment.exitProcess = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
  return environment;
}

std::optional<Layout> LoadWindowLayout(const std::function<void(int)>& exitProcess) {
  std::string problem;
  std::optional<Layout> layout = LoadLayoutResource(&problem);
  if (!layout) {
    platform::ShowMessageBox(u"The window layout TMAINFORM of this launcher cannot be used:\n" +
                                 ToWide(problem) +
                                 u"\n\nWrite a correct one with \"packsmith layout\".",
                             u"Error", platform::MessageIcon::Error);
    exitProcess(1);
  }
  return layout;
}

void LoadEmbeddedFont(const std::u16string& name, const std::function<void(int)>& exitProcess) {
  auto fail = [&](const char16_t* step) {
    platform::ShowMessageBox(u"Failure", step, platform::MessageIcon::Error);
    exitProcess(1);
  };
  auto font = platform::LoadResource(platform::ResourceType::Data, ToUtf8(name));
  if (!font || name.empty()) return fail(u"FindResource");
  QByteArray bytes(reinterpret_cast<const char*>(font->data()), static_cast<int>(font->size()));
  if (QFontDatabase::addApplicationFontFromData(bytes) < 0) fail(u"AddFontMemResourceEx");
}

TMainForm::TMainForm(const Layout& layout, QWidget* owner, WindowEnvironment environment)
    : QWidget(owner,
              owner ? Qt::Tool | Qt::FramelessWindowHint : Qt::Window | Qt::FramelessWindowHint),
      layout_(layout),
      environment_(std::move(environment)),
      link_(std::make_unique<QtWindowLink>()) {
  setWindowTitle(QString::fromStdString(layout_.caption));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(layout_.size.width, layout_.size.height);
  CreateControls(layout_);
}

TMainForm::~TMainForm() {
  // The other window's moves must not reach a window that is gone.
  if (MainFormFG == this) MainFormFG = nullptr;
  if (MainForm == this) MainForm = nullptr;
  // Closing the window during a run ends the process like Close does: the run would otherwise
  // wait for this thread in its next hand-over. Files being written stay out of place.
  if (downloader && !downloader->Finished()) environment_.exitProcess(0);
  delete browser;
  browser = nullptr;
  downloader.reset();
}

void TMainForm::CreateControls(const Layout& layout) {
  QFont font(QString::fromStdString(layout.fontFamily));
  font.setPixelSize(-layout.fontHeight);
  setFont(font);
  for (const LayoutControl& control : layout.controls) {
    QWidget* widget = nullptr;
    // Image buttons (with AutoSize) and bars take the size of their pictures; the layout's
    // bounds give their place, and their size only while they have no picture.
    bool sizedByPicture = false;
    const std::optional<ControlClass> controlClass = ClassNamed(control.className);
    if (controlClass == ControlClass::kImageButton) {
      auto* button = new TImgBtn(this);
      // Named and placed first: the state pictures are measured against the shown one, which
      // sizes the control.
      button->setObjectName(QString::fromStdString(control.name));
      button->setGeometry(ToQRect(control.bounds));
      button->SetAutoSize(control.autoSize);
      button->SetInterval(control.interval);
      button->SetFramesCount(control.framesCount);
      auto picture = [&](const char* kind) { return TImgBtn::LoadPng(control.PictureBytes(kind)); };
      if (control.HasPicture("Picture")) button->SetPicture(picture("Picture"));
      if (control.HasPicture("OverPict")) button->SetOverPict(picture("OverPict"));
      if (control.HasPicture("DownPict")) button->SetDownPict(picture("DownPict"));
      if (control.HasPicture("UpPict")) button->SetUpPict(picture("UpPict"));
      if (control.HasPicture("DisPict")) button->SetDisPict(picture("DisPict"));
      button->SetEnabled(control.enabled);
      const WindowControl* handler = ControlOfHandler(control.onClick);
      void (TMainForm::*click)() = handler ? ClickHandlerOf(handler->id) : nullptr;
      if (click) {
        connect(button, &TImgBtn::clicked, this, [this, click] {
          // An error must not cross Qt's event loop, which would end the process; it is shown
          // like every error of a handler and the window goes on.
          try {
            (this->*click)();
          } catch (const std::exception& error) {
            platform::ShowMessageBox(ToWide(error.what()), u"Error", platform::MessageIcon::Error);
          }
        });
      }
      widget = button;
      sizedByPicture = control.autoSize;
    } else if (controlClass == ControlClass::kProgressBar) {
      auto* bar = new TALProgressBar(this);
      bar->setGeometry(ToQRect(control.bounds));
      auto image = [&](const char* kind) {
        const std::vector<uint8_t>& png = control.PictureBytes(kind);
        return QImage::fromData(png.data(), static_cast<int>(png.size()));
      };
      if (control.HasPicture("Background")) bar->SetBackground(image("Background"));
      bar->SetBar(image("Bar"));
      bar->SetDecoration(image("Decoration"));
      bar->SetPeak(image("Peak"));
      bar->SetProgressDirection(static_cast<TProgressDirection>(control.direction));
      bar->SetMin(control.min);
      bar->SetMax(control.max);
      bar->SetPeakX(control.peakOffsetX);
      bar->SetPeakY(control.peakOffsetY);
      bar->SetDecorX(control.decorationOffsetX);
      bar->SetDecorY(control.decorationOffsetY);
      widget = bar;
      sizedByPicture = true;
    } else if (controlClass == ControlClass::kLabel) {
      auto* label = new TLabel(this);
      label->setText(QString::fromStdString(control.caption));
      label->SetTag(control.tag);
      label->setAlignment((control.alignment == "right" ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignVCenter);
      QFont labelFont(QString::fromStdString(layout.labelFontFamily));
      labelFont.setPixelSize(-layout.labelFontHeight);
      label->setFont(labelFont);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, QColor::fromRgba(layout.labelColor));
      label->setPalette(palette);
      widget = label;
    } else {
      widget = new QWidget(this);  // TImage and TPanel
    }
    widget->setObjectName(QString::fromStdString(control.name));
    widget->setProperty("tag", control.tag);
    if (sizedByPicture)
      widget->move(control.bounds.x, control.bounds.y);
    else
      widget->setGeometry(ToQRect(control.bounds));
    // A button was enabled or disabled with its pictures (SetEnabled).
    if (controlClass != ControlClass::kImageButton) widget->setEnabled(control.enabled);
    widget->setVisible(control.visible);
    widget->installEventFilter(this);
    if (const WindowControl* known = FindWindowControl(control.name)) Bind(known->id, widget);
  }
  // The layout was checked against the table before the window was made; a control that is
  // still missing here means it was not, and the window cannot work without it.
  for (const WindowControl& known : kWindowControls)
    if (!IsBound(known.id))
      throw std::invalid_argument(std::string("the layout has no ") +
                                  ClassName(known.controlClass) + " named " + known.name);
}

void (TMainForm::*TMainForm::ClickHandlerOf(WindowControlId id))() {
  switch (id) {
    case WindowControlId::CloseBtn:
      return &TMainForm::CloseBtnClick;
    case WindowControlId::MinBtn:
      return &TMainForm::MinBtnClick;
    case WindowControlId::WebsiteBtn:
      return &TMainForm::WebsiteBtnClick;
    case WindowControlId::ForumBtn:
      return &TMainForm::ForumBtnClick;
    case WindowControlId::FbBtn:
      return &TMainForm::FbBtnClick;
    case WindowControlId::CpBtn:
      return &TMainForm::CpBtnClick;
    case WindowControlId::StartBtn:
      return &TMainForm::StartBtnClick;
    case WindowControlId::FullCheckBtn:
      return &TMainForm::FullCheckBtnClick;
    case WindowControlId::engBtn:
      return &TMainForm::engBtnClick;
    case WindowControlId::secondlangBtn:
      return &TMainForm::secondlangBtnClick;
    case WindowControlId::LbBtn:
      return &TMainForm::LbBtnClick;
    case WindowControlId::background:
    case WindowControlId::file_progress:
    case WindowControlId::total_progress:
    case WindowControlId::downloadStatus:
    case WindowControlId::lblStatus:
    case WindowControlId::speedStatus:
    case WindowControlId::Panel1:
      break;
  }
  return nullptr;
}

// Every control of the table goes to its member through a checked cast: a widget of another
// class leaves the member null.
void TMainForm::Bind(WindowControlId id, QWidget* widget) {
  auto button = [widget] { return qobject_cast<TImgBtn*>(widget); };
  auto bar = [widget] { return qobject_cast<TALProgressBar*>(widget); };
  auto label = [widget] { return dynamic_cast<TLabel*>(widget); };
  switch (id) {
    case WindowControlId::background:
      background = widget;
      return;
    case WindowControlId::file_progress:
      file_progress = bar();
      return;
    case WindowControlId::CloseBtn:
      CloseBtn = button();
      return;
    case WindowControlId::total_progress:
      total_progress = bar();
      return;
    case WindowControlId::MinBtn:
      MinBtn = button();
      return;
    case WindowControlId::WebsiteBtn:
      WebsiteBtn = button();
      return;
    case WindowControlId::ForumBtn:
      ForumBtn = button();
      return;
    case WindowControlId::FbBtn:
      FbBtn = button();
      return;
    case WindowControlId::CpBtn:
      CpBtn = button();
      return;
    case WindowControlId::downloadStatus:
      downloadStatus = label();
      return;
    case WindowControlId::StartBtn:
      StartBtn = button();
      return;
    case WindowControlId::FullCheckBtn:
      FullCheckBtn = button();
      return;
    case WindowControlId::lblStatus:
      lblStatus = label();
      return;
    case WindowControlId::engBtn:
      engBtn = button();
      return;
    case WindowControlId::secondlangBtn:
      secondlangBtn = button();
      return;
    case WindowControlId::speedStatus:
      speedStatus = label();
      return;
    case WindowControlId::LbBtn:
      LbBtn = button();
      return;
    case WindowControlId::Panel1:
      Panel1 = widget;
      return;
  }
}

bool TMainForm::IsBound(WindowControlId id) const {
  const QWidget* members[] = {background,  file_progress, CloseBtn,  total_progress, MinBtn,
                              WebsiteBtn,  ForumBtn,      FbBtn,     CpBtn,          downloadStatus,
                              StartBtn,    FullCheckBtn,  lblStatus, engBtn,         secondlangBtn,
                              speedStatus, LbBtn,         Panel1};
  static_assert(sizeof members / sizeof members[0] == kWindowControls.size());
  return members[static_cast<size_t>(id)] != nullptr;
}

void TMainForm::FormCreate() {
  // An error that escapes the handler is shown, and the rest of the handler is skipped.
  try {
    if (this == MainForm)
      BackgroundCreate();
    else
      ForegroundCreate();
  } catch (const std::exception& error) {
    platform::ShowMessageBox(ToWide(error.what()), u"Error", platform::MessageIcon::Error);
  }
}

void TMainForm::BackgroundCreate() {
  if (!LoadSettings()) return environment_.exitProcess(1);
  const std::string executable = platform::ExecutablePath();
  if (!LauncherSettings.skipShortcut)
    platform::CreateDesktopIcon(ToWide(executable), LauncherSettings.shortcutName,
                                ToWide(platform::FolderPart(executable)),
                                u"Play Lineage 2 Oakhelm");

  pack.LoadFromResource(kPackResource);
  PackImage image;
  pack.GetImage(-1, image);
  picture_ = ToPremultipliedQImage(PremultipliedPicture(image.image));
  setFixedSize(picture_.size());
  // A press on a fully transparent pixel is not the window's. Every other pixel stays in the
  // mask, which also clips the painting: an alpha mask's threshold at half opacity would drop
  // the picture's soft edges and let presses through them.
  PixelMask mask(image.image.Width(), image.image.Height());
  mask.Add(image.image.Rect());
  mask.RemoveTransparent(image.image);
  setMask(ToRegion(mask));

  // The background window keeps none of its controls.
  const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
  background = Panel1 = nullptr;
  file_progress = total_progress = nullptr;
  CloseBtn = MinBtn = WebsiteBtn = ForumBtn = FbBtn = CpBtn = StartBtn = FullCheckBtn = nullptr;
  engBtn = secondlangBtn = LbBtn = nullptr;
  downloadStatus = lblStatus = speedStatus = nullptr;
}

void TMainForm::RegisterFonts() {
  for (const std::u16string& name : FontResources(platform::LoadResourceString))
    LoadEmbeddedFont(name, environment_.exitProcess);
}

void TMainForm::ForegroundCreate() {
  pack.LoadFromResource(kPackResource);
  // Pure white is the foreground's transparent colour. Its pixels are keyed before the region is
  // cut, so that they lie outside it like the fully transparent ones: see-through and not hit.
  for (TImgBtn* button : findChildren<TImgBtn*>(QString(), Qt::FindDirectChildrenOnly))
    button->SetTransparentWhite(true);
  for (TALProgressBar* bar : findChildren<TALProgressBar*>(QString(), Qt::FindDirectChildrenOnly))
    bar->SetTransparentWhite(true);
  RegisterFonts();
  ApplyLanguage(u"");

  // The region: Panel1's place, and every visible control less the fully transparent pixels of
  // the button pictures. A pixel covered by two pictures is XORed twice and so comes back.
  PixelMask region(width(), height());
  region.Add(ToPixelRect(Panel1->geometry()));
  PackImage backgroundPicture;
  pack.GetImage(-1, backgroundPicture);
  auto* backgroundLabel = new QLabel(background);
  backgroundLabel->setPixmap(QPixmap::fromImage(ToQImage(backgroundPicture.image)));
  backgroundLabel->resize(backgroundPicture.image.Width(), backgroundPicture.image.Height());
  backgroundLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  backgroundLabel->show();
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!control->isVisibleTo(this) || control == background) continue;
    region.Add(ToPixelRect(control->geometry()));
    if (auto* button = qobject_cast<TImgBtn*>(control);
        button && HasPartialTransparency(button->Picture()))
      // Within the control: a button without AutoSize may show a picture bigger than itself.
      region.ToggleTransparent(FromQImage(button->Picture().image), control->x(), control->y(),
                               ToPixelRect(control->geometry()));
  }
  region_ = ToRegion(region);
  setMask(region_);

  if (auto unity = UnityTaskbar::Create(QGuiApplication::desktopFileName())) {
    taskbarObject_ = std::move(unity);
    taskbar = taskbarObject_.get();
    taskbar->SetProgressState(TaskbarView::kNoProgress);
  }

  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);

  // The drag mask: the visible controls with a tag that are not buttons (the bars and labels).
  hitMask = PixelMask(width(), height());
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!control->isVisibleTo(this) || control->property("tag").toInt() == 0 ||
        qobject_cast<TImgBtn*>(control))
      continue;
    hitMask.Add(ToPixelRect(control->geometry()));
  }

  browser = new NewsPanel(this, Panel1->geometry(), environment_.openUrl);
  std::u16string news = Trimmed(LauncherSettings.newsUrl);
  if (!news.empty()) browser->Load(QUrl(Q(news)));

  StartRun(false, LauncherSettings.backup);
}

DownloadSettings TMainForm::MakeDownloadSettings(bool fullCheck, bool backup) {
  if (!fileBarView_) {
    fileBarView_ = std::make_unique<BarView>(file_progress);
    totalBarView_ = std::make_unique<BarView>(total_progress);
    buttonViews_.push_back(std::make_unique<ButtonAdapter>(StartBtn));
    buttonViews_.push_back(std::make_unique<ButtonAdapter>(FullCheckBtn));
  }
  DownloadSettings settings;
  settings.updateUrl = LauncherSettings.updateUrl;
  settings.gamePath = LauncherSettings.gamePath;
  settings.backup = backup;
  settings.fullCheck = fullCheck;
  settings.lblStatus = lblStatus;
  settings.downloadStatus = downloadStatus;
  settings.speedStatus = speedStatus;
  settings.file_progress = fileBarView_.get();
  settings.total_progress = totalBarView_.get();
  settings.StartBtn = buttonViews_[0].get();
  settings.FullCheckBtn = buttonViews_[1].get();
  settings.messages = &messages;
  settings.skipPeerVerify = LauncherSettings.skipPeerVerify;
  settings.skipHostVerify = LauncherSettings.skipHostVerify;
  settings.publicKey = LauncherSettings.publicKey;
  settings.storedSignedTimestamp = &LauncherSettings.signedTimestamp;
  settings.requestQuit = [] { QCoreApplication::quit(); };
  return settings;
}

void TMainForm::StartRun(bool fullCheck, bool backup) {
  auto run =
      std::make_unique<TDownloaderThread>(true, MakeDownloadSettings(fullCheck, backup), &taskbar,
                                          &LauncherSettings.timestamp, *link_, environment_.phases);
  // The previous run has ended (the buttons that start one are enabled only at its end); its
  // destruction waits for its thread.
  downloader = std::move(run);
  downloader->Start();
}

void TMainForm::ApplyLanguage(const std::u16string& suffix) {
  MessageList::Texts texts = LanguageTable(languageBase, platform::LoadResourceString);
  const QString face = Q(LabelFace(texts));
  // Replaced as a whole: an update run reading the list keeps the table it took.
  messages.Replace(std::move(texts));

  int32_t tag = lblStatus->Tag();
  if (tag != 0) {
    lblStatus->SetCaption(StatusCaption(messages, tag, suffix));
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus}) {
      QFont font = label->font();
      font.setFamily(face);
      label->setFont(font);
    }
  }

  // The language's pictures of Full check and Start, copied into the buttons' pictures; the
  // frames are cut anew from them at the next tick. A strip shows its first frame until then,
  // so that the button keeps the frame size the new strips are cut to.
  auto apply = [this](TImgBtn* button, int32_t first) {
    ImageButton& state = button->Core();
    PackImage disabled = FromPack(pack, languageBase + first);
    PackImage normal = FromPack(pack, languageBase + first + 1);
    PackImage over = FromPack(pack, languageBase + first + 2);
    state.DisPict() = disabled;
    if (!state.Enabled()) state.ShowStatePicture(disabled);
    state.UpPict() = normal;
    state.DownPict() = normal;
    if (state.Enabled()) state.ShowStatePicture(normal);
    state.OverPict() = over;
    state.SetFramesCount(state.FramesCount());
  };
  apply(FullCheckBtn, 50);
  apply(StartBtn, 53);
}

void TMainForm::LanguageClick(TImgBtn* button) {
  int base = button->property("tag").toInt();
  if (base == languageBase) return;
  const std::u16string suffix = StatusSuffix(messages, lblStatus->Tag(), lblStatus->Caption());
  languageBase = base;
  ApplyLanguage(suffix);
}

void TMainForm::engBtnClick() {
  LanguageClick(engBtn);
}
void TMainForm::secondlangBtnClick() {
  LanguageClick(secondlangBtn);
}

void TMainForm::CloseBtnClick() {
  environment_.exitProcess(0);
}

void TMainForm::MinBtnClick() {
  if (MainForm) MainForm->showMinimized();
}

void TMainForm::OpenLink(const std::u16string& address) {
  std::u16string trimmed = Trimmed(address);
  if (trimmed.empty() || !environment_.openUrl) return;
  environment_.openUrl(QUrl(Q(trimmed)));
}

void TMainForm::WebsiteBtnClick() {
  OpenLink(LauncherSettings.websiteUrl);
}
void TMainForm::ForumBtnClick() {
  OpenLink(LauncherSettings.forumUrl);
}
void TMainForm::FbBtnClick() {
  OpenLink(LauncherSettings.socialUrl);
}
void TMainForm::CpBtnClick() {
  OpenLink(LauncherSettings.accountUrl);
}
void TMainForm::LbBtnClick() {
  OpenLink(LauncherSettings.hiddenUrl);
}

void TMainForm::StartBtnClick() {
  const std::string game = platform::LauncherFolder() + NativePath(LauncherSettings.gamePath);
  const std::string folder = platform::FolderPart(game);
  if (!folder.empty() && chdir(folder.c_str()) != 0) {
    // The game still starts; it only misses its own folder as the current one.
  }
  std::error_code error;
  bool isLauncher = std::filesystem::equivalent(game, platform::ExecutablePath(), error);
  if (!isLauncher && environment_.startGame) environment_.startGame(game);
  if (MainForm) MainForm->close();
  QCoreApplication::quit();
}

void TMainForm::FullCheckBtnClick() {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  StartRun(true, false);
}

bool TMainForm::DragsAt(const QPoint& position) const {
  if (this == MainForm) return true;
  return hitMask.Contains(position.x(), position.y());
}

void TMainForm::BeginDrag(const QPoint& globalPosition, bool fromForeground) {
  dragFromForeground = fromForeground;
  QWindow* window = windowHandle();
  if (window && window->startSystemMove()) return;
  // Without the window manager's help the window follows the mouse itself.
  dragging_ = true;
  dragOffset_ = globalPosition - pos();
}

void TMainForm::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, picture_);
}

void TMainForm::moveEvent(QMoveEvent*) {
  if (!isEnabled()) return;
  if (this == MainFormFG && !dragFromForeground) return;
  TMainForm* target = (this == MainForm && MainFormFG) ? MainFormFG : MainForm;
  if (!target || target == this) return;
  target->move(pos());
  target->raise();
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  bool fromForeground = this == MainFormFG;
  if (fromForeground && !DragsAt(event->position().toPoint())) {
    dragFromForeground = false;
    return;
  }
  BeginDrag(event->globalPosition().toPoint(), fromForeground);
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
}

void TMainForm::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  auto* control = qobject_cast<QWidget*>(watched);
  if (!control || control->parentWidget() != this) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      QPoint position = control->mapToParent(mouse->position().toPoint());
      if (mouse->button() != Qt::LeftButton || !isEnabled()) break;
      if (DragsAt(position)) {
        BeginDrag(mouse->globalPosition().toPoint(), this == MainFormFG);
        return true;
      }
      // A press that the control gets (a button) is the last word on dragging: a later move of
      // this window is not the player's drag of it.
      if (this == MainFormFG) dragFromForeground = false;
      break;
    }
    case QEvent::MouseMove:
      if (dragging_) {
        mouseMoveEvent(static_cast<QMouseEvent*>(event));
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (dragging_) {
        dragging_ = false;
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace oak
