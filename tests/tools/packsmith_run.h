/*
 * Collects a command's exit code and both its output streams into one value, so a test can check
 * them without starting a process.
 */
#pragma once
// Running packsmith in-process, and the byte helpers its tests share.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "packsmith.h"

namespace oak::packsmith {

struct Result {
  int code;
  std::string out, err;
};

inline Result Packsmith(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  int code = RunPacksmith(arguments, out, err);
  return {code, out.str(), err.str()};
}

// A file that cannot be opened reads as empty.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace oak::packsmith
