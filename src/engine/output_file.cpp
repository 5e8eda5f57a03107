/*
 * Sweeps leftovers from a folder the first time a file is opened there, and remembers the folders
 * that received files for a later flush.
 */
#include "engine/output_file.h"

#include "platform/executable.h"

namespace oak {

bool OutputFile::Open(const std::string& targetPath) {
  file_.Abandon();
  std::string folder = platform::FolderPart(targetPath);
  if (visited_.insert(folder).second) {
    std::set<std::string> keep;
    // Only kept files of this folder matter, and they are passed on without their folder part.
    for (const auto& path : kept_)
      if (platform::FolderPart(path) == folder) keep.insert(path.substr(folder.size()));
    platform::RemoveTemporaryFiles(folder, keep);
  }
  return file_.Open(targetPath);
}

bool OutputFile::Commit() {
  std::string folder = platform::FolderPart(file_.TargetPath());
  if (!file_.Commit()) return false;
  installed_.insert(std::move(folder));
  return true;
}

bool OutputFile::SyncInstalled() {
  if (installed_.empty()) return true;
  // On failure the folders stay listed, so another call tries them again.
  if (!platform::SyncFileSystems({installed_.begin(), installed_.end()})) return false;
  installed_.clear();
  return true;
}

}  // namespace oak
