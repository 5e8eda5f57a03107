#include <QGuiApplication>
#include <iostream>
#include <string>
#include <vector>

#include "skin_writer.h"

int main(int argc, char** argv) {
  // The generator never opens a window; the offscreen platform gives it fonts without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return oak::skingen::RunSkingen(arguments, std::cout, std::cerr);
}
