#pragma once
// The headless front-end started the way a player starts it, by either of its two programs: the
// Linux binary as it is, and oakhelm-update.exe under Wine in the project's prefix when
// OAK_WINDOWS_UPDATE_BINARY names it. Tests instantiate their cases once per runner, so one
// table of cases checks both programs.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oak::test {

struct RunResult {
  int exitCode = -1;
  std::string output;
};

// `text` as one word for sh.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command line in a folder and collects what it writes to stdout and stderr.
inline RunResult RunIn(const std::filesystem::path& folder, const std::string& command) {
  RunResult result;
  std::string line = "cd " + ShellQuote(folder.string()) + " && " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

struct Runner {
  std::string name;      // "Linux" or "Wine", the suffix of the test's name
  std::string binary;    // the program
  std::string launcher;  // the name a copied launcher gets in the player's folder
  std::string prefix;    // put before the program on the command line

  bool IsWindows() const { return name == "Wine"; }
  // The script a launcher writes to put its new version in place.
  std::string UpdateScript() const { return IsWindows() ? "update.bat" : "update.sh"; }
  // The command line that starts `program` (already quoted) with this runner.
  std::string Command(const std::string& program) const { return prefix + program; }
  // The runner's own program, ready for a command line.
  std::string Program() const { return Command(ShellQuote(binary)); }
};

inline std::vector<Runner> Runners() {
  std::vector<Runner> runners{{"Linux", OAK_UPDATE_BINARY, "launcher", ""}};
  if (const char* exe = std::getenv("OAK_WINDOWS_UPDATE_BINARY"))
    runners.push_back({"Wine", exe, "launcher.exe",
                       "bash " + ShellQuote(OAK_SOURCE_DIR "/scripts/wine-run.sh") + " "});
  return runners;
}

inline std::string RunnerName(const ::testing::TestParamInfo<Runner>& info) {
  return info.param.name;
}

}  // namespace oak::test

// Instantiates a parameterized suite once per runner, as Runners/<Suite>.<Case>/<Runner>.
#define OAK_INSTANTIATE_FOR_RUNNERS(suite)                                              \
  INSTANTIATE_TEST_SUITE_P(Runners, suite, ::testing::ValuesIn(::oak::test::Runners()), \
                           ::oak::test::RunnerName)
