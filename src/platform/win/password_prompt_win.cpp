// The password prompt on the Windows console: echo is turned off through the console mode, and
// the line is read as UTF-16 so that a password in any script arrives as UTF-8.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/password_prompt.h"
#include "platform/win/wide.h"

namespace oak::platform {
namespace {

// The line typed on the console, without its end; nullopt when the console closed first.
std::optional<std::string> ReadConsoleLine(HANDLE input) {
  std::wstring line;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(input, &c, 1, &read, nullptr) || read == 0)
      return line.empty() ? std::nullopt : std::optional<std::string>(Narrow(line));
    if (c == L'\r') continue;
    if (c == L'\n') return Narrow(line);
    line += c;
  }
}

}  // namespace

std::optional<std::string> ReadPassword(const std::string& prompt) {
  std::fprintf(stderr, "%s: ", prompt.c_str());
  std::fflush(stderr);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &saved)) {
    SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::optional<std::string> line = ReadConsoleLine(input);
    SetConsoleMode(input, saved);
    // The line end was not echoed either.
    std::fputc('\n', stderr);
    return line;
  }
  // Piped in: the bytes as they come, as on other systems.
  return ReadStandardInputLine();
}

}  // namespace oak::platform
