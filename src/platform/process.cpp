/*
 * Starts a script through two forks and waits only for the middle process, so the script's own
 * exit code is never seen here.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oak::platform {

int ProcessId() { return static_cast<int>(getpid()); }

bool StartDetachedScript(const std::string& scriptPath, const std::string& workingFolder) {
  // A grandchild runs the script, so it is never the launcher's child when the launcher ends.
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    if (chdir(workingFolder.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    // When descriptors 0 to 2 were closed, open may return one of them; closing that would take a
    // standard stream away again.
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    execl("/bin/sh", "sh", scriptPath.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
    // the launcher.
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace oak::platform

namespace oak::platform {

const char* UpdateScriptName() { return "update.sh"; }

bool StartUpdateScript(const std::string& scriptPath, const std::string& launcherFolder) {
  return StartDetachedScript(scriptPath, launcherFolder);
}

}  // namespace oak::platform
