/*
 * Hands each setting to the painter and asks for a repaint; pixels are composed only when Render
 * runs. The painter is the widget's own until Attach puts a shared one in its place, and from then
 * on these setters change the shared one.
 */
#include "frontends/qt/progress_bar_widget.h"

#include <QPainter>

#include "frontends/qt/qt_pixels.h"

namespace oak {

ProgressBarWidget::ProgressBarWidget(QWidget* parent) : QWidget(parent) {
  // Every paint covers the whole control with the opaque back buffer.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A starting size, which SetBackground replaces with the picture's.
  resize(200, 20);
}

QImage ProgressBarWidget::Render() const {
  painter_->SetSize(width(), height());
  return ToQImage(painter_->Render());
}

void ProgressBarWidget::SetTransparentWhite(bool value) {
  painter_->SetTransparentWhite(value);
  // Keyed pixels let what lies below show through, so a paint no longer covers the control.
  setAttribute(Qt::WA_OpaquePaintEvent, !value);
  update();
}

void ProgressBarWidget::paintEvent(QPaintEvent*) {
  const QImage shown = Render();
  QPainter painter(this);
  // Source mode replaces the target's pixels, alpha included, so keyed white pixels stay
  // transparent instead of being blended over what was there.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, shown);
}

void ProgressBarWidget::SetProgressDirection(ProgressDirection value) {
  painter_->SetProgressDirection(value);
  update();
}

QImage ProgressBarWidget::Background() const {
  return ToQImage(painter_->Background());
}

QImage ProgressBarWidget::Bar() const {
  return ToQImage(painter_->Bar());
}

void ProgressBarWidget::SetBackground(const QImage& value) {
  painter_->SetBackground(FromQImage(value));
  // The size is read back from the painter, so the picture must be set first.
  resize(painter_->Background().Width(), painter_->Background().Height());
  update();
}

void ProgressBarWidget::SetBar(const QImage& value) {
  painter_->SetBar(FromQImage(value));
  update();
}

void ProgressBarWidget::SetDecoration(const QImage& value) {
  painter_->SetDecoration(FromQImage(value));
  update();
}

void ProgressBarWidget::SetPeak(const QImage& value) {
  painter_->SetPeak(FromQImage(value));
  update();
}

void ProgressBarWidget::SetDecorX(int32_t value) {
  painter_->SetDecorX(value);
  update();
}

void ProgressBarWidget::SetDecorY(int32_t value) {
  painter_->SetDecorY(value);
  update();
}

void ProgressBarWidget::SetPeakX(int32_t value) {
  painter_->SetPeakX(value);
  update();
}

void ProgressBarWidget::SetPeakY(int32_t value) {
  painter_->SetPeakY(value);
  update();
}

// The value goes on as given, with no check here against the maximum or the position.
void ProgressBarWidget::SetMin(int64_t value) {
  painter_->SetMin(value);
  update();
}

void ProgressBarWidget::SetMax(int64_t value) {
  painter_->SetMax(value);
  update();
}

// update() only queues a paint and Qt merges queued ones, so several position changes between two
// paints cost one render.
void ProgressBarWidget::SetPosition(int64_t value) {
  painter_->SetPosition(value);
  update();
}

}  // namespace oak
