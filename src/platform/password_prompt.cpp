/*
 * Reads one line from stdin, byte by byte.
 */
#include "platform/password_prompt.h"

#include <cstdio>

namespace oak::platform {

std::optional<std::string> ReadStandardInputLine() {
  std::string line;
  // Set even by a bare newline, which therefore gives an empty string, not nullopt.
  bool any = false;
  for (int c; (c = std::getchar()) != EOF;) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!any) return std::nullopt;
  return line;
}

}  // namespace oak::platform
