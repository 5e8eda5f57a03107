#pragma once
// Files and folders as the operating system gives them. Paths are native paths: UTF-8 with "/"
// between folders, relative to the working folder or absolute (on Windows "C:/..."). The Windows
// implementation turns them into wide-character paths that may be longer than 260 characters.
//
// Failures leave the system's error code for LastError(): errno on POSIX, GetLastError() on
// Windows; ErrorText() words it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace oak::platform {

int LastError();
// Puts a code back as the last error, after a clean-up that may have replaced it.
void RestoreError(int code);
std::string ErrorText(int code);
// The code the system gives for a file that cannot be written because a folder has its name
// (EISDIR; Windows reports access denied).
int FolderInTheWayError();
// True for the codes that say a file or one of its folders does not exist.
bool IsNotFoundError(int code);

enum class PathKind { kMissing, kFile, kFolder, kOther };

// What the path names, following links. A path that cannot be examined counts as missing.
PathKind KindOf(const std::string& path);
inline bool IsFile(const std::string& path) {
  return KindOf(path) == PathKind::kFile;
}
inline bool IsFolder(const std::string& path) {
  return KindOf(path) == PathKind::kFolder;
}

// What tells one file under a path from the next: a file replaced by rename is another file even
// with the same size and time.
struct FileStamp {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // in the system's own unit
  bool operator==(const FileStamp& other) const {
    return volume == other.volume && index == other.index && size == other.size &&
           modified == other.modified;
  }
};
std::optional<FileStamp> StampOf(const std::string& path);

// Creates one folder; its parent must exist. False when it could not be created (an existing
// folder counts as a failure, as for the system's call).
bool CreateFolder(const std::string& path);
// Creates the folder and every missing folder above it. True when the folder exists afterwards.
bool CreateFolders(const std::string& path);
// Removes a file (not a folder).
bool RemoveFile(const std::string& path);
// Removes a folder with everything in it; false when it did not exist or could not be removed.
bool RemoveTree(const std::string& path);
// Gives `from` the name `to`, replacing a file of that name; on Windows the move is written
// through to the disk before it returns.
bool RenameOver(const std::string& from, const std::string& to);
// The permissions of `from` (on POSIX its mode bits, the run bit above all) given to `to`;
// nothing to do on Windows.
bool CopyPermissions(const std::string& from, const std::string& to);

// The path of the file that `path` names once every symbolic link in it is followed; the path as
// given when that cannot be worked out (a missing file). On Windows the path as given: players'
// links to a program there are shell links, which name the program rather than stand in for it.
std::string ResolvedPath(const std::string& path);

// The working folder, ending with "/"; empty when it cannot be read.
std::string CurrentFolder();

// The volume that holds the existing folder `folder` (empty: the working folder): the bytes an
// unprivileged program may still write on it, and its size; nullopt when the system cannot tell.
struct VolumeSpace {
  uint64_t free = 0;
  uint64_t size = 0;
};
std::optional<VolumeSpace> SpaceOf(const std::string& folder);

// The player's own folder for application data, ending with "/": $XDG_DATA_HOME (or
// ~/.local/share) on POSIX, %APPDATA% on Windows. Empty when the system names none.
std::string UserDataFolder();

// A regular file opened for reading. ReadAt keeps no shared position, so several threads may read
// at once.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // False for a missing file, a folder or anything but a regular file.
  bool Open(const std::string& path);
  bool IsOpen() const;
  // The size when the file was opened.
  uint64_t Size() const { return size_; }
  // Up to `size` bytes at `offset`: how many were read (0 at the end), or -1 on failure.
  std::ptrdiff_t ReadSome(uint64_t offset, void* out, size_t size) const;
  // Exactly `size` bytes at `offset`, or false (a read error or the end of the file).
  bool ReadAt(uint64_t offset, void* out, size_t size) const;
  void Close();

 private:
  intptr_t handle_ = -1;  // a file descriptor or a HANDLE
  uint64_t size_ = 0;
};

// A file opened for writing, created when missing and emptied when it exists.
class WritableFile {
 public:
  WritableFile() = default;
  ~WritableFile();
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;

  bool Create(const std::string& path);
  // Opens a file that exists to write after its last byte; false for a missing file or a link.
  bool OpenToAppend(const std::string& path);
  bool IsOpen() const { return handle_ != -1; }
  // All bytes or false.
  bool Write(const void* data, size_t size);
  // Empties the file and starts writing at its beginning again.
  bool Truncate();
  // Writes what the system holds for the file to the disk.
  bool Flush();
  // False when closing reports a failed write.
  bool Close();

 private:
  intptr_t handle_ = -1;  // a file descriptor or a HANDLE
};

}  // namespace oak::platform
