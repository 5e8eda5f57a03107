// Files and folders through Windows' wide-character APIs, on "\\?\" paths so that no length limit
// of 260 characters applies.
#include <windows.h>

#include <vector>

#include "platform/executable.h"
#include "platform/files.h"
#include "platform/win/wide.h"

namespace oak::platform {
namespace {

HANDLE AsHandle(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

// The code belongs to the calling thread and later API calls may overwrite it, so ask for it
// straight after the failure.
int LastError() {
  return static_cast<int>(GetLastError());
}

void RestoreError(int code) {
  SetLastError(static_cast<DWORD>(code));
}

std::string ErrorText(int code) {
  return SystemMessage(static_cast<unsigned long>(code));
}

int FolderInTheWayError() {
  return ERROR_ACCESS_DENIED;
}

// Windows reports a missing last component as the first code and a missing folder on the way to it
// as the second.
bool IsNotFoundError(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Any failure to read the attributes gives kMissing, denied access included; the last error tells
// the cases apart.
PathKind KindOf(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::kOther;
  return PathKind::kFile;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  // Asking for attributes only, with full sharing, works on files that others hold open; without
  // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
  HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(file, &info) != 0;
  // Taken before CloseHandle, which could replace the code the caller is to see.
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    SetLastError(error);
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  // Index, size and time each arrive as two 32-bit halves: high 1 and low 2 give 0x100000002. The
  // cast comes before the shift, as a 32-bit value cannot be shifted by 32.
  stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified =
      static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime);
  return stamp;
}

bool CreateFolder(const std::string& path) {
  return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

// Works from the outside in: each missing parent is created by recursion before the folder itself.
// An empty path counts as present.
bool CreateFolders(const std::string& path) {
  if (path.empty() || IsFolder(path)) return true;
  std::string trimmed = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  std::string parent = FolderPart(trimmed);
  // A drive ("C:/") or the root of a share exists or does not; it cannot be created.
  if (!parent.empty() && parent.back() == '/' && parent.size() > 3 && !CreateFolders(parent))
    return false;
  // Another process may create the folder after the check above, so an existing name is a success,
  // but only when it is a folder and not a file.
  return CreateFolder(trimmed) || (GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(trimmed));
}

bool RemoveFile(const std::string& path) {
  return DeleteFileW(WidePath(path).c_str()) != 0;
}

// A failed entry does not stop the walk: the rest is still removed, and the result is true only if
// everything went.
bool RemoveTree(const std::string& path) {
  if (!IsFolder(path)) return false;
  std::wstring folder = WidePath(path);
  bool ok = true;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::string child = NativeFromWide(folder + L"\\" + name);
      // A link to a folder is removed as a link; what it points to stays.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The removal stands left of && so that it runs even when an earlier entry has already
        // made ok false.
        ok = RemoveTree(child) && ok;
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = RemoveDirectoryW(WidePath(child).c_str()) && ok;
      } else {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesW(WidePath(child).c_str(), FILE_ATTRIBUTE_NORMAL);
        ok = RemoveFile(child) && ok;
      }
    } while (FindNextFileW(search, &entry));
    // An open search keeps the folder in use, so it is closed before the folder is removed.
    FindClose(search);
  }
  return RemoveDirectoryW(folder.c_str()) && ok;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
bool RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool CopyPermissions(const std::string&, const std::string&) {
  return true;
}

std::string ResolvedPath(const std::string& path) {
  return path;
}

std::string CurrentFolder() {
  // The first call counts the terminating null, the second does not: for "C:\a" they return 5 and
  // 4. A length that no longer fits means the folder changed in between, and the result is empty.
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::vector<wchar_t> buffer(length + 1);
  length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return {};
  std::string folder = NativeFromWide(std::wstring_view(buffer.data(), length));
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::optional<VolumeSpace> SpaceOf(const std::string& folder) {
  ULARGE_INTEGER available{}, total{};
  std::wstring path = folder.empty() ? std::wstring(L".") : WidePath(folder);
  // The available figure is what the calling user may still use, which a quota can make smaller
  // than the free space of the volume.
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr)) return std::nullopt;
  return VolumeSpace{static_cast<uint64_t>(available.QuadPart),
                     static_cast<uint64_t>(total.QuadPart)};
}

std::string UserDataFolder() {
  DWORD length = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (length == 0) return {};
  std::vector<wchar_t> buffer(length);
  length = GetEnvironmentVariableW(L"APPDATA", buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  std::string folder = NativeFromWide(std::wstring_view(buffer.data(), length));
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  return folder;
}

// A file opened before is closed first, so after a failure the object is closed and not left on
// the old file.
bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  // Others may read, write, rename or delete the file meanwhile, as on POSIX: a launcher whose
  // resources are open can still be replaced.
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION info{};
  // Only plain files on a disk are accepted; pipes and devices are refused, and the error is set
  // after CloseHandle so that it lasts.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  size_ = static_cast<uint64_t>(size.QuadPart);
  return true;
}

// Returns the bytes read, 0 at the end of the file and -1 on failure. One call reads at most 1
// GiB, so callers must expect fewer bytes than they asked for.
std::ptrdiff_t ReadOnlyFile::ReadSome(uint64_t offset, void* out, size_t size) const {
  if (handle_ == -1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  // The offset travels with the call, so reads from several threads do not disturb each other.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  // With an explicit offset, reading at or past the end fails with ERROR_HANDLE_EOF, which is not
  // an error here.
  if (!::ReadFile(AsHandle(handle_), out, piece, &read, &at))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<std::ptrdiff_t>(read);
}

void ReadOnlyFile::Close() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
  handle_ = -1;
  size_ = 0;
}

WritableFile::~WritableFile() {
  Close();
}

// An existing file is emptied at once by CREATE_ALWAYS. While it is open, others may read, rename
// or delete it but not write to it.
bool WritableFile::Create(const std::string& path) {
  Close();
  HANDLE file =
      CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

bool WritableFile::OpenToAppend(const std::string& path) {
  Close();
  // FILE_APPEND_DATA without the general write right puts each write at the file's current end. A
  // missing file is not created, and a link is opened itself instead of its target.
  HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

// Goes on until all bytes are taken: 2.5 GiB go out as 1, 1 and 0.5 GiB if each call writes its
// whole piece. After a failure, part of the data may already be in the file.
bool WritableFile::Write(const void* data, size_t size) {
  if (handle_ == -1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), bytes, piece, &written, nullptr)) return false;
    // Success with no progress would loop forever, so it is turned into an error.
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

// SetEndOfFile cuts at the file pointer, so the pointer goes to the start first; the next write
// then begins at offset 0.
bool WritableFile::Truncate() {
  LARGE_INTEGER start{};
  return handle_ != -1 && SetFilePointerEx(AsHandle(handle_), start, nullptr, FILE_BEGIN) &&
         SetEndOfFile(AsHandle(handle_));
}

bool WritableFile::Flush() {
  return handle_ != -1 && FlushFileBuffers(AsHandle(handle_));
}

// The handle is forgotten even when closing fails, so it is not closed twice; closing an object
// that is not open succeeds.
bool WritableFile::Close() {
  if (handle_ == -1) return true;
  bool ok = CloseHandle(AsHandle(handle_)) != 0;
  handle_ = -1;
  return ok;
}

}  // namespace oak::platform
