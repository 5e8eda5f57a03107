#pragma once
// The progress bar drawn entirely from pictures, as a Qt widget: the skin core's painter
// (skin/progress_painter.h) composes the layers and the widget shows its buffer in one copy per
// paint.
#include <QImage>
#include <QWidget>

#include <cstdint>

#include "skin/progress_painter.h"

namespace oak {

class ProgressBarWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressBarWidget(QWidget* parent = nullptr);

  static int FilledLength(int64_t min, int64_t max, int64_t position, int d) {
    return ProgressPainter::FilledLength(min, max, position, d);
  }

  // What the screen receives: the composed buffer, with its pure white pixels fully transparent
  // while TransparentWhite is on.
  QImage Render() const;

  // The foreground window's transparent colour (see ImageButtonWidget::SetTransparentWhite).
  void SetTransparentWhite(bool value);
  bool TransparentWhite() const { return painter_->TransparentWhite(); }

  ProgressDirection Direction() const { return painter_->Direction(); }
  void SetProgressDirection(ProgressDirection value);

  // The background's alpha is dropped (its colour bytes stay as stored) and the control takes
  // its size.
  QImage Background() const;
  void SetBackground(const QImage& value);
  // The bar's alpha is dropped as well: it is copied, never blended.
  QImage Bar() const;
  void SetBar(const QImage& value);
  void SetDecoration(const QImage& value);
  void SetPeak(const QImage& value);

  int32_t DecorationOffsetX() const { return painter_->DecorationOffsetX(); }
  int32_t DecorationOffsetY() const { return painter_->DecorationOffsetY(); }
  int32_t PeakOffsetX() const { return painter_->PeakOffsetX(); }
  int32_t PeakOffsetY() const { return painter_->PeakOffsetY(); }
  void SetDecorX(int32_t value);
  void SetDecorY(int32_t value);
  void SetPeakX(int32_t value);
  void SetPeakY(int32_t value);

  int64_t Min() const { return painter_->Min(); }
  int64_t Max() const { return painter_->Max(); }
  int64_t Position() const { return painter_->Position(); }
  void SetMin(int64_t value);
  void SetMax(int64_t value);
  void SetPosition(int64_t value);

  const ProgressPainter& Painter() const { return *painter_; }
  // Shows a painter of the launcher window's logic (skin/launcher_window.h) in place of its own.
  void Attach(ProgressPainter& shared) {
    painter_ = &shared;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Takes the widget's size at every render: Qt delivers no resize event to a hidden widget.
  mutable ProgressPainter own_;
  ProgressPainter* painter_ = &own_;
};

}  // namespace oak
