// Replacing a file safely through Windows' wide-character file functions.
#include <windows.h>

#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/save_file.h"
#include "platform/win/wide.h"

namespace oak::platform {
namespace {

HANDLE AsHandle(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

// Keeps the caller's last error across clean-up calls.
class KeepLastError {
 public:
  KeepLastError() : saved_(GetLastError()) {}
  ~KeepLastError() { SetLastError(saved_); }

 private:
  DWORD saved_;
};

// Removes a leftover file, read-only or not; a folder or a link to one is left alone.
bool RemoveLeftover(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY))
    return false;
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(path.c_str()) != 0;
}

}  // namespace

bool SaveFile::Open(const std::string& targetPath, Naming naming) {
  Abandon();
  // A folder under the target's name would only show at the rename, after the whole download,
  // and without the report that a target which cannot be opened gets.
  if (KindOf(targetPath) == PathKind::kFolder) {
    SetLastError(static_cast<DWORD>(FolderInTheWayError()));
    return false;
  }
  std::string temporary =
      naming == Naming::kUnique ? UniqueTemporaryPathFor(targetPath) : TemporaryPathFor(targetPath);
  std::wstring wide = WidePath(temporary);
  // CREATE_NEW fails on any name that exists, a link included, so nothing planted there ever
  // receives the bytes: what is there is removed and the creation tried again.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 3 && file == INVALID_HANDLE_VALUE; ++attempt) {
    file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    if (naming == Naming::kUnique) {
      temporary = UniqueTemporaryPathFor(targetPath);
      wide = WidePath(temporary);
      continue;
    }
    if (!RemoveLeftover(wide) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    SetLastError(error);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  mode_ = -1;
  target_ = targetPath;
  temporary_ = std::move(temporary);
  return true;
}

bool SaveFile::Write(const char* data, size_t length) {
  if (handle_ == -1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  while (length > 0) {
    DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle_), data, piece, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    length -= written;
  }
  return true;
}

bool SaveFile::Restart() {
  LARGE_INTEGER start{};
  return handle_ != -1 && SetFilePointerEx(AsHandle(handle_), start, nullptr, FILE_BEGIN) &&
         SetEndOfFile(AsHandle(handle_));
}

bool SaveFile::Commit(bool) {
  if (handle_ == -1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  HANDLE file = AsHandle(std::exchange(handle_, -1));
  // Always flushed: without administrator rights no later call can flush the volume, and the
  // run records that it is done only after its files are on the disk.
  bool ok = FlushFileBuffers(file) != 0;
  if (!CloseHandle(file) && ok) ok = false;
  ok = ok && MoveFileExW(WidePath(temporary_).c_str(), WidePath(target_).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    KeepLastError keep;
    DeleteFileW(WidePath(temporary_).c_str());
  }
  return ok;
}

void SaveFile::Abandon() {
  if (handle_ == -1) return;
  KeepLastError keep;
  CloseHandle(AsHandle(handle_));
  handle_ = -1;
  DeleteFileW(WidePath(temporary_).c_str());
}

int RemoveTemporaryFiles(const std::string& folder, const std::set<std::string>& kept) {
  KeepLastError keep;
  std::wstring wideFolder = WidePath(folder);
  if (!wideFolder.empty() && wideFolder.back() == L'\\') wideFolder.pop_back();
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((wideFolder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  std::vector<std::wstring> leftovers;
  do {
    // A folder of that name is not removed.
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        HasTemporaryPrefix(Narrow(entry.cFileName)) && kept.count(Narrow(entry.cFileName)) == 0)
      leftovers.emplace_back(entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  int removed = 0;
  for (const auto& name : leftovers) removed += RemoveLeftover(wideFolder + L"\\" + name);
  return removed;
}

bool SyncFileSystems(const std::vector<std::string>& folders) {
  // Every file was flushed when it took its name (see Commit); what is checked is that the
  // folders are still there, as on POSIX.
  for (const auto& folder : folders) {
    if (!IsFolder(folder)) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  return true;
}

}  // namespace oak::platform
