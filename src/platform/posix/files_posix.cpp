// Files and folders through POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/executable.h"
#include "platform/files.h"

namespace oak::platform {

int LastError() {
  return errno;
}

void RestoreError(int code) {
  errno = code;
}

std::string ErrorText(int code) {
  return std::strerror(code);
}

int FolderInTheWayError() {
  return EISDIR;
}

// ENOTDIR counts too: with a plain file at "a", looking up "a/b" fails that way.
bool IsNotFoundError(int code) {
  return code == ENOENT || code == ENOTDIR;
}

PathKind KindOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return PathKind::kMissing;
  if (S_ISREG(info.st_mode)) return PathKind::kFile;
  if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Device and inode identify the file, size and time hint at changed content. The time is in
  // nanoseconds: 5 s and 20 ns give 5000000020.
  return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                   static_cast<uint64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool CreateFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0;
}

bool CreateFolders(const std::string& path) {
  if (path.empty() || IsFolder(path)) return true;
  // One trailing slash is dropped first, so that the parent of "a/b/" is looked up as that of
  // "a/b".
  std::string parent = FolderPart(path.back() == '/' ? path.substr(0, path.size() - 1) : path);
  if (!parent.empty() && parent != "/" && !CreateFolders(parent)) return false;
  // Another process may create the folder after the check above; EEXIST then counts as success,
  // provided a folder holds the name.
  return CreateFolder(path) || (errno == EEXIST && IsFolder(path));
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool RemoveTree(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return false;
  return std::filesystem::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyPermissions(const std::string& from, const std::string& to) {
  struct stat info;
  return ::stat(from.c_str(), &info) == 0 && ::chmod(to.c_str(), info.st_mode & 07777) == 0;
}

std::string ResolvedPath(const std::string& path) {
  std::string resolved = path;
  // With a null buffer realpath allocates the result, which must be freed here; on failure the
  // path is returned as given.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  return resolved;
}

std::string CurrentFolder() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::string folder = buffer.data();
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::optional<VolumeSpace> SpaceOf(const std::string& folder) {
  struct statvfs volume;
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &volume) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for root. The casts widen the counts before the
  // multiplication, so it is done in 64 bits.
  return VolumeSpace{static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize,
                     static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize};
}

std::string UserDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // The XDG rule: a relative value is to be ignored.
  if (data && data[0] == '/') return std::string(data) + (data[1] ? "/" : "");
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return {};
  std::string folder = home;
  if (folder.back() != '/') folder += '/';
  return folder + ".local/share/";
}

bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // A folder opens read-only without an error, so the type is tested, and on the descriptor, so
  // that it describes the file actually opened.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    int error = ::fstat(fd, &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    // close may change errno, so the reason is set after it.
    errno = error;
    return false;
  }
  handle_ = fd;
  size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

std::ptrdiff_t ReadOnlyFile::ReadSome(uint64_t offset, void* out, size_t size) const {
  if (handle_ < 0) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    // pread takes its own offset and leaves the file position alone. It may return fewer bytes
    // than asked, and 0 at the end of the file.
    ssize_t n = ::pread(static_cast<int>(handle_), out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void ReadOnlyFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  size_ = 0;
}

WritableFile::~WritableFile() {
  Close();
}

bool WritableFile::Create(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool WritableFile::OpenToAppend(const std::string& path) {
  Close();
  // Without O_CREAT the file must already exist, and O_NOFOLLOW refuses a link as the last part of
  // the path.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool WritableFile::Write(const void* data, size_t size) {
  if (handle_ < 0) {
    errno = EBADF;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  // write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
  // remaining 6.
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so the caller is given a definite code.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WritableFile::Truncate() {
  int fd = static_cast<int>(handle_);
  // ftruncate leaves the file position where it was; without the seek the next write could leave a
  // gap of zeros before it.
  return handle_ >= 0 && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

bool WritableFile::Flush() {
  return handle_ >= 0 && ::fsync(static_cast<int>(handle_)) == 0;
}

bool WritableFile::Close() {
  if (handle_ < 0) return true;
  int result = ::close(static_cast<int>(handle_));
  // Cleared even when close fails: Linux has released the descriptor by then, and a second close
  // could hit a reused number.
  handle_ = -1;
  return result == 0;
}

}  // namespace oak::platform
