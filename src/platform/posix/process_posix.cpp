#include "platform/console.h"
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace oak::platform {

int ProcessId() {
  return static_cast<int>(getpid());
}

void IgnoreFileSizeSignal() {
  signal(SIGXFSZ, SIG_IGN);
}

bool StartDetachedScript(const std::string& scriptPath, const std::string& workingFolder) {
  return StartDetached({"/bin/sh", scriptPath}, workingFolder);
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& workingFolder) {
  if (argv.empty()) return false;
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // A pipe reports whether the grandchild reached exec: it closes on exec (close-on-exec) and
  // carries a byte when exec failed.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  // A grandchild runs the program, so it is never the launcher's child when the launcher ends.
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    pid_t grandchild = fork();
    if (grandchild < 0) _exit(1);
    if (grandchild != 0) _exit(0);
    char failed = 1;
    setsid();
    if (chdir(workingFolder.c_str()) != 0) {
      ssize_t ignored = write(report[1], &failed, 1);
      (void)ignored;
      _exit(127);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    execvp(arguments[0], arguments.data());
    ssize_t ignored = write(report[1], &failed, 1);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  char failed = 0;
  ssize_t n = read(report[0], &failed, 1);
  close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace oak::platform

namespace oak::platform {

const char* UpdateScriptName() {
  return "update.sh";
}

bool StartUpdateScript(const std::string& scriptPath, const std::string& launcherFolder) {
  return StartDetachedScript(scriptPath, launcherFolder);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// The terminal decides the encoding; the launcher's output is UTF-8 as the locale normally is.
void UseUtf8Console() {}

}  // namespace oak::platform
