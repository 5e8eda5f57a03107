// The launcher: two windows of one layout, the background first, then the foreground that runs
// the updates.
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <variant>

#include "engine/settings.h"
#include "engine/text.h"
#include "frontends/qt/message_boxes.h"
#include "frontends/qt/news_module.h"
#include "frontends/qt/qt_front_end.h"
#include "platform/curl_on_demand.h"
#include "platform/desktop_shortcut.h"
#include "platform/executable.h"
#include "platform/large_buffers.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/update_script.h"

// The news browser's module (news_module_bytes.S).
extern "C" const unsigned char oak_news_module_bytes[];
extern "C" const unsigned char oak_news_module_end[];

int main(int argc, char** argv) {
  // One launcher per launcher file, decided before anything is shown or updated: a second start
  // brings the first one to the front and ends.
  oak::platform::InstanceClaim instance =
      oak::platform::ClaimInstance(oak::platform::ExecutablePath());
  if (!instance.lock) return 0;
  bool replaceBlocked = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], oak::platform::kReplaceBlockedArgument) == 0) replaceBlocked = true;
  // Before the threads start: the windows' pictures fill buffers of megabytes before the first
  // frame.
  oak::platform::PrepareLargeBuffers();
  // The skin's image pack and layout are read and checked, and the first frame's pictures
  // decoded, on another core while the application connects to the display. A launcher without an
  // intact pack ends there, showing nothing.
  oak::WindowStartAhead ahead([](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  });
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(true);
  // The font database (fontconfig's configuration and the system's fonts) is read on another
  // core while the windows are made; the labels' fonts wait for it where they need it.
  struct JoinedThread {
    std::thread thread;
    ~JoinedThread() {
      if (thread.joinable()) thread.join();
    }
  } fontDatabase{std::thread([] { QFontDatabase::families(); })};
  oak::InstallWindowMessageBoxes();
  // Manifest paths are opened relative to the launcher's folder.
  if (chdir(oak::platform::LauncherFolder().c_str()) != 0) {
    // Paths then resolve against wherever the launcher was started from.
  }
  try {
    auto environment = oak::WindowEnvironment::Default();
    environment.newsBrowser = oak::ModuleNewsBrowsers(
        oak_news_module_bytes, static_cast<size_t>(oak_news_module_end - oak_news_module_bytes));
    // Started again after its new version could not take its place: replacing itself once more
    // now would only loop, so this start updates the game alone.
    if (replaceBlocked) environment.phases.selfUpdate = nullptr;
    // libcurl and the libraries it needs are loaded on the other core once the window shows; the
    // first update run, which starts then, waits for them.
    environment.firstFrame = [] { oak::platform::LoadCurlAhead(); };
    auto layout = oak::LoadWindowLayout(environment.exitProcess, &ahead);
    if (!layout) return 1;
    // A launcher without its settings says so and ends.
    std::variant<oak::Settings, oak::Problem> settings = oak::LoadSettings();
    if (const oak::Problem* problem = std::get_if<oak::Problem>(&settings)) {
      if (!problem->text.empty())
        oak::platform::ShowMessageBox(problem->text, problem->title, oak::BoxIcon(problem->level));
      environment.exitProcess(1);
      return 1;
    }
    // Docks show the taskbar progress on the desktop entry that this name gives, which the
    // shortcut routine installs in the applications folder.
    QGuiApplication::setDesktopFileName(QString::fromStdString(
        oak::platform::DesktopFileName(std::get<oak::Settings>(settings).shortcutName)));
    // Both windows, hidden, with their controls and the one logic behind them.
    oak::QtFrontEnd frontEnd(*layout, std::get<oak::Settings>(std::move(settings)), environment);
    frontEnd.Logic().BackgroundCreate();
    // Both windows appear centred on the screen, one exactly over the other.
    QRect screen = application.primaryScreen()->availableGeometry();
    const QWidget& background = *frontEnd.BackgroundWindow();
    frontEnd.MoveWindows(screen.center() - QPoint(background.width() / 2, background.height() / 2));
    // Nothing of the first run reaches the windows before their first frame.
    frontEnd.Logic().StartRunAfterFirstFrame();
    frontEnd.ForegroundCreate();
    fontDatabase.thread.join();
    // Both windows are complete: their first frame shows them whole, one over the other.
    frontEnd.Show();
    instance.lock->OnRaise([&application, &frontEnd] {
      std::fprintf(stderr, "oakhelm-launcher: another start brought this launcher to the front\n");
      QMetaObject::invokeMethod(
          &application, [&frontEnd] { frontEnd.BringToFront(); }, Qt::QueuedConnection);
    });
    if (replaceBlocked) frontEnd.Logic().ShowSelfUpdateBlocked();
    int result = application.exec();
    (void)result;
    // The windows are closed and no update run is active (Start and a self-update end the loop
    // only after the run). Taking the web engine and the display connection down would keep the
    // process, and with it the lock, for a second or more: another start, or the new launcher of
    // a self-update, would find the old one still there. Nothing is left to keep.
    instance.lock.reset();
    environment.exitProcess(0);
  } catch (const std::exception& error) {
    instance.lock.reset();
    oak::platform::ShowMessageBox(oak::ToWide(error.what()), u"Error",
                                  oak::platform::MessageIcon::Error);
  }
  return 0;
}
