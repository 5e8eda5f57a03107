// The launcher on Windows: the skin core's window logic shown by the Win32 front-end, the
// background window first, then the foreground window that runs the updates.
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on

#include <exception>
#include <optional>
#include <string>

#include "engine/text.h"
#include "platform/executable.h"
#include "platform/message_box.h"
#include "platform/win/wide.h"
#include "skin/launcher_window.h"
#include "skin/layout.h"
#include "window/win32/win32_front_end.h"

namespace {

void Box(const std::u16string& text, const std::u16string& title) {
  MessageBoxW(nullptr, std::wstring(text.begin(), text.end()).c_str(),
              std::wstring(title.begin(), title.end()).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // COM on the window thread: the taskbar list, the shell link and the WebBrowser control.
  if (FAILED(OleInitialize(nullptr))) return 1;
  // Manifest paths are opened relative to the launcher's folder.
  SetCurrentDirectoryW(oak::platform::Widen(oak::platform::LauncherFolder()).c_str());

  std::string problem;
  std::optional<oak::Layout> layout = oak::LoadLayoutResource(&problem);
  if (!layout) {
    Box(u"The window layout TMAINFORM of this launcher cannot be used:\n" + oak::ToWide(problem) +
            u"\n\nWrite a correct one with \"packsmith layout\".",
        u"Error");
    return 1;
  }
  try {
    oak::win32::Win32FrontEnd frontEnd(*layout);
    // Boxes of every thread are shown on the window thread while the caller waits.
    oak::platform::SetMessageBoxHandler([&frontEnd](const std::u16string& text,
                                                    const std::u16string& title,
                                                    oak::platform::MessageIcon icon) {
      frontEnd.Link().Synchronize([&] { frontEnd.ShowMessage(text, title, icon); });
    });
    oak::LauncherWindow window(*layout, frontEnd);
    frontEnd.Attach(&window);
    window.BackgroundCreate();
    frontEnd.Show();
    window.ForegroundCreate();
    frontEnd.Run();
    oak::platform::SetMessageBoxHandler(nullptr);
  } catch (const std::exception& error) {
    Box(oak::ToWide(error.what()), u"Error");
  }
  OleUninitialize();
  return 0;
}
