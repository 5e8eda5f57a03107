/*
 * Keeps the state of a picture button and decides which picture its host shows. The state setters
 * store a picture and Preprocess cuts it into frames; mouse events and timer ticks pick one
 * through CurrentPicture, and SetPicture hands it on with keying and resizing applied. Cutting
 * measures a picture against the host's size and framesCount_ at that moment, so both should be
 * set beforehand; a changed count has the frames cut again at the next tick.
 */
#include "skin/image_button.h"

#include <algorithm>
#include <string>

#include "skin/pack_format.h"
#include "skin/strip_frames.h"
#include "skin/white_key.h"

namespace oak {
namespace {

std::u16string Number(uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string Number(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

ImageButton::ImageButton(ImageButtonHost& host) : host_(host) {}

ImageButton::~ImageButton() {
  *alive_ = false;
}

int ImageButton::ReadPngColorType(const std::vector<uint8_t>& png) {
  std::optional<PngHeader> header = ReadPngHeader(png.data(), png.size());
  return header ? header->colorType : DecodedPng::kNotPng;
}

DecodedPng ImageButton::LoadPng(const std::vector<uint8_t>& png) {
  std::optional<DecodedPng> decoded = DecodePng(png);
  return decoded ? std::move(*decoded) : DecodedPng{};
}

void ImageButton::SetPicture(const DecodedPng& value) {
  picture_ = value;
  if (transparentWhite_ && HasOpaqueWhite(picture_.image)) {
    // Keyed, the picture has an alpha channel whatever its file had.
    picture_ = DecodedPng{KeyWhite(picture_.image), 6, 8};
  }
  // The size is settled before the host is told to paint. An empty picture leaves the control's
  // size as it is.
  if (autoSize_ && !picture_.IsEmpty())
    host_.Resize(picture_.image.Width(), picture_.image.Height());
  host_.PictureChanged();
}

void ImageButton::ShowStatePicture(const DecodedPng& value) {
  const int w = host_.Width();
  const int h = host_.Height();
  // With three frames and an 80x24 control, only an 80x72 picture can count as a strip. The
  // product is taken in 64 bits so that a large count cannot wrap to a matching height.
  const bool strip = framesCount_ > 1 && h > 0 && !value.IsEmpty() && IsCuttableStrip(value) &&
                     value.image.Width() == w &&
                     static_cast<uint64_t>(value.image.Height()) == uint64_t{framesCount_} * h;
  if (!strip) return SetPicture(value);
  // Frame 0 exactly as the cut makes it.
  SetPicture(DecodedPng{value.image.Copy({0, 0, w, h}), value.colorType, 8});
}

void ImageButton::SetTransparentWhite(bool value) {
  transparentWhite_ = value;
  // Running the shown picture through SetPicture again keys its white pixels at once.
  SetPicture(DecodedPng(picture_));
}

void ImageButton::SetAutoSize(bool value) {
  autoSize_ = value;
  if (autoSize_ && !picture_.IsEmpty())
    host_.Resize(picture_.image.Width(), picture_.image.Height());
}

void ImageButton::SetUpPict(const DecodedPng& value) {
  upPict_ = value;
  Preprocess(upPict_, upFrames_);
}

void ImageButton::SetOverPict(const DecodedPng& value) {
  overPict_ = value;
  Preprocess(overPict_, overFrames_);
}

void ImageButton::SetDownPict(const DecodedPng& value) {
  downPict_ = value;
  Preprocess(downPict_, downFrames_);
}

void ImageButton::SetDisPict(const DecodedPng& value) {
  disPict_ = value;
  Preprocess(disPict_, disFrames_);
}

const std::vector<DecodedPng>& ImageButton::Frames(ButtonState state) const {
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

void ImageButton::SetEnabled(bool value) {
  if (value) {
    ShowStatePicture(upPict_);
    state_ = ButtonState::kUp;
  } else {
    ShowStatePicture(disPict_);
    state_ = ButtonState::kDisabled;
  }
  enabled_ = value;
  host_.EnabledChanged(value);
}

void ImageButton::SetFramesCount(uint32_t value) {
  frame_ = 0;
  if (value != 0) {
    framesCount_ = value;
    framesReady_ = false;
  } else {
    // The count stays at least one, since OnTimer divides by it.
    framesCount_ = 1;
  }
}

void ImageButton::SetInterval(uint32_t value) {
  interval_ = value;
  host_.SetTimerInterval(value);
}

void ImageButton::OnTimer() {
  if (!framesReady_) {
    // Set before the rebuild: a mismatch message box runs a modal loop in which further ticks
    // arrive, and they must not rebuild (and report) again.
    framesReady_ = true;
    Preprocess(overPict_, overFrames_);
    Preprocess(downPict_, downFrames_);
    Preprocess(upPict_, upFrames_);
    Preprocess(disPict_, disFrames_);
  }
  SetPicture(DecodedPng(CurrentPicture(state_)));
  // Advancing after showing makes a restart begin at frame 0; three frames run 0, 1, 2, 0.
  frame_ = (frame_ + 1) % framesCount_;
}

const DecodedPng& ImageButton::CurrentPicture(ButtonState state) const {
  const std::vector<DecodedPng>& frames = Frames(state);
  // The index can pass the end of a list cut for a smaller count, so it is held at the last frame:
  // index 4 in a three-frame list shows frame 2. With no frames the whole state picture is used.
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

void ImageButton::ShowCurrent(ButtonState state) {
  SetPicture(DecodedPng(CurrentPicture(state)));
  state_ = state;
}

void ImageButton::Preprocess(const DecodedPng& picture, std::vector<DecodedPng>& frames) const {
  // Each early return below leaves the list empty, which makes CurrentPicture fall back to the
  // whole picture.
  frames.clear();
  const int w = host_.Width();
  const int h = host_.Height();
  if (picture.image.Width() == w && picture.image.Height() == h) return;
  if (picture.IsEmpty() || picture.colorType == DecodedPng::kNotPng) return;

  const RgbaImage& strip = picture.image;
  // 64-bit, so that an absurd frame count cannot wrap around to a height that would make the
  // cut read past the strip.
  const uint64_t stripHeight = uint64_t{framesCount_} * static_cast<uint64_t>(h);
  if (strip.Width() != w || static_cast<uint64_t>(strip.Height()) != stripHeight) {
    // The caption gives the actual size, then the expected one: "80x48; 80x72" for a 48-high strip
    // where three 24-high frames are due.
    const std::u16string caption = Number(strip.Width()) + u"x" + Number(strip.Height()) + u"; " +
                                   Number(w) + u"x" + Number(stripHeight);
    const std::u16string text =
        u"Wymiarowo\u015Bci si\u0119 nie zgadzaj\u0105 w \"" + host_.Name() + u"\".";
    host_.ReportProblem({text, caption, ProblemLevel::kPlain});
    return;
  }
  for (RgbaImage& frame : CutXorStrip(picture, w, h, framesCount_))
    frames.push_back({std::move(frame), picture.colorType, picture.bitDepth});
}

void ImageButton::MouseDown(bool leftButton) {
  if (leftButton && enabled_) {
    ShowCurrent(ButtonState::kDown);
    // While pressed_ is set, MouseEnter and MouseLeave leave the down picture in place.
    pressed_ = true;
    clickArmed_ = true;
  }
}

void ImageButton::MouseUp(bool leftButton, bool inside) {
  if (leftButton) {
    const bool click = clickArmed_ && inside && enabled_;
    // Disarmed before the handler runs, so a release that arrives while it is running cannot click
    // a second time.
    clickArmed_ = false;
    if (click) {
      // The click comes before the up picture, so a handler that disables the button keeps
      // its disabled picture; a handler may also destroy the button.
      std::shared_ptr<bool> alive = alive_;
      host_.Clicked();
      // The local copy keeps the flag readable after the button is gone; once it is false no
      // member may be touched.
      if (!*alive) return;
    }
    // Up is shown even with the mouse still inside; the over picture waits for the next
    // MouseEnter.
    if (enabled_) ShowCurrent(ButtonState::kUp);
  }
  // Any button's release lets hover pictures change again, while clickArmed_ waits for the left
  // one.
  pressed_ = false;
}

void ImageButton::MouseEnter() {
  if (enabled_ && !pressed_) ShowCurrent(ButtonState::kOver);
}

void ImageButton::MouseLeave() {
  if (enabled_ && !pressed_) ShowCurrent(ButtonState::kUp);
}

}  // namespace oak
