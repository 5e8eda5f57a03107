#pragma once
// Asks for a password on the terminal the way minisign does, for the operator's tools.
#include <optional>
#include <string>

namespace oak::platform {

// Writes "<prompt>: " to stderr and reads one line from stdin, with echo turned off while it is
// read when stdin is a terminal (so that a password can also be piped in). The line end is not
// part of the password. nullopt at the end of input before any line.
std::optional<std::string> ReadPassword(const std::string& prompt);

// One line from stdin as it comes, without its line end ("\n" or "\r\n"); nullopt at the end of
// input before any byte. Shared by the systems' prompts.
std::optional<std::string> ReadStandardInputLine();

}  // namespace oak::platform
