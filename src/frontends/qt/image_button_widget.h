#pragma once
// The launcher's button as a Qt widget: the skin core's state machine (skin/image_button.h)
// shown by a widget. The widget paints the picture the core shows, feeds it the mouse and a
// timer, and says "clicked" when the core reports a click.
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "skin/image_button.h"
#include "skin/launcher_front_end.h"

class QByteArray;
class QTimer;

namespace oak {

// A picture with the colour type and bit depth of the PNG it was read from. Only 8-bit
// truecolour strips (colour types 2 and 6) can be cut into frames, and the decoded image alone
// no longer tells which type the file had.
struct ButtonPicture {
  static constexpr int kNotPng = DecodedPng::kNotPng;  // a picture that did not come from a PNG

  QImage image;
  int colorType = kNotPng;
  int bitDepth = 8;

  bool IsEmpty() const { return image.isNull(); }
};

class ImageButtonWidget : public QWidget, private ImageButtonHost {
  Q_OBJECT

 public:
  using ButtonState = ImageButton::ButtonState;

  explicit ImageButtonWidget(QWidget* parent = nullptr);
  ~ImageButtonWidget() override;

  // The colour type stored in a PNG file's header (byte 25), or ButtonPicture::kNotPng when the
  // bytes do not start with a PNG signature and an IHDR chunk.
  static int ReadPngColorType(const QByteArray& png);
  // Decodes a PNG file with the skin core and keeps its colour type; an undecodable file gives an
  // empty picture.
  static ButtonPicture LoadPng(const QByteArray& png);
  static ButtonPicture LoadPng(const std::vector<uint8_t>& png);

  // The state machine this widget shows.
  ImageButton& Core() { return *core_; }
  const ImageButton& Core() const { return *core_; }
  // Shows a state machine of the launcher window's logic (skin/launcher_window.h) in place of
  // its own: the mouse goes to it, and the window tells the widget when its picture changed
  // (Refresh) and how its timer runs (SetTimer).
  void Attach(ImageButton& shared);
  void Refresh() { PictureChanged(); }
  void SetTimer(uint32_t milliseconds) { SetTimerInterval(milliseconds); }

  // The picture shown now. Showing takes the picture's size when AutoSize is on.
  const ButtonPicture& Picture() const { return shown_; }
  void SetPicture(const ButtonPicture& value);
  // Shows a whole state picture; a strip of FramesCount frames of the control's size shows its
  // first frame (ImageButton::ShowStatePicture).
  void ShowStatePicture(const ButtonPicture& value);

  // The foreground window's transparent colour: while on, every picture shown has its pure
  // white pixels made fully transparent (and so counts as a picture with an alpha channel).
  void SetTransparentWhite(bool value) { core_->SetTransparentWhite(value); }
  bool TransparentWhite() const { return core_->TransparentWhite(); }

  // The state pictures, as the core holds them.
  ButtonPicture UpPict() const { return FromCore(core_->UpPict()); }
  ButtonPicture OverPict() const { return FromCore(core_->OverPict()); }
  ButtonPicture DownPict() const { return FromCore(core_->DownPict()); }
  ButtonPicture DisPict() const { return FromCore(core_->DisPict()); }
  // Each setter copies the picture and cuts that state's frames from it; nothing new is shown.
  void SetUpPict(const ButtonPicture& value) { core_->SetUpPict(ToCore(value)); }
  void SetOverPict(const ButtonPicture& value) { core_->SetOverPict(ToCore(value)); }
  void SetDownPict(const ButtonPicture& value) { core_->SetDownPict(ToCore(value)); }
  void SetDisPict(const ButtonPicture& value) { core_->SetDisPict(ToCore(value)); }
  void SetUpPict(const QImage& image, int pngColorType) { SetUpPict({image, pngColorType}); }
  void SetOverPict(const QImage& image, int pngColorType) { SetOverPict({image, pngColorType}); }
  void SetDownPict(const QImage& image, int pngColorType) { SetDownPict({image, pngColorType}); }
  void SetDisPict(const QImage& image, int pngColorType) { SetDisPict({image, pngColorType}); }
  // Writes a state picture without cutting frames: the frames cut earlier stay in use until the
  // next rebuild.
  void AssignUpPict(const ButtonPicture& value) { core_->UpPict() = ToCore(value); }
  void AssignOverPict(const ButtonPicture& value) { core_->OverPict() = ToCore(value); }
  void AssignDownPict(const ButtonPicture& value) { core_->DownPict() = ToCore(value); }
  void AssignDisPict(const ButtonPicture& value) { core_->DisPict() = ToCore(value); }

  // The frames cut from a state's picture: empty, or FramesCount() frames as they were when the
  // list was built.
  std::vector<ButtonPicture> Frames(ButtonState state) const;

  bool AutoSize() const { return core_->AutoSize(); }
  void SetAutoSize(bool value) { core_->SetAutoSize(value); }

  // Shows the up or disabled picture as ShowStatePicture does; the next tick shows the state's
  // current frame.
  void SetEnabled(bool value) { core_->SetEnabled(value); }
  bool Enabled() const { return core_->Enabled(); }

  void SetFramesCount(uint32_t value) { core_->SetFramesCount(value); }
  uint32_t FramesCount() const { return core_->FramesCount(); }
  // Interval 0 stops the timer, as a window timer with no period never fires.
  void SetInterval(uint32_t value) { core_->SetInterval(value); }
  uint32_t Interval() const { return core_->Interval(); }

  ButtonState State() const { return core_->State(); }
  bool Pressed() const { return core_->Pressed(); }
  uint32_t Frame() const { return core_->Frame(); }

  // The animation tick, run by the control's timer.
  void OnTimer() { core_->OnTimer(); }

  static DecodedPng ToCore(const ButtonPicture& picture);
  static ButtonPicture FromCore(const DecodedPng& picture);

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
  int Width() const override { return width(); }
  int Height() const override { return height(); }
  void Resize(int width, int height) override { resize(width, height); }
  std::u16string Name() const override { return objectName().toStdU16String(); }
  void PictureChanged() override;
  void SetTimerInterval(uint32_t milliseconds) override;
  void EnabledChanged(bool enabled) override { QWidget::setEnabled(enabled); }
  void Clicked() override { emit clicked(); }
  void ReportProblem(const Problem& problem) override { ShowProblemBox(problem); }

  QTimer* timer_ = nullptr;
  ButtonPicture shown_;
  ImageButton own_;
  ImageButton* core_ = &own_;
};

}  // namespace oak
