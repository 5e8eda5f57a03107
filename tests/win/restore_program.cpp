// The launcher's windows minimised and restored, for a screenshot of each state taken by
// restore_wine_test.sh on the X server.
//
//   restore.exe FOLDER
//
// Shows the front-end's windows with a background picture of one opaque colour and writes
// FOLDER/shown with the background window's rectangle (left top right bottom). When FOLDER/go
// appears, it minimises the windows as the minimise button does, drops the background window's
// picture as Wine does on a desktop with a window manager, and writes FOLDER/minimised;
// when FOLDER/restore appears, it restores them as a click on the taskbar button does and writes
// FOLDER/restored. It ends when FOLDER/done appears (or after a
// minute), with exit code 0 when the background window ended restored and shown.
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "frontends/win32/win32_front_end.h"
#include "frontends/win32/win32_pixels.h"
#include "skin/layout.h"
#include "window_messages.h"

namespace {

namespace fs = std::filesystem;

// Handles the windows' messages for about `milliseconds`.
void Pump(int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    oak::test::PumpMessages();
    Sleep(20);
  }
}

// Handles the windows' messages until `file` exists; false after a minute without it.
bool PumpUntil(const fs::path& file) {
  for (int waited = 0; waited < 60000; waited += 50) {
    if (fs::exists(file)) return true;
    Pump(50);
  }
  return false;
}

// Gives the layered window a fully transparent picture of its size.
void DropPicture(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const SIZE size{rect.right - rect.left, rect.bottom - rect.top};
  HBITMAP empty = oak::win32::BitmapOf(oak::RgbaImage(size.cx, size.cy, 0, true));
  oak::win32::PutLayeredPicture(window, empty, size);
  DeleteObject(empty);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: restore.exe FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  if (FAILED(OleInitialize(nullptr))) return 1;
  oak::Layout layout;
  layout.caption = "restore test";
  layout.size = {240, 160};
  oak::win32::Win32FrontEnd frontEnd(layout);
  frontEnd.SetWindowPicture(oak::RgbaImage(240, 160, oak::MakePixel(40, 160, 90, 255), true));
  frontEnd.Show();
  Pump(1000);
  HWND background = frontEnd.BackgroundWindow();
  RECT rect{};
  GetWindowRect(background, &rect);
  std::ofstream(folder / "shown") << rect.left << " " << rect.top << " " << rect.right << " "
                                  << rect.bottom << "\n";
  if (!PumpUntil(folder / "go")) return 1;

  frontEnd.MinimizeWindows();
  Pump(1000);
  const bool minimised = IsIconic(background);
  // On a desktop with a window manager Wine can drop a minimised layered window's picture, and the
  // window comes back empty unless its owner gives the picture again. Without one (Xvfb, Wine's
  // own desktop) Wine keeps it, so the picture is dropped here as Wine would drop it.
  DropPicture(background);
  std::ofstream(folder / "minimised") << "\n";
  if (!PumpUntil(folder / "restore")) return 1;
  SendMessageW(background, WM_SYSCOMMAND, SC_RESTORE, 0);
  Pump(1000);
  std::ofstream(folder / "restored") << "\n";
  const bool restored = !IsIconic(background) && IsWindowVisible(background);
  PumpUntil(folder / "done");
  OleUninitialize();
  if (!minimised) std::printf("FAILED: the windows were not minimised\n");
  if (!restored) std::printf("FAILED: the windows were not restored\n");
  return minimised && restored ? 0 : 1;
}
