#pragma once
// The console of a program with a command line.
#include <string>
#include <vector>

namespace oak::platform {

// The program's arguments in UTF-8, its name first. Windows hands main() its arguments in the
// system's code page, which cannot hold every name: they are read again from the wide command
// line there.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes the console show the program's UTF-8 output as UTF-8 (Windows' console uses the system's
// code page otherwise). Nothing to do where the console is UTF-8 already.
void UseUtf8Console();

}  // namespace oak::platform
