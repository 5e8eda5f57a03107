// Processes on Windows: the self-update script is update.bat, started hidden by WinExec.
#include <windows.h>

#include "platform/process.h"

namespace oak::platform {

int ProcessId() {
  return static_cast<int>(GetCurrentProcessId());
}

// Windows has no file-size signal: a write past a quota simply fails.
void IgnoreFileSizeSignal() {}

const char* UpdateScriptName() {
  return "update.bat";
}

bool StartUpdateScript(const std::string& scriptPath, const std::string& launcherFolder) {
  (void)launcherFolder;  // the script runs in the launcher's own current folder
  return WinExec(scriptPath.c_str(), SW_HIDE) > 31;
}

bool StartDetachedScript(const std::string& scriptPath, const std::string& workingFolder) {
  return StartUpdateScript(scriptPath, workingFolder);
}

}  // namespace oak::platform
