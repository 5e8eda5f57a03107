/*
 * Hands the arguments, without the program's name, and whether stderr is a terminal to
 * RunPublisher.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "publisher.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return oak::publisher::RunPublisher(arguments, std::cout, std::cerr, ::isatty(STDERR_FILENO));
}
