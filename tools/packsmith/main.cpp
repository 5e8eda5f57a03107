/*
 * Hands the words after the program name to RunPacksmith and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "packsmith.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return oak::packsmith::RunPacksmith(arguments, std::cout, std::cerr);
}
