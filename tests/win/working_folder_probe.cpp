// Started as "the game" by the launcher's tests: writes the folder it was started in to
// started-in.txt in that folder, as UTF-8, and ends.
// clang-format off
#include <windows.h>
// clang-format on

#include <fstream>
#include <string>

#include "platform/win/wide.h"

int main() {
  wchar_t folder[MAX_PATH * 4];
  DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
  std::ofstream(L"started-in.txt", std::ios::binary)
      << oak::platform::Narrow(std::wstring_view(folder, length));
  return 0;
}
