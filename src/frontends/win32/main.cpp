// The launcher on Windows: the skin core's window logic shown by the Win32 front-end, the
// background window made first, then the foreground window that runs the updates; both are shown
// once both are complete.
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "engine/settings.h"
#include "engine/text.h"
#include "frontends/win32/win32_front_end.h"
#include "platform/browser_emulation.h"
#include "platform/console.h"
#include "platform/executable.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/update_script.h"
#include "platform/win/wide.h"
#include "skin/launcher_window.h"
#include "skin/layout.h"

namespace {

void Box(const std::u16string& text, const std::u16string& title) {
  MessageBoxW(nullptr, std::wstring(text.begin(), text.end()).c_str(),
              std::wstring(title.begin(), title.end()).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // One launcher per launcher file, decided before anything is shown or updated: a second start
  // brings the first one to the front and ends.
  oak::platform::InstanceClaim instance =
      oak::platform::ClaimInstance(oak::platform::ExecutablePath());
  if (!instance.lock) return 0;
  // The skin's image pack and layout are read and checked, and the first frame's pictures
  // decoded, on another core while the system makes the process ready for windows. A launcher
  // without an intact pack ends there, showing nothing.
  oak::WindowStartAhead ahead([](int code) { ExitProcess(static_cast<UINT>(code)); });
  bool replaceBlocked = false;
  for (const std::string& argument : oak::platform::CommandLineArguments(__argc, __argv))
    if (argument == oak::platform::kReplaceBlockedArgument) replaceBlocked = true;
  // COM on the window thread: the taskbar list, the shell link and the WebBrowser control.
  if (FAILED(OleInitialize(nullptr))) return 1;
  // The news panel renders today's pages only in Internet Explorer 11's mode; set before the
  // control is made. Without it the panel shows pages in its old default mode.
  oak::platform::UseStandardsBrowserMode(
      oak::platform::FileNamePart(oak::platform::ExecutablePath()));
  // Manifest paths are opened relative to the launcher's folder.
  SetCurrentDirectoryW(oak::platform::Widen(oak::platform::LauncherFolder()).c_str());

  std::string problem;
  std::optional<oak::Layout> layout = ahead.TakeLayout(&problem);
  if (!layout) {
    Box(u"The window layout TMAINFORM of this launcher cannot be used:\n" + oak::ToWide(problem) +
            u"\n\nWrite a correct one with \"packsmith layout\".",
        u"Error");
    return 1;
  }
  // A launcher without its settings says so and ends.
  std::variant<oak::Settings, oak::Problem> settings = oak::LoadSettings();
  if (const oak::Problem* problem = std::get_if<oak::Problem>(&settings)) {
    if (!problem->text.empty()) Box(problem->text, problem->title);
    return 1;
  }
  try {
    oak::win32::Win32FrontEnd frontEnd(*layout);
    // No request from another start may reach the windows once they are gone, on any way out.
    struct ReleaseFirst {
      std::unique_ptr<oak::platform::InstanceLock>& lock;
      ~ReleaseFirst() { lock.reset(); }
    } releaseFirst{instance.lock};
    // Boxes of every thread are shown on the window thread while the caller waits.
    oak::platform::SetMessageBoxHandler([&frontEnd](const std::u16string& text,
                                                    const std::u16string& title,
                                                    oak::platform::MessageIcon icon) {
      frontEnd.Link().Synchronize([&] { frontEnd.ShowMessage(text, title, icon); });
    });
    // Started again after its new version could not take its place: replacing itself once more
    // now would only loop, so this start updates the game alone.
    oak::RunPhases phases = oak::DefaultRunPhases();
    if (replaceBlocked) phases.selfUpdate = nullptr;
    oak::LauncherWindow window(*layout, frontEnd, std::get<oak::Settings>(std::move(settings)),
                               phases);
    frontEnd.Attach(&window);
    window.BackgroundCreate();
    // Nothing of the first update run reaches the windows before their first frame, which Show
    // announces whether or not the windows get painted.
    window.StartRunAfterFirstFrame();
    window.ForegroundCreate();
    // Both windows are complete: their first frame shows them whole, one over the other.
    frontEnd.Show();
    instance.lock->OnRaise([&frontEnd] { frontEnd.RequestBringToFront(); });
    if (replaceBlocked) window.ShowSelfUpdateBlocked();
    frontEnd.Run();
    // The windows are closed and no update run is active (Start and a self-update end the loop
    // only after the run). Taking COM, the browser control and the windows' resources down would
    // keep the process, and with it the lock and the executable's file, for a while: another
    // start, or the script of a self-update, would find the old launcher still there.
    instance.lock.reset();
    frontEnd.ExitProcess(0);
    oak::platform::SetMessageBoxHandler(nullptr);
  } catch (const std::exception& error) {
    Box(oak::ToWide(error.what()), u"Error");
  }
  OleUninitialize();
  return 0;
}
