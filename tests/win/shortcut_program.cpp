// The Windows desktop shortcut under Wine: writes links with CreateDesktopIcon, reads them back
// through the shell's own IShellLinkW and compares every field. Exit code 0 when all checks
// hold; each failed check is printed.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/shortcut_win.h"

namespace {

namespace fs = std::filesystem;
using oak::platform::ComError;
using oak::platform::CreateDesktopIcon;
using oak::platform::CreateDesktopIconIn;

int failures = 0;

std::string Narrow(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}
std::u16string U16(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

void Check(bool condition, const std::string& what) {
  if (condition) return;
  ++failures;
  std::printf("FAILED: %s\n", what.c_str());
}

void CheckEqual(const std::wstring& actual, const std::wstring& expected, const std::string& what) {
  Check(actual == expected,
        what + ": \"" + Narrow(actual) + "\", expected \"" + Narrow(expected) + "\"");
}

std::set<std::wstring> Listing(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().wstring());
  return names;
}

void CheckListing(const fs::path& folder, const std::set<std::wstring>& expected,
                  const std::string& what) {
  std::set<std::wstring> names = Listing(folder);
  if (names == expected) return;
  std::string found;
  for (const std::wstring& name : names) found += " \"" + Narrow(name) + "\"";
  Check(false, what + "; found:" + found);
}

struct LinkFields {
  bool loaded = false;
  std::wstring path, workingFolder, description, iconPath;
  int iconIndex = -1;
};

// What the shell reads from a link file.
LinkFields ReadLink(const fs::path& file) {
  LinkFields fields;
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return fields;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.wstring().c_str(), STGM_READ))) {
    wchar_t buffer[INFOTIPSIZE + 1] = {};
    fields.loaded = true;
    if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) fields.path = buffer;
    buffer[0] = 0;
    if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH))) fields.workingFolder = buffer;
    buffer[0] = 0;
    if (SUCCEEDED(link->GetDescription(buffer, INFOTIPSIZE))) fields.description = buffer;
    buffer[0] = 0;
    if (SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH, &fields.iconIndex)))
      fields.iconPath = buffer;
  }
  if (persist) persist->Release();
  link->Release();
  return fields;
}

void CheckLink(const fs::path& file, const std::wstring& target, const std::wstring& working,
               const std::wstring& description, const std::string& what) {
  LinkFields fields = ReadLink(file);
  Check(fields.loaded, what + ": " + Narrow(file.wstring()) + " cannot be loaded");
  if (!fields.loaded) return;
  CheckEqual(fields.path, target, what + ": target path");
  CheckEqual(fields.workingFolder, working, what + ": working folder");
  CheckEqual(fields.description, description, what + ": description");
  CheckEqual(fields.iconPath, target, what + ": icon path");
  Check(fields.iconIndex == 0, what + ": icon index " + std::to_string(fields.iconIndex));
}

// Points the shell's desktop folder (the user's shell folder setting) elsewhere while it
// exists.
class DesktopSetting {
 public:
  explicit DesktopSetting(const std::wstring& folder) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      Check(false, "the shell folder settings cannot be opened");
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, L"Desktop", nullptr, &oldType_, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      hadOld_ = RegQueryValueExW(key_, L"Desktop", nullptr, &oldType_, old_.data(), &size) ==
                ERROR_SUCCESS;
    }
    Check(RegSetValueExW(
              key_, L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
              static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS,
          "the desktop folder setting cannot be changed");
  }
  ~DesktopSetting() {
    if (!key_) return;
    if (hadOld_)
      RegSetValueExW(key_, L"Desktop", 0, oldType_, old_.data(), static_cast<DWORD>(old_.size()));
    else
      RegDeleteValueW(key_, L"Desktop");
    RegCloseKey(key_);
  }
  DesktopSetting(const DesktopSetting&) = delete;
  DesktopSetting& operator=(const DesktopSetting&) = delete;

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key_ = nullptr;
  bool hadOld_ = false;
  DWORD oldType_ = 0;
  std::vector<BYTE> old_;
};

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::printf("FAILED: COM cannot be initialised\n");
    return 1;
  }
  // The launcher links to itself: this program stands for it.
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring target = self;
  const std::wstring working = target.substr(0, target.find_last_of(L"\\:") + 1);
  const std::u16string description = u"Play Lineage 2 Oakhelm \u2014 \u00dcbung";

  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  // Wine reuses process ids from run to run; the tick count keeps a folder that an earlier run
  // could not remove from being taken for this run's.
  const fs::path root =
      fs::path(temp) / (L"oak-shortcut-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64()));
  const fs::path desktop = root / L"desktop";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(desktop);

  // A link with every field, read back by the shell.
  const std::u16string name = u"Oakhelm \u00dc";
  const fs::path link = desktop / (Wide(name) + L".lnk");
  CreateDesktopIconIn(U16(desktop.wstring()), U16(target), name, U16(working), description);
  CheckListing(desktop, {link.wstring()}, "one link in the desktop");
  CheckLink(link, target, working, Wide(description), "written link");

  // Every call writes the link again: the same fields, or the new ones.
  CreateDesktopIconIn(U16(desktop.wstring()), U16(target), name, U16(working), description);
  CheckLink(link, target, working, Wide(description), "rewritten link");
  CreateDesktopIconIn(U16(desktop.wstring()), U16(target), name, U16(working), u"Play again");
  CheckLink(link, target, working, L"Play again", "link rewritten with a new description");
  CheckListing(desktop, {link.wstring()}, "still one link");

  // The launcher gives its paths in their native form, "/" between folders: the link holds them
  // as Windows writes paths, the icon location too.
  std::wstring nativeTarget = target, nativeWorking = working;
  std::replace(nativeTarget.begin(), nativeTarget.end(), L'\\', L'/');
  std::replace(nativeWorking.begin(), nativeWorking.end(), L'\\', L'/');
  CreateDesktopIconIn(U16(desktop.wstring()), U16(nativeTarget), u"Native", U16(nativeWorking),
                      description);
  CheckLink(desktop / L"Native.lnk", target, working, Wide(description), "link of native paths");
  const LinkFields native = ReadLink(desktop / L"Native.lnk");
  for (const std::wstring* field : {&native.path, &native.workingFolder, &native.iconPath})
    Check(field->find(L'/') == std::wstring::npos,
          "a forward slash in the link of native paths: " + Narrow(*field));
  fs::remove(desktop / L"Native.lnk");

  // Names that write nothing: empty, and a subfolder that does not exist.
  struct NothingCase {
    const char* what;
    std::u16string name;
  };
  const NothingCase nothing[] = {{"empty name", u""}, {"missing subfolder", u"Missing\\Oakhelm"}};
  for (const NothingCase& c : nothing) {
    std::set<std::wstring> before = Listing(root);
    CreateDesktopIconIn(U16(desktop.wstring()), U16(target), c.name, U16(working), description);
    CheckListing(root, before, std::string(c.what) + " wrote something");
  }
  // The same name writes into the subfolder once it exists.
  fs::create_directories(desktop / L"Games");
  CreateDesktopIconIn(U16(desktop.wstring()), U16(target), u"Games\\Oakhelm", U16(working),
                      description);
  CheckLink(desktop / L"Games" / L"Oakhelm.lnk", target, working, Wide(description),
            "link in a subfolder");

  // Without a desktop folder nothing goes to the root of the current drive or elsewhere.
  const fs::path current = root / L"current";
  fs::create_directories(current);
  SetCurrentDirectoryW(current.wstring().c_str());
  const std::wstring orphan = L"oak-no-desktop-" + std::to_wstring(GetCurrentProcessId());
  std::set<std::wstring> before = Listing(root);
  CreateDesktopIconIn(u"", U16(target), U16(orphan), U16(working), description);
  CheckListing(root, before, "a link was written without a desktop folder");
  Check(GetFileAttributesW((L"\\" + orphan + L".lnk").c_str()) == INVALID_FILE_ATTRIBUTES,
        "a link was written to the root of the drive");
  DeleteFileW((L"\\" + orphan + L".lnk").c_str());
  SetCurrentDirectoryW(temp);

  // A thread without COM cannot create the shell link object: the COM error leaves the routine
  // and nothing is written.
  long threadResult = 0;
  bool thrown = false;
  std::thread([&] {
    try {
      CreateDesktopIconIn(U16(desktop.wstring()), U16(target), u"NoCom", U16(working), description);
    } catch (const ComError& error) {
      thrown = true;
      threadResult = error.Result();
      std::printf("without COM: %s\n", error.what());
    }
  }).join();
  Check(thrown && FAILED(threadResult), "no COM error on a thread without COM");
  Check(!fs::exists(desktop / L"NoCom.lnk"), "a link was written without COM");

  // The shell's desktop folder, as the launcher uses it. Wine links the user's desktop to the
  // home folder, so the test points the shell's setting at a folder of its own and puts the
  // setting back afterwards.
  std::optional<std::u16string> userDesktop = oak::platform::ShellDesktopFolder();
  Check(userDesktop.has_value(), "the shell reports no desktop folder");
  std::printf("desktop folder: %s\n", Narrow(Wide(userDesktop.value_or(u"none"))).c_str());
  const fs::path shellDesktop = root / L"shell desktop";
  fs::create_directories(shellDesktop);
  {
    DesktopSetting setting(shellDesktop.wstring());
    std::optional<std::u16string> reported = oak::platform::ShellDesktopFolder();
    CheckEqual(Wide(reported.value_or(u"")), shellDesktop.wstring(), "desktop folder");
    CreateDesktopIcon(U16(target), u"", U16(working), description, {});
    CheckListing(shellDesktop, {}, "empty name wrote to the desktop");
    CreateDesktopIcon(U16(target), u"Oakhelm", U16(working), description, {});
    CheckListing(shellDesktop, {(shellDesktop / L"Oakhelm.lnk").wstring()},
                 "one link on the desktop");
    CheckLink(shellDesktop / L"Oakhelm.lnk", target, working, Wide(description),
              "link on the desktop");
  }
  CheckEqual(Wide(oak::platform::ShellDesktopFolder().value_or(u"")),
             Wide(userDesktop.value_or(u"")), "desktop folder after the test");

  fs::remove_all(root, ignored);
  if (ignored) std::printf("note: %s could not be removed\n", Narrow(root.wstring()).c_str());
  CoUninitialize();
  std::printf("%s\n", failures ? "shortcut checks failed" : "all shortcut checks passed");
  return failures ? 1 : 0;
}
