#pragma once
// Replacing the launcher itself when the manifest's self entry carries another digest: the new
// executable is downloaded beside the running one, a script is written that waits for the
// launcher to end, puts the new executable in its place and starts it, and the launcher quits.
#include <string>
#include <string_view>

#include "engine/manifest.h"
#include "engine/problem.h"
#include "engine/run_result.h"

namespace oak {

class RunReporter;
class StreamWriter;
class TransferSession;
struct UpdateConfig;

// kNotEnded when the launcher is current: the run goes on with the game files. kSelfUpdated when
// the script runs and the launcher quits: the run ends without its end steps. kFailed when the
// new version was refused or not downloaded: the run goes to its end steps.
RunResult SelfUpdate(const UpdateConfig& config, TransferSession& session, StreamWriter& writer,
                     RunReporter& reporter, const SelfEntry& self);

// True when the running executable's digest, as 32 small hexadecimal characters, equals the
// entry's hash lowered to small letters, compared as whole texts. An executable that cannot be
// read is not current; `problem` (when given) then names it.
bool LauncherIsCurrent(const std::string& launcherPath, const std::string& hash,
                       Problem* problem = nullptr);

// A name that can stand in a script line as it is: not empty, without folder separators, colons,
// quotes or the characters the command interpreter treats specially (% & | < > ^), and not one of
// the writer's temporary names.
bool IsPlainFileName(std::u16string_view name);

}  // namespace oak
