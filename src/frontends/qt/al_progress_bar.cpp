/*
 * Wraps the bar that painter_ composes in a Qt widget. The setters hand their value to painter_,
 * turning pictures into its pixel form first, and then call update(), so Qt can merge several
 * changes into one repaint. No setter draws: paintEvent has Render compose the whole picture and
 * copies it onto the widget.
 */
#include "frontends/qt/al_progress_bar.h"

#include <QPainter>

#include "frontends/qt/qt_pixels.h"

namespace oak {

TALProgressBar::TALProgressBar(QWidget* parent) : QWidget(parent) {
  // Every paint covers the whole control with the opaque back buffer.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 20);
}

QImage TALProgressBar::Render() const {
  // The size is passed on at each render, so the picture follows a resize of the widget without a
  // handler for it.
  painter_->SetSize(width(), height());
  return ToQImage(painter_->Render());
}

void TALProgressBar::SetTransparentWhite(bool value) {
  painter_->SetTransparentWhite(value);
  // Keyed pixels let what lies below show through, so a paint no longer covers the control.
  setAttribute(Qt::WA_OpaquePaintEvent, !value);
  update();
}

void TALProgressBar::paintEvent(QPaintEvent*) {
  const QImage shown = Render();
  QPainter painter(this);
  // Source mode writes the picture's pixels with their alpha in place of what the target holds,
  // where the default mode would blend them over it.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, shown);
}

void TALProgressBar::SetProgressDirection(TProgressDirection value) {
  painter_->SetProgressDirection(value);
  update();
}

QImage TALProgressBar::Background() const {
  return ToQImage(painter_->Background());
}

QImage TALProgressBar::Bar() const {
  return ToQImage(painter_->Bar());
}

void TALProgressBar::SetBackground(const QImage& value) {
  painter_->SetBackground(FromQImage(value));
  // The size is read back from painter_ after the set, so the control fits the background as
  // painter_ holds it.
  resize(painter_->Background().Width(), painter_->Background().Height());
  update();
}

void TALProgressBar::SetBar(const QImage& value) {
  painter_->SetBar(FromQImage(value));
  update();
}

void TALProgressBar::SetDecoration(const QImage& value) {
  painter_->SetDecoration(FromQImage(value));
  update();
}

void TALProgressBar::SetPeak(const QImage& value) {
  painter_->SetPeak(FromQImage(value));
  update();
}

void TALProgressBar::SetDecorX(int32_t value) {
  painter_->SetDecorX(value);
  update();
}

void TALProgressBar::SetDecorY(int32_t value) {
  painter_->SetDecorY(value);
  update();
}

void TALProgressBar::SetPeakX(int32_t value) {
  painter_->SetPeakX(value);
  update();
}

void TALProgressBar::SetPeakY(int32_t value) {
  painter_->SetPeakY(value);
  update();
}

void TALProgressBar::SetMin(int64_t value) {
  painter_->SetMin(value);
  update();
}

void TALProgressBar::SetMax(int64_t value) {
  painter_->SetMax(value);
  update();
}

void TALProgressBar::SetPosition(int64_t value) {
  painter_->SetPosition(value);
  update();
}

}  // namespace oak
