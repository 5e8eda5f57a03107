#pragma once
// The launcher's button without a toolkit: an image control that shows one of four state
// pictures (up, over, down, disabled) and switches among them on mouse events and when it is
// enabled or disabled. A state picture may be a vertical strip of frames, each block stored as
// the XOR of its frame and the frame before (skin/strip_frames.h); the strip is cut into ready
// frames once, and a timer steps through them. A front-end feeds the mouse and the timer in and
// shows Picture() whenever the host is told it changed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/problem.h"
#include "skin/png_codec.h"

namespace oak {

// What the button needs of the control that shows it.
class ImageButtonHost {
 public:
  virtual ~ImageButtonHost() = default;
  // The control's size now.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The control takes this size (AutoSize).
  virtual void Resize(int width, int height) = 0;
  // The control's name, which a box about its pictures names.
  virtual std::u16string Name() const = 0;
  // Picture() changed: the control is to be painted anew.
  virtual void PictureChanged() = 0;
  // The animation timer's period; 0 stops it, as a window timer with no period never fires.
  virtual void SetTimerInterval(uint32_t milliseconds) = 0;
  // Whether the control takes the mouse (a disabled one still passes on the release of a press
  // that began before it was disabled).
  virtual void EnabledChanged(bool enabled) = 0;
  // A left-button press on the enabled control followed by its release inside the control. The
  // handler may destroy the button.
  virtual void Clicked() = 0;
  // Pictures that do not fit the control, for the front-end to show.
  virtual void ReportProblem(const Problem& problem) = 0;
};

class ImageButton {
 public:
  enum class ButtonState : int32_t { kDisabled = 0, kDown = 1, kOver = 2, kUp = 3 };
  static constexpr uint32_t kDefaultInterval = 1000;

  explicit ImageButton(ImageButtonHost& host);
  ~ImageButton();
  ImageButton(const ImageButton&) = delete;
  ImageButton& operator=(const ImageButton&) = delete;

  // The colour type stored in a PNG file's header (byte 25), or DecodedPng::kNotPng when the
  // bytes do not start with a PNG signature and an IHDR chunk.
  static int ReadPngColorType(const std::vector<uint8_t>& png);
  // Decodes a PNG file and keeps its colour type; an undecodable file gives an empty picture.
  static DecodedPng LoadPng(const std::vector<uint8_t>& png);

  // The picture shown now. Showing takes the picture's size when AutoSize is on.
  const DecodedPng& Picture() const { return picture_; }
  void SetPicture(const DecodedPng& value);
  // Shows a whole state picture. A strip of FramesCount frames of the control's size shows its
  // first frame: shown whole it would resize the control to the strip, and every strip cut
  // afterwards would be measured against the strip instead of a frame.
  void ShowStatePicture(const DecodedPng& value);

  // The foreground window's transparent colour: while on, every picture shown has its pure
  // white pixels made fully transparent (and so counts as a picture with an alpha channel).
  void SetTransparentWhite(bool value);
  bool TransparentWhite() const { return transparentWhite_; }

  // The state pictures. The mutable accessors hand out the button's own objects: writing into
  // them bypasses the setters, so frames cut earlier stay in use until the next rebuild.
  DecodedPng& UpPict() { return upPict_; }
  DecodedPng& OverPict() { return overPict_; }
  DecodedPng& DownPict() { return downPict_; }
  DecodedPng& DisPict() { return disPict_; }
  const DecodedPng& UpPict() const { return upPict_; }
  const DecodedPng& OverPict() const { return overPict_; }
  const DecodedPng& DownPict() const { return downPict_; }
  const DecodedPng& DisPict() const { return disPict_; }
  // Each setter copies the picture and cuts that state's frames from it; nothing new is shown.
  void SetUpPict(const DecodedPng& value);
  void SetOverPict(const DecodedPng& value);
  void SetDownPict(const DecodedPng& value);
  void SetDisPict(const DecodedPng& value);

  // The frames cut from a state's picture: empty, or FramesCount() frames as they were when the
  // list was built.
  const std::vector<DecodedPng>& Frames(ButtonState state) const;

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);

  // Shows the up or disabled picture as ShowStatePicture does; the next tick shows the state's
  // current frame.
  void SetEnabled(bool value);
  bool Enabled() const { return enabled_; }

  // Writing 0 keeps one frame and leaves the frame lists as they are; any other value has them
  // rebuilt at the next tick. Both restart at the first frame.
  void SetFramesCount(uint32_t value);
  uint32_t FramesCount() const { return framesCount_; }
  void SetInterval(uint32_t value);
  uint32_t Interval() const { return interval_; }

  ButtonState State() const { return state_; }
  bool Pressed() const { return pressed_; }
  uint32_t Frame() const { return frame_; }

  // The animation tick, run by the control's timer.
  void OnTimer();

  // The mouse, as the control gets it. Only the left button presses and clicks; inside tells
  // whether a release is over the control.
  void MouseDown(bool leftButton);
  void MouseUp(bool leftButton, bool inside);
  void MouseEnter();
  void MouseLeave();

 private:
  void Preprocess(const DecodedPng& picture, std::vector<DecodedPng>& frames) const;
  const DecodedPng& CurrentPicture(ButtonState state) const;
  void ShowCurrent(ButtonState state);

  ImageButtonHost& host_;
  DecodedPng picture_;
  DecodedPng overPict_;
  DecodedPng downPict_;
  DecodedPng upPict_;
  DecodedPng disPict_;
  bool pressed_ = false;
  // The left button went down on the enabled control; only its own release clears it, so a
  // release of another button in between does not lose the click.
  bool clickArmed_ = false;
  bool enabled_ = true;
  bool framesReady_ = false;
  bool autoSize_ = false;
  bool transparentWhite_ = false;
  uint32_t framesCount_ = 1;
  uint32_t frame_ = 0;
  uint32_t interval_ = kDefaultInterval;
  std::vector<DecodedPng> overFrames_;
  std::vector<DecodedPng> downFrames_;
  std::vector<DecodedPng> upFrames_;
  std::vector<DecodedPng> disFrames_;
  ButtonState state_ = ButtonState::kUp;
  // Cleared when the button is destroyed, so that a click handler that destroys it is noticed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oak
