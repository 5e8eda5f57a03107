#include "platform/executable.h"

#include <mutex>

namespace oak::platform {
namespace {

std::mutex folderLock;
std::string chosenFolder;

}  // namespace

std::string LauncherFolder() {
  {
    std::lock_guard<std::mutex> guard(folderLock);
    if (!chosenFolder.empty()) return chosenFolder;
  }
  return FolderPart(ExecutablePath());
}

void SetLauncherFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(folderLock);
  chosenFolder = folder;
  if (!chosenFolder.empty() && chosenFolder.back() != '/') chosenFolder += '/';
}

std::string FolderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace oak::platform
