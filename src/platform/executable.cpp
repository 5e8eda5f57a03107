#include "platform/executable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <vector>

namespace oak::platform {
namespace {

std::mutex folderLock;
std::string chosenFolder;

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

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

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.empty() ? "." : a.c_str(), &first) == 0 &&
         stat(b.empty() ? "." : b.c_str(), &second) == 0 && S_ISDIR(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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
