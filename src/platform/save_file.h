#pragma once
// Replacing a file safely: the bytes go to a temporary file beside the target, which takes the
// target's name only when it is complete, so a run that is closed, killed or crashes in the middle
// leaves the previous file (or none) under the real name.
//
// Temporary files are named ".oak~" followed by 8 hexadecimal digits. Manifest paths may not use
// that prefix, so no file the server publishes ever shares a name with one, and whatever carries
// it is a leftover that may be removed. The name is 13 bytes whatever the target's length, so it
// fits in any folder where the target fits.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace oak::platform {

constexpr std::string_view kTemporaryPrefix = ".oak~";

// True for a name that starts with the temporary prefix, compared without regard to case (a
// case-insensitive file system would take ".OAK~" for ".oak~").
bool HasTemporaryPrefix(std::string_view fileName);

class SaveFile {
 public:
  // How the temporary file is named. kPerTarget: always the same name for a target (see
  // TemporaryPathFor), whatever lies there being a leftover of this process's kind that is
  // removed; for one writer per folder at a time. kUnique: a name no other SaveFile uses at the
  // same moment, for several writers in one folder at once; nothing that exists is removed.
  enum class Naming { kPerTarget, kUnique };

  SaveFile() = default;
  ~SaveFile() { Abandon(); }
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // Creates the temporary file for the target, exclusively and without following a link at its
  // name. A target that is a folder is refused with FolderInTheWayError(). False on failure
  // (LastError() tells why).
  bool Open(const std::string& targetPath, Naming naming = Naming::kPerTarget);
  // All bytes or false.
  bool Write(const char* data, size_t length);
  // Empties the temporary file to start the target again.
  bool Restart();
  // Closes the temporary file and gives it the target's name, after flushing it to the disk when
  // `flush` is set (and then the folder too, so that the new name survives a power cut). The
  // target keeps the permissions of the file it replaces, and its owner where the system lets
  // the process give it. False on failure (LastError() tells why), in which case the temporary
  // file is removed.
  bool Commit(bool flush = false);
  // Closes and removes the temporary file; the target stays as it was.
  void Abandon();

  bool IsOpen() const { return handle_ != -1; }
  const std::string& TargetPath() const { return target_; }
  const std::string& TemporaryPath() const { return temporary_; }

  // The temporary path used for a target with Naming::kPerTarget: in the target's folder.
  static std::string TemporaryPathFor(const std::string& targetPath);
  // A temporary path in the target's folder that differs at every call.
  static std::string UniqueTemporaryPathFor(const std::string& targetPath);
  // Where what was received of the target's data may be kept across runs: a name in the
  // temporary name space ("k" after the prefix, then the same digits as TemporaryPathFor), which
  // RemoveTemporaryFiles removes unless it is told to keep it.
  static std::string KeptPathFor(const std::string& targetPath);

 private:
  intptr_t handle_ = -1;  // a file descriptor or a HANDLE
  int mode_ = -1;         // POSIX: permissions of the file being replaced, -1 for a new file
  int64_t owner_ = -1;    // POSIX: user and group of the file being replaced, -1 for a new file
  std::string target_;
  std::string temporary_;
};

// Removes every file of the folder ("" for the working folder) whose name has the temporary
// prefix: what a run that was killed or lost its power left behind, except the files named in
// `keep` (names without the folder). Returns how many.
int RemoveTemporaryFiles(const std::string& folder, const std::set<std::string>& keep = {});

// Writes everything the system holds for the file systems of these folders ("" for the working
// folder) to their disks, once per file system. False when a folder cannot be opened or its file
// system reports a failed write (LastError() tells why). On Windows there is nothing left to do:
// a volume can only be flushed with administrator rights, so SaveFile::Commit there flushes every
// file before it takes its name, whatever `flush` says.
bool SyncFileSystems(const std::vector<std::string>& folders);

}  // namespace oak::platform
