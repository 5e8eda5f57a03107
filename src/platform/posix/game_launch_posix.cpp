/*
 * Decides how a game file is run and starts it as a detached process. The name is looked at first,
 * so a .exe goes to wine when PATH has it, and only other files are tested for the execute bit.
 * For kOpener nothing is started here and StartGame returns false.
 */
#include "platform/game_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/process.h"

namespace oak::platform {
namespace {

bool EndsWithExe(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".exe";
}

bool InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

GameLaunch ChooseGameLaunch(const std::string& path) {
  if (EndsWithExe(path)) return InPath("wine") ? GameLaunch::kWine : GameLaunch::kOpener;
  struct stat info;
  // A folder can pass X_OK as well, so the regular file test is needed.
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0)
    return GameLaunch::kNative;
  return GameLaunch::kOpener;
}

bool StartGame(const std::string& path, const std::string& folder) {
  switch (ChooseGameLaunch(path)) {
    case GameLaunch::kNative:
      return StartDetached({path}, folder);
    case GameLaunch::kWine:
      return StartDetached({"wine", path}, folder);
    case GameLaunch::kOpener:
      break;
  }
  return false;
}

}  // namespace oak::platform
