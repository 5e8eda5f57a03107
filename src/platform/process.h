#pragma once
// Processes: the launcher's own id, and starting a script that outlives the launcher.
#include <string>
#include <vector>

namespace oak::platform {

int ProcessId();

// Makes a write beyond the process's file-size limit fail with EFBIG instead of ending the
// process with SIGXFSZ. Nothing to do where the system has no such signal.
void IgnoreFileSizeSignal();

// Starts a program (argv[0] searched in PATH when it has no "/") in the given folder, detached
// from the launcher, without waiting for it. False when it could not be started.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workingFolder);

// Starts "/bin/sh script" in the given folder, detached from the launcher (own session, no
// terminal, standard streams on /dev/null), without waiting for it. False when it could not be
// started.
bool StartDetachedScript(const std::string& scriptPath, const std::string& workingFolder);

}  // namespace oak::platform

namespace oak::platform {

// The self-update script of this platform: update.bat run hidden by the command interpreter on
// Windows, update.sh run detached by /bin/sh elsewhere.
#ifdef _WIN32
constexpr bool kBatchScripts = true;
#else
constexpr bool kBatchScripts = false;
#endif
const char* UpdateScriptName();

// Starts the script in the launcher's folder without waiting for it. False when it could not be
// started (the caller does not look: the launcher quits either way).
bool StartUpdateScript(const std::string& scriptPath, const std::string& launcherFolder);

}  // namespace oak::platform
