/*
 * Converts between UTF-8 and UTF-16, with or without a size limit. The limited conversions run the
 * plain ones first, then judge the length of the result and report a long one through a sink
 * pointer kept per thread. A TooLongWarnings object sets that pointer for its lifetime.
 */
#include "engine/text.h"

#include <utility>

#include <utf8cpp/utf8.h>

namespace oak {
namespace {

thread_local const ProblemSink* tooLongSink = nullptr;

void WarnTooLong(const std::u16string& shown) {
  if (tooLongSink && *tooLongSink)
    (*tooLongSink)({u"Too long: \"" + shown + u"\"", u"Warning", ProblemLevel::kWarning});
}

}  // namespace

TooLongWarnings::TooLongWarnings(ProblemSink sink)
    : sink_(std::move(sink)), previous_(tooLongSink) {
  // The pointer leads into this object and the destructor restores the previous one, so nested
  // objects must end in reverse order, on the thread that made them.
  tooLongSink = &sink_;
}

TooLongWarnings::~TooLongWarnings() {
  tooLongSink = previous_;
}

std::u16string ToWide(std::string_view utf8) {
  // Invalid sequences become U+FFFD, as the system's own conversion does.
  std::string valid = utf8::replace_invalid(std::string(utf8));
  return utf8::utf8to16(valid);
}

std::string ToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  // Unpaired surrogates cannot be written as UTF-8; they become U+FFFD.
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    utf8::append(c, std::back_inserter(out));
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string wide = ToWide(utf8);
  // A result of 4094 or 4095 units is warned about yet returned; from 4096 units on it is warned
  // about and comes back empty.
  if (wide.size() + 1 >= kConversionBufferUnits - 1) WarnTooLong(wide);
  if (wide.size() + 1 > kConversionBufferUnits) return {};
  return wide;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string utf8 = ToUtf8(wide);
  if (utf8.size() + 1 >= kConversionBufferUnits - 1) WarnTooLong(std::u16string(wide));
  if (utf8.size() + 1 > kConversionBufferUnits) return {};
  return utf8;
}

}  // namespace oak
