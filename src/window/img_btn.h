#pragma once
// The launcher's button: an image control that shows one of four state pictures (up, over, down,
// disabled) and switches among them on mouse events and when it is enabled or disabled. A state
// picture may be a vertical strip of frames, each block stored as the XOR of its frame and the
// frame before; the strip is cut into ready frames once, and a timer steps through them.
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

class QByteArray;
class QTimer;

namespace oak {

// A picture with the colour type and bit depth of the PNG it was read from. Only 8-bit
// truecolour strips (colour types 2 and 6) can be cut into frames, and the decoded image alone
// no longer tells which type the file had.
struct ButtonPicture {
  static constexpr int kNotPng = -1;  // a picture that did not come from a PNG file

  QImage image;
  int colorType = kNotPng;
  int bitDepth = 8;

  bool IsEmpty() const { return image.isNull(); }
};

class TImgBtn : public QWidget {
  Q_OBJECT

 public:
  enum class ButtonState : int32_t { kDisabled = 0, kDown = 1, kOver = 2, kUp = 3 };

  explicit TImgBtn(QWidget* parent = nullptr);
  ~TImgBtn() override;

  // The colour type stored in a PNG file's header (byte 25), or ButtonPicture::kNotPng when the
  // bytes do not start with a PNG signature and an IHDR chunk.
  static int ReadPngColorType(const QByteArray& png);
  // Decodes a PNG file with the skin core and keeps its colour type; an undecodable file gives an
  // empty picture.
  static ButtonPicture LoadPng(const QByteArray& png);

  // The picture shown now. Showing takes the picture's size when AutoSize is on.
  const ButtonPicture& Picture() const { return picture_; }
  void SetPicture(const ButtonPicture& value);
  // Shows a whole state picture. A strip of FramesCount frames of the control's size shows its
  // first frame: shown whole it would resize the control to the strip, and every strip cut
  // afterwards would be measured against the strip instead of a frame.
  void ShowStatePicture(const ButtonPicture& value);

  // The foreground window's transparent colour: while on, every picture shown has its pure
  // white pixels made fully transparent (and so counts as a picture with an alpha channel).
  void SetTransparentWhite(bool value);
  bool TransparentWhite() const { return transparentWhite_; }

  // The state pictures. The mutable accessors hand out the control's own objects: writing into
  // them bypasses the setters, so frames cut earlier stay in use until the next rebuild.
  ButtonPicture& UpPict() { return upPict_; }
  ButtonPicture& OverPict() { return overPict_; }
  ButtonPicture& DownPict() { return downPict_; }
  ButtonPicture& DisPict() { return disPict_; }
  const ButtonPicture& UpPict() const { return upPict_; }
  const ButtonPicture& OverPict() const { return overPict_; }
  const ButtonPicture& DownPict() const { return downPict_; }
  const ButtonPicture& DisPict() const { return disPict_; }
  // Each setter copies the picture and cuts that state's frames from it; nothing new is shown.
  void SetUpPict(const ButtonPicture& value);
  void SetOverPict(const ButtonPicture& value);
  void SetDownPict(const ButtonPicture& value);
  void SetDisPict(const ButtonPicture& value);
  void SetUpPict(const QImage& image, int pngColorType) { SetUpPict({image, pngColorType}); }
  void SetOverPict(const QImage& image, int pngColorType) { SetOverPict({image, pngColorType}); }
  void SetDownPict(const QImage& image, int pngColorType) { SetDownPict({image, pngColorType}); }
  void SetDisPict(const QImage& image, int pngColorType) { SetDisPict({image, pngColorType}); }

  // The frames cut from a state's picture: empty, or FramesCount() frames as they were when the
  // list was built.
  const std::vector<ButtonPicture>& Frames(ButtonState state) const;

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);

  // Shows the up or disabled picture as ShowStatePicture does; the next tick shows the state's
  // current frame.
  void SetEnabled(bool value);
  bool Enabled() const { return btnEnabled_; }

  // Writing 0 keeps one frame and leaves the frame lists as they are; any other value has them
  // rebuilt at the next tick. Both restart at the first frame.
  void SetFramesCount(uint32_t value);
  uint32_t FramesCount() const { return framesCount_; }
  // Interval 0 stops the timer, as a window timer with no period never fires.
  void SetInterval(uint32_t value);
  uint32_t Interval() const { return interval_; }

  ButtonState State() const { return state_; }
  bool Pressed() const { return pressed_; }
  uint32_t Frame() const { return frame_; }

  // The animation tick, run by the control's timer.
  void OnTimer();

 signals:
  // A left-button press on the enabled control followed by its release inside the control.
  void clicked();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void MouseDown(Qt::MouseButton button);
  void MouseUp(Qt::MouseButton button, bool inside);
  void OnMouseEnter();
  void OnMouseLeave();
  void Preprocess(const ButtonPicture& picture, std::vector<ButtonPicture>& frames) const;
  const ButtonPicture& CurrentPicture(ButtonState state) const;
  void ShowCurrent(ButtonState state);

  ButtonPicture picture_;
  ButtonPicture overPict_;
  ButtonPicture downPict_;
  ButtonPicture upPict_;
  ButtonPicture disPict_;
  bool pressed_ = false;
  // The left button went down on the enabled control; only its own release clears it, so a
  // release of another button in between does not lose the click.
  bool clickArmed_ = false;
  bool btnEnabled_ = true;
  bool framesReady_ = false;
  bool autoSize_ = false;
  bool transparentWhite_ = false;
  QTimer* timer_ = nullptr;
  uint32_t framesCount_ = 1;
  uint32_t frame_ = 0;
  uint32_t interval_ = 1000;
  std::vector<ButtonPicture> overFrames_;
  std::vector<ButtonPicture> downFrames_;
  std::vector<ButtonPicture> upFrames_;
  std::vector<ButtonPicture> disFrames_;
  ButtonState state_ = ButtonState::kUp;
};

}  // namespace oak
