#pragma once
// The command-line parse the operator tools share.
#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace oak::tools {

// Parses `arguments` (the words after the program name, first to last) with `app`. Returns
// nullopt when the tool should go on, or the exit code when it should stop: 0 after --help,
// 1 after a parse error, with CLI11's text written to `out` or `err`.
std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& arguments,
                                    std::ostream& out, std::ostream& err);

}  // namespace oak::tools
