#pragma once
// Runs a front-end or a tool as a separate process in a folder of its own, as a player or an
// operator starts it.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace oak {

struct Result {
  int exitCode = -1;
  std::string output;
};

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command line in a folder and collects what it writes to stdout and stderr.
inline Result RunIn(const std::filesystem::path& folder, const std::string& command) {
  Result result;
  std::string line = "cd " + Quote(folder.string()) + " && " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace oak
