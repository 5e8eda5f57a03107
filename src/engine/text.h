#pragma once
// Text conversions of the engine. Window-side texts are UTF-16; manifest attributes, addresses
// and the batch list are UTF-8.
#include <string>
#include <string_view>

#include "engine/problem.h"

namespace oak {

// Size of the engine's conversion buffers in code units, counting the terminating zero. A text
// whose conversion with its zero fills a buffer (4095 units or more) gives the "Too long" warning
// to the thread's warning sink (TooLongWarnings); one that does not fit at all converts to the
// empty text.
constexpr size_t kConversionBufferUnits = 4096;

std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// Points the "Too long" warnings of the conversions above, on the calling thread, at `sink` while
// it lives (an update run at its front-end's problem sink); without one they go nowhere.
class TooLongWarnings {
 public:
  explicit TooLongWarnings(ProblemSink sink);
  ~TooLongWarnings();
  TooLongWarnings(const TooLongWarnings&) = delete;
  TooLongWarnings& operator=(const TooLongWarnings&) = delete;

 private:
  ProblemSink sink_;
  const ProblemSink* previous_;
};

// Plain conversions without the buffer rule, for texts that never went through a fixed buffer.
std::u16string ToWide(std::string_view utf8);
std::string ToUtf8(std::u16string_view wide);

}  // namespace oak
