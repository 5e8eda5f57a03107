/*
 * Connects a button state machine to Qt. Mouse events and timer ticks go into core_, which is the
 * widget's own machine until Attach puts a shared one in its place. Pictures come back through
 * PictureChanged, the one place that writes shown_, and paintEvent draws that copy. ToCore and
 * FromCore convert pictures at this border.
 */
#include "frontends/qt/image_button_widget.h"

#include <QByteArray>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <climits>

#include "frontends/qt/qt_pixels.h"

namespace oak {

ImageButtonWidget::ImageButtonWidget(QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this)), own_(*this) {
  timer_->setInterval(static_cast<int>(ImageButton::kDefaultInterval));
  connect(timer_, &QTimer::timeout, this, &ImageButtonWidget::OnTimer);
  timer_->start();
}

ImageButtonWidget::~ImageButtonWidget() {
  // No tick may run into a half-destroyed control.
  timer_->stop();
}

// The widget keeps only a pointer to shared, which must therefore outlive its use here.
void ImageButtonWidget::Attach(ImageButton& shared) {
  // The timer keeps the period the logic gave it (SetTimer) and now ticks the shared machine.
  core_ = &shared;
  // Must follow the switch of core_, since it reads the picture from there.
  PictureChanged();
}

int ImageButtonWidget::ReadPngColorType(const QByteArray& png) {
  return ImageButton::ReadPngColorType(std::vector<uint8_t>(png.begin(), png.end()));
}

ButtonPicture ImageButtonWidget::LoadPng(const QByteArray& png) {
  return LoadPng(std::vector<uint8_t>(png.begin(), png.end()));
}

ButtonPicture ImageButtonWidget::LoadPng(const std::vector<uint8_t>& png) {
  return FromCore(ImageButton::LoadPng(png));
}

DecodedPng ImageButtonWidget::ToCore(const ButtonPicture& picture) {
  return DecodedPng{FromQImage(picture.image), picture.colorType, picture.bitDepth};
}

ButtonPicture ImageButtonWidget::FromCore(const DecodedPng& picture) {
  if (picture.IsEmpty()) {
    // The image stays null, so IsEmpty holds for the result too, while the colour type still tells
    // what was read.
    ButtonPicture none;
    none.colorType = picture.colorType;
    return none;
  }
  return ButtonPicture{ToQImage(picture.image), picture.colorType, picture.bitDepth};
}

void ImageButtonWidget::SetPicture(const ButtonPicture& value) {
  core_->SetPicture(ToCore(value));
}

void ImageButtonWidget::ShowStatePicture(const ButtonPicture& value) {
  core_->ShowStatePicture(ToCore(value));
}

std::vector<ButtonPicture> ImageButtonWidget::Frames(ButtonState state) const {
  std::vector<ButtonPicture> frames;
  for (const DecodedPng& frame : core_->Frames(state)) frames.push_back(FromCore(frame));
  return frames;
}

void ImageButtonWidget::PictureChanged() {
  shown_ = FromCore(core_->Picture());
  update();
}

void ImageButtonWidget::SetTimerInterval(uint32_t milliseconds) {
  // A QTimer with interval 0 would fire on every pass of the event loop, so 0 has to stop it
  // instead.
  if (milliseconds == 0) {
    timer_->stop();
  } else {
    // QTimer takes a signed int: 3000000000 would turn negative in the cast, so it is cut to
    // INT_MAX first. Starting a running timer begins its period anew.
    timer_->start(static_cast<int>(std::min<uint32_t>(milliseconds, INT_MAX)));
  }
}

bool ImageButtonWidget::event(QEvent* event) {
  // Qt gives a disabled widget no mouse events, but a release must still end a press that
  // began before the button was disabled.
  if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
    // Called directly because QWidget::event would drop the release on a disabled widget, and the
    // core would never get its MouseUp.
    mouseReleaseEvent(static_cast<QMouseEvent*>(event));
    return true;
  }
  return QWidget::event(event);
}

void ImageButtonWidget::paintEvent(QPaintEvent*) {
  if (shown_.IsEmpty()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, shown_.image);
}

void ImageButtonWidget::enterEvent(QEnterEvent* event) {
  core_->MouseEnter();
  QWidget::enterEvent(event);
}

void ImageButtonWidget::leaveEvent(QEvent* event) {
  core_->MouseLeave();
  QWidget::leaveEvent(event);
}

void ImageButtonWidget::mousePressEvent(QMouseEvent* event) {
  core_->MouseDown(event->button() == Qt::LeftButton);
  event->accept();
}

void ImageButtonWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Qt keeps sending the mouse to the widget where the press began, so a release may lie outside:
  // at (-3, 5) the core is told the pointer is not inside.
  core_->MouseUp(event->button() == Qt::LeftButton, rect().contains(event->position().toPoint()));
  event->accept();
}

}  // namespace oak
