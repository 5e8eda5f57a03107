// The launcher window's logic over a front-end that records what it is asked to show: no
// toolkit, no display. The resources are written to a file as packsmith stamps them, and the
// update runs are real runs against a loopback server, with recording phases.
#include "skin/launcher_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/loop_link.h"
#include "engine/settings.h"
#include "engine/settings_record.h"
#include "engine/signature.h"
#include "engine/text.h"
#include "formats/resource_writer.h"
#include "formats/resources.h"
#include "platform/executable.h"
#include "skin/pack_format.h"
#include "skin/png_codec.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

// Everything the logic asks of a front-end, as the test reads it back.
class FakeFrontEnd : public LauncherFrontEnd {
 public:
  struct ControlState {
    RgbaImage picture;
    int width = -1;
    int height = -1;
    std::u16string caption;
    std::u16string face;
    bool visible = true;
    bool enabled = true;
    uint32_t timer = 0;
  };

  std::map<size_t, ControlState> controls;
  RgbaImage windowPicture;
  std::map<WindowRole, PixelMask> shapes;
  std::vector<std::u16string> opened;
  std::vector<std::u16string> news;
  std::vector<std::string> games;
  std::vector<int> exits;
  std::vector<std::u16string> boxes;
  std::vector<std::vector<uint8_t>> fonts;
  int minimised = 0;
  int hidden = 0;
  int closed = 0;
  int quits = 0;
  LoopLink link;

  void SetWindowPicture(const RgbaImage& premultiplied) override { windowPicture = premultiplied; }
  void SetWindowShape(WindowRole role, const PixelMask& shape) override { shapes[role] = shape; }
  void MinimizeWindows() override { ++minimised; }
  void HideWindows() override { ++hidden; }
  void CloseWindows() override { ++closed; }
  void ShowPicture(size_t control, const RgbaImage& picture) override {
    controls[control].picture = picture;
  }
  void ResizeControl(size_t control, int width, int height) override {
    controls[control].width = width;
    controls[control].height = height;
  }
  void SetCaption(size_t control, const std::u16string& caption) override {
    controls[control].caption = caption;
  }
  void SetLabelFace(size_t control, const std::u16string& face) override {
    controls[control].face = face;
  }
  void SetControlVisible(size_t control, bool visible) override {
    controls[control].visible = visible;
  }
  void SetControlEnabled(size_t control, bool enabled) override {
    controls[control].enabled = enabled;
  }
  // Refuses a font whose bytes say so, as the system refuses a file that is no font.
  bool AddFont(const std::vector<uint8_t>& data) override {
    fonts.push_back(data);
    return std::string(data.begin(), data.end()) != "not a font";
  }
  void StartTimer(size_t control, uint32_t milliseconds) override {
    controls[control].timer = milliseconds;
  }
  void StopTimer(size_t control) override { controls[control].timer = 0; }
  bool OpenUrl(const std::u16string& address) override {
    opened.push_back(address);
    return true;
  }
  void LoadNews(const std::u16string& address) override { news.push_back(address); }
  void StartGame(const std::string& path) override { games.push_back(path); }
  void Quit() override { ++quits; }
  void ExitProcess(int code) override { exits.push_back(code); }
  void ShowMessage(const std::u16string& text, const std::u16string& caption,
                   platform::MessageIcon) override {
    // Boxes belong to the window thread; one shown from another thread says so.
    boxes.push_back((link.OnLoopThread() ? u"" : u"(off the window thread) ") + caption + u": " +
                    text);
  }
  TaskbarView* Taskbar() override { return nullptr; }
  WindowLink& Link() override { return link; }
};

std::vector<uint8_t> Png(int width, int height, Pixel fill, bool alpha = false) {
  return EncodePng(RgbaImage(width, height, fill, alpha));
}

std::string Inline(const std::vector<uint8_t>& png) {
  return "{\"png\": \"" +
         EncodeBase64(std::string_view(reinterpret_cast<const char*>(png.data()), png.size())) +
         "\"}";
}

// A 4 x 4 button picture whose left column is fully transparent.
std::vector<uint8_t> EdgedButton(Pixel fill) {
  RgbaImage picture(4, 4, fill, true);
  for (int y = 0; y < 4; ++y) picture.At(0, y) = 0;
  return EncodePng(picture);
}

std::string ButtonJson(const std::string& name, const std::string& bounds,
                       const std::vector<uint8_t>& png, const std::string& extra = "") {
  return "{\"name\": \"" + name + "\", \"class\": \"TImgBtn\", \"bounds\": " + bounds +
         ", \"onClick\": \"" + name + "Click\", \"pictures\": {\"Picture\": " + Inline(png) +
         ", \"UpPict\": " + Inline(png) + ", \"OverPict\": " + Inline(png) +
         ", \"DownPict\": " + Inline(png) + ", \"DisPict\": " + Inline(png) + "}" + extra + "}";
}

// A 60 x 40 window with every control of the table.
std::string TestLayout() {
  const std::string bar = ", \"pictures\": {\"Background\": " + Inline(Png(20, 3, 0xFF101010)) +
                          ", \"Bar\": " + Inline(Png(20, 3, 0xFF00C000)) + "}";
  const std::vector<std::string> controls = {
      R"({"name": "background", "class": "TImage", "bounds": [0, 0, 60, 40]})",
      R"({"name": "file_progress", "class": "TALProgressBar", "bounds": [2, 30, 50, 9], "tag": 1)" +
          bar + "}",
      R"({"name": "total_progress", "class": "TALProgressBar", "bounds": [2, 34, 50, 9], "tag": 1)" +
          bar + "}",
      ButtonJson("CloseBtn", "[50, 2, 9, 9]", EdgedButton(0xFF800000)),
      ButtonJson("MinBtn", "[44, 2, 4, 4]", EdgedButton(0xFF008000)),
      ButtonJson("WebsiteBtn", "[2, 2, 4, 4]", Png(4, 4, 0xFF000080)),
      ButtonJson("ForumBtn", "[8, 2, 4, 4]", Png(4, 4, 0xFF000080)),
      ButtonJson("FbBtn", "[14, 2, 4, 4]", Png(4, 4, 0xFF000080)),
      ButtonJson("CpBtn", "[20, 2, 4, 4]", Png(4, 4, 0xFF000080)),
      ButtonJson("LbBtn", "[26, 2, 4, 4]", Png(4, 4, 0xFF000080), ", \"visible\": false"),
      R"({"name": "lblStatus", "class": "TLabel", "bounds": [2, 20, 30, 5], "tag": 1, "caption": "Loading"})",
      R"({"name": "downloadStatus", "class": "TLabel", "bounds": [2, 25, 30, 5], "tag": 1})",
      R"({"name": "speedStatus", "class": "TLabel", "bounds": [34, 25, 10, 5], "tag": 1, "visible": false})",
      R"({"name": "plainLabel", "class": "TLabel", "bounds": [34, 20, 10, 5]})",
      ButtonJson("StartBtn", "[40, 12, 6, 6]", Png(6, 6, 0xFF404040)),
      ButtonJson("FullCheckBtn", "[48, 12, 6, 6]", Png(6, 6, 0xFF404040)),
      ButtonJson("engBtn", "[2, 10, 3, 3]", Png(3, 3, 0xFF0000FF), ", \"tag\": 0"),
      ButtonJson("secondlangBtn", "[6, 10, 3, 3]", Png(3, 3, 0xFFFF0000), ", \"tag\": 100"),
      R"({"name": "Panel1", "class": "TPanel", "bounds": [12, 8, 20, 10]})",
  };
  std::string json = R"({"caption": "Oakhelm test", "width": 60, "height": 40, "controls": [)";
  for (size_t i = 0; i < controls.size(); ++i) json += (i ? ", " : "") + controls[i];
  return json + "]}";
}

// The pack: the background (-1) with a transparent top row, and each language's Full check and
// Start pictures (50 to 55 above its base), told apart by their colour.
std::vector<uint8_t> TestPack(bool secondLanguage) {
  RgbaImage background(60, 40, 0x80FFFFFF, true);
  for (int x = 0; x < 60; ++x) background.At(x, 0) = 0;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> pngs = {{-1, EncodePng(background)}};
  for (int32_t base : {0, 100}) {
    if (base && !secondLanguage) break;
    for (int32_t i = 0; i < 6; ++i)
      pngs.push_back({base + 50 + i, Png(6, 6, MakePixel(base ? 200 : 10, 10 * i, 0))});
  }
  return BuildPack(pngs);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class LauncherWindowLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLauncherFolder(launcherFolder.Path().string());
    serverRoot.Write("files.xml", test::ManifestText("10", ""));
    launcherFolder.Write("system/placeholder", "");
    phases.checkFiles = [this](RunReporter&, std::vector<File>&, bool deep) {
      std::lock_guard<std::mutex> guard(lock);
      checks.push_back(deep);
    };
    phases.downloadFiles = [](auto&&...) { return RunResult{RunOutcome::kUpdated, {}, 0}; };
  }

  void TearDown() override {
    if (window) {
      ASSERT_NO_FATAL_FAILURE(WaitForRun());
      OnWindowThread([this] { window.reset(); });
    }
    formats::SetResourceFile("");
    platform::SetLauncherFolder("");
  }

  void WriteResources(const std::u16string& newsUrl = u"", bool secondLanguagePictures = true,
                      const std::string& firstFontEntry = "oakfont|First Face") {
    std::vector<formats::ResourceEntry> entries;
    if (layoutText)
      formats::PutResource(
          entries, {formats::ResourceType::Layout, std::nullopt, "TMAINFORM", Bytes(*layoutText)});
    formats::PutResource(
        entries,
        {formats::ResourceType::Data, kPackResourceId, {}, TestPack(secondLanguagePictures)});
    SettingsFields fields;
    fields.updateUrl = ToWide(server.BaseUrl());
    fields.shortcutName = u"Oakhelm test";
    fields.skipShortcutText = u"1";
    fields.backupText = u"0";
    fields.gamePath = u"system\\game.exe";
    fields.websiteUrl = u"  http://127.0.0.1:9/site ";
    fields.forumUrl = u"http://127.0.0.1:9/forum";
    fields.socialUrl = u"http://127.0.0.1:9/social";
    fields.accountUrl = u"http://127.0.0.1:9/account";
    fields.newsUrl = newsUrl;
    formats::PutResource(
        entries,
        {formats::ResourceType::Data, kSettingsResourceId, {}, BuildSettingsRecord(fields)});
    // Two message tables, each naming the font resource and the labels' face.
    for (uint32_t base : {0u, 100u}) {
      const std::string language = base ? "Second" : "First";
      formats::PutResource(entries, {formats::ResourceType::String,
                                     base,
                                     {},
                                     Bytes(base ? "oakfont|Second Face" : firstFontEntry)});
      for (uint32_t i = 1; i <= 10; ++i)
        formats::PutResource(entries, {formats::ResourceType::String,
                                       base + i,
                                       {},
                                       Bytes(language + " message " + std::to_string(i))});
    }
    formats::PutResource(entries,
                         {formats::ResourceType::Data, std::nullopt, "oakfont", Bytes("font")});
    formats::PutResource(
        entries, {formats::ResourceType::Data, std::nullopt, "NOTAFONT", Bytes("not a font")});
    const std::string file = (launcherFolder / "resources.bin").string();
    // The archive read last keeps the file open, and Windows replaces no open file.
    formats::SetResourceFile("");
    launcherFolder.Write("resources.bin", "");
    std::string error;
    ASSERT_TRUE(formats::WriteResources(file, entries, &error)) << error;
    formats::SetResourceFile(file);
  }

  void OnWindowThread(const std::function<void()>& fn) { front.link.Synchronize(fn); }

  // The window as the program makes it: the layout checked, the background, the foreground.
  void OpenWindow() {
    std::string error;
    std::optional<Layout> layout = LoadLayoutResource(&error);
    ASSERT_TRUE(layout) << error;
    OnWindowThread([&] {
      window = std::make_unique<LauncherWindow>(*layout, front, test::StampedSettings(), phases);
      window->BackgroundCreate();
      window->ForegroundCreate();
    });
  }

  void WaitForRun() {
    for (int i = 0; i < 2000; ++i) {
      bool finished = false;
      OnWindowThread([&] { finished = !window->Downloader() || window->Downloader()->Finished(); });
      if (finished) {
        front.link.Drain();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the update run did not end";
  }

  size_t Index(WindowControlId id) const { return window->IndexOf(id); }
  FakeFrontEnd::ControlState& Shown(WindowControlId id) { return front.controls[Index(id)]; }

  // The layout resource WriteResources writes; none without.
  std::optional<std::string> layoutText = TestLayout();
  test::TempFolder launcherFolder;
  test::TempFolder serverRoot;
  test::TestHttpServer server{serverRoot.Path()};
  FakeFrontEnd front;
  RunPhases phases;
  std::mutex lock;
  std::vector<bool> checks;
  std::unique_ptr<LauncherWindow> window;
};

// The background window gets the premultiplied picture and a mask without its fully transparent
// pixels; the foreground's region is Panel1 and the visible controls less the transparent pixels
// of the button pictures; the drag mask holds the visible bars and labels with a tag.
TEST_F(LauncherWindowLogicTest, RegionAndMasks) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());

  EXPECT_EQ(front.windowPicture.Width(), 60);
  EXPECT_EQ(front.windowPicture.At(5, 5), Premultiply(0x80FFFFFF));
  const PixelMask& mask = front.shapes.at(WindowRole::kBackground);
  EXPECT_FALSE(mask.Contains(5, 0));
  EXPECT_TRUE(mask.Contains(5, 1));

  const PixelMask& region = front.shapes.at(WindowRole::kForeground);
  EXPECT_EQ(region, window->Region());
  struct Point {
    const char* what;
    int x, y;
    bool inRegion, drags;
  };
  const Point points[] = {
      {"Panel1", 15, 10, true, false},
      {"the background alone", 30, 1, false, false},
      {"a bar (its picture's height, not the bounds')", 10, 31, true, true},
      {"below the bar's picture", 10, 33, false, false},
      {"a tagged label", 5, 21, true, true},
      {"a label without a tag", 36, 21, true, false},
      {"a hidden label", 36, 26, false, false},
      {"a hidden button", 27, 3, false, false},
      {"a button", 3, 3, true, false},
      {"a button's transparent column", 50, 3, false, false},
      {"the same button's opaque pixels", 51, 3, true, false},
      {"a button sized by its picture, past it", 55, 8, false, false},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(region.Contains(p.x, p.y), p.inRegion);
    EXPECT_EQ(window->DragsAt(WindowRole::kForeground, p.x, p.y), p.drags);
  }
  EXPECT_TRUE(window->DragsAt(WindowRole::kBackground, 30, 1));
  EXPECT_EQ(Shown(WindowControlId::CloseBtn).width, 4);
  EXPECT_EQ(Shown(WindowControlId::file_progress).height, 3);
}

// A run reports its problems from its own thread; the box is shown on the window thread while
// the run waits, and the player can try again.
TEST_F(LauncherWindowLogicTest, ARunsProblemIsShownOnTheWindowThread) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  // An address the transfer library refuses at once: a refused connection would be tried
  // again after pauses of seconds.
  const std::string refused = "http://127.0.0.1:99999/";
  front.boxes.clear();
  OnWindowThread([&] {
    window->StampedSettings().updateUrl = ToWide(refused);
    window->FullCheckBtnClick();
  });
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  ASSERT_EQ(front.boxes.size(), 1u);
  EXPECT_EQ(front.boxes[0].rfind(u"Unable to download...: " + ToWide(refused) + u"files.xml", 0),
            0u)
      << ToUtf8(front.boxes[0]);
}

// A pack that is missing or damaged leaves nothing to draw: the window's creation asks the
// front-end to end the process with code 1, and shows no box.
TEST_F(LauncherWindowLogicTest, AnUnusablePackEndsTheLauncherWithoutABox) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  std::string error;
  std::optional<Layout> layout = LoadLayoutResource(&error);
  ASSERT_TRUE(layout) << error;
  const std::string file = (launcherFolder / "resources.bin").string();
  struct Case {
    const char* what;
    std::vector<uint8_t> pack;
  } cases[] = {{"damaged", {1, 2, 3}}, {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    formats::SetResourceFile("");
    ASSERT_TRUE(formats::SetResource(
        file, {formats::ResourceType::Data, kPackResourceId, {}, c.pack}, &error))
        << error;
    formats::SetResourceFile(file);
    FakeFrontEnd ended;
    OnWindowThread([&] {
      LauncherWindow logic(*layout, ended, test::StampedSettings(), phases);
      logic.BackgroundCreate();
    });
    EXPECT_EQ(ended.exits, std::vector<int>{1});
    EXPECT_TRUE(ended.boxes.empty());
  }
}

// The background window's creation alone gives it the picture and mask the whole start gives,
// and changes none of the pictures the controls were given when the logic was made.
TEST_F(LauncherWindowLogicTest, BackgroundCreateAloneShowsTheSamePictureAndLeavesTheControls) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  std::string error;
  std::optional<Layout> layout = LoadLayoutResource(&error);
  ASSERT_TRUE(layout) << error;
  FakeFrontEnd background;
  std::map<size_t, RgbaImage> made;
  OnWindowThread([&] {
    LauncherWindow logic(*layout, background, test::StampedSettings(), phases);
    for (const auto& [control, state] : background.controls) made[control] = state.picture;
    logic.BackgroundCreate();
  });
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());

  ASSERT_FALSE(front.windowPicture.IsNull());
  EXPECT_EQ(background.windowPicture, front.windowPicture);
  EXPECT_EQ(background.shapes.at(WindowRole::kBackground),
            front.shapes.at(WindowRole::kBackground));
  EXPECT_EQ(background.shapes.count(WindowRole::kForeground), 0u);
  EXPECT_TRUE(background.exits.empty());
  EXPECT_TRUE(background.boxes.empty());
  EXPECT_FALSE(Shown(WindowControlId::CloseBtn).picture.IsNull());
  EXPECT_FALSE(Shown(WindowControlId::file_progress).picture.IsNull());
  ASSERT_EQ(background.controls.size(), made.size());
  for (const auto& [control, state] : background.controls)
    EXPECT_EQ(state.picture, made.at(control)) << "control " << control;
}

// Start and Full check are disabled while a run goes on and enabled at its end; Full check starts
// a deep run; the labels get the run's messages; the news page is loaded when there is one.
TEST_F(LauncherWindowLogicTest, RunsAndTheirButtons) {
  ASSERT_NO_FATAL_FAILURE(WriteResources(u" http://127.0.0.1:9/news "));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  EXPECT_EQ(front.news, std::vector<std::u16string>{u"http://127.0.0.1:9/news"});
  EXPECT_EQ(front.fonts.size(), 2u);
  EXPECT_TRUE(Shown(WindowControlId::StartBtn).enabled);
  EXPECT_TRUE(Shown(WindowControlId::FullCheckBtn).enabled);
  EXPECT_EQ(Shown(WindowControlId::lblStatus).caption,
            window->Label(WindowControlId::lblStatus)->Caption());
  EXPECT_NE(Shown(WindowControlId::lblStatus).caption, u"Loading");

  const size_t fullCheck = Index(WindowControlId::FullCheckBtn);
  OnWindowThread([&] {
    window->MouseDown(fullCheck, true);
    window->MouseUp(fullCheck, true, true);
    EXPECT_FALSE(front.controls[fullCheck].enabled);
    EXPECT_FALSE(Shown(WindowControlId::StartBtn).enabled);
  });
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  EXPECT_TRUE(Shown(WindowControlId::StartBtn).enabled);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GE(checks.size(), 2u);
  EXPECT_TRUE(checks.back());
  EXPECT_TRUE(front.boxes.empty());
}

// A front-end that reports its first frame has the first run wait for it, so that the frame shows
// the window as it is made (Start and Full check disabled, message 1); the run then starts once.
TEST_F(LauncherWindowLogicTest, TheFirstRunWaitsForTheFirstFrameWhenTheFrontEndReportsIt) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  std::string error;
  std::optional<Layout> layout = LoadLayoutResource(&error);
  ASSERT_TRUE(layout) << error;
  std::u16string caption;
  OnWindowThread([&] {
    window = std::make_unique<LauncherWindow>(*layout, front, test::StampedSettings(), phases);
    window->StartRunAfterFirstFrame();
    window->BackgroundCreate();
    window->ForegroundCreate();
    caption = Shown(WindowControlId::lblStatus).caption;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  front.link.Drain();
  OnWindowThread([&] {
    EXPECT_FALSE(window->Downloader()->Finished());
    EXPECT_FALSE(Shown(WindowControlId::StartBtn).enabled);
    EXPECT_FALSE(Shown(WindowControlId::FullCheckBtn).enabled);
    EXPECT_EQ(Shown(WindowControlId::lblStatus).caption, caption);
  });
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(checks.empty());
  }
  OnWindowThread([&] {
    window->FirstFrameShown();
    window->FirstFrameShown();
  });
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  EXPECT_TRUE(Shown(WindowControlId::StartBtn).enabled);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(checks.size(), 1u);
}

// The link buttons open their trimmed addresses, an empty one nothing; Close ends the process,
// Min minimises the pair, Start starts the game in the launcher's folder and ends the windows.
TEST_F(LauncherWindowLogicTest, ClickHandlers) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  auto click = [&](WindowControlId id) {
    OnWindowThread([&] {
      window->MouseDown(Index(id), true);
      window->MouseUp(Index(id), true, true);
    });
  };
  click(WindowControlId::WebsiteBtn);
  click(WindowControlId::ForumBtn);
  click(WindowControlId::LbBtn);
  EXPECT_EQ(front.opened,
            (std::vector<std::u16string>{u"http://127.0.0.1:9/site", u"http://127.0.0.1:9/forum"}));
  click(WindowControlId::MinBtn);
  EXPECT_EQ(front.minimised, 1);
  click(WindowControlId::CloseBtn);
  EXPECT_EQ(front.exits, std::vector<int>{0});
  launcherFolder.Write("system/game.exe", "game");
  click(WindowControlId::StartBtn);
  ASSERT_EQ(front.games.size(), 1u);
  EXPECT_EQ(front.games[0], platform::LauncherFolder() + "system/game.exe");
  EXPECT_EQ(front.hidden, 1);
  EXPECT_EQ(front.closed, 1);
  EXPECT_EQ(front.quits, 1);
  EXPECT_TRUE(front.boxes.empty());
}

// Start without the game's program says which file is missing and leaves the launcher as it
// was, so that the player can press Full check; nothing is started or closed.
TEST_F(LauncherWindowLogicTest, StartWithoutTheGameShowsTheMissingFileAndStays) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  const std::string game = (launcherFolder / "system/game.exe").string();
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"no file", [] {}},
      {"a folder of that name", [&] { std::filesystem::create_directories(game); }},
  };
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    make();
    front.boxes.clear();
    OnWindowThread([&] {
      window->MouseDown(Index(WindowControlId::StartBtn), true);
      window->MouseUp(Index(WindowControlId::StartBtn), true, true);
    });
    ASSERT_EQ(front.boxes.size(), 1u);
    EXPECT_EQ(front.boxes[0], u"Game not found: The game's program was not found:\n" +
                                  ToWide(platform::LauncherFolder() + "system/game.exe") +
                                  u"\n\nPress Full check to download the game's files again.");
    EXPECT_TRUE(front.games.empty());
    EXPECT_EQ(front.hidden, 0);
    EXPECT_EQ(front.closed, 0);
    EXPECT_EQ(front.quits, 0);
    EXPECT_TRUE(Shown(WindowControlId::StartBtn).enabled);
    EXPECT_TRUE(Shown(WindowControlId::FullCheckBtn).enabled);
  }
}

// A language button switches the tables: the labels take the table's face, the status its text
// in the new language, Start and Full check the language's pictures; the current language's
// button changes nothing.
TEST_F(LauncherWindowLogicTest, LanguageSwitch) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  EXPECT_EQ(Shown(WindowControlId::lblStatus).face, u"First Face");
  const int32_t tag = window->Label(WindowControlId::lblStatus)->Tag();
  ASSERT_GT(tag, 0);
  EXPECT_EQ(Shown(WindowControlId::lblStatus).caption,
            window->Label(WindowControlId::lblStatus)->Caption());
  // Start is enabled: it shows the language's normal picture (51 + 3 above the base).
  EXPECT_EQ(Shown(WindowControlId::StartBtn).picture.At(0, 0), MakePixel(10, 40, 0));

  const size_t second = Index(WindowControlId::secondlangBtn);
  OnWindowThread([&] {
    window->MouseDown(second, true);
    window->MouseUp(second, true, true);
  });
  EXPECT_EQ(window->LanguageBase(), 100);
  for (WindowControlId id :
       {WindowControlId::lblStatus, WindowControlId::downloadStatus, WindowControlId::speedStatus})
    EXPECT_EQ(Shown(id).face, u"Second Face");
  EXPECT_EQ(Shown(WindowControlId::lblStatus).caption,
            u"Second message " + ToWide(std::to_string(tag)));
  EXPECT_EQ(Shown(WindowControlId::StartBtn).picture.At(0, 0), MakePixel(200, 40, 0));
  EXPECT_EQ(Shown(WindowControlId::FullCheckBtn).picture.At(0, 0), MakePixel(200, 10, 0));

  OnWindowThread([&] {
    window->MouseDown(second, true);
    window->MouseUp(second, true, true);
  });
  EXPECT_EQ(window->LanguageBase(), 100);
}

// An error escaping a click handler (the second language has no pictures in the pack) is shown
// in a box, and the window goes on.
TEST_F(LauncherWindowLogicTest, HandlerErrorsAreShownAndTheWindowGoesOn) {
  ASSERT_NO_FATAL_FAILURE(WriteResources(u"", false));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  const size_t second = Index(WindowControlId::secondlangBtn);
  OnWindowThread([&] {
    window->MouseDown(second, true);
    window->MouseUp(second, true, true);
  });
  EXPECT_EQ(front.boxes, std::vector<std::u16string>{u"Error: No such image!"});
  const size_t website = Index(WindowControlId::WebsiteBtn);
  OnWindowThread([&] {
    window->MouseDown(website, true);
    window->MouseUp(website, true, true);
  });
  EXPECT_EQ(front.opened.size(), 1u);
}

// A font the message table names that is missing or that the system refuses is named in one
// box, and the window goes on with the face as the table gives it, which the system then
// substitutes; a table without a font name has none.
TEST_F(LauncherWindowLogicTest, AFontThatCannotBeRegisteredIsNamedOnceAndTheWindowGoesOn) {
  struct FontCase {
    std::string entry;
    const char16_t* named;  // nullptr: registered
  };
  const FontCase cases[] = {
      {"NoSuchFont|First Face", u"\"NoSuchFont\""},
      {"First Face", u"\"\""},
      {"NotAFont|First Face", u"\"NotAFont\""},
      {"OAKFONT|First Face", nullptr},
  };
  for (const FontCase& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_NO_FATAL_FAILURE(WriteResources(u"", true, c.entry));
    front.boxes.clear();
    front.exits.clear();
    front.controls.clear();
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_NO_FATAL_FAILURE(WaitForRun());
    EXPECT_TRUE(front.exits.empty());
    if (!c.named) {
      EXPECT_TRUE(front.boxes.empty());
    } else {
      EXPECT_EQ(front.boxes, std::vector<std::u16string>{u"Font: The launcher's font " +
                                                         std::u16string(c.named) +
                                                         u" is missing or damaged; its texts are "
                                                         u"shown in a system font."});
    }
    EXPECT_EQ(Shown(WindowControlId::lblStatus).face, u"First Face");
    OnWindowThread([this] { window.reset(); });
  }
}

// The launcher's layout carries the pictures its check decoded, so the window does not decode
// them again: the same pixels as the bytes give, for every picture of every control.
TEST_F(LauncherWindowLogicTest, TheLoadedLayoutKeepsThePicturesItsCheckDecoded) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  std::string error;
  std::optional<Layout> layout = LoadLayoutResource(&error);
  ASSERT_TRUE(layout) << error;
  size_t pictures = 0;
  for (const LayoutControl& control : layout->controls) {
    ASSERT_TRUE(control.decoded) << control.name;
    EXPECT_EQ(control.decoded->size(), control.pictures.size()) << control.name;
    for (const auto& [kind, png] : control.pictures) {
      SCOPED_TRACE(control.name + " " + kind);
      ++pictures;
      const std::optional<DecodedPng> fresh = DecodePng(png);
      ASSERT_TRUE(fresh);
      const std::optional<DecodedPng> kept = control.DecodedPicture(kind);
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->image, fresh->image);
      EXPECT_EQ(kept->colorType, fresh->colorType);
    }
    EXPECT_FALSE(control.DecodedPicture("NoSuchKind"));
  }
  EXPECT_GT(pictures, 0u);
  // A layout parsed without the check decodes on demand.
  std::optional<Layout> parsed = ParseLayout(TestLayout(), {}, &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_FALSE(parsed->controls.front().decoded);
}

// A layout that lacks a control of the table (one the check would have refused) is not made
// into a window.
TEST_F(LauncherWindowLogicTest, ALayoutWithoutTheWindowsControlsIsRefused) {
  std::string error;
  std::optional<Layout> layout = ParseLayout(TestLayout(), {}, &error);
  ASSERT_TRUE(layout) << error;
  EXPECT_TRUE(CheckLayout(*layout).empty());
  layout->controls.pop_back();
  EXPECT_THROW(LauncherWindow(*layout, front, Settings(), phases), std::invalid_argument);
}

// What the windows show, as a front-end makes them: one logic, the background's creation, then
// the foreground's.
struct ShownWindows {
  RgbaImage background;
  PixelMask backgroundShape;
  PixelMask region;
  std::map<size_t, RgbaImage> pictures;
};

// The layout read and the pictures decoded on another thread while the application starts give
// the windows what reading and decoding them on the window thread gives.
TEST_F(LauncherWindowLogicTest, StartAheadShowsWhatTheDirectStartShows) {
  std::vector<ShownWindows> shown;
  size_t startButton = 0;
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "started ahead" : "direct");
    // Resources written anew: the second start shares nothing the first one read or decoded.
    ASSERT_NO_FATAL_FAILURE(WriteResources());
    std::optional<WindowStartAhead> start;
    if (ahead) start.emplace([](int code) { std::_Exit(code); });
    std::string error;
    std::optional<Layout> layout = start ? start->TakeLayout(&error) : LoadLayoutResource(&error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(error, "");
    OnWindowThread([&] {
      window = std::make_unique<LauncherWindow>(*layout, front, test::StampedSettings(), phases);
      window->BackgroundCreate();
      window->ForegroundCreate();
    });
    ASSERT_NO_FATAL_FAILURE(WaitForRun());
    EXPECT_TRUE(front.exits.empty());
    EXPECT_TRUE(front.boxes.empty());
    ShownWindows windows;
    windows.background = front.windowPicture;
    windows.backgroundShape = front.shapes.at(WindowRole::kBackground);
    windows.region = front.shapes.at(WindowRole::kForeground);
    for (const auto& [control, state] : front.controls) windows.pictures[control] = state.picture;
    shown.push_back(std::move(windows));
    startButton = Index(WindowControlId::StartBtn);
    OnWindowThread([this] { window.reset(); });
    front.controls.clear();
    front.shapes.clear();
  }

  const ShownWindows& direct = shown[0];
  const ShownWindows& ahead = shown[1];
  ASSERT_EQ(direct.background.Width(), 60);
  EXPECT_EQ(direct.background.At(5, 5), Premultiply(0x80FFFFFF));
  EXPECT_EQ(ahead.background, direct.background);
  EXPECT_EQ(ahead.backgroundShape, direct.backgroundShape);
  EXPECT_EQ(ahead.region, direct.region);
  ASSERT_EQ(ahead.pictures.size(), direct.pictures.size());
  size_t pictures = 0;
  for (const auto& [control, picture] : direct.pictures) {
    SCOPED_TRACE("control " + std::to_string(control));
    ASSERT_TRUE(ahead.pictures.count(control));
    EXPECT_EQ(ahead.pictures.at(control), picture);
    pictures += !picture.IsNull();
  }
  EXPECT_GT(pictures, 0u);
  // Start's pictures come from the pack, not from the layout.
  EXPECT_EQ(direct.pictures.at(startButton).Width(), 6);
}

// A layout that is missing or that the window cannot use is refused with the same words whether
// it was read ahead or on the window thread.
TEST_F(LauncherWindowLogicTest, StartAheadRefusesTheLayoutsTheDirectStartRefuses) {
  std::string noBackground = TestLayout();
  noBackground.replace(noBackground.find("\"background\""), 12, "\"backdrop\"");
  struct Case {
    const char* what;
    std::optional<std::string> layout;
    bool usable;
  } cases[] = {
      {"the test layout", TestLayout(), true},
      {"no layout resource", std::nullopt, false},
      {"not a layout document", std::string("{\"controls\": ["), false},
      {"a control of the window missing", noBackground, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layoutText = c.layout;
    ASSERT_NO_FATAL_FAILURE(WriteResources());
    std::string directProblem;
    const std::optional<Layout> direct = LoadLayoutResource(&directProblem);
    ASSERT_EQ(direct.has_value(), c.usable) << directProblem;
    WindowStartAhead start([](int code) { std::_Exit(code); });
    std::string aheadProblem = "left over";
    const std::optional<Layout> ahead = start.TakeLayout(&aheadProblem);
    ASSERT_EQ(ahead.has_value(), c.usable) << aheadProblem;
    if (!c.usable) {
      EXPECT_NE(directProblem, "");
      EXPECT_EQ(aheadProblem, directProblem);
      continue;
    }
    EXPECT_EQ(aheadProblem, "");
    EXPECT_EQ(ahead->caption, direct->caption);
    EXPECT_EQ(ahead->size, direct->size);
    ASSERT_EQ(ahead->controls.size(), direct->controls.size());
    for (size_t i = 0; i < direct->controls.size(); ++i) {
      EXPECT_EQ(ahead->controls[i].name, direct->controls[i].name);
      EXPECT_TRUE(ahead->controls[i].decoded) << direct->controls[i].name;
    }
  }
}

}  // namespace
}  // namespace oak
