// Holds a file open the way a second running copy of the launcher holds its executable: readable
// by others, but neither writable nor deletable while it is open.
//
//   file_locker FILE READY RELEASE [SECONDS]
//
// Opens FILE without FILE_SHARE_DELETE, then creates READY, and keeps FILE open until RELEASE
// exists or SECONDS (default 120) have passed. Exits with 1 when FILE cannot be opened.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 120;
  for (int waited = 0; waited < seconds * 10; ++waited) {
    if (GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  CloseHandle(file);
  return 0;
}
