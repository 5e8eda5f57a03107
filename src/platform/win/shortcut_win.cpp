// The desktop shortcut as a shell link, written through IShellLinkW and IPersistFile. The
// calling thread has COM initialised (the window thread does).
#include "platform/win/shortcut_win.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <algorithm>
#include <cstdio>

namespace oak::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are passed to the shell as is");

std::wstring Wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

// A path as Windows writes it, "\" between folders: the launcher's paths are native ones, with
// "/", which the shell would keep in the link as they are.
std::wstring WindowsPath(const std::u16string& path) {
  std::wstring out = Wide(path);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

// Releases a COM interface when the routine leaves, by return or by exception.
template <typename Interface>
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (pointer_) pointer_->Release();
  }
  Interface* operator->() const { return pointer_; }
  void** Out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

std::string HexResult(long result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace

AssertionFailure::AssertionFailure(const std::string& message, const std::string& source, int line)
    : std::logic_error(message + " (" + source + ", line " + std::to_string(line) + ")"),
      message_(message),
      source_(source),
      line_(line) {}

ComError::ComError(const std::string& call, long result)
    : std::runtime_error(call + " failed with " + HexResult(result)), result_(result) {}

std::optional<std::u16string> ShellDesktopFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE)) return std::nullopt;
  std::u16string folder(reinterpret_cast<const char16_t*>(buffer));
  if (folder.empty()) return std::nullopt;
  return folder;
}

void CreateDesktopIconIn(const std::u16string& desktopFolder, const std::u16string& targetPath,
                         const std::u16string& shortcutName, const std::u16string& workingFolder,
                         const std::u16string& description) {
  // Without a folder the link's path would be "\<name>.lnk", the root of the current drive.
  if (shortcutName.empty() || desktopFolder.empty()) return;
  std::wstring linkPath = Wide(desktopFolder) + L"\\" + Wide(shortcutName) + L".lnk";

  Held<IShellLinkW> link;
  HRESULT result =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out());
  if (FAILED(result)) throw ComError("CoCreateInstance(CLSID_ShellLink)", result);
  Held<IPersistFile> file;
  result = link->QueryInterface(IID_IPersistFile, file.Out());
  if (FAILED(result)) throw ComError("IShellLinkW::QueryInterface(IID_IPersistFile)", result);

  // Only the icon location is checked; a link whose other fields or whose file could not be
  // written is simply missing or incomplete, as the shell leaves it.
  const std::wstring target = WindowsPath(targetPath);
  link->SetDescription(Wide(description).c_str());
  link->SetPath(target.c_str());
  link->SetWorkingDirectory(WindowsPath(workingFolder).c_str());
  if (link->SetIconLocation(target.c_str(), 0) != S_OK)
    throw AssertionFailure("Assertion failure", "Units\\Misc", 34);
  file->Save(linkPath.c_str(), FALSE);
}

// A shell link shows the target's own icon: the reader is not needed.
void CreateDesktopIcon(const std::u16string& targetPath, const std::u16string& shortcutName,
                       const std::u16string& workingFolder, const std::u16string& description,
                       const IconReader&) {
  if (shortcutName.empty()) return;
  std::optional<std::u16string> desktop = ShellDesktopFolder();
  if (!desktop) return;
  CreateDesktopIconIn(*desktop, targetPath, shortcutName, workingFolder, description);
}

}  // namespace oak::platform
