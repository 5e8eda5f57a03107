#pragma once
// What went wrong, as a value. The engine hands problems to whoever runs it; the front-end decides
// how each is shown (a box, a line on the console) and what follows it.
#include <functional>
#include <string>

namespace oak {

// How grave a problem is; a box shows it as its icon.
enum class ProblemLevel { kPlain, kError, kWarning, kInformation };

struct Problem {
  std::u16string text;
  std::u16string title;
  ProblemLevel level = ProblemLevel::kError;
};

// Where problems go. It may be called from any thread of a run, and returns once the problem has
// been shown (a box: once the player closed it).
using ProblemSink = std::function<void(const Problem& problem)>;

}  // namespace oak
