#pragma once
// The file being downloaded, written through a temporary file that takes the target's name only
// when it is complete. Besides that, the run's bookkeeping of the folders it writes in: the first
// file a run writes in a folder removes what an earlier, killed run left there, and the folders
// that received files are flushed to the disk before the run records that it is done.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/save_file.h"

namespace oak {

class OutputFile {
 public:
  // Creates the temporary file for the target. False on failure (platform::LastError() tells why).
  bool Open(const std::string& targetPath);
  // All bytes or false.
  bool Write(const char* data, size_t length) { return file_.Write(data, length); }
  // Empties the temporary file to start the target again.
  bool Restart() { return file_.Restart(); }
  // Closes the temporary file and gives it the target's name. False on failure (platform::
  // LastError() tells why), in which case the temporary file is removed.
  bool Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Abandon() { file_.Abandon(); }

  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& TargetPath() const { return file_.TargetPath(); }
  const std::string& TemporaryPath() const { return file_.TemporaryPath(); }

  // Files of the temporary name space that the removal of leftovers leaves alone: what is kept
  // of the run's big files for a later run (see KeptStream).
  void SetKept(std::set<std::string> paths) { kept_ = std::move(paths); }

  // Flushes the files given their names since the last call to the disk. False when the
  // system reports that it could not write them (platform::LastError() tells why).
  bool SyncInstalled();

  static std::string TemporaryPathFor(const std::string& targetPath) {
    return platform::SaveFile::TemporaryPathFor(targetPath);
  }

 private:
  platform::SaveFile file_;
  std::set<std::string> visited_;  // folders already cleared of leftovers
  std::set<std::string> kept_;
  std::set<std::string> installed_;  // folders with files installed since the last flush
};

}  // namespace oak
