// The Win32 front-end of the launcher window under Wine and Xvfb: the shapes the skin core
// computes become the windows' region and hit test, and the two windows move as one. The logic
// behind the windows (skin/launcher_window.h) is tested without any toolkit in the skin tests;
// here only what the front-end adds is.
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "frontends/win32/font_names.h"
#include "frontends/win32/win32_front_end.h"
#include "platform/win/wide.h"
#include "skin/layout.h"
#include "skin/pixel_mask.h"
#include "support/fixtures.h"
#include "win/window_messages.h"

namespace oak::win32 {
namespace {

Layout SmallLayout() {
  Layout layout;
  layout.caption = "front-end test";
  layout.size = {200, 120};
  layout.labelFontFamily = "Tahoma";
  LayoutControl label;
  label.name = "lblStatus";
  label.className = "TLabel";
  label.bounds = {10, 10, 100, 15};
  label.tag = 1;
  label.caption = "Loading...";
  layout.controls.push_back(label);
  LayoutControl panel;
  panel.name = "Panel1";
  panel.className = "TPanel";
  panel.bounds = {150, 0, 50, 20};
  panel.visible = false;
  layout.controls.push_back(panel);
  return layout;
}

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    frontEnd_ = std::make_unique<Win32FrontEnd>(SmallLayout());
    ASSERT_NE(frontEnd_->BackgroundWindow(), nullptr);
    ASSERT_NE(frontEnd_->ForegroundWindow(), nullptr);
    frontEnd_->SetWindowPicture(RgbaImage(200, 120, MakePixel(10, 20, 30, 200), true));
    frontEnd_->Show();
    test::PumpMessages();
  }

  void TearDown() override {
    frontEnd_.reset();
    OleUninitialize();
  }

  static LRESULT HitTest(HWND window, int x, int y) {
    POINT origin = test::WindowOrigin(window);
    return SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(origin.x + x, origin.y + y));
  }

  std::unique_ptr<Win32FrontEnd> frontEnd_;
};

TEST_F(FrontEndTest, BothWindowsTakeThePicturesSizeAndOnlyTheBackgroundHasATaskbarButton) {
  for (HWND window : {frontEnd_->BackgroundWindow(), frontEnd_->ForegroundWindow()}) {
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 200);
    EXPECT_EQ(rect.bottom - rect.top, 120);
  }
  EXPECT_EQ(GetWindow(frontEnd_->ForegroundWindow(), GW_OWNER), frontEnd_->BackgroundWindow());
  EXPECT_TRUE(GetWindowLongW(frontEnd_->BackgroundWindow(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(test::WindowOrigin(frontEnd_->BackgroundWindow()).x,
            test::WindowOrigin(frontEnd_->ForegroundWindow()).x);
  EXPECT_EQ(test::WindowOrigin(frontEnd_->BackgroundWindow()).y,
            test::WindowOrigin(frontEnd_->ForegroundWindow()).y);
}

TEST_F(FrontEndTest, TheTaskbarButtonShowsTheIconStampedByPacksmith) {
  // The build stamped the default skin's 256 x 256 icon into this program.
  auto icon =
      reinterpret_cast<HICON>(SendMessageW(frontEnd_->BackgroundWindow(), WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{};
  ASSERT_TRUE(info.hbmColor);
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, 256);
  EXPECT_EQ(colour.bmHeight, 256);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

TEST_F(FrontEndTest, TheForegroundRegionIsTheCoresMaskPixelForPixel) {
  PixelMask shape(200, 120);
  shape.Add({10, 10, 100, 15});
  shape.Add({150, 0, 50, 20});
  // A hole and a lone pixel, as the transparent pixels of a button picture leave them.
  RgbaImage picture(3, 2, MakePixel(1, 2, 3, 255), true);
  picture.At(1, 0) = MakePixel(0, 0, 0, 0);
  picture.At(2, 1) = MakePixel(0, 0, 0, 0);
  shape.ToggleTransparent(picture, 20, 12, {20, 12, 3, 2});
  shape.ToggleTransparent(picture, 60, 60, {60, 60, 3, 2});
  frontEnd_->SetWindowShape(WindowRole::kForeground, shape);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(frontEnd_->ForegroundWindow(), region), ERROR);
  int differing = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      if ((PtInRegion(region, x, y) != FALSE) != shape.Contains(x, y)) ++differing;
  DeleteObject(region);
  EXPECT_EQ(differing, 0);
  EXPECT_FALSE(shape.Contains(21, 12));
  EXPECT_TRUE(shape.Contains(62, 61));
}

// The launcher sets the foreground's shape before the windows show. Neither window shows until
// Show; the shape is then the region, and the first paint has left the window pure white, its
// transparent colour, outside it: a system that keys the colour without the region (Wine) shows
// nothing of it there, where an unpainted window would show black.
TEST_F(FrontEndTest, AShapeSetBeforeShowBecomesTheRegionWithTheWindowKeyedOutsideIt) {
  Win32FrontEnd frontEnd(SmallLayout());
  frontEnd.SetWindowPicture(RgbaImage(200, 120, MakePixel(10, 20, 30, 200), true));
  PixelMask shape(200, 120);
  shape.Add({10, 10, 100, 15});
  frontEnd.SetWindowShape(WindowRole::kForeground, shape);
  const Pixel red = MakePixel(200, 30, 30);
  frontEnd.ShowPicture(0, RgbaImage(100, 15, red, false));
  HWND foreground = frontEnd.ForegroundWindow();
  EXPECT_FALSE(IsWindowVisible(frontEnd.BackgroundWindow()));
  EXPECT_FALSE(IsWindowVisible(foreground));
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(foreground, region), ERROR);

  frontEnd.Show();
  EXPECT_TRUE(IsWindowVisible(frontEnd.BackgroundWindow()));
  EXPECT_TRUE(IsWindowVisible(foreground));
  ASSERT_NE(GetWindowRgn(foreground, region), ERROR);
  RECT box{};
  GetRgnBox(region, &box);
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.top, 10);
  EXPECT_EQ(box.right, 110);
  EXPECT_EQ(box.bottom, 25);
  DeleteObject(region);
  // The window's pixels as painted, read without the region's clip.
  SetWindowRgn(foreground, nullptr, FALSE);
  HDC dc = GetDC(foreground);
  // Right of the label's caption.
  EXPECT_EQ(GetPixel(dc, 105, 11), RGB(200, 30, 30));
  for (POINT outside : {POINT{5, 5}, POINT{150, 60}, POINT{199, 119}})
    EXPECT_EQ(GetPixel(dc, outside.x, outside.y), RGB(255, 255, 255))
        << outside.x << ", " << outside.y;
  ReleaseDC(foreground, dc);
}

TEST_F(FrontEndTest, TheBackgroundDragsWhereItsMaskHoldsAndLetsOtherPressesThrough) {
  PixelMask mask(200, 120);
  mask.Add({0, 0, 200, 100});
  frontEnd_->SetWindowShape(WindowRole::kBackground, mask);
  EXPECT_EQ(HitTest(frontEnd_->BackgroundWindow(), 5, 5), HTCAPTION);
  EXPECT_EQ(HitTest(frontEnd_->BackgroundWindow(), 5, 110), HTTRANSPARENT);
  // Without a logic attached nothing of the foreground drags: the press is the client area's.
  EXPECT_EQ(HitTest(frontEnd_->ForegroundWindow(), 20, 15), HTCLIENT);
}

TEST_F(FrontEndTest, MovingTheBackgroundMovesTheForegroundButNotTheOtherWayWithoutADrag) {
  HWND background = frontEnd_->BackgroundWindow();
  HWND foreground = frontEnd_->ForegroundWindow();
  // The last hit test was the background's, as when the player drags it.
  HitTest(background, 5, 5);
  SetWindowPos(background, nullptr, 37, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  test::PumpMessages();
  EXPECT_EQ(test::WindowOrigin(foreground).x, 37);
  EXPECT_EQ(test::WindowOrigin(foreground).y, 41);
  // A move of the foreground window that no drag of it started (the last hit test was not its
  // drag mask's) leaves the background where it is.
  SetWindowPos(foreground, nullptr, 90, 95, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  test::PumpMessages();
  EXPECT_EQ(test::WindowOrigin(background).x, 37);
  EXPECT_EQ(test::WindowOrigin(background).y, 41);
}

// The default font, a Linux path that Wine shows on drive Z:.
std::vector<uint8_t> DefaultFont() {
  std::ifstream file(std::string("Z:") + OAK_DEFAULT_FONT, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

TEST_F(FrontEndTest, LabelsFindTheEmbeddedFontByTheFamilyTheTextsName) {
  std::vector<uint8_t> font = DefaultFont();
  ASSERT_FALSE(font.empty()) << OAK_DEFAULT_FONT;
  // GDI matches the legacy family only; the message tables name the typographic one.
  FontFamilyNames names = ReadFontFamilyNames(font);
  EXPECT_EQ(names.legacy, u"EB Garamond 12");
  EXPECT_EQ(names.typographic, u"EB Garamond");
  EXPECT_TRUE(frontEnd_->AddFont(font));
  // Cut anywhere, the file yields no name from outside its bytes.
  for (size_t size : {size_t{0}, size_t{11}, size_t{200}, font.size() / 2}) {
    std::vector<uint8_t> cut(font.begin(), font.begin() + static_cast<std::ptrdiff_t>(size));
    FontFamilyNames partial = ReadFontFamilyNames(cut);
    EXPECT_TRUE(partial.legacy.empty() || partial.legacy == names.legacy) << size;
  }
  EXPECT_FALSE(frontEnd_->AddFont({1, 2, 3, 4}));
}

TEST_F(FrontEndTest, StartRunsTheGameInItsOwnFolder) {
  // The probe lies beside this test program; the game goes into a folder whose name needs UTF-8.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path probe =
      std::filesystem::path(self).parent_path() / OAK_WORKING_FOLDER_PROBE;
  test::TempFolder client;
  const std::filesystem::path folder = client / "Jogo \u00c9pico/system";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(probe, folder / "l2.exe");
  // A native path: UTF-8, "/" between folders.
  std::string game = platform::NativeFromWide((folder / "l2.exe").wstring());
  frontEnd_->StartGame(game);
  const std::filesystem::path report = folder / "started-in.txt";
  for (int i = 0; i < 300 && !std::filesystem::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ifstream in(report, std::ios::binary);
  std::string startedIn((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(startedIn.empty()) << "the game did not start: " << game;
  std::error_code error;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(startedIn), folder, error))
      << startedIn;
}

}  // namespace
}  // namespace oak::win32
