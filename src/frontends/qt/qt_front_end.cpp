#include "frontends/qt/qt_front_end.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

#include "engine/text.h"
#include "formats/resources.h"
#include "frontends/qt/news_panel.h"
#include "frontends/qt/qt_pixels.h"
#include "frontends/qt/qt_window_link.h"
#include "frontends/qt/unity_taskbar.h"
#include "platform/executable.h"
#include "platform/first_frame_mark.h"
#include "platform/game_launch.h"
#include "platform/message_box.h"
#include "skin/window_controls.h"

namespace oak {

PictureWidget::PictureWidget(QWidget* parent) : QWidget(parent) {}

void PictureWidget::SetPicture(const RgbaImage& picture) {
  picture_ = WrapStraight(picture);
  resize(picture.Width(), picture.Height());
  update();
}

void PictureWidget::paintEvent(QPaintEvent* event) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setClipRegion(event->region());
  painter.drawImage(0, 0, picture_);
}

namespace {

QString Q(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

QRect ToQRect(const PixelRect& rect) {
  return QRect(rect.x, rect.y, rect.width, rect.height);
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

std::optional<Layout> LoadWindowLayout(const std::function<void(int)>& exitProcess,
                                       WindowStartAhead* ahead) {
  std::string problem;
  std::optional<Layout> layout = ahead ? ahead->TakeLayout(&problem) : LoadLayoutResource(&problem);
  if (!layout) {
    platform::ShowMessageBox(u"The window layout TMAINFORM of this launcher cannot be used:\n" +
                                 ToWide(problem) +
                                 u"\n\nWrite a correct one with \"packsmith layout\".",
                             u"Error", platform::MessageIcon::Error);
    exitProcess(1);
  }
  return layout;
}

// One of the two windows. The background window has no owner and owns the taskbar entry; the
// foreground window is a tool window owned by it, so that it stays over it and hides with it.
class QtFrontEnd::Window : public QWidget {
 public:
  Window(QtFrontEnd& frontEnd, QWidget* owner)
      : QWidget(owner,
                owner ? Qt::Tool | Qt::FramelessWindowHint : Qt::Window | Qt::FramelessWindowHint),
        frontEnd_(frontEnd) {}

  // The first frame is painted: the news panel's browser may be made.
  bool painted = false;
  // The window follows the mouse itself, without the window manager's help.
  bool dragging = false;
  QPoint dragOffset;

 protected:
  void paintEvent(QPaintEvent*) override { frontEnd_.Painted(*this); }
  void moveEvent(QMoveEvent*) override { frontEnd_.Moved(*this); }
  void mousePressEvent(QMouseEvent* event) override { frontEnd_.Pressed(*this, *event); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragging) move(event->globalPosition().toPoint() - dragOffset);
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging = false; }
  // The presses, moves and releases of the controls, which the window sees first.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || control->parentWidget() != this) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (frontEnd_.ControlPressed(*this, *control, *static_cast<QMouseEvent*>(event)))
          return true;
        break;
      case QEvent::MouseMove:
        if (dragging) {
          mouseMoveEvent(static_cast<QMouseEvent*>(event));
          return true;
        }
        break;
      case QEvent::MouseButtonRelease:
        if (dragging) {
          dragging = false;
          return true;
        }
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  QtFrontEnd& frontEnd_;
};

QtFrontEnd::QtFrontEnd(const Layout& layout, Settings settings, WindowEnvironment environment)
    : layout_(layout),
      environment_(std::move(environment)),
      link_(std::make_unique<QtWindowLink>()) {
  background_ = new Window(*this, nullptr);
  foreground_ = new Window(*this, background_);
  for (Window* window : {background_.data(), foreground_.data()}) {
    window->setWindowTitle(QString::fromStdString(layout_.caption));
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setFixedSize(layout_.size.width, layout_.size.height);
  }
  CreateControls(std::move(settings));
}

QtFrontEnd::~QtFrontEnd() {
  delete browser_.data();
  // The widgets show the logic's controls and feed them the mouse: they go before the logic.
  if (foreground_) {
    const auto children =
        foreground_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
  }
  // Closing the windows during a run ends the process like Close does (the logic's destructor).
  logic_.reset();
  // The foreground window goes with the background window, which owns it.
  delete background_.data();
}

void QtFrontEnd::CreateControls(Settings settings) {
  Window& window = *foreground_;
  QFont font(QString::fromStdString(layout_.fontFamily));
  font.setPixelSize(-layout_.fontHeight);
  window.setFont(font);
  for (const LayoutControl& control : layout_.controls) {
    QWidget* widget = nullptr;
    const std::optional<ControlClass> controlClass = ClassNamed(control.className);
    if (controlClass == ControlClass::kImageButton) {
      widget = new ImageButtonWidget(&window);
    } else if (controlClass == ControlClass::kProgressBar) {
      widget = new ProgressBarWidget(&window);
    } else if (controlClass == ControlClass::kLabel) {
      auto* label = new LabelWidget(&window);
      label->setAlignment((control.alignment == "right" ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignVCenter);
      QFont labelFont(QString::fromStdString(layout_.labelFontFamily));
      labelFont.setPixelSize(-layout_.labelFontHeight);
      label->setFont(labelFont);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, QColor::fromRgba(layout_.labelColor));
      label->setPalette(palette);
      widget = label;
    } else {
      widget = new QWidget(&window);  // TImage and TPanel
    }
    widget->setObjectName(QString::fromStdString(control.name));
    widget->setProperty("tag", control.tag);
    widget->setGeometry(ToQRect(control.bounds));
    widget->installEventFilter(&window);
    widgets_.push_back(widget);
  }
  // The logic shows every control's first state through the widgets made above; the widgets
  // then show the logic's buttons, bars and labels.
  LauncherFrontEnd& frontEnd = *this;
  logic_ =
      std::make_unique<LauncherWindow>(layout_, frontEnd, std::move(settings), environment_.phases);
  for (size_t i = 0; i < widgets_.size(); ++i) {
    if (auto* button = qobject_cast<ImageButtonWidget*>(widgets_[i].data()))
      button->Attach(*logic_->Button(i));
    else if (auto* bar = qobject_cast<ProgressBarWidget*>(widgets_[i].data()))
      bar->Attach(*logic_->Bar(i));
    else if (auto* label = dynamic_cast<LabelWidget*>(widgets_[i].data()))
      label->Attach(*logic_->Label(i));
  }
}

QWidget* QtFrontEnd::BackgroundWindow() const {
  return background_;
}

QWidget* QtFrontEnd::ForegroundWindow() const {
  return foreground_;
}

QWidget* QtFrontEnd::WidgetAt(size_t control) const {
  return control < widgets_.size() ? widgets_[control].data() : nullptr;
}

void QtFrontEnd::ForegroundCreate() {
  logic_->ForegroundCreate();
  CreateBrowser();
}

void QtFrontEnd::CreateBrowser() {
  // Made once the embedded fonts are registered: a browser made earlier has the labels' face
  // resolve to another font of the same family.
  QWidget* panel = Widget(WindowControlId::Panel1);
  if (!browser_ && foreground_ && panel)
    browser_ = new NewsPanel(foreground_, panel->geometry(), environment_.openUrl,
                             environment_.newsBrowser);
}

void QtFrontEnd::MoveWindows(const QPoint& topLeft) {
  for (Window* window : {background_.data(), foreground_.data()})
    if (window) window->move(topLeft);
}

void QtFrontEnd::Show() {
  background_->show();
  foreground_->show();
  // A window that is not painted (started minimised) still runs its update.
  QTimer::singleShot(1000, foreground_, [this] { logic_->FirstFrameShown(); });
}

void QtFrontEnd::BringToFront() {
  for (Window* window : {background_.data(), foreground_.data()}) {
    if (!window || !window->isVisible()) continue;
    if (window->isMinimized()) window->showNormal();
    window->raise();
  }
  if (foreground_ && foreground_->isVisible()) foreground_->activateWindow();
}

void QtFrontEnd::SetWindowPicture(const RgbaImage& premultiplied) {
  // The logic keeps the picture as long as the window has it.
  picture_ = WrapPremultiplied(premultiplied);
  background_->setFixedSize(picture_.size());
}

void QtFrontEnd::SetWindowShape(WindowRole role, const PixelMask& shape) {
  QRegion region = ToRegion(shape);
  if (role == WindowRole::kForeground) region_ = region;
  if (Window* window = role == WindowRole::kForeground ? foreground_ : background_)
    window->setMask(region);
}

void QtFrontEnd::MinimizeWindows() {
  if (background_) background_->showMinimized();
}

void QtFrontEnd::HideWindows() {
  if (foreground_) foreground_->hide();
  if (background_) background_->hide();
  // Off the screen now, not when the event loop next runs.
  QGuiApplication::sync();
}

void QtFrontEnd::CloseWindows() {
  if (background_) background_->close();
}

void QtFrontEnd::ShowPicture(size_t control, const RgbaImage& picture) {
  QWidget* widget = WidgetAt(control);
  if (auto* button = qobject_cast<ImageButtonWidget*>(widget)) return button->Refresh();
  if (qobject_cast<ProgressBarWidget*>(widget)) return widget->update();
  if (!widget) return;
  // A picture of an image control: the background picture under the foreground's controls. It is
  // drawn from the logic's own pixels: a copy of a window-sized picture costs more before the
  // first frame than drawing the parts of it that the region shows.
  if (!backgroundPicture_) {
    backgroundPicture_ = new PictureWidget(widget);
    backgroundPicture_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  backgroundPicture_->SetPicture(picture);
  backgroundPicture_->show();
}

void QtFrontEnd::ResizeControl(size_t control, int width, int height) {
  if (QWidget* widget = WidgetAt(control)) widget->resize(width, height);
}

void QtFrontEnd::SetCaption(size_t control, const std::u16string& caption) {
  if (auto* label = dynamic_cast<LabelWidget*>(WidgetAt(control))) label->ShowCaption(caption);
}

void QtFrontEnd::SetLabelFace(size_t control, const std::u16string& face) {
  QWidget* widget = WidgetAt(control);
  if (!widget) return;
  QFont font = widget->font();
  font.setFamily(Q(face));
  widget->setFont(font);
}

void QtFrontEnd::SetControlVisible(size_t control, bool visible) {
  if (QWidget* widget = WidgetAt(control)) widget->setVisible(visible);
}

void QtFrontEnd::SetControlEnabled(size_t control, bool enabled) {
  if (QWidget* widget = WidgetAt(control)) widget->setEnabled(enabled);
}

bool QtFrontEnd::AddFont(const std::vector<uint8_t>& data) {
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
  return QFontDatabase::addApplicationFontFromData(bytes) >= 0;
}

void QtFrontEnd::StartTimer(size_t control, uint32_t milliseconds) {
  if (auto* button = qobject_cast<ImageButtonWidget*>(WidgetAt(control)))
    button->SetTimer(milliseconds);
}

void QtFrontEnd::StopTimer(size_t control) {
  if (auto* button = qobject_cast<ImageButtonWidget*>(WidgetAt(control))) button->SetTimer(0);
}

bool QtFrontEnd::OpenUrl(const std::u16string& address) {
  return environment_.openUrl && environment_.openUrl(QUrl(Q(address)));
}

void QtFrontEnd::LoadNews(const std::u16string& address) {
  CreateBrowser();
  if (!browser_) return;
  browser_->Load(QUrl(Q(address)));
  // Until the first frame is painted the page waits: making the browser loads the web engine.
  if (foreground_ && foreground_->painted) browser_->MakeBrowser();
}

void QtFrontEnd::StartGame(const std::string& path) {
  const std::string folder = platform::FolderPart(path);
  if (!folder.empty() && chdir(folder.c_str()) != 0) {
    // The game still starts; it only misses its own folder as the current one.
  }
  if (environment_.startGame) environment_.startGame(path);
}

void QtFrontEnd::Quit() {
  QCoreApplication::quit();
}

void QtFrontEnd::ExitProcess(int code) {
  environment_.exitProcess(code);
}

void QtFrontEnd::ShowMessage(const std::u16string& text, const std::u16string& caption,
                             platform::MessageIcon icon) {
  platform::ShowMessageBox(text, caption, icon);
}

TaskbarView* QtFrontEnd::Taskbar() {
  if (!taskbarAsked_) {
    taskbarAsked_ = true;
    taskbarObject_ = UnityTaskbar::Create(QGuiApplication::desktopFileName());
  }
  return taskbarObject_.get();
}

WindowLink& QtFrontEnd::Link() {
  return *link_;
}

bool QtFrontEnd::DragsAt(WindowRole role, const QPoint& position) const {
  return logic_->DragsAt(role, position.x(), position.y());
}

WindowRole QtFrontEnd::RoleOf(const Window& window) const {
  return &window == foreground_ ? WindowRole::kForeground : WindowRole::kBackground;
}

QtFrontEnd::Window* QtFrontEnd::Other(const Window& window) const {
  return RoleOf(window) == WindowRole::kForeground ? background_ : foreground_;
}

void QtFrontEnd::Painted(Window& window) {
  if (!window.painted) {
    window.painted = true;
    // After this frame reaches the screen.
    QTimer::singleShot(0, &window, [this, &window] {
      if (background_ && background_->painted && foreground_ && foreground_->painted &&
          !firstFrameShown_) {
        firstFrameShown_ = true;
        QGuiApplication::sync();
        platform::MarkFirstFrame();
        if (environment_.firstFrame) environment_.firstFrame();
        logic_->FirstFrameShown();
      }
      if (&window == foreground_ && browser_ && browser_->HasPendingPage()) browser_->MakeBrowser();
    });
  }
  if (&window != background_ || picture_.isNull()) return;
  QPainter painter(&window);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, picture_);
}

void QtFrontEnd::Moved(Window& window) {
  if (!window.isEnabled()) return;
  if (RoleOf(window) == WindowRole::kForeground && !dragFromForeground_) return;
  Window* target = Other(window);
  if (!target) return;
  target->move(window.pos());
  target->raise();
}

void QtFrontEnd::Pressed(Window& window, QMouseEvent& event) {
  if (event.button() != Qt::LeftButton || !window.isEnabled()) return;
  const bool fromForeground = RoleOf(window) == WindowRole::kForeground;
  if (fromForeground && !DragsAt(WindowRole::kForeground, event.position().toPoint())) {
    dragFromForeground_ = false;
    return;
  }
  BeginDrag(window, event.globalPosition().toPoint(), fromForeground);
}

bool QtFrontEnd::ControlPressed(Window& window, QWidget& control, QMouseEvent& event) {
  const QPoint position = control.mapToParent(event.position().toPoint());
  if (event.button() != Qt::LeftButton || !window.isEnabled()) return false;
  const bool fromForeground = RoleOf(window) == WindowRole::kForeground;
  if (DragsAt(RoleOf(window), position)) {
    BeginDrag(window, event.globalPosition().toPoint(), fromForeground);
    return true;
  }
  // A press that the control gets (a button) is the last word on dragging: a later move of the
  // window is not the player's drag of it.
  if (fromForeground) dragFromForeground_ = false;
  return false;
}

void QtFrontEnd::BeginDrag(Window& window, const QPoint& globalPosition, bool fromForeground) {
  dragFromForeground_ = fromForeground;
  QWindow* handle = window.windowHandle();
  if (handle && handle->startSystemMove()) return;
  // Without the window manager's help the window follows the mouse itself.
  window.dragging = true;
  window.dragOffset = globalPosition - window.pos();
}

}  // namespace oak
