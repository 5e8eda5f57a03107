#include "window/img_btn.h"

#include <QByteArray>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/message_box.h"
#include "skin/pack_format.h"
#include "skin/png_codec.h"
#include "skin/strip_frames.h"
#include "window/qt_pixels.h"

namespace oak {
namespace {

constexpr uint32_t kDefaultInterval = 1000;

// Strips are cut by XORing three 8-bit colour samples per pixel, which only 8-bit truecolour
// files store. Palette, grey and 16-bit pictures are shown whole instead: their decoded colours
// are not the bytes the strip's author XORed.
bool IsCuttable(const ButtonPicture& picture) {
  const bool truecolour = picture.colorType == 2 || picture.colorType == 6;
  return truecolour && picture.bitDepth <= 8 && picture.image.depth() <= 32;
}

}  // namespace

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(static_cast<int>(kDefaultInterval));
  connect(timer_, &QTimer::timeout, this, &TImgBtn::OnTimer);
  timer_->start();
}

TImgBtn::~TImgBtn() {
  // No tick may run into a half-destroyed control.
  timer_->stop();
}

int TImgBtn::ReadPngColorType(const QByteArray& png) {
  std::optional<PngHeader> header = ReadPngHeader(reinterpret_cast<const uint8_t*>(png.constData()),
                                                  static_cast<size_t>(png.size()));
  return header ? header->colorType : ButtonPicture::kNotPng;
}

ButtonPicture TImgBtn::LoadPng(const QByteArray& png) {
  std::optional<DecodedPng> decoded =
      DecodePng(reinterpret_cast<const uint8_t*>(png.constData()), static_cast<size_t>(png.size()));
  if (!decoded) return {};
  return {ToQImage(decoded->image), decoded->colorType, decoded->bitDepth};
}

void TImgBtn::SetPicture(const ButtonPicture& value) {
  picture_ = value;
  if (transparentWhite_ && HasOpaqueWhite(picture_.image)) {
    // Keyed, the picture has an alpha channel whatever its file had.
    picture_ = ButtonPicture{KeyWhite(picture_.image), 6, 8};
  }
  if (autoSize_ && !picture_.IsEmpty()) resize(picture_.image.size());
  update();
}

void TImgBtn::ShowStatePicture(const ButtonPicture& value) {
  const int w = width();
  const int h = height();
  const bool strip = framesCount_ > 1 && h > 0 && !value.IsEmpty() && IsCuttable(value) &&
                     value.image.width() == w &&
                     static_cast<uint64_t>(value.image.height()) == uint64_t{framesCount_} * h;
  if (!strip) return SetPicture(value);
  // Frame 0 exactly as the cut makes it.
  const QImage& image = value.image;
  const QImage first =
      image.copy(0, 0, w, h)
          .convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  SetPicture(ButtonPicture{first, value.colorType});
}

void TImgBtn::SetTransparentWhite(bool value) {
  transparentWhite_ = value;
  SetPicture(picture_);
}

void TImgBtn::SetAutoSize(bool value) {
  autoSize_ = value;
  if (autoSize_ && !picture_.IsEmpty()) resize(picture_.image.size());
}

void TImgBtn::SetUpPict(const ButtonPicture& value) {
  upPict_ = value;
  Preprocess(upPict_, upFrames_);
}

void TImgBtn::SetOverPict(const ButtonPicture& value) {
  overPict_ = value;
  Preprocess(overPict_, overFrames_);
}

void TImgBtn::SetDownPict(const ButtonPicture& value) {
  downPict_ = value;
  Preprocess(downPict_, downFrames_);
}

void TImgBtn::SetDisPict(const ButtonPicture& value) {
  disPict_ = value;
  Preprocess(disPict_, disFrames_);
}

const std::vector<ButtonPicture>& TImgBtn::Frames(ButtonState state) const {
  switch (state) {
    case ButtonState::kDisabled:
      return disFrames_;
    case ButtonState::kDown:
      return downFrames_;
    case ButtonState::kOver:
      return overFrames_;
    case ButtonState::kUp:
      break;
  }
  return upFrames_;
}

void TImgBtn::SetEnabled(bool value) {
  if (value) {
    ShowStatePicture(upPict_);
    state_ = ButtonState::kUp;
  } else {
    ShowStatePicture(disPict_);
    state_ = ButtonState::kDisabled;
  }
  update();
  QWidget::setEnabled(value);
  btnEnabled_ = value;
}

void TImgBtn::SetFramesCount(uint32_t value) {
  frame_ = 0;
  if (value != 0) {
    framesCount_ = value;
    framesReady_ = false;
  } else {
    framesCount_ = 1;
  }
}

void TImgBtn::SetInterval(uint32_t value) {
  interval_ = value;
  if (value == 0) {
    timer_->stop();
  } else {
    timer_->start(static_cast<int>(std::min<uint32_t>(value, INT_MAX)));
  }
}

void TImgBtn::OnTimer() {
  if (!framesReady_) {
    // Set before the rebuild: a mismatch message box runs a modal loop in which further ticks
    // arrive, and they must not rebuild (and report) again.
    framesReady_ = true;
    Preprocess(overPict_, overFrames_);
    Preprocess(downPict_, downFrames_);
    Preprocess(upPict_, upFrames_);
    Preprocess(disPict_, disFrames_);
  }
  SetPicture(CurrentPicture(state_));
  frame_ = (frame_ + 1) % framesCount_;
}

const ButtonPicture& TImgBtn::CurrentPicture(ButtonState state) const {
  const std::vector<ButtonPicture>& frames = Frames(state);
  if (!frames.empty()) return frames[std::min<size_t>(frame_, frames.size() - 1)];
  switch (state) {
    case ButtonState::kDisabled:
      return disPict_;
    case ButtonState::kDown:
      return downPict_;
    case ButtonState::kOver:
      return overPict_;
    case ButtonState::kUp:
      break;
  }
  return upPict_;
}

void TImgBtn::ShowCurrent(ButtonState state) {
  SetPicture(CurrentPicture(state));
  state_ = state;
}

void TImgBtn::Preprocess(const ButtonPicture& picture, std::vector<ButtonPicture>& frames) const {
  frames.clear();
  const int w = width();
  const int h = height();
  if (picture.image.size() == QSize(w, h)) return;
  if (picture.IsEmpty() || picture.colorType == ButtonPicture::kNotPng) return;

  const QImage& strip = picture.image;
  // 64-bit, so that an absurd frame count cannot wrap around to a height that would make the
  // cut read past the strip.
  const uint64_t stripHeight = uint64_t{framesCount_} * static_cast<uint64_t>(h);
  if (strip.width() != w || static_cast<uint64_t>(strip.height()) != stripHeight) {
    const QString caption = QStringLiteral("%1x%2; %3x%4")
                                .arg(strip.width())
                                .arg(strip.height())
                                .arg(w)
                                .arg(stripHeight);
    const std::u16string text = u"Wymiarowo\u015Bci si\u0119 nie zgadzaj\u0105 w \"" +
                                objectName().toStdU16String() + u"\".";
    platform::ShowMessageBox(text, caption.toStdU16String(), platform::MessageIcon::None);
    return;
  }
  if (!IsCuttable(picture)) return;

  DecodedPng source{FromQImage(strip), picture.colorType, picture.bitDepth};
  for (RgbaImage& frame : CutXorStrip(source, w, h, framesCount_))
    frames.push_back({ToQImage(frame), picture.colorType, picture.bitDepth});
}

void TImgBtn::MouseDown(Qt::MouseButton button) {
  if (button == Qt::LeftButton && btnEnabled_) {
    ShowCurrent(ButtonState::kDown);
    pressed_ = true;
    clickArmed_ = true;
  }
}

void TImgBtn::MouseUp(Qt::MouseButton button, bool inside) {
  if (button == Qt::LeftButton) {
    const bool click = clickArmed_ && inside && isEnabled();
    clickArmed_ = false;
    if (click) {
      // The click comes before the up picture, so a handler that disables the button keeps
      // its disabled picture; a handler may also destroy the button.
      QPointer<TImgBtn> alive(this);
      emit clicked();
      if (!alive) return;
    }
    if (isEnabled()) ShowCurrent(ButtonState::kUp);
  }
  pressed_ = false;
}

void TImgBtn::OnMouseEnter() {
  if (isEnabled() && !pressed_) ShowCurrent(ButtonState::kOver);
}

void TImgBtn::OnMouseLeave() {
  if (isEnabled() && !pressed_) ShowCurrent(ButtonState::kUp);
}

bool TImgBtn::event(QEvent* event) {
  // Qt gives a disabled widget no mouse events, but a release must still end a press that
  // began before the button was disabled.
  if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
    mouseReleaseEvent(static_cast<QMouseEvent*>(event));
    return true;
  }
  return QWidget::event(event);
}

void TImgBtn::paintEvent(QPaintEvent*) {
  if (picture_.IsEmpty()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, picture_.image);
}

void TImgBtn::enterEvent(QEnterEvent* event) {
  OnMouseEnter();
  QWidget::enterEvent(event);
}

void TImgBtn::leaveEvent(QEvent* event) {
  OnMouseLeave();
  QWidget::leaveEvent(event);
}

void TImgBtn::mousePressEvent(QMouseEvent* event) {
  MouseDown(event->button());
  event->accept();
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
  MouseUp(event->button(), rect().contains(event->position().toPoint()));
  event->accept();
}

}  // namespace oak
