#pragma once
// The checks of the Windows test programs that report by their exit code: each failed check is
// printed, and the program ends with ExitCode().
#include <cstdio>
#include <string>

namespace oak::test {

inline int& FailedChecks() {
  static int failed = 0;
  return failed;
}

inline void Check(bool condition, const std::string& what) {
  if (condition) return;
  ++FailedChecks();
  std::printf("FAILED: %s\n", what.c_str());
}

// 0 when every check held, 1 otherwise.
inline int ExitCode() {
  return FailedChecks() == 0 ? 0 : 1;
}

}  // namespace oak::test
