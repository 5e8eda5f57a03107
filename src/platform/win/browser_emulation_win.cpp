/*
 * Registers a program, by its file name, under the current user's Internet Explorer feature
 * settings, so that the browser control it hosts renders pages in the mode of version 11.
 */
#include "platform/browser_emulation.h"

#include <windows.h>

#include "platform/win/wide.h"

namespace oak::platform {

namespace {

// The document mode of Internet Explorer 11, whatever the page's DOCTYPE says.
constexpr DWORD kInternetExplorer11 = 11001;
constexpr wchar_t kEmulationKey[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

}  // namespace

bool UseStandardsBrowserMode(const std::string& programFileName) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD mode = kInternetExplorer11;
  // The value's name is the program's file name and its data the four bytes of the mode, as
  // REG_DWORD demands.
  const LSTATUS status = RegSetValueExW(key, Widen(programFileName).c_str(), 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&mode), sizeof mode);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

}  // namespace oak::platform
