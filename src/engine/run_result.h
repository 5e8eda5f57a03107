#pragma once
// How an update run ended, for front-ends that report it.
#include <string>

namespace oak {

enum class RunOutcome {
  kNotEnded,     // still running, or not started
  kUpdated,      // every file is as the manifest says, after downloading what was not
  kUpToDate,     // every file already was as the manifest says
  kSelfUpdated,  // the launcher is being replaced by its new version, which goes on
  kFailed,       // the files may not be as the manifest says; message and code tell why
};

struct RunResult {
  RunOutcome outcome = RunOutcome::kNotEnded;
  std::u16string message;  // for kFailed: what went wrong, as the user was told
  int code = 0;            // for kFailed: the transfer library's code of a failed transfer, or 0
};

}  // namespace oak
