/*
 * Runs a CLI11 parse and reduces its outcomes to what a tool's main function needs: go on, or stop
 * with 0 or 1.
 */
#include "command_line.h"

namespace oak::tools {

std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& arguments,
                                    std::ostream& out, std::ostream& err) {
  try {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help as well; exit() prints the text and gives 0 for it, and the various
    // nonzero codes all become 1.
    int code = app.exit(e, out, err);
    return code == 0 ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace oak::tools
