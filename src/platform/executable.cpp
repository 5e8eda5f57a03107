#include "platform/executable.h"

#include <mutex>

#include "platform/files.h"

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

bool SameFolder(const std::string& a, const std::string& b) {
  // The volume and the file index name a folder however the paths spell it: links, "..", and on
  // Windows letters in another case, short 8.3 names or "\\?\" forms.
  const std::string first = a.empty() ? "." : a, second = b.empty() ? "." : b;
  if (!IsFolder(first)) return false;
  std::optional<FileStamp> one = StampOf(first), other = StampOf(second);
  return one && other && one->volume == other->volume && one->index == other->index;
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
