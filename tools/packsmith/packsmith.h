#pragma once
// packsmith: the operator's tool that writes the launcher's embedded resources into a built
// launcher without a compiler.
#include <ostream>
#include <string>
#include <vector>

namespace oak::packsmith {

// Runs one packsmith command line. `arguments` are the words after the program name. Normal output
// goes to `out`, problems to `err`. Returns the process exit code: 0 on success (and for --help),
// 1 when the command line is wrong or the command was refused or failed; the launcher is then left
// as it was.
int RunPacksmith(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace oak::packsmith
