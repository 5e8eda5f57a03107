/*
 * Shows the launcher's state on screen through Qt and passes the player's input back to the logic.
 * A form with an owner builds its widgets first and then its LauncherWindow, whose requests come
 * back through the private front-end overrides; these find a widget by its index in the layout.
 * The two forms reach each other through MainForm and MainFormFG, which must be set before
 * FormCreate, because it picks its branch by comparing them with this. News and first-frame work
 * wait for painting, and dragFromForeground decides whether a move of the foreground window
 * carries the background along.
 */
#include "frontends/qt/main_form.h"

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

// The update is needed besides the resize: a new picture of the same size changes no geometry, so
// nothing else would ask for a repaint.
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

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool dragFromForeground = false;

namespace {
bool firstFrameShown = false;  // both windows have painted their first frame
}  // namespace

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
  // The news browser factory and firstFrame stay empty here, so firstFrame is tested before it is
  // called.
  environment.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  environment.startGame = [](const std::string& path) {
    std::string folder = platform::FolderPart(path);
    // A path without a folder part starts in the current directory. If the start fails, the file
    // goes to the desktop's own opener as a last try.
    if (!platform::StartGame(path, folder.empty() ? "." : folder))
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  };
  environment.exitProcess = [](int code) {
    // _Exit runs no destructors or exit handlers and may leave stdio buffers unwritten, so pending
    // output is flushed first.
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
    // The default exitProcess does not return. One that does return lets the empty layout through,
    // so the caller still has to test the result.
    exitProcess(1);
  }
  return layout;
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
  if (owner) {
    CreateControls(layout_);
  } else {
    // The background window shows only its picture: it makes no widgets, and its logic decodes
    // none of the controls' pictures.
    LauncherFrontEnd& frontEnd = *this;
    // LauncherFrontEnd is a private base, so the conversion has to happen inside the class;
    // make_unique could not convert *this by itself.
    logic_ = std::make_unique<LauncherWindow>(layout_, frontEnd, environment_.phases,
                                              LauncherWindow::Serves::kBackgroundOnly);
  }
}

TMainForm::~TMainForm() {
  // The other window's moves must not reach a window that is gone.
  if (MainFormFG == this) MainFormFG = nullptr;
  if (MainForm == this) MainForm = nullptr;
  // Deleted before the children are listed, so the list cannot hold a dangling pointer to it.
  delete browser;
  browser = nullptr;
  // The widgets show the logic's controls and feed them the mouse: they go before the logic.
  const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // The list is a snapshot of direct children only. A deeper widget, such as the picture inside an
  // image control, is deleted by its own parent and must not be deleted here as well.
  for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
  // Closing the window during a run ends the process like Close does (the logic's destructor).
  logic_.reset();
}

// Adds exactly one widget per layout control, whatever its class, so widgets_[i] stays the widget
// of control i. The logic addresses controls by that index, so skipping an entry would shift all
// later ones.
void TMainForm::CreateControls(const Layout& layout) {
  QFont font(QString::fromStdString(layout.fontFamily));
  // The layout gives the height as a negative number of pixels: -11 becomes a pixel size of 11. Qt
  // ignores sizes of zero or less, so a positive height would not take effect.
  font.setPixelSize(-layout.fontHeight);
  setFont(font);
  for (const LayoutControl& control : layout.controls) {
    QWidget* widget = nullptr;
    const std::optional<ControlClass> controlClass = ClassNamed(control.className);
    if (controlClass == ControlClass::kImageButton) {
      widget = new ImageButtonWidget(this);
    } else if (controlClass == ControlClass::kProgressBar) {
      widget = new ProgressBarWidget(this);
    } else if (controlClass == ControlClass::kLabel) {
      auto* label = new LabelWidget(this);
      label->setAlignment((control.alignment == "right" ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignVCenter);
      QFont labelFont(QString::fromStdString(layout.labelFontFamily));
      labelFont.setPixelSize(-layout.labelFontHeight);
      label->setFont(labelFont);
      QPalette palette = label->palette();
      // fromRgba keeps the alpha byte: 0xFF000000 is opaque black, while 0x00000000 would leave
      // the text invisible.
      palette.setColor(QPalette::WindowText, QColor::fromRgba(layout.labelColor));
      label->setPalette(palette);
      widget = label;
    } else {
      widget = new QWidget(this);  // TImage and TPanel
    }
    widget->setObjectName(QString::fromStdString(control.name));
    widget->setProperty("tag", control.tag);
    widget->setGeometry(ToQRect(control.bounds));
    // The form sees each control's mouse events before the control does, which lets a drag start
    // on top of a control.
    widget->installEventFilter(this);
    widgets_.push_back(widget);
    // Both name and class must match for the member to be set. A control that fails this still has
    // its widget and works through its index.
    if (const WindowControl* known = FindWindowControl(control.name))
      if (controlClass == known->controlClass) Bind(known->id, widget);
  }
  // The logic shows every control's first state through the widgets made above; the widgets
  // then show the logic's buttons, bars and labels.
  LauncherFrontEnd& frontEnd = *this;
  logic_ = std::make_unique<LauncherWindow>(layout, frontEnd, environment_.phases);
  for (size_t i = 0; i < widgets_.size(); ++i) {
    // Attaching comes after the logic's constructor, so a Refresh or update asked for during
    // construction reaches a widget that is not attached yet.
    if (auto* button = qobject_cast<ImageButtonWidget*>(widgets_[i].data()))
      button->Attach(*logic_->Button(i));
    else if (auto* bar = qobject_cast<ProgressBarWidget*>(widgets_[i].data()))
      bar->Attach(*logic_->Bar(i));
    else if (auto* label = dynamic_cast<LabelWidget*>(widgets_[i].data()))
      label->Attach(*logic_->Label(i));
  }
}

// Each control of the table goes to its member through a checked cast: a widget of another
// class leaves the member null.
void TMainForm::Bind(WindowControlId id, QWidget* widget) {
  auto button = [widget] { return qobject_cast<ImageButtonWidget*>(widget); };
  auto bar = [widget] { return qobject_cast<ProgressBarWidget*>(widget); };
  auto label = [widget] { return dynamic_cast<LabelWidget*>(widget); };
  // Without a default case, a compiler that checks switches over enumerations can point out an id
  // that has no branch here.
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

// Null has two causes: an index past the end, or a widget already destroyed, which its QPointer
// reports. The background window has no widgets, so there each lookup gives null and the control
// overrides do nothing.
QWidget* TMainForm::WidgetAt(size_t control) const {
  return control < widgets_.size() ? widgets_[control].data() : nullptr;
}

void TMainForm::FormCreate() {
  if (this == MainForm)
    BackgroundCreate();
  else
    ForegroundCreate();
}

void TMainForm::BackgroundCreate() {
  logic_->BackgroundCreate();
}

void TMainForm::ForegroundCreate() {
  logic_->ForegroundCreate();
  CreateBrowser();
}

// Calling this again is harmless: an existing browser is kept. Without Panel1 the browser stays
// null, and LoadNews then drops the address.
void TMainForm::CreateBrowser() {
  // Made once the embedded fonts are registered: a browser made earlier has the labels' face
  // resolve to another font of the same family.
  if (!browser && Panel1)
    browser =
        new NewsPanel(this, Panel1->geometry(), environment_.openUrl, environment_.newsBrowser);
}

void TMainForm::SetWindowPicture(const RgbaImage& premultiplied) {
  // The logic keeps the picture as long as this window has it.
  picture_ = WrapPremultiplied(premultiplied);
  // The picture's size replaces the one the constructor took from the layout.
  setFixedSize(picture_.size());
}

void TMainForm::SetWindowShape(WindowRole role, const PixelMask& shape) {
  QRegion region = ToRegion(shape);
  // Only the foreground's shape is kept for Region(); the background's goes straight into its
  // mask.
  if (role == WindowRole::kForeground) region_ = region;
  setMask(region);
}

void TMainForm::MinimizeWindows() {
  // The foreground is a tool window owned by this one, so it gets no minimise call of its own.
  if (MainForm) MainForm->showMinimized();
}

void TMainForm::HideWindows() {
  if (MainFormFG) MainFormFG->hide();
  if (MainForm) MainForm->hide();
  // Off the screen now, not when the event loop next runs.
  QGuiApplication::sync();
}

void TMainForm::BringToFront() {
  // The background is raised first so that the foreground ends up above it. Qt still counts a
  // minimised window as visible, so that one is restored, while a window hidden by HideWindows
  // stays hidden.
  for (TMainForm* form : {MainForm, MainFormFG}) {
    if (!form || !form->isVisible()) continue;
    if (form->isMinimized()) form->showNormal();
    form->raise();
  }
  if (MainFormFG && MainFormFG->isVisible()) MainFormFG->activateWindow();
}

void TMainForm::CloseWindows() {
  if (MainForm) MainForm->close();
}

void TMainForm::ShowPicture(size_t control, const RgbaImage& picture) {
  QWidget* widget = WidgetAt(control);
  // Buttons and bars draw from the logic's objects they were attached to, so the picture passed in
  // is not used for them and a repaint is enough.
  if (auto* button = qobject_cast<ImageButtonWidget*>(widget)) return button->Refresh();
  if (qobject_cast<ProgressBarWidget*>(widget)) return widget->update();
  if (!widget) return;
  // A picture of an image control: the background picture under the foreground's controls. It is
  // drawn from the logic's own pixels: a copy of a window-sized picture costs more before the
  // first frame than drawing the parts of it that the region shows.
  if (!backgroundPicture_) {
    // One picture widget serves the whole form. It is made for the first picture and stays inside
    // that image control.
    backgroundPicture_ = new PictureWidget(widget);
    // The mouse must pass through to the image control: eventFilter handles only direct children
    // of the form, and this widget is one level deeper, so presses on it would start no drag.
    backgroundPicture_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  backgroundPicture_->SetPicture(picture);
  backgroundPicture_->show();
}

void TMainForm::ResizeControl(size_t control, int width, int height) {
  if (QWidget* widget = WidgetAt(control)) widget->resize(width, height);
}

void TMainForm::SetCaption(size_t control, const std::u16string& caption) {
  if (auto* label = dynamic_cast<LabelWidget*>(WidgetAt(control))) label->ShowCaption(caption);
}

void TMainForm::SetLabelFace(size_t control, const std::u16string& face) {
  QWidget* widget = WidgetAt(control);
  if (!widget) return;
  QFont font = widget->font();
  // Only the family changes in the copied font, so the pixel size set in CreateControls is kept.
  font.setFamily(Q(face));
  widget->setFont(font);
}

void TMainForm::SetControlVisible(size_t control, bool visible) {
  if (QWidget* widget = WidgetAt(control)) widget->setVisible(visible);
}

void TMainForm::SetControlEnabled(size_t control, bool enabled) {
  if (QWidget* widget = WidgetAt(control)) widget->setEnabled(enabled);
}

bool TMainForm::AddFont(const std::vector<uint8_t>& data) {
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
  // Qt returns -1 when the data holds no usable font; 0 is a valid id, hence the comparison with
  // >=.
  return QFontDatabase::addApplicationFontFromData(bytes) >= 0;
}

void TMainForm::StartTimer(size_t control, uint32_t milliseconds) {
  if (auto* button = qobject_cast<ImageButtonWidget*>(WidgetAt(control)))
    button->SetTimer(milliseconds);
}

void TMainForm::StopTimer(size_t control) {
  // An interval of zero means no timer, so StartTimer with 0 has the same effect as this call.
  if (auto* button = qobject_cast<ImageButtonWidget*>(WidgetAt(control))) button->SetTimer(0);
}

bool TMainForm::OpenUrl(const std::u16string& address) {
  return environment_.openUrl && environment_.openUrl(QUrl(Q(address)));
}

void TMainForm::LoadNews(const std::u16string& address) {
  CreateBrowser();
  if (!browser) return;
  browser->Load(QUrl(Q(address)));
  // Until the first frame is painted the page waits: making the browser loads the web engine.
  if (painted_) browser->MakeBrowser();
}

// The path has to be a full one: chdir moves the whole process, and a relative path would
// afterwards be looked up from the new folder.
void TMainForm::StartGame(const std::string& path) {
  const std::string folder = platform::FolderPart(path);
  if (!folder.empty() && chdir(folder.c_str()) != 0) {
    // The game still starts; it only misses its own folder as the current one.
  }
  if (environment_.startGame) environment_.startGame(path);
}

void TMainForm::Quit() {
  // This only asks the event loop to end and then returns, unlike ExitProcess, whose default ends
  // the process on the spot.
  QCoreApplication::quit();
}

void TMainForm::ExitProcess(int code) {
  environment_.exitProcess(code);
}

void TMainForm::ShowMessage(const std::u16string& text, const std::u16string& caption,
                            platform::MessageIcon icon) {
  platform::ShowMessageBox(text, caption, icon);
}

TaskbarView* TMainForm::Taskbar() {
  // The flag is separate from the pointer so that a failed Create is remembered too: the result
  // stays null and is not tried again. The form keeps ownership of the object it returns.
  if (!taskbarAsked_) {
    taskbarAsked_ = true;
    taskbarObject_ = UnityTaskbar::Create(QGuiApplication::desktopFileName());
  }
  return taskbarObject_.get();
}

WindowLink& TMainForm::Link() {
  return *link_;
}

// The position is in this form's own coordinates, not the screen's or a control's.
bool TMainForm::DragsAt(const QPoint& position) const {
  return logic_->DragsAt(this == MainForm ? WindowRole::kBackground : WindowRole::kForeground,
                         position.x(), position.y());
}

void TMainForm::BeginDrag(const QPoint& globalPosition, bool fromForeground) {
  // Set before any movement starts, because moveEvent reads it to decide whether the background
  // has to follow.
  dragFromForeground = fromForeground;
  QWindow* window = windowHandle();
  // Once the window manager has taken over, dragging_ stays false and the mouse handlers leave the
  // window alone; its movement arrives through moveEvent.
  if (window && window->startSystemMove()) return;
  // Without the window manager's help the window follows the mouse itself.
  dragging_ = true;
  // The offset keeps the grabbed point under the cursor. A press at (510, 320) on a window at
  // (500, 300) gives (10, 20); with the cursor at (530, 340) the window moves to (520, 320).
  dragOffset_ = globalPosition - pos();
}

void TMainForm::paintEvent(QPaintEvent*) {
  if (!painted_) {
    painted_ = true;
    // After this frame reaches the screen.
    QTimer::singleShot(0, this, [this] {
      // Both forms queue this check. If the background paints first, its callback may find the
      // foreground unpainted and skip the block, which the foreground's callback then runs. If
      // both were painted by then, the first callback runs it and firstFrameShown stops the
      // second.
      if (MainForm && MainForm->painted_ && MainFormFG && MainFormFG->painted_ &&
          !firstFrameShown) {
        firstFrameShown = true;
        QGuiApplication::sync();
        platform::MarkFirstFrame();
        if (environment_.firstFrame) environment_.firstFrame();
        MainFormFG->logic_->FirstFrameShown();
      }
      if (browser && browser->HasPendingPage()) browser->MakeBrowser();
    });
  }
  if (picture_.isNull()) return;
  QPainter painter(this);
  // Source mode copies the premultiplied pixels with their alpha. A pixel of alpha 128 stays at
  // 128, where blending it over an equal one would give about 192.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, picture_);
}

void TMainForm::moveEvent(QMoveEvent*) {
  if (!isEnabled()) return;
  // When the background is dragged, it moves the foreground, whose own moveEvent ends here and
  // does not push back.
  if (this == MainFormFG && !dragFromForeground) return;
  TMainForm* target = (this == MainForm && MainFormFG) ? MainFormFG : MainForm;
  if (!target || target == this) return;
  // In a foreground drag the background moves here and its moveEvent targets the foreground in
  // turn. The foreground is already at that position, so Qt reports no further move and the
  // exchange ends.
  target->move(pos());
  target->raise();
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  bool fromForeground = this == MainFormFG;
  // The background window can be dragged from any point, the foreground only where its mask
  // allows. A refused press also clears the flag, so a later move of the foreground leaves the
  // background in place.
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
  // Only direct children count, since mapToParent below gives form coordinates for them alone.
  if (!control || control->parentWidget() != this) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The event is relative to the control, while DragsAt expects form coordinates: a press at
      // (5, 6) in a control at (100, 40) is tested at (105, 46).
      QPoint position = control->mapToParent(mouse->position().toPoint());
      if (mouse->button() != Qt::LeftButton || !isEnabled()) break;
      if (DragsAt(position)) {
        BeginDrag(mouse->globalPosition().toPoint(), this == MainFormFG);
        // Returning true keeps the press from the control, so a drag does not also click it.
        return true;
      }
      // A press that the control gets (a button) is the last word on dragging: a later move of
      // this window is not the player's drag of it.
      if (this == MainFormFG) dragFromForeground = false;
      break;
    }
    case QEvent::MouseMove:
      if (dragging_) {
        // Qt sends moves to the control that was pressed, so the form has to be called by hand.
        // The handler reads only the global position, so the control's coordinates do no harm.
        mouseMoveEvent(static_cast<QMouseEvent*>(event));
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (dragging_) {
        // The control never saw the press that began this drag, so its release is held back as
        // well.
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
