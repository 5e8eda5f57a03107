// The Win32 front-end with the real window logic behind it, under Wine and Xvfb: the windows get
// real mouse and hit-test messages, and the test reads what the player would see (the picture a
// button shows, the windows' places, a minimised pair, the game started). The resources are
// written to a file as packsmith stamps them, and the update run is a real run against a
// loopback server, with phases that the test can hold.
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings.h"
#include "engine/settings_record.h"
#include "engine/signature.h"
#include "engine/text.h"
#include "formats/resource_writer.h"
#include "formats/resources.h"
#include "frontends/win32/win32_front_end.h"
#include "platform/executable.h"
#include "skin/launcher_window.h"
#include "skin/pack_format.h"
#include "skin/png_codec.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"
#include "win/window_messages.h"

namespace oak::win32 {
namespace {

// The buttons' state pictures, told apart by their colour (none is the transparent white).
constexpr Pixel kUp = MakePixel(30, 60, 90);
constexpr Pixel kOver = MakePixel(200, 120, 30);
constexpr Pixel kDown = MakePixel(40, 160, 40);
constexpr Pixel kDisabled = MakePixel(90, 90, 90);
// Message 1 of the tables: the status while the first update run starts.
constexpr char kCheckingText[] = "Checking files, please wait...";

// The front-end as the launcher makes it; only what would leave the test's windows (the browser,
// the end of the process, a modal box) is recorded instead of done.
class RecordingFrontEnd : public Win32FrontEnd {
 public:
  using Win32FrontEnd::Win32FrontEnd;

  bool OpenUrl(const std::u16string& address) override {
    opened.push_back(address);
    return true;
  }
  void ExitProcess(int code) override { exits.push_back(code); }
  void ShowMessage(const std::u16string& text, const std::u16string& caption,
                   platform::MessageIcon) override {
    boxes.push_back(caption + u": " + text);
  }

  std::vector<std::u16string> opened;
  std::vector<int> exits;
  std::vector<std::u16string> boxes;
};

std::string Inline(const std::vector<uint8_t>& png) {
  return "{\"png\": \"" +
         EncodeBase64(std::string_view(reinterpret_cast<const char*>(png.data()), png.size())) +
         "\"}";
}

// An 8 x 8 picture of one colour; with an edge, its left column is fully transparent.
std::vector<uint8_t> Square(Pixel fill, bool edge = false) {
  RgbaImage picture(8, 8, fill, true);
  if (edge)
    for (int y = 0; y < 8; ++y) picture.At(0, y) = 0;
  return EncodePng(picture);
}

std::string ButtonJson(const std::string& name, const std::string& bounds, bool edge = false,
                       const std::string& extra = "") {
  return "{\"name\": \"" + name + "\", \"class\": \"TImgBtn\", \"bounds\": " + bounds +
         ", \"onClick\": \"" + name +
         "Click\", \"pictures\": {\"Picture\": " + Inline(Square(kUp, edge)) +
         ", \"UpPict\": " + Inline(Square(kUp, edge)) +
         ", \"OverPict\": " + Inline(Square(kOver, edge)) +
         ", \"DownPict\": " + Inline(Square(kDown, edge)) +
         ", \"DisPict\": " + Inline(Square(kDisabled, edge)) + "}" + extra + "}";
}

// A 120 x 80 window with every control of the table; Start and Full check are disabled, as in the
// launcher's own layout.
std::string TestLayout() {
  const std::string bar =
      ", \"pictures\": {\"Background\": " +
      Inline(EncodePng(RgbaImage(80, 3, MakePixel(16, 16, 16), false))) +
      ", \"Bar\": " + Inline(EncodePng(RgbaImage(80, 3, MakePixel(0, 192, 0), false))) + "}";
  // clang-format off
  const std::vector<std::string> controls = {
      R"({"name": "background", "class": "TImage", "bounds": [0, 0, 120, 80]})",
      R"({"name": "file_progress", "class": "TALProgressBar", "bounds": [4, 60, 80, 9], "tag": 1)" + bar + "}",
      R"({"name": "total_progress", "class": "TALProgressBar", "bounds": [4, 66, 80, 9], "tag": 1)" + bar + "}",
      ButtonJson("CloseBtn", "[108, 2, 8, 8]"),
      ButtonJson("MinBtn", "[98, 2, 8, 8]"),
      ButtonJson("WebsiteBtn", "[10, 10, 8, 8]", true),
      ButtonJson("ForumBtn", "[20, 10, 8, 8]"),
      ButtonJson("FbBtn", "[30, 10, 8, 8]"),
      ButtonJson("CpBtn", "[40, 10, 8, 8]"),
      ButtonJson("LbBtn", "[50, 10, 8, 8]", false, ", \"visible\": false"),
      R"({"name": "lblStatus", "class": "TLabel", "bounds": [4, 40, 60, 10], "tag": 1, "caption": "Loading"})",
      R"({"name": "downloadStatus", "class": "TLabel", "bounds": [4, 50, 60, 8], "tag": 1})",
      R"({"name": "speedStatus", "class": "TLabel", "bounds": [70, 50, 20, 8], "tag": 1, "visible": false})",
      R"({"name": "plainLabel", "class": "TLabel", "bounds": [70, 40, 30, 8]})",
      ButtonJson("StartBtn", "[90, 30, 8, 8]", false, ", \"enabled\": false"),
      ButtonJson("FullCheckBtn", "[100, 30, 8, 8]", false, ", \"enabled\": false"),
      ButtonJson("engBtn", "[2, 24, 8, 8]", false, ", \"tag\": 0"),
      ButtonJson("secondlangBtn", "[12, 24, 8, 8]", false, ", \"tag\": 100"),
      R"({"name": "Panel1", "class": "TPanel", "bounds": [64, 12, 20, 10]})",
  };
  // clang-format on
  std::string json = R"({"caption": "Oakhelm test", "width": 120, "height": 80, "controls": [)";
  for (size_t i = 0; i < controls.size(); ++i) json += (i ? ", " : "") + controls[i];
  return json + "]}";
}

// The pack: the background (-1) with a fully transparent top row, and each language's Full check
// and Start pictures (disabled, normal, over: 50 to 55 above its base) in the state colours.
std::vector<uint8_t> TestPack() {
  RgbaImage background(120, 80, MakePixel(60, 50, 40, 128), true);
  for (int x = 0; x < 120; ++x) background.At(x, 0) = 0;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> pngs = {{-1, EncodePng(background)}};
  for (int32_t base : {0, 100})
    for (int32_t first : {50, 53}) {
      pngs.push_back({base + first, Square(kDisabled)});
      pngs.push_back({base + first + 1, Square(kUp)});
      pngs.push_back({base + first + 2, Square(kOver)});
    }
  return BuildPack(pngs);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The default font, a Linux path that Wine shows on drive Z:.
std::vector<uint8_t> DefaultFont() {
  std::ifstream file(std::string("Z:") + OAK_DEFAULT_FONT, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

class FrontEndLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    // The pointer starts off the windows: Wine sends them what the real pointer does.
    SetCursorPos(0, 0);
    platform::SetLauncherFolder(launcherFolder.Path().string());
    serverRoot.Write("files.xml", test::ManifestText("10", ""));
    std::filesystem::create_directories(launcherFolder / "system");
    phases.checkFiles = [this](RunReporter&, std::vector<File>&, bool) {
      // Held (at most a minute) while the test looks at the window during a run.
      for (int i = 0; i < 12000 && holdRun; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    phases.downloadFiles = [](auto&&...) { return RunResult{RunOutcome::kUpdated, {}, 0}; };
    ASSERT_NO_FATAL_FAILURE(WriteResources());
  }

  void TearDown() override {
    holdRun = false;
    if (window) {
      ASSERT_NO_FATAL_FAILURE(WaitForRun());
      window.reset();
    }
    if (frontEnd) {
      EXPECT_TRUE(frontEnd->boxes.empty()) << ToUtf8(frontEnd->boxes.front());
    }
    frontEnd.reset();
    formats::SetResourceFile("");
    platform::SetLauncherFolder("");
    OleUninitialize();
  }

  void WriteResources() {
    std::vector<formats::ResourceEntry> entries;
    formats::PutResource(
        entries, {formats::ResourceType::Layout, std::nullopt, "TMAINFORM", Bytes(TestLayout())});
    formats::PutResource(entries, {formats::ResourceType::Data, kPackResourceId, {}, TestPack()});
    SettingsFields fields;
    fields.updateUrl = ToWide(server.BaseUrl());
    fields.shortcutName = u"Oakhelm test";
    // Moved in whole: GCC 12 takes the assignment of a one-letter literal for an overlapping copy.
    fields.skipShortcutText = std::u16string(u"1");
    fields.backupText = std::u16string(u"0");
    fields.gamePath = u"system\\game.exe";
    fields.websiteUrl = u" http://127.0.0.1:9/site ";
    fields.forumUrl = u"http://127.0.0.1:9/forum";
    fields.newsUrl = newsUrl;
    formats::PutResource(
        entries,
        {formats::ResourceType::Data, kSettingsResourceId, {}, BuildSettingsRecord(fields)});
    for (uint32_t base : {0u, 100u}) {
      formats::PutResource(entries,
                           {formats::ResourceType::String, base, {}, Bytes("oakfont|EB Garamond")});
      for (uint32_t i = 1; i <= 10; ++i)
        formats::PutResource(
            entries, {formats::ResourceType::String,
                      base + i,
                      {},
                      Bytes(i == 1 ? kCheckingText : "message " + std::to_string(base + i))});
    }
    std::vector<uint8_t> font = DefaultFont();
    ASSERT_FALSE(font.empty()) << OAK_DEFAULT_FONT;
    formats::PutResource(entries, {formats::ResourceType::Data, std::nullopt, "oakfont", font});
    // Resources are written into an existing file, as packsmith stamps a program.
    const std::string file = (launcherFolder / "resources.bin").string();
    launcherFolder.Write("resources.bin", "");
    std::string error;
    ASSERT_TRUE(formats::WriteResources(file, entries, &error)) << error;
    formats::SetResourceFile(file);
  }

  // Both windows made as the launcher makes them (main_win32.cpp), not yet shown; the run held
  // when asked.
  void CreateWindows(bool hold = false) {
    holdRun = hold;
    std::string error;
    std::optional<Layout> layout = LoadLayoutResource(&error);
    ASSERT_TRUE(layout) << error;
    frontEnd = std::make_unique<RecordingFrontEnd>(*layout);
    window = std::make_unique<LauncherWindow>(*layout, *frontEnd, test::StampedSettings(), phases);
    frontEnd->Attach(window.get());
    window->BackgroundCreate();
    window->StartRunAfterFirstFrame();
    window->ForegroundCreate();
  }

  // The windows made and shown, their first frame announced.
  void OpenWindow(bool hold = false) {
    ASSERT_NO_FATAL_FAILURE(CreateWindows(hold));
    frontEnd->Show();
    test::PumpMessages();
  }

  // The run hands its work to this thread, the window thread, through its message loop.
  void WaitForRun() {
    for (int i = 0; i < 4000; ++i) {
      test::PumpMessages();
      if (!window->Downloader() || window->Downloader()->Finished()) {
        test::PumpMessages();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the update run did not end";
  }

  HWND Foreground() const { return frontEnd->ForegroundWindow(); }
  HWND Background() const { return frontEnd->BackgroundWindow(); }

  // A point of the window as the screen has it.
  static POINT OnScreen(HWND window, int x, int y) {
    POINT origin = test::WindowOrigin(window);
    return {origin.x + x, origin.y + y};
  }

  // The mouse at a point of the foreground window: the real pointer goes there too, so that
  // what Wine itself sends (and the leave tracking) agrees with the test's messages.
  void MouseAt(UINT message, int x, int y) {
    POINT point = OnScreen(Foreground(), x, y);
    SetCursorPos(point.x, point.y);
    WPARAM keys = message == WM_LBUTTONDOWN ? MK_LBUTTON : 0;
    SendMessageW(Foreground(), message, keys, MAKELPARAM(x, y));
  }

  void Click(int x, int y, int releaseX, int releaseY) {
    MouseAt(WM_MOUSEMOVE, x, y);
    MouseAt(WM_LBUTTONDOWN, x, y);
    MouseAt(WM_LBUTTONUP, releaseX, releaseY);
    test::PumpMessages();
  }

  size_t Index(WindowControlId id) const { return window->IndexOf(id); }
  // The colour the front-end shows at a point of a control's picture.
  Pixel Shown(WindowControlId id, int x = 4, int y = 4) const {
    const RgbaImage& picture = frontEnd->ShownPicture(Index(id));
    if (picture.IsNull() || x >= picture.Width() || y >= picture.Height()) return 0;
    return picture.At(x, y);
  }
  // The middle of a control, in the foreground window.
  POINT Middle(WindowControlId id) const {
    PixelRect bounds = window->Bounds(id);
    return {bounds.x + bounds.width / 2, bounds.y + bounds.height / 2};
  }

  // The news page of the settings; none unless a test sets one before writing the resources.
  std::u16string newsUrl;
  test::TempFolder launcherFolder;
  test::TempFolder serverRoot;
  test::TestHttpServer server{serverRoot.Path()};
  RunPhases phases;
  std::atomic<bool> holdRun{false};
  std::unique_ptr<RecordingFrontEnd> frontEnd;
  std::unique_ptr<LauncherWindow> window;
};

// The colour the foreground window shows at a point, as painted into it.
COLORREF PaintedAt(HWND window, int x, int y) {
  HDC dc = GetDC(window);
  const COLORREF colour = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return colour;
}

COLORREF Colour(Pixel pixel) {
  return RGB(RedOf(pixel), GreenOf(pixel), BlueOf(pixel));
}

// Neither window shows before both are complete. The first frame is then painted at once: Start
// and Full check disabled in their disabled pictures, the status saying that the files are being
// checked. What follows the frame (the first update run, the pictures of the enabled buttons)
// waits for the loop's next message.
TEST_F(FrontEndLogicTest, TheFirstFrameShowsTheWholeWindowAsTheCheckBegins) {
  ASSERT_NO_FATAL_FAILURE(CreateWindows(true));
  EXPECT_FALSE(IsWindowVisible(Background()));
  EXPECT_FALSE(IsWindowVisible(Foreground()));

  frontEnd->Show();
  EXPECT_TRUE(IsWindowVisible(Background()));
  EXPECT_TRUE(IsWindowVisible(Foreground()));
  RECT pending{};
  EXPECT_FALSE(GetUpdateRect(Foreground(), &pending, FALSE)) << "the first paint is still due";
  EXPECT_FALSE(frontEnd->FirstFrameDone());
  for (WindowControlId button : {WindowControlId::StartBtn, WindowControlId::FullCheckBtn}) {
    SCOPED_TRACE(WindowControlOf(button).name);
    EXPECT_FALSE(window->Button(button)->Enabled());
    EXPECT_EQ(Shown(button), kDisabled);
    const POINT middle = Middle(button);
    EXPECT_EQ(PaintedAt(Foreground(), middle.x, middle.y), Colour(kDisabled));
  }
  const size_t status = Index(WindowControlId::lblStatus);
  EXPECT_EQ(ToUtf8(frontEnd->ShownCaption(status)), kCheckingText);
  // The text itself is in the frame: its row differs from the picture behind the controls, as
  // the panel shows it.
  const PixelRect label = window->Bounds(WindowControlId::lblStatus);
  const POINT panel = Middle(WindowControlId::Panel1);
  const COLORREF behind = PaintedAt(Foreground(), panel.x, panel.y);
  int text = 0;
  for (int x = label.x; x < label.x + label.width; ++x)
    if (PaintedAt(Foreground(), x, label.y + label.height / 2) != behind) ++text;
  EXPECT_GT(text, 0);
  // Start's pressed picture is still the layout's: the language's comes after the frame.
  EXPECT_EQ(window->Button(WindowControlId::StartBtn)->DownPict().image.At(4, 4), kDown);

  test::PumpMessages();
  EXPECT_TRUE(frontEnd->FirstFrameDone());
  EXPECT_EQ(window->Button(WindowControlId::StartBtn)->DownPict().image.At(4, 4), kUp);
  // The run has started: it is held in its check of the files.
  for (int i = 0; i < 200 && ToUtf8(frontEnd->ShownCaption(status)) == kCheckingText; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    test::PumpMessages();
  }
  EXPECT_NE(ToUtf8(frontEnd->ShownCaption(status)), kCheckingText);
}

// The news panel's control shows nothing before its first complete page: it is made once the first
// frame is on the screen, not before.
TEST_F(FrontEndLogicTest, TheNewsPanelIsMadeAfterTheFirstFrame) {
  // Where nothing answers: the page never loads, which the panel does not need to be made.
  newsUrl = u"http://127.0.0.1:9/news/";
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  frontEnd->Show();
  EXPECT_EQ(frontEnd->Browser(), nullptr);
  test::PumpMessages();
  ASSERT_NE(frontEnd->Browser(), nullptr);
  EXPECT_EQ(GetParent(frontEnd->Browser()->Window()), Foreground());
}

// Hovering a button shows its hover picture until the pointer leaves the window; a fully
// transparent pixel of a button belongs to what lies below it.
TEST_F(FrontEndLogicTest, HoverShowsTheOverPictureAndLeavingTakesItBack) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  EXPECT_EQ(Shown(WindowControlId::ForumBtn), kUp);
  POINT forum = Middle(WindowControlId::ForumBtn);
  MouseAt(WM_MOUSEMOVE, forum.x, forum.y);
  test::PumpMessages();
  EXPECT_EQ(Shown(WindowControlId::ForumBtn), kOver);
  // From one button straight to the next: the first one leaves, the second one is hovered.
  POINT social = Middle(WindowControlId::FbBtn);
  MouseAt(WM_MOUSEMOVE, social.x, social.y);
  test::PumpMessages();
  EXPECT_EQ(Shown(WindowControlId::ForumBtn), kUp);
  EXPECT_EQ(Shown(WindowControlId::FbBtn), kOver);
  SendMessageW(Foreground(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(Shown(WindowControlId::FbBtn), kUp);

  // The website button's left column is fully transparent: there it is not hovered, one pixel
  // to the right it is.
  const PixelRect website = window->Bounds(WindowControlId::WebsiteBtn);
  MouseAt(WM_MOUSEMOVE, website.x, website.y + 4);
  test::PumpMessages();
  EXPECT_EQ(Shown(WindowControlId::WebsiteBtn, 1), kUp);
  MouseAt(WM_MOUSEMOVE, website.x + 1, website.y + 4);
  test::PumpMessages();
  EXPECT_EQ(Shown(WindowControlId::WebsiteBtn, 1), kOver);
  // Back onto the transparent column is leaving the button.
  MouseAt(WM_MOUSEMOVE, website.x, website.y + 4);
  test::PumpMessages();
  EXPECT_EQ(Shown(WindowControlId::WebsiteBtn, 1), kUp);
}

// A press and a release inside a button run its click; a release outside it does not, and the
// button shows its pressed picture only while the press lasts.
TEST_F(FrontEndLogicTest, PressAndReleaseInsideAButtonRunItsClick) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  struct ClickCase {
    const char* what;
    WindowControlId button;
    bool releaseInside;
    std::vector<std::u16string> opened;
    bool minimised;
    std::vector<int> exits;
  };
  const ClickCase cases[] = {
      {"website, released inside",
       WindowControlId::WebsiteBtn,
       true,
       {u"http://127.0.0.1:9/site"},
       false,
       {}},
      {"forum, released outside", WindowControlId::ForumBtn, false, {}, false, {}},
      {"an empty address opens nothing", WindowControlId::CpBtn, true, {}, false, {}},
      {"close, released outside", WindowControlId::CloseBtn, false, {}, false, {}},
      {"close, released inside", WindowControlId::CloseBtn, true, {}, false, {0}},
      {"minimise, released outside", WindowControlId::MinBtn, false, {}, false, {}},
      {"minimise, released inside", WindowControlId::MinBtn, true, {}, true, {}},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    frontEnd->opened.clear();
    frontEnd->exits.clear();
    POINT middle = Middle(c.button);
    MouseAt(WM_MOUSEMOVE, middle.x, middle.y);
    MouseAt(WM_LBUTTONDOWN, middle.x, middle.y);
    EXPECT_EQ(Shown(c.button), kDown);
    EXPECT_EQ(GetCapture(), Foreground());
    // Outside: on the background below the buttons, still within the window (the capture).
    if (c.releaseInside)
      MouseAt(WM_LBUTTONUP, middle.x, middle.y);
    else
      MouseAt(WM_LBUTTONUP, 60, 30);
    test::PumpMessages();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_NE(Shown(c.button), kDown);
    EXPECT_EQ(frontEnd->opened, c.opened);
    EXPECT_EQ(frontEnd->exits, c.exits);
    EXPECT_EQ(IsIconic(Background()) != FALSE, c.minimised);
    SendMessageW(Foreground(), WM_MOUSELEAVE, 0, 0);
  }
}

// The system may take the capture away during a press (another window takes it, a box comes
// up): the press ends there as a release outside, and a later release over the button, after a
// press elsewhere, is no click.
TEST_F(FrontEndLogicTest, APressWhoseCaptureIsLostIsNoClick) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  const POINT forum = Middle(WindowControlId::ForumBtn);
  MouseAt(WM_MOUSEMOVE, forum.x, forum.y);
  MouseAt(WM_LBUTTONDOWN, forum.x, forum.y);
  ASSERT_EQ(Shown(WindowControlId::ForumBtn), kDown);
  ReleaseCapture();
  test::PumpMessages();
  EXPECT_NE(Shown(WindowControlId::ForumBtn), kDown);
  MouseAt(WM_MOUSEMOVE, 60, 30);
  MouseAt(WM_LBUTTONDOWN, 60, 30);
  MouseAt(WM_MOUSEMOVE, forum.x, forum.y);
  MouseAt(WM_LBUTTONUP, forum.x, forum.y);
  test::PumpMessages();
  EXPECT_TRUE(frontEnd->opened.empty());
  // The button works as before.
  Click(forum.x, forum.y, forum.x, forum.y);
  EXPECT_EQ(frontEnd->opened, std::vector<std::u16string>{u"http://127.0.0.1:9/forum"});
}

// Start is disabled until the update run ends: it shows its disabled picture and neither hover
// nor a click reaches it. Once the run has ended it is hovered, and its click starts the game in
// its folder and closes the windows.
TEST_F(FrontEndLogicTest, StartReactsOnlyOnceTheUpdateHasEnded) {
  // The game: a program that writes the folder it was started in.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::filesystem::copy_file(std::filesystem::path(self).parent_path() / OAK_WORKING_FOLDER_PROBE,
                             launcherFolder / "system/game.exe");
  ASSERT_NO_FATAL_FAILURE(OpenWindow(true));
  ASSERT_FALSE(window->Downloader()->Finished());
  const POINT start = Middle(WindowControlId::StartBtn);
  EXPECT_EQ(Shown(WindowControlId::StartBtn), kDisabled);
  MouseAt(WM_MOUSEMOVE, start.x, start.y);
  test::PumpMessages();
  EXPECT_EQ(Shown(WindowControlId::StartBtn), kDisabled);
  MouseAt(WM_LBUTTONDOWN, start.x, start.y);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(Shown(WindowControlId::StartBtn), kDisabled);
  MouseAt(WM_LBUTTONUP, start.x, start.y);
  test::PumpMessages();
  EXPECT_TRUE(IsWindowVisible(Background()));
  EXPECT_FALSE(std::filesystem::exists(launcherFolder / "system/started-in.txt"));

  holdRun = false;
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  // The pointer has not moved since: the next move over Start hovers it.
  EXPECT_EQ(Shown(WindowControlId::StartBtn), kUp);
  MouseAt(WM_MOUSEMOVE, start.x, start.y);
  test::PumpMessages();
  EXPECT_EQ(Shown(WindowControlId::StartBtn), kOver);
  const HWND background = Background();
  Click(start.x, start.y, start.x, start.y);
  EXPECT_FALSE(IsWindow(background));
  const std::filesystem::path report = launcherFolder / "system/started-in.txt";
  for (int i = 0; i < 300 && !std::filesystem::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ifstream in(report, std::ios::binary);
  std::string startedIn((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(startedIn.empty()) << "the game did not start";
  std::error_code error;
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(startedIn),
                                          launcherFolder / "system", error))
      << startedIn;
}

// The caption hit test: the bars and the tagged labels of the foreground drag the pair, its
// buttons and other labels take the press; the background drags wherever its picture is not
// fully transparent. A move of the foreground after its caption hit moves the background along.
TEST_F(FrontEndLogicTest, TheDragMaskMakesTheCaptionAndBothWindowsMoveAsOne) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  struct HitCase {
    const char* what;
    bool foreground;
    int x, y;
    LRESULT hit;
  };
  const HitCase cases[] = {
      {"the status label", true, 10, 44, HTCAPTION},
      {"the file bar", true, 30, 61, HTCAPTION},
      {"the total bar", true, 30, 67, HTCAPTION},
      {"below the file bar's picture", true, 30, 64, HTCLIENT},
      {"a label without a tag", true, 75, 44, HTCLIENT},
      {"a hidden label", true, 75, 53, HTCLIENT},
      {"the forum button", true, 24, 14, HTCLIENT},
      {"Start", true, 94, 34, HTCLIENT},
      {"the background", false, 60, 30, HTCAPTION},
      {"the background's transparent top row", false, 60, 0, HTTRANSPARENT},
  };
  int step = 0;
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.what);
    HWND hit = c.foreground ? Foreground() : Background();
    HWND other = c.foreground ? Background() : Foreground();
    POINT point = OnScreen(hit, c.x, c.y);
    EXPECT_EQ(SendMessageW(hit, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y)), c.hit);
    // The system moves the window that answered "caption" as the player drags it.
    const POINT before = test::WindowOrigin(other);
    const POINT to{40 + 7 * ++step, 30 + 5 * step};
    SetWindowPos(hit, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    test::PumpMessages();
    const POINT after = test::WindowOrigin(other);
    // The background always carries the foreground; the foreground carries the background only
    // when its drag mask started the drag.
    const bool follows = !c.foreground || c.hit == HTCAPTION;
    if (follows) {
      EXPECT_EQ(after.x, to.x);
      EXPECT_EQ(after.y, to.y);
    } else {
      EXPECT_EQ(after.x, before.x);
      EXPECT_EQ(after.y, before.y);
    }
    // Back together for the next case.
    SetWindowPos(other, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    test::PumpMessages();
  }
}

}  // namespace
}  // namespace oak::win32
