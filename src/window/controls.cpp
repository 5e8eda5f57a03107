/*
 * Converts a label's text between UTF-16 standard strings and Qt strings.
 */
#include "window/controls.h"

namespace oak {

void TLabel::SetCaption(const std::u16string& caption) {
  setText(QString::fromStdU16String(caption));
}

std::u16string TLabel::Caption() const {
  return text().toStdU16String();
}

}  // namespace oak
