// The password prompt on a POSIX terminal: echo off through termios while the line is read.
#include "platform/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace oak::platform {

std::optional<std::string> ReadPassword(const std::string& prompt) {
  std::fprintf(stderr, "%s: ", prompt.c_str());
  std::fflush(stderr);
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::optional<std::string> line = ReadStandardInputLine();
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return line;
}

}  // namespace oak::platform
