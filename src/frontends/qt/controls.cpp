/*
 * Once attached, a label forwards caption, visibility and tag to the shared label; until then it
 * holds them itself. ShowCaption writes the widget's text directly, so showing a shared caption
 * does not loop back.
 */
#include "frontends/qt/controls.h"

namespace oak {

void LabelWidget::ShowCaption(const std::u16string& caption) {
  setText(QString::fromStdU16String(caption));
}

void LabelWidget::SetCaption(const std::u16string& caption) {
  if (shared_)
    shared_->SetCaption(caption);
  else
    ShowCaption(caption);
}

std::u16string LabelWidget::Caption() const {
  return shared_ ? shared_->Caption() : text().toStdU16String();
}

void LabelWidget::SetVisible(bool visible) {
  if (shared_)
    shared_->SetVisible(visible);
  else
    setVisible(visible);
}

void LabelWidget::SetTag(int32_t tag) {
  if (shared_)
    shared_->SetTag(tag);
  else
    tag_ = tag;
}

}  // namespace oak
