#pragma once
// The window's controls as the update run sees them: labels with a tag, and adapters that give
// the skin's bar and button the engine's views.
#include <QLabel>

#include "engine/window_link.h"
#include "frontends/qt/image_button_widget.h"
#include "frontends/qt/progress_bar_widget.h"

namespace oak {

// A text label of the layout. Its Tag tells which message it shows (the status tag). Attached
// to a label of the launcher window's logic, it reads and writes that label, which has the window
// show its caption (ShowCaption).
class LabelWidget : public QLabel, public LabelView {
 public:
  explicit LabelWidget(QWidget* parent) : QLabel(parent) {}
  void Attach(LabelView& shared) { shared_ = &shared; }
  void ShowCaption(const std::u16string& caption);
  void SetCaption(const std::u16string& caption) override;
  std::u16string Caption() const override;
  void SetVisible(bool visible) override;
  void SetTag(int32_t tag) override;
  int32_t Tag() const override { return shared_ ? shared_->Tag() : tag_; }

 private:
  LabelView* shared_ = nullptr;
  int32_t tag_ = 0;
};

class BarView : public ProgressBarView {
 public:
  explicit BarView(ProgressBarWidget* bar) : bar_(bar) {}
  void SetPosition(int64_t position) override { bar_->SetPosition(position); }
  void SetMax(int64_t max) override { bar_->SetMax(max); }
  int64_t Position() const override { return bar_->Position(); }
  int64_t Max() const override { return bar_->Max(); }

 private:
  ProgressBarWidget* bar_;
};

class ButtonAdapter : public ButtonView {
 public:
  explicit ButtonAdapter(ImageButtonWidget* button) : button_(button) {}
  void SetEnabled(bool enabled) override { button_->SetEnabled(enabled); }

 private:
  ImageButtonWidget* button_;
};

}  // namespace oak
