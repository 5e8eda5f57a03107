// The launcher's two windows on Qt's offscreen platform. Each test writes a resource file of its
// own: the built launcher's message tables and font, a small layout and image pack whose pixels
// the region, the mask and the language switch can be checked against, and a settings record that
// points at a loopback server. The update runs are real runs against that server, with recording
// phases in place of verification and downloads.
#include "frontends/qt/qt_front_end.h"

#include <gtest/gtest.h>

#include "support/qt_application.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/settings.h"
#include "engine/settings_record.h"
#include "engine/text.h"
#include "formats/resource_writer.h"
#include "formats/resources.h"
#include "frontends/qt/news_module.h"
#include "frontends/qt/news_panel.h"
#include "frontends/qt/qt_pixels.h"
#include "platform/executable.h"
#include "skin/pack_format.h"
#include "support/batch_endpoint.h"
#include "support/bz2_drive.h"
#include "support/fixtures.h"
#include "support/slow_link.h"
#include "support/test_http_server.h"

#include <QWebEnginePage>
#include <QWebEngineView>

// Readable failure messages for the Qt values compared below.
void PrintTo(const QPoint& p, std::ostream* out) {
  *out << "(" << p.x() << "," << p.y() << ")";
}
void PrintTo(const QSize& s, std::ostream* out) {
  *out << s.width() << "x" << s.height();
}
void PrintTo(const QRect& r, std::ostream* out) {
  *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}
void PrintTo(const QString& s, std::ostream* out) {
  *out << '"' << s.toStdString() << '"';
}
void PrintTo(const QUrl& u, std::ostream* out) {
  *out << u.toString().toStdString();
}

namespace oak {
namespace {

// Runs the window thread's events until done() holds; false when it did not within the limit,
// which only guards against a hang.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void PumpFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  PumpUntil([&] { return timer.elapsed() >= ms; });
}

std::string LauncherBinary() {
  if (const char* path = std::getenv("OAK_LAUNCHER_BINARY"); path && *path) return path;
#ifdef OAK_LAUNCHER_BINARY
  return OAK_LAUNCHER_BINARY;
#else
  return platform::FolderPart(platform::ExecutablePath()) + "../src/frontends/qt/oakhelm-launcher";
#endif
}

std::string CurrentFolder() {
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

std::vector<uint8_t> Bytes(const QByteArray& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

QImage Solid(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// An opaque picture with the given pixels fully transparent.
QImage WithHoles(int width, int height, QRgb colour, const std::vector<QPoint>& holes) {
  QImage image = Solid(width, height, colour);
  for (const QPoint& hole : holes) image.setPixel(hole, qRgba(0, 0, 0, 0));
  return image;
}

bool SamePixels(const QImage& a, const QImage& b) {
  return !a.isNull() &&
         a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// The pictures of the small layout, in window coordinates once placed:
//   CloseBtn at (20,20) and MinBtn at (24,20), 8 x 8 each, overlap in columns 24..27;
//   speedStatus (28,26) 10 x 4 lies over MinBtn's lower right corner.
QImage CloseBtnPicture() {
  QImage image = WithHoles(8, 8, qRgb(200, 0, 0), {{1, 1}, {5, 1}, {6, 2}});
  image.setPixel(0, 7, qRgba(200, 0, 0, 1));  // nearly transparent is not transparent
  return image;
}
QImage MinBtnPicture() {
  return WithHoles(8, 8, qRgb(0, 200, 0), {{2, 2}, {1, 5}, {7, 0}, {6, 6}});
}

// A palette picture whose index 0 is transparent: binary transparency, no alpha channel.
QImage PalettePicture() {
  QImage image(6, 6, QImage::Format_Indexed8);
  image.setColorTable({qRgba(0, 0, 0, 0), qRgba(0, 0, 200, 255)});
  image.fill(1);
  image.setPixel(0, 0, 0);
  return image;
}

// The background picture, pack id -1: its first row carries the alpha values the premultiplied
// picture and the mask are checked on.
struct AlphaPixel {
  QPoint at;
  QRgb colour;
};
const std::vector<AlphaPixel>& BackgroundPixels() {
  static const std::vector<AlphaPixel> pixels = {
      {{0, 0}, qRgba(255, 255, 255, 0)}, {{1, 0}, qRgba(255, 128, 0, 1)},
      {{2, 0}, qRgba(201, 3, 100, 127)}, {{3, 0}, qRgba(201, 3, 255, 128)},
      {{4, 0}, qRgba(3, 254, 1, 200)},   {{5, 0}, qRgba(10, 20, 30, 255)},
  };
  return pixels;
}
QImage BackgroundPicture() {
  QImage image = Solid(200, 150, qRgb(10, 20, 30));
  for (const AlphaPixel& pixel : BackgroundPixels()) image.setPixel(pixel.at, pixel.colour);
  return image;
}

// The language pictures of both tables: Full check 20 x 20 (ids +50..+52), Start 40 x 10
// (+53..+55), all of distinct colours. Start's disabled picture has a hole at (0,0), its up
// picture one at (1,0): only the shown one may cut the region.
QImage LanguagePicture(int id) {
  const int base = id >= 150 ? 150 : 50;
  const int k = id - base;
  const QRgb colour = qRgb(40 * k + 20, base == 150 ? 250 : 5, 100 + k);
  if (k < 3) return Solid(20, 20, colour);
  if (k == 3) return WithHoles(40, 10, colour, {{0, 0}});
  if (k == 4) return WithHoles(40, 10, colour, {{1, 0}});
  return Solid(40, 10, colour);
}

std::vector<uint8_t> TestPack(bool secondLanguage) {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> pictures;
  pictures.push_back({-1, Bytes(Png(BackgroundPicture()))});
  for (int base : {50, 150}) {
    if (base == 150 && !secondLanguage) continue;
    for (int k = 0; k < 6; ++k)
      pictures.push_back({base + k, Bytes(Png(LanguagePicture(base + k)))});
  }
  return BuildPack(pictures);
}

QJsonObject Inline(const QImage& image) {
  return QJsonObject{{"png", QString::fromLatin1(Png(image).toBase64())}};
}

QJsonObject Control(const QString& name, const QString& type, const QRect& bounds, int tag = 0) {
  return QJsonObject{
      {"name", name},
      {"class", type},
      {"bounds", QJsonArray{bounds.x(), bounds.y(), bounds.width(), bounds.height()}},
      {"tag", tag}};
}

QJsonObject Button(const QString& name, const QRect& bounds, const QImage& picture,
                   const QString& onClick) {
  QJsonObject button = Control(name, "TImgBtn", bounds);
  button["onClick"] = onClick;
  if (!picture.isNull())
    button["pictures"] = QJsonObject{{"Picture", Inline(picture)},
                                     {"UpPict", Inline(picture)},
                                     {"OverPict", Inline(picture)},
                                     {"DownPict", Inline(picture)}};
  return button;
}

QJsonObject Bar(const QString& name, const QRect& bounds) {
  QJsonObject bar = Control(name, "TALProgressBar", bounds, 1);
  bar["pictures"] =
      QJsonObject{{"Background", Inline(Solid(bounds.width(), bounds.height(), qRgb(30, 30, 30)))},
                  {"Bar", Inline(Solid(bounds.width(), bounds.height(), qRgb(220, 180, 40)))}};
  return bar;
}

QJsonObject Hidden(QJsonObject control) {
  control["visible"] = false;
  control["enabled"] = false;
  return control;
}

// A 200 x 150 window holding every control the window needs, in paint order.
QByteArray TestLayout() {
  QJsonObject startBtn = Control("StartBtn", "TImgBtn", {100, 120, 40, 10});
  startBtn["enabled"] = false;
  startBtn["onClick"] = "StartBtnClick";
  QJsonObject fullCheckBtn = Control("FullCheckBtn", "TImgBtn", {150, 100, 20, 20});
  fullCheckBtn["enabled"] = false;
  fullCheckBtn["onClick"] = "FullCheckBtnClick";
  QJsonObject lblStatus = Control("lblStatus", "TLabel", {10, 120, 80, 12}, 1);
  lblStatus["caption"] = "Loading...";
  QJsonObject downloadStatus = Control("downloadStatus", "TLabel", {10, 135, 80, 12}, 1);
  downloadStatus["alignment"] = "right";
  const QImage flag = Solid(8, 8, qRgb(0, 90, 200));
  QJsonObject engBtn = Hidden(Button("engBtn", {150, 10, 8, 8}, flag, "engBtnClick"));
  engBtn["pictures"] = QJsonObject{{"Picture", Inline(flag)},
                                   {"UpPict", Inline(flag)},
                                   {"OverPict", Inline(flag)},
                                   {"DownPict", Inline(flag)},
                                   {"DisPict", Inline(flag)}};
  QJsonObject secondlangBtn = engBtn;
  secondlangBtn["name"] = "secondlangBtn";
  secondlangBtn["onClick"] = "secondlangBtnClick";
  secondlangBtn["bounds"] = QJsonArray{150, 25, 8, 8};
  secondlangBtn["tag"] = 100;

  QJsonArray controls{
      Control("background", "TImage", {0, 0, 200, 150}),
      Bar("file_progress", {10, 100, 80, 10}),
      Bar("total_progress", {10, 88, 80, 10}),
      Button("CloseBtn", {20, 20, 8, 8}, CloseBtnPicture(), "CloseBtnClick"),
      Button("MinBtn", {24, 20, 8, 8}, MinBtnPicture(), "MinBtnClick"),
      Control("speedStatus", "TLabel", {28, 26, 10, 4}, 1),
      Button("WebsiteBtn", {50, 20, 6, 6}, Solid(6, 6, qRgb(90, 90, 90)), "WebsiteBtnClick"),
      // Bounds larger than the picture: the picture sizes the button.
      Button("ForumBtn", {60, 40, 10, 10}, Solid(6, 6, qRgb(90, 0, 90)), "ForumBtnClick"),
      Button("FbBtn", {80, 40, 6, 6}, PalettePicture(), "FbBtnClick"),
      Button("CpBtn", {100, 20, 6, 6}, Solid(6, 6, qRgb(0, 90, 90)), "CpBtnClick"),
      Control("plainLabel", "TLabel", {100, 60, 20, 10}, 0),
      Hidden(Control("hiddenLabel", "TLabel", {150, 60, 20, 10}, 1)),
      downloadStatus,
      startBtn,
      fullCheckBtn,
      lblStatus,
      engBtn,
      secondlangBtn,
      Hidden(Control("LbBtn", "TImgBtn", {150, 40, 8, 8})),
      Hidden(Control("Panel1", "TPanel", {180, 0, 100, 20})),
  };
  QJsonObject root{{"caption", "Oakhelm test"},
                   {"width", 200},
                   {"height", 150},
                   {"font", QJsonObject{{"family", "Tahoma"}, {"height", -11}}},
                   {"labelFont", QJsonObject{{"family", "Oak Layout Face"},
                                             {"height", -11},
                                             {"color", QJsonArray{212, 212, 212}}}},
                   {"controls", controls}};
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The test layout with one control changed (or removed, when edit returns false).
QByteArray EditedLayout(const QString& name, const std::function<bool(QJsonObject&)>& edit,
                        const QByteArray& layout = TestLayout()) {
  QJsonObject root = QJsonDocument::fromJson(layout).object();
  QJsonArray controls = root["controls"].toArray();
  QJsonArray edited;
  bool found = false;
  for (const QJsonValue& value : controls) {
    QJsonObject control = value.toObject();
    if (control["name"].toString() == name) {
      found = true;
      if (!edit(control)) continue;
    }
    edited.append(control);
  }
  EXPECT_TRUE(found) << name.toStdString();
  root["controls"] = edited;
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

formats::ResourceEntry StringEntry(uint32_t id, const std::string& text) {
  return {formats::ResourceType::String, id, {}, Bytes(text)};
}

struct ResourceOptions {
  bool realSkin = false;             // the built launcher's own layout and image pack
  std::optional<QByteArray> layout;  // in place of TestLayout()
  bool secondLanguagePictures = true;
  bool backup = false;
  std::u16string newsUrl;
  std::map<uint32_t, std::string> strings;  // replaced entries of the message tables
};

// What one check of the update run saw, and the switches its download phase was given.
struct CheckCall {
  const RunReporter* run;
  bool deep;
  bool fullCheck;
  bool backup;
};

struct PhaseLog {
  std::mutex lock;
  std::vector<CheckCall> checks;
  int downloads = 0;

  std::vector<CheckCall> Checks() {
    std::lock_guard<std::mutex> guard(lock);
    return checks;
  }
};

struct StartedGame {
  std::string path;
  std::string folder;  // the current folder when it was started
};

// A server handler's wait for the test's word.
struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  void Open() {
    {
      std::lock_guard<std::mutex> guard(lock);
      open = true;
    }
    opened.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(lock);
    opened.wait_for(guard, std::chrono::seconds(60), [this] { return open; });
  }
};

// The launcher's addresses as an operator stamps them: padded with blanks at the end.
const std::u16string kWebsite = u"http://127.0.0.1:9/site   ";
const std::u16string kForum = u"  http://127.0.0.1:9/forum";
const std::u16string kSocial = u"http://127.0.0.1:9/social?page=1          ";
const std::u16string kAccount = u"http://127.0.0.1:9/account ";

// The widget of a control of the window's table, of the class the test expects it to be.
template <class Widget>
Widget* ControlWidget(const QtFrontEnd& frontEnd, WindowControlId control) {
  auto* widget = dynamic_cast<Widget*>(frontEnd.Widget(control));
  EXPECT_NE(widget, nullptr) << WindowControlOf(control).name;
  return widget;
}

class LauncherWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFolder_ = CurrentFolder();
    platform::SetLauncherFolder(launcherFolder.Path().string());
    std::filesystem::create_directories(launcherFolder / "system");
    serverRoot.Write("files.xml", test::ManifestText("10", ""));
  }

  void TearDown() override {
    if (frontEnd && Logic().Downloader()) {
      EXPECT_TRUE(PumpUntil([this] { return Logic().Downloader()->Finished(); }));
    }
    frontEnd.reset();
    formats::SetResourceFile("");
    platform::SetLauncherFolder("");
    std::error_code ignored;
    std::filesystem::current_path(previousFolder_, ignored);
  }

  // Writes the resource file the windows read and points the launcher at it.
  void WriteResources(const ResourceOptions& options = {}) {
    const std::string launcher = LauncherBinary();
    std::vector<formats::ResourceEntry> entries;
    for (const formats::ResourceEntry& entry : formats::ReadAllResources(launcher))
      entries.push_back(entry);
    ASSERT_FALSE(entries.empty()) << "no resources in the built launcher " << launcher
                                  << " (set OAK_LAUNCHER_BINARY)";
    if (!options.realSkin) {
      formats::PutResource(entries, {formats::ResourceType::Layout, std::nullopt, "TMAINFORM",
                                     Bytes(options.layout.value_or(TestLayout()))});
      formats::PutResource(entries, {formats::ResourceType::Data,
                                     kPackResourceId,
                                     {},
                                     TestPack(options.secondLanguagePictures)});
    }
    SettingsFields fields;
    fields.updateUrl = ToWide(server.BaseUrl());
    fields.shortcutName = u"Oakhelm test";
    fields.skipShortcutText = std::u16string(1, u'1');
    fields.backupText = options.backup ? u"1" : u"0";
    fields.gamePath = u"system\\game.exe";
    fields.websiteUrl = kWebsite;
    fields.forumUrl = kForum;
    fields.socialUrl = kSocial;
    fields.accountUrl = kAccount;
    fields.hiddenUrl = u"";
    fields.newsUrl = options.newsUrl;
    formats::PutResource(
        entries,
        {formats::ResourceType::Data, kSettingsResourceId, {}, BuildSettingsRecord(fields)});
    for (const auto& [id, text] : options.strings)
      formats::PutResource(entries, StringEntry(id, text));

    const std::string file = (launcherFolder / "resources.bin").string();
    launcherFolder.Write("resources.bin", "");
    std::string error;
    ASSERT_TRUE(formats::WriteResources(file, entries, &error)) << error;
    formats::SetResourceFile(file);
  }

  WindowEnvironment Environment() {
    WindowEnvironment environment;
    environment.openUrl = [this](const QUrl& url) {
      opened.push_back(url);
      return openerWorks;
    };
    environment.startGame = [this](const std::string& path) {
      started.push_back({path, CurrentFolder()});
    };
    environment.newsBrowser = MakeWebEngineNewsBrowser;
    environment.exitProcess = [this](int code) {
      exitCodes.push_back(code);
      if (exitThrows) throw ProcessEnded{code};
    };
    // The real check and download, for the tests of a real transfer.
    if (realPhases) return environment;
    auto log = phaseLog;
    environment.phases.checkFiles = [log](RunReporter& run, std::vector<File>&, bool deep) {
      std::lock_guard<std::mutex> guard(log->lock);
      log->checks.push_back({&run, deep, false, false});
    };
    environment.phases.downloadFiles = [log](const UpdateConfig& config, TransferSession&,
                                             StreamWriter&, RunReporter&, std::vector<File>&) {
      std::lock_guard<std::mutex> guard(log->lock);
      ++log->downloads;
      if (!log->checks.empty()) {
        log->checks.back().fullCheck = config.fullCheck;
        log->checks.back().backup = config.backup;
      }
      return RunResult{RunOutcome::kUpdated, {}, 0};
    };
    return environment;
  }

  // The two windows as the program entry makes them: both complete before either is shown.
  void CreateHiddenWindows() {
    std::optional<Layout> layout = LoadLayoutResource();
    ASSERT_TRUE(layout);
    frontEnd = std::make_unique<QtFrontEnd>(*layout, test::StampedSettings(), Environment());
    Logic().BackgroundCreate();
    frontEnd->ForegroundCreate();
  }

  void CreateWindows() {
    ASSERT_NO_FATAL_FAILURE(CreateHiddenWindows());
    Background()->show();
    Foreground()->show();
  }

  void WaitForRun() {
    ASSERT_TRUE(Logic().Downloader());
    ASSERT_TRUE(PumpUntil([this] { return Logic().Downloader()->Finished(); }));
  }

  void CreateWindowsAndWait(const ResourceOptions& options = {}) {
    ASSERT_NO_FATAL_FAILURE(WriteResources(options));
    ASSERT_NO_FATAL_FAILURE(CreateWindows());
    ASSERT_NO_FATAL_FAILURE(WaitForRun());
  }

  struct ProcessEnded {
    int code;
  };

  test::TempFolder launcherFolder;
  test::TempFolder serverRoot;
  test::TestHttpServer server{serverRoot.Path()};
  test::MessageBoxRecorder boxes;
  std::shared_ptr<PhaseLog> phaseLog = std::make_shared<PhaseLog>();
  std::vector<QUrl> opened;
  bool openerWorks = true;
  std::vector<StartedGame> started;
  std::vector<int> exitCodes;
  bool exitThrows = false;
  bool realPhases = false;
  std::unique_ptr<QtFrontEnd> frontEnd;

  // The pair's windows, their logic and the widgets of its controls.
  QWidget* Background() const { return frontEnd->BackgroundWindow(); }
  QWidget* Foreground() const { return frontEnd->ForegroundWindow(); }
  LauncherWindow& Logic() const { return frontEnd->Logic(); }
  ImageButtonWidget* ButtonOf(WindowControlId control) const {
    return ControlWidget<ImageButtonWidget>(*frontEnd, control);
  }
  ProgressBarWidget* BarOf(WindowControlId control) const {
    return ControlWidget<ProgressBarWidget>(*frontEnd, control);
  }
  LabelWidget* LabelOf(WindowControlId control) const {
    return ControlWidget<LabelWidget>(*frontEnd, control);
  }

 private:
  std::string previousFolder_;
};

// --- Region and drag mask ---------------------------------------------------------------------

struct RegionCase {
  const char* what;
  QPoint at;
  bool inRegion;
  bool drags;
};

TEST_F(LauncherWindowTest, RegionAndDragMaskFollowTheControlsAndTheirPictures) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  ASSERT_EQ(ImageButtonWidget::ReadPngColorType(Png(PalettePicture())), 3);

  const RegionCase cases[] = {
      {"a button pixel", {22, 22}, true, false},
      {"a transparent pixel of the first button alone", {21, 21}, false, false},
      {"a transparent pixel the next button covers with an opaque one", {25, 21}, true, false},
      {"a pixel transparent in both overlapping buttons", {26, 22}, false, false},
      {"an opaque pixel under the next button's transparent one", {25, 25}, false, false},
      {"a transparent pixel of the second button alone", {31, 20}, false, false},
      {"a transparent pixel that a later label covers", {30, 26}, true, true},
      {"a pixel of alpha 1", {20, 27}, true, false},
      {"a palette picture's transparent entry (no alpha channel)", {80, 40}, true, false},
      {"inside the picture of a button laid out bigger", {65, 45}, true, false},
      {"inside the layout bounds, outside that button's picture", {67, 47}, false, false},
      {"Start's shown (disabled) picture, transparent", {100, 120}, false, false},
      {"Start's up picture's hole, not shown", {101, 120}, true, false},
      {"Full check", {160, 110}, true, false},
      {"the file bar", {15, 105}, true, true},
      {"the total bar", {12, 90}, true, true},
      {"the status label", {20, 125}, true, true},
      {"the download label", {85, 140}, true, true},
      {"a visible label with tag 0", {105, 62}, true, false},
      {"a hidden label with a tag", {155, 62}, false, false},
      {"a hidden flag button", {152, 12}, false, false},
      {"the other hidden flag button", {152, 28}, false, false},
      {"the hidden button without pictures", {152, 42}, false, false},
      {"Panel1, hidden", {185, 5}, true, false},
      {"Panel1's corner inside the window", {199, 19}, true, false},
      {"the background alone", {60, 80}, false, false},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frontEnd->Region().contains(c.at), c.inRegion);
    EXPECT_EQ(frontEnd->DragsAt(WindowRole::kForeground, c.at), c.drags);
  }
  EXPECT_EQ(Foreground()->mask(), frontEnd->Region());
  EXPECT_EQ(QSize(Logic().HitMask().Width(), Logic().HitMask().Height()), QSize(200, 150));
  // The button keeps the size of its picture, so its animation tick finds nothing to complain
  // about (a picture that does not fit the control is reported in a box).
  EXPECT_EQ(ButtonOf(WindowControlId::ForumBtn)->size(), QSize(6, 6));
  ButtonOf(WindowControlId::ForumBtn)->OnTimer();
  EXPECT_TRUE(boxes.Boxes().empty());
  // The background window drags wherever it is hit.
  for (const RegionCase& c : cases)
    EXPECT_TRUE(frontEnd->DragsAt(WindowRole::kBackground, c.at)) << c.what;
}

TEST_F(LauncherWindowTest, TheRealSkinClipsTheForegroundToItsControls) {
  ResourceOptions options;
  options.realSkin = true;
  ASSERT_NO_FATAL_FAILURE(WriteResources(options));
  // Checked before the run reports anything: its end shows other pictures in Start and Full
  // check than the ones the region was cut from.
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  EXPECT_EQ(Background()->size(), QSize(800, 600));
  EXPECT_EQ(Foreground()->size(), QSize(800, 600));
  const RegionCase cases[] = {
      {"Panel1, the news panel's place", {440, 150}, true, false},
      {"Panel1's last pixel", {655, 195}, true, false},
      {"beside Panel1", {700, 150}, false, false},
      {"the status label", {400, 329}, true, true},
      {"the file bar", {400, 345}, true, true},
      {"the total bar", {400, 370}, true, true},
      {"the speed label", {200, 387}, true, true},
      {"the hidden English flag", {781, 58}, false, false},
      {"the hidden second flag", {781, 40}, false, false},
      {"the hidden button", {50, 30}, false, false},
      {"the background alone", {100, 300}, false, false},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frontEnd->Region().contains(c.at), c.inRegion);
    EXPECT_EQ(frontEnd->DragsAt(WindowRole::kForeground, c.at), c.drags);
  }
  for (ImageButtonWidget* button :
       {ButtonOf(WindowControlId::CloseBtn), ButtonOf(WindowControlId::MinBtn),
        ButtonOf(WindowControlId::WebsiteBtn), ButtonOf(WindowControlId::ForumBtn),
        ButtonOf(WindowControlId::FbBtn), ButtonOf(WindowControlId::CpBtn),
        ButtonOf(WindowControlId::StartBtn), ButtonOf(WindowControlId::FullCheckBtn)}) {
    SCOPED_TRACE(button->objectName().toStdString());
    const QPoint centre = button->geometry().center();
    EXPECT_FALSE(frontEnd->DragsAt(WindowRole::kForeground, centre));
    // Every pixel of the shown picture is in the region exactly when it is not fully transparent,
    // as long as no later control lies over it.
    const QImage picture = button->Picture().image.convertToFormat(QImage::Format_ARGB32);
    int checked = 0;
    for (int y = 0; y < picture.height(); y += 3) {
      for (int x = 0; x < picture.width(); x += 3) {
        const QPoint at = button->pos() + QPoint(x, y);
        bool covered = false;
        for (QWidget* later : {static_cast<QWidget*>(LabelOf(WindowControlId::lblStatus)),
                               static_cast<QWidget*>(LabelOf(WindowControlId::speedStatus)),
                               static_cast<QWidget*>(LabelOf(WindowControlId::downloadStatus))})
          covered = covered || later->geometry().contains(at);
        if (covered) continue;
        EXPECT_EQ(frontEnd->Region().contains(at), qAlpha(picture.pixel(x, y)) != 0)
            << x << "," << y;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

// --- The layout ------------------------------------------------------------------------------

struct RefusedLayout {
  const char* what;
  QByteArray layout;
  std::vector<std::u16string> mentions;  // in the box's text
};

// A layout the window cannot use is refused before any window exists, with a box that names the
// control and what is wrong with it, and exit code 1; never a crash at the first use of a
// control of the wrong class.
TEST_F(LauncherWindowTest, ALayoutTheWindowCannotUseIsRefusedWithABoxAndCodeOne) {
  QJsonObject doubled = QJsonDocument::fromJson(TestLayout()).object();
  QJsonArray controls = doubled["controls"].toArray();
  controls.append(Control("speedStatus", "TLabel", {0, 0, 5, 5}, 1));
  doubled["controls"] = controls;
  const RefusedLayout cases[] = {
      {"Start as a label",
       EditedLayout("StartBtn",
                    [](QJsonObject& c) {
                      c["class"] = "TLabel";
                      c.remove("onClick");
                      return true;
                    }),
       {u"\"StartBtn\"", u"TImgBtn", u"TLabel"}},
      {"the status line as a button",
       EditedLayout("lblStatus",
                    [](QJsonObject& c) {
                      c["class"] = "TImgBtn";
                      c.remove("caption");
                      return true;
                    }),
       {u"\"lblStatus\"", u"TLabel", u"TImgBtn"}},
      {"Panel1 missing",
       EditedLayout("Panel1", [](QJsonObject&) { return false; }),
       {u"\"Panel1\"", u"missing"}},
      {"two controls of one name", QJsonDocument(doubled).toJson(), {u"\"speedStatus\""}},
      {"a key another class takes",
       EditedLayout("lblStatus",
                    [](QJsonObject& c) {
                      c["framesCount"] = 3;
                      return true;
                    }),
       {u"\"lblStatus\"", u"framesCount"}},
      {"a misspelt key",
       EditedLayout("total_progress",
                    [](QJsonObject& c) {
                      c["peakOfsetX"] = -1;
                      return true;
                    }),
       {u"\"total_progress\"", u"peakOfsetX"}},
      {"a click handler the window lacks",
       EditedLayout("CpBtn",
                    [](QJsonObject& c) {
                      c["onClick"] = "ShopBtnClick";
                      return true;
                    }),
       {u"\"CpBtn\"", u"ShopBtnClick"}},
      {"a direction that is none",
       EditedLayout("file_progress",
                    [](QJsonObject& c) {
                      c["direction"] = "sideways";
                      return true;
                    }),
       {u"\"file_progress\"", u"direction"}},
      {"a negative frame count",
       EditedLayout("StartBtn",
                    [](QJsonObject& c) {
                      c["framesCount"] = -60;
                      return true;
                    }),
       {u"\"StartBtn\"", u"framesCount"}},
      {"a picture that is not a PNG",
       EditedLayout("CloseBtn",
                    [](QJsonObject& c) {
                      QJsonObject pictures = c["pictures"].toObject();
                      pictures["UpPict"] = QJsonObject{{"png", "bm90IGEgcG5n"}};
                      c["pictures"] = pictures;
                      return true;
                    }),
       {u"\"CloseBtn\"", u"UpPict"}},
      {"not a layout document", "{\"controls\": [", {u"TMAINFORM"}},
  };
  exitThrows = true;
  for (const RefusedLayout& c : cases) {
    SCOPED_TRACE(c.what);
    ResourceOptions options;
    options.layout = c.layout;
    ASSERT_NO_FATAL_FAILURE(WriteResources(options));
    // The layout read on the window thread, then read on another while the application starts:
    // the same box and the same end.
    std::vector<std::u16string> texts;
    for (bool startAhead : {false, true}) {
      SCOPED_TRACE(startAhead ? "read ahead" : "read on the window thread");
      exitCodes.clear();
      const size_t before = boxes.Boxes().size();
      bool ended = false;
      try {
        std::optional<WindowStartAhead> ahead;
        if (startAhead) ahead.emplace([](int code) { std::_Exit(code); });
        LoadWindowLayout(Environment().exitProcess, ahead ? &*ahead : nullptr);
      } catch (const ProcessEnded& end) {
        ended = true;
      }
      EXPECT_TRUE(ended);
      EXPECT_EQ(exitCodes, std::vector<int>{1});
      const auto shown = boxes.Boxes();
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back().title, u"Error");
      EXPECT_EQ(shown.back().icon, platform::MessageIcon::Error);
      for (const std::u16string& mention : c.mentions)
        EXPECT_NE(shown.back().text.find(mention), std::u16string::npos)
            << ToUtf8(shown.back().text) << "\nlacks " << ToUtf8(mention);
      texts.push_back(shown.back().text);
    }
    EXPECT_EQ(texts.front(), texts.back());
  }

  ASSERT_NO_FATAL_FAILURE(WriteResources());
  for (bool startAhead : {false, true}) {
    SCOPED_TRACE(startAhead ? "read ahead" : "read on the window thread");
    const size_t before = boxes.Boxes().size();
    exitCodes.clear();
    std::optional<WindowStartAhead> ahead;
    if (startAhead) ahead.emplace([](int code) { std::_Exit(code); });
    const std::optional<Layout> layout =
        LoadWindowLayout(Environment().exitProcess, ahead ? &*ahead : nullptr);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->caption, LoadLayoutResource()->caption);
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_EQ(boxes.Boxes().size(), before);
  }
}

// Everything the bars and buttons can take is the layout's to give.
TEST_F(LauncherWindowTest, TheLayoutSetsWhatBarsAndButtonsTake) {
  QByteArray layout = EditedLayout("total_progress", [](QJsonObject& c) {
    c["direction"] = "topToBottom";
    c["min"] = -50;
    c["max"] = 6000000000.0;
    c["peakOffsetX"] = -3;
    c["peakOffsetY"] = 2;
    c["decorationOffsetX"] = 4;
    c["decorationOffsetY"] = -1;
    return true;
  });
  layout = EditedLayout(
      "StartBtn",
      [](QJsonObject& c) {
        c["framesCount"] = 60;
        c["interval"] = 30;
        return true;
      },
      layout);
  layout = EditedLayout(
      "WebsiteBtn",
      [](QJsonObject& c) {
        c["bounds"] = QJsonArray{50, 20, 9, 7};  // its pictures are 6 x 6
        c["autoSize"] = false;
        return true;
      },
      layout);
  ResourceOptions options;
  options.layout = layout;
  ASSERT_NO_FATAL_FAILURE(WriteResources(options));
  // Before the run has reported anything: it writes the bars' Max.
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  const ProgressBarWidget& bar = *BarOf(WindowControlId::total_progress);
  EXPECT_EQ(bar.Direction(), ProgressDirection::kTopToBottom);
  EXPECT_EQ(bar.Min(), -50);
  EXPECT_EQ(bar.Max(), 6000000000);
  EXPECT_EQ(bar.PeakOffsetX(), -3);
  EXPECT_EQ(bar.PeakOffsetY(), 2);
  EXPECT_EQ(bar.DecorationOffsetX(), 4);
  EXPECT_EQ(bar.DecorationOffsetY(), -1);
  // What the layout leaves out keeps the control's own initial value.
  const ProgressBarWidget& other = *BarOf(WindowControlId::file_progress);
  EXPECT_EQ(other.Direction(), ProgressDirection::kLeftToRight);
  EXPECT_EQ(other.Min(), 0);
  EXPECT_EQ(other.Max(), 100);
  EXPECT_EQ(ButtonOf(WindowControlId::StartBtn)->FramesCount(), 60u);
  EXPECT_EQ(ButtonOf(WindowControlId::StartBtn)->Interval(), 30u);
  EXPECT_EQ(ButtonOf(WindowControlId::FullCheckBtn)->FramesCount(), 1u);
  EXPECT_EQ(ButtonOf(WindowControlId::FullCheckBtn)->Interval(), 1000u);
  EXPECT_FALSE(ButtonOf(WindowControlId::WebsiteBtn)->AutoSize());
  EXPECT_EQ(ButtonOf(WindowControlId::WebsiteBtn)->geometry(), QRect(50, 20, 9, 7));
  EXPECT_TRUE(ButtonOf(WindowControlId::CpBtn)->AutoSize());
  EXPECT_EQ(ButtonOf(WindowControlId::CpBtn)->size(), QSize(6, 6));
}

// A bar takes the size of its background picture, as writing the picture says; the layout's
// bounds give its place. Neither a smaller nor a bigger box crops the picture or adds black.
TEST_F(LauncherWindowTest, AProgressBarTakesTheSizeOfItsPicture) {
  QByteArray layout = EditedLayout("file_progress", [](QJsonObject& c) {
    c["bounds"] = QJsonArray{10, 100, 40, 4};  // its pictures are 80 x 10
    return true;
  });
  layout = EditedLayout(
      "total_progress",
      [](QJsonObject& c) {
        c["bounds"] = QJsonArray{10, 88, 120, 20};  // its pictures are 80 x 10
        return true;
      },
      layout);
  ResourceOptions options;
  options.layout = layout;
  ASSERT_NO_FATAL_FAILURE(WriteResources(options));
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  ProgressBarWidget& file = *BarOf(WindowControlId::file_progress);
  ProgressBarWidget& total = *BarOf(WindowControlId::total_progress);
  EXPECT_EQ(file.geometry(), QRect(10, 100, 80, 10));
  EXPECT_EQ(total.geometry(), QRect(10, 88, 80, 10));
  EXPECT_EQ(total.Render().pixel(79, 9), qRgb(30, 30, 30));
  const int64_t position = file.Position();
  file.SetPosition(file.Max());
  EXPECT_EQ(file.Render().pixel(79, 9), qRgb(220, 180, 40));
  file.SetPosition(position);
  // The region follows the bars as shown.
  EXPECT_TRUE(frontEnd->Region().contains(QPoint(85, 105)));
  EXPECT_FALSE(frontEnd->Region().contains(QPoint(100, 92)));
}

// Pure white is the foreground's transparent colour: white pixels of its pictures are fully
// transparent, lie outside the region like the button pictures' transparent pixels (so a press
// there reaches the background window), in a picture without an alpha channel too.
TEST_F(LauncherWindowTest, PureWhiteOfTheForegroundsPicturesIsSeeThrough) {
  QImage cp(6, 6, QImage::Format_RGB32);
  cp.fill(qRgb(0, 90, 90));
  cp.setPixel(1, 1, qRgb(255, 255, 255));
  cp.setPixel(4, 4, qRgb(255, 255, 255));
  cp.setPixel(2, 1, qRgb(254, 255, 255));
  ASSERT_EQ(ImageButtonWidget::ReadPngColorType(Png(cp)), 2);
  QByteArray layout = EditedLayout("CpBtn", [&cp](QJsonObject& c) {
    c["pictures"] = QJsonObject{{"Picture", Inline(cp)},
                                {"UpPict", Inline(cp)},
                                {"OverPict", Inline(cp)},
                                {"DownPict", Inline(cp)}};
    return true;
  });
  QImage barBackground = Solid(80, 10, qRgb(30, 30, 30));
  barBackground.setPixel(5, 5, qRgb(255, 255, 255));
  layout = EditedLayout(
      "file_progress",
      [&barBackground](QJsonObject& c) {
        QJsonObject pictures = c["pictures"].toObject();
        pictures["Background"] = Inline(barBackground);
        c["pictures"] = pictures;
        return true;
      },
      layout);
  ResourceOptions options;
  options.layout = layout;
  ASSERT_NO_FATAL_FAILURE(WriteResources(options));
  ASSERT_NO_FATAL_FAILURE(CreateWindows());

  const RegionCase cases[] = {
      {"a white pixel of a button", {101, 21}, false, false},
      {"another white pixel of it", {104, 24}, false, false},
      {"a nearly white pixel", {102, 21}, true, false},
      {"a coloured pixel", {100, 20}, true, false},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frontEnd->Region().contains(c.at), c.inRegion);
  }
  const QImage shown = ButtonOf(WindowControlId::CpBtn)->Picture().image;
  EXPECT_EQ(qAlpha(shown.pixel(1, 1)), 0);
  EXPECT_EQ(qAlpha(shown.pixel(2, 1)), 255);
  EXPECT_EQ(qAlpha(BarOf(WindowControlId::file_progress)->Render().pixel(5, 5)), 0);
  EXPECT_EQ(qAlpha(BarOf(WindowControlId::file_progress)->Render().pixel(6, 5)), 255);
}

// --- The background window --------------------------------------------------------------------

TEST_F(LauncherWindowTest, BackgroundShowsThePremultipliedPictureAndKeepsNoControls) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  ASSERT_EQ(frontEnd->Picture().format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(Background()->size(), QSize(200, 150));
  for (const AlphaPixel& pixel : BackgroundPixels()) {
    SCOPED_TRACE(pixel.at.x());
    const int a = qAlpha(pixel.colour);
    auto times = [a](int sample) { return static_cast<int>(std::lround(sample * a / 255.0)); };
    const QRgb shown = frontEnd->Picture().pixel(pixel.at);
    EXPECT_EQ(qAlpha(shown), a);
    EXPECT_EQ(qRed(shown), times(qRed(pixel.colour)));
    EXPECT_EQ(qGreen(shown), times(qGreen(pixel.colour)));
    EXPECT_EQ(qBlue(shown), times(qBlue(pixel.colour)));
    // Only a fully transparent pixel lets a press through; every other one is painted and hit.
    EXPECT_EQ(Background()->mask().contains(pixel.at), a != 0);
  }
  // The foreground window is the only widget it still owns.
  for (QWidget* child : Background()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    EXPECT_EQ(child, Foreground()) << child->objectName().toStdString();
  // Every control of the window and the news panel are the foreground window's.
  for (const WindowControl& control : kWindowControls) {
    ASSERT_NE(frontEnd->Widget(control.id), nullptr) << control.name;
    EXPECT_EQ(frontEnd->Widget(control.id)->parentWidget(), Foreground()) << control.name;
  }
  ASSERT_NE(frontEnd->News(), nullptr);
  EXPECT_EQ(frontEnd->News()->parent(), Foreground());
}

// --- Showing the pair -------------------------------------------------------------------------

// As the program shows them: both windows at one place, the first update run waiting for their
// first frame; a later start's request brings the minimised pair back.
TEST_F(LauncherWindowTest, TheShownPairStartsTheWaitingRunAndComesBackToTheFront) {
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  std::optional<Layout> layout = LoadLayoutResource();
  ASSERT_TRUE(layout);
  frontEnd = std::make_unique<QtFrontEnd>(*layout, test::StampedSettings(), Environment());
  Logic().BackgroundCreate();
  frontEnd->MoveWindows({70, 40});
  Logic().StartRunAfterFirstFrame();
  frontEnd->ForegroundCreate();
  EXPECT_FALSE(Background()->isVisible());
  EXPECT_FALSE(Foreground()->isVisible());
  frontEnd->Show();
  EXPECT_TRUE(Background()->isVisible());
  EXPECT_TRUE(Foreground()->isVisible());
  EXPECT_EQ(Background()->pos(), QPoint(70, 40));
  EXPECT_EQ(Foreground()->pos(), QPoint(70, 40));
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  EXPECT_EQ(phaseLog->Checks().size(), 1u);

  Logic().MinBtnClick();
  ASSERT_TRUE(Background()->isMinimized());
  frontEnd->BringToFront();
  EXPECT_FALSE(Background()->isMinimized());
  EXPECT_TRUE(Foreground()->isVisible());
}

// --- Moving the pair --------------------------------------------------------------------------

QMouseEvent Mouse(QEvent::Type type, QWidget* target, const QPoint& local) {
  const QPoint global = target->mapToGlobal(local);
  return QMouseEvent(type, QPointF(local), QPointF(global), Qt::LeftButton,
                     type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                     Qt::NoModifier);
}

void Press(QWidget* target, const QPoint& local) {
  QMouseEvent event = Mouse(QEvent::MouseButtonPress, target, local);
  QApplication::sendEvent(target, &event);
}
void Release(QWidget* target, const QPoint& local) {
  QMouseEvent event = Mouse(QEvent::MouseButtonRelease, target, local);
  QApplication::sendEvent(target, &event);
}

TEST_F(LauncherWindowTest, EachWindowMovesTheOtherWhenItIsTheOneDragged) {
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait());
  auto settle = [] { PumpFor(100); };
  // The last press tells which window the player drags.
  auto click = [](QWidget* target, const QPoint& at) {
    Press(target, at);
    Release(target, at);
  };

  click(Background(), {60, 80});
  EXPECT_FALSE(frontEnd->DragFromForeground());
  Background()->move(100, 80);
  settle();
  EXPECT_EQ(Foreground()->pos(), QPoint(100, 80));
  EXPECT_EQ(Background()->pos(), QPoint(100, 80));

  click(LabelOf(WindowControlId::lblStatus), {5, 5});
  EXPECT_TRUE(frontEnd->DragFromForeground());
  Foreground()->move(160, 120);
  settle();
  EXPECT_EQ(Background()->pos(), QPoint(160, 120));
  EXPECT_EQ(Foreground()->pos(), QPoint(160, 120));

  // A press on the foreground window outside its drag mask.
  click(Foreground(), {60, 80});
  EXPECT_FALSE(frontEnd->DragFromForeground());
  Foreground()->move(300, 200);
  settle();
  EXPECT_EQ(Background()->pos(), QPoint(160, 120));

  // A disabled window moves nothing.
  Background()->setEnabled(false);
  Background()->move(20, 20);
  settle();
  EXPECT_EQ(Foreground()->pos(), QPoint(300, 200));
}

TEST_F(LauncherWindowTest, AForegroundThatIsGoneIsNotMovedAnyMore) {
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait());
  delete Foreground();
  EXPECT_EQ(frontEnd->ForegroundWindow(), nullptr);
  Background()->move(40, 30);
  PumpFor(50);
  EXPECT_EQ(Background()->pos(), QPoint(40, 30));
}

TEST_F(LauncherWindowTest, PressesDragFromLabelsAndBarsAndReachTheButtonsElsewhere) {
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait());
  Background()->move(50, 50);
  PumpFor(100);
  ASSERT_EQ(Foreground()->pos(), QPoint(50, 50));

  // Dragging the status label moves both windows.
  Press(LabelOf(WindowControlId::lblStatus), {5, 5});
  EXPECT_TRUE(frontEnd->DragFromForeground());
  const QPoint from = LabelOf(WindowControlId::lblStatus)->mapToGlobal(QPoint(5, 5));
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(from + QPoint(30, 20)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(LabelOf(WindowControlId::lblStatus), &move);
  Release(LabelOf(WindowControlId::lblStatus), {5, 5});
  PumpFor(100);
  EXPECT_EQ(Foreground()->pos(), QPoint(80, 70));
  EXPECT_EQ(Background()->pos(), QPoint(80, 70));

  // A press on a button is the button's: no drag, and the last press no longer says "drag".
  Press(ButtonOf(WindowControlId::CloseBtn), {2, 2});
  EXPECT_FALSE(frontEnd->DragFromForeground());
  EXPECT_TRUE(exitCodes.empty());
  Release(ButtonOf(WindowControlId::CloseBtn), {2, 2});
  EXPECT_EQ(exitCodes, std::vector<int>{0});

  Press(ButtonOf(WindowControlId::MinBtn), {4, 4});
  Release(ButtonOf(WindowControlId::MinBtn), {4, 4});
  EXPECT_TRUE(Background()->isMinimized());
}

// --- Languages --------------------------------------------------------------------------------

enum class Shown { kDisabled, kUp, kDown, kOver, kNow };

ButtonPicture PictureOf(const ImageButtonWidget& button, Shown which) {
  switch (which) {
    case Shown::kDisabled:
      return button.DisPict();
    case Shown::kUp:
      return button.UpPict();
    case Shown::kDown:
      return button.DownPict();
    case Shown::kOver:
      return button.OverPict();
    case Shown::kNow:
      break;
  }
  return button.Picture();
}

struct PictureCase {
  const char* what;
  WindowControlId button;
  Shown which;
  int offset;  // pack id less the table's base
};

// After a run has ended: both buttons enabled, so the shown pictures are the up pictures.
const PictureCase kLanguagePictures[] = {
    {"FullCheckBtn DisPict", WindowControlId::FullCheckBtn, Shown::kDisabled, 50},
    {"FullCheckBtn UpPict", WindowControlId::FullCheckBtn, Shown::kUp, 51},
    {"FullCheckBtn DownPict", WindowControlId::FullCheckBtn, Shown::kDown, 51},
    {"FullCheckBtn OverPict", WindowControlId::FullCheckBtn, Shown::kOver, 52},
    {"FullCheckBtn shown", WindowControlId::FullCheckBtn, Shown::kNow, 51},
    {"StartBtn DisPict", WindowControlId::StartBtn, Shown::kDisabled, 53},
    {"StartBtn UpPict", WindowControlId::StartBtn, Shown::kUp, 54},
    {"StartBtn DownPict", WindowControlId::StartBtn, Shown::kDown, 54},
    {"StartBtn OverPict", WindowControlId::StartBtn, Shown::kOver, 55},
    {"StartBtn shown", WindowControlId::StartBtn, Shown::kNow, 54},
};

void ExpectPicturesOf(const QtFrontEnd& frontEnd, int base) {
  for (const PictureCase& c : kLanguagePictures)
    EXPECT_TRUE(
        SamePixels(PictureOf(*ControlWidget<ImageButtonWidget>(frontEnd, c.button), c.which).image,
                   LanguagePicture(base + c.offset)))
        << c.what << " should be pack picture " << base + c.offset;
}

std::vector<QString> LabelFaces(const QtFrontEnd& frontEnd) {
  std::vector<QString> faces;
  for (WindowControlId label :
       {WindowControlId::lblStatus, WindowControlId::downloadStatus, WindowControlId::speedStatus})
    faces.push_back(ControlWidget<LabelWidget>(frontEnd, label)->font().family());
  return faces;
}

class LanguageTest : public LauncherWindowTest {
 protected:
  // The second table names another face, so that a switch that sets the fonts shows.
  void SetUp() override {
    LauncherWindowTest::SetUp();
    ResourceOptions options;
    options.strings[100] = "EBGaramond|Oak Second Face";
    ASSERT_NO_FATAL_FAILURE(WriteResources(options));
  }
};

TEST_F(LanguageTest, CreationShowsMessageOneInTheTableFont) {
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  // Before the run has reported anything.
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->text(), "Checking files, please wait...");
  EXPECT_EQ(LabelFaces(*frontEnd), std::vector<QString>(3, "EB Garamond"));
  EXPECT_EQ(Logic().LanguageBase(), 0);
  ASSERT_EQ(Logic().Messages().Snapshot()->size(), 17u);
  EXPECT_EQ(MessageText(Logic().Messages(), 10), u"Loading...");
  // Both buttons are disabled at creation and show their disabled pictures.
  EXPECT_TRUE(
      SamePixels(ButtonOf(WindowControlId::StartBtn)->Picture().image, LanguagePicture(53)));
  EXPECT_TRUE(
      SamePixels(ButtonOf(WindowControlId::FullCheckBtn)->Picture().image, LanguagePicture(50)));
  EXPECT_TRUE(boxes.Boxes().empty());
}

struct SwitchCase {
  const char* what;
  int32_t tag;
  std::u16string caption;  // before the switch
  std::u16string expected;
  bool fontsChange;
};

TEST_F(LanguageTest, SwitchRendersTheStatusLabelByItsTag) {
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  const SwitchCase cases[] = {
      {"tag 0 leaves caption and fonts", 0, u"whatever it was", u"whatever it was", false},
      {"tag -4 keeps the path", -4, u"Downloading system\\a.dat", u"Baixando system\\a.dat", true},
      {"tag 7 is message 7 of the new table", 7, u"All files are up to date",
       u"Todos os arquivos est\u00e3o atualizados", true},
      {"tag -4 with a caption shorter than the template", -4, u"Down", u"Baixando ", true},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.what);
    Logic().engBtnClick();
    LabelOf(WindowControlId::lblStatus)->SetTag(1);
    Logic().ApplyLanguage(u"");
    LabelOf(WindowControlId::lblStatus)->SetTag(c.tag);
    LabelOf(WindowControlId::lblStatus)->SetCaption(c.caption);
    ExpectPicturesOf(*frontEnd, 0);

    Logic().secondlangBtnClick();
    EXPECT_EQ(Logic().LanguageBase(), 100);
    EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->Caption(), c.expected);
    EXPECT_EQ(LabelFaces(*frontEnd),
              std::vector<QString>(3, c.fontsChange ? "Oak Second Face" : "EB Garamond"));
    ExpectPicturesOf(*frontEnd, 100);
    EXPECT_EQ(MessageText(Logic().Messages(), 3),
              u"N\u00e3o foi poss\u00edvel atualizar os arquivos");
  }
}

TEST_F(LanguageTest, AClickOnTheCurrentTablesButtonChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  LabelOf(WindowControlId::lblStatus)->SetTag(1);
  LabelOf(WindowControlId::lblStatus)->SetCaption(u"not message 1");
  QFont font = LabelOf(WindowControlId::lblStatus)->font();
  font.setFamily("Untouched Face");
  LabelOf(WindowControlId::lblStatus)->setFont(font);
  const QImage marker = Solid(20, 20, qRgb(1, 2, 3));
  ButtonOf(WindowControlId::FullCheckBtn)->AssignOverPict(ButtonPicture{marker, 6});

  Logic().engBtnClick();
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->Caption(), u"not message 1");
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->font().family(), "Untouched Face");
  EXPECT_TRUE(SamePixels(ButtonOf(WindowControlId::FullCheckBtn)->OverPict().image, marker));

  Logic().secondlangBtnClick();
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->Caption(), u"Verificando os arquivos...");
  LabelOf(WindowControlId::lblStatus)->SetCaption(u"still not message 1");
  Logic().secondlangBtnClick();
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->Caption(), u"still not message 1");
  Logic().engBtnClick();
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->Caption(), u"Checking files, please wait...");
}

// The real skin's Start button is a 60-frame strip in both languages. A switch while it is
// enabled cuts the new language's strip to the button's frame and keeps it playing: no box about
// sizes, no button stretched to the strip, no frozen picture.
TEST_F(LauncherWindowTest, ALanguageSwitchKeepsTheEnabledStartButtonPlaying) {
  ResourceOptions options;
  options.realSkin = true;
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait(options));
  ImageButtonWidget& start = *ButtonOf(WindowControlId::StartBtn);
  ASSERT_TRUE(start.Enabled());
  ASSERT_EQ(start.FramesCount(), 60u);
  const QSize frame = start.size();
  ASSERT_TRUE(
      PumpUntil([&] { return start.Frames(ImageButtonWidget::ButtonState::kUp).size() == 60; }));

  PackImage strip;
  Logic().Pack().GetImage(154, strip);
  const QImage firstFrame = ToQImage(strip.image.Copy({0, 0, frame.width(), frame.height()}));
  Logic().secondlangBtnClick();
  ASSERT_EQ(Logic().LanguageBase(), 100);
  EXPECT_EQ(start.size(), frame);
  // The lists are cut anew at the next tick.
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto& frames = start.Frames(ImageButtonWidget::ButtonState::kUp);
        return frames.size() == 60 && SamePixels(frames[0].image, firstFrame);
      },
      5000))
      << "the new strip was never cut";

  // Playing: the frame moves on, and what is shown is one of the new frames.
  const uint32_t before = start.Frame();
  ASSERT_TRUE(PumpUntil([&] { return start.Frame() != before; }, 5000));
  EXPECT_EQ(start.size(), frame);
  bool fromTheNewStrip = false;
  for (const ButtonPicture& cut : start.Frames(ImageButtonWidget::ButtonState::kUp))
    fromTheNewStrip = fromTheNewStrip || SamePixels(KeyWhite(cut.image), start.Picture().image);
  EXPECT_TRUE(fromTheNewStrip);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(LauncherWindowTest, ATableEndsAtItsFirstEmptyText) {
  ResourceOptions options;
  options.strings[106] = "";
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait(options));
  LabelOf(WindowControlId::lblStatus)->SetTag(5);
  Logic().secondlangBtnClick();
  EXPECT_EQ(Logic().Messages().Snapshot()->size(), 6u);
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->Caption(), u"Extraindo ");
}

// A language button whose table has no pictures in the pack: the error is shown like every error
// of a handler, and the window goes on.
TEST_F(LauncherWindowTest, AnErrorInAClickHandlerIsShownAndTheWindowGoesOn) {
  ResourceOptions options;
  options.secondLanguagePictures = false;
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait(options));
  ImageButtonWidget* flag = ButtonOf(WindowControlId::secondlangBtn);
  flag->show();
  flag->SetEnabled(true);
  Press(flag, {2, 2});
  Release(flag, {2, 2});
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, u"No such image!");
  EXPECT_TRUE(Foreground()->isVisible());
  EXPECT_TRUE(exitCodes.empty());
}

// --- The first frame --------------------------------------------------------------------------

// What the windows show, as it was when a widget got its first paint.
struct FrameState {
  std::string painted;  // the widget about to paint
  bool backgroundVisible = false;
  bool foregroundVisible = false;
  bool startEnabled = true;
  bool fullCheckEnabled = true;
  QImage start, fullCheck;  // the pictures the buttons draw
  QString status;
  QString face;          // the status label's face
  QString resolvedFace;  // the face of the font it is drawn in
};

// Takes the state at the first paint of each watched widget, before the widget paints.
class FirstPaints : public QObject {
 public:
  FirstPaints(std::vector<std::pair<QWidget*, std::string>> watched,
              std::function<FrameState()> take)
      : watched_(std::move(watched)), take_(std::move(take)) {
    qApp->installEventFilter(this);
  }
  ~FirstPaints() override { qApp->removeEventFilter(this); }

  bool AllPainted() const { return states.size() == watched_.size(); }
  std::vector<FrameState> states;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    for (const auto& [widget, name] : watched_) {
      if (widget != object) continue;
      const std::string& painted = name;
      if (std::none_of(states.begin(), states.end(),
                       [&painted](const FrameState& s) { return s.painted == painted; })) {
        states.push_back(take_());
        states.back().painted = painted;
      }
    }
    return false;
  }

 private:
  std::vector<std::pair<QWidget*, std::string>> watched_;
  std::function<FrameState()> take_;
};

// The run asks for its list first; the list waits for the test's word, so until then the run
// enables nothing.
class FirstFrameTest : public LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    server.SetHandler("files.xml", [gate = listGate, server = &server](const test::HttpRequest&) {
      gate->Wait();
      return server->FileResponse("files.xml");
    });
    ASSERT_NO_FATAL_FAILURE(WriteResources());
  }
  void TearDown() override {
    listGate->Open();
    LauncherWindowTest::TearDown();
  }

  // Shows both windows and runs the events until both have painted.
  void ShowWindows() {
    FirstPaints paints({{Background(), "background window"}, {Foreground(), "foreground window"}},
                       [] { return FrameState(); });
    Background()->show();
    Foreground()->show();
    ASSERT_TRUE(PumpUntil([&paints] { return paints.AllPainted(); }, 10000));
  }

  FrameState State() const {
    FrameState state;
    state.backgroundVisible = Background()->isVisible();
    state.foregroundVisible = Foreground()->isVisible();
    state.startEnabled = ButtonOf(WindowControlId::StartBtn)->isEnabled() ||
                         ButtonOf(WindowControlId::StartBtn)->Enabled();
    state.fullCheckEnabled = ButtonOf(WindowControlId::FullCheckBtn)->isEnabled() ||
                             ButtonOf(WindowControlId::FullCheckBtn)->Enabled();
    state.start = ButtonOf(WindowControlId::StartBtn)->Picture().image;
    state.fullCheck = ButtonOf(WindowControlId::FullCheckBtn)->Picture().image;
    state.status = LabelOf(WindowControlId::lblStatus)->text();
    state.face = LabelOf(WindowControlId::lblStatus)->font().family();
    state.resolvedFace = QFontInfo(LabelOf(WindowControlId::lblStatus)->font()).family();
    return state;
  }

  // The state pictures of Start and Full check are the pack's of the first table.
  void ExpectStatePictures() {
    for (const PictureCase& c : kLanguagePictures) {
      if (c.which == Shown::kNow) continue;
      EXPECT_TRUE(
          SamePixels(PictureOf(*ButtonOf(c.button), c.which).image, LanguagePicture(c.offset)))
          << c.what << " should be pack picture " << c.offset;
    }
  }

  std::shared_ptr<Gate> listGate = std::make_shared<Gate>();
};

TEST_F(FirstFrameTest, ShowsBothWindowsWholeWithStartAndFullCheckDisabled) {
  // Entry 0 of the first table: the font's resource and the labels' face, "resource|face".
  const std::u16string fontEntry = formats::LoadResourceString(0);
  ASSERT_NE(fontEntry.find(u'|'), std::u16string::npos) << ToUtf8(fontEntry);
  const QString face = QString::fromStdU16String(fontEntry.substr(fontEntry.find(u'|') + 1));
  ASSERT_NO_FATAL_FAILURE(CreateHiddenWindows());
  FirstPaints paints({{Background(), "background window"},
                      {Foreground(), "foreground window"},
                      {ButtonOf(WindowControlId::StartBtn), "StartBtn"},
                      {ButtonOf(WindowControlId::FullCheckBtn), "FullCheckBtn"},
                      {LabelOf(WindowControlId::lblStatus), "lblStatus"}},
                     [this] { return State(); });
  ASSERT_NO_FATAL_FAILURE(ShowWindows());
  ASSERT_TRUE(PumpUntil([&paints] { return paints.AllPainted(); }, 10000));

  for (const FrameState& state : paints.states) {
    SCOPED_TRACE("the first paint of the " + state.painted);
    EXPECT_TRUE(state.backgroundVisible);
    EXPECT_TRUE(state.foregroundVisible);
    EXPECT_FALSE(state.startEnabled);
    EXPECT_FALSE(state.fullCheckEnabled);
    EXPECT_TRUE(SamePixels(state.start, LanguagePicture(53))) << "Start's disabled picture";
    EXPECT_TRUE(SamePixels(state.fullCheck, LanguagePicture(50)))
        << "Full check's disabled picture";
    EXPECT_EQ(state.status, "Checking files, please wait...");
    EXPECT_EQ(state.face, face);
    EXPECT_EQ(state.resolvedFace, face);
  }

  // What reached the screen: under the two buttons, the foreground window's pixels are their
  // disabled pictures wherever those are opaque. The run still waits for its list, so nothing
  // has changed them since.
  const QImage screen = Foreground()
                            ->screen()
                            ->grabWindow(Foreground()->winId())
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(screen.size(), Foreground()->size());
  for (const auto& [button, id] : {std::pair{ButtonOf(WindowControlId::StartBtn), 53},
                                   std::pair{ButtonOf(WindowControlId::FullCheckBtn), 50}}) {
    SCOPED_TRACE(button->objectName().toStdString());
    const QImage picture = LanguagePicture(id);
    int opaque = 0, differ = 0;
    QPoint firstDifference;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        if (qAlpha(picture.pixel(x, y)) != 255) continue;
        ++opaque;
        if (screen.pixel(button->pos() + QPoint(x, y)) == picture.pixel(x, y)) continue;
        if (differ++ == 0) firstDifference = QPoint(x, y);
      }
    }
    EXPECT_GT(opaque, 0);
    EXPECT_EQ(differ, 0) << "first at " << firstDifference.x() << "," << firstDifference.y();
  }
}

// The front-end tells the logic that the first frame is up; the pictures the buttons take when
// enabled are put in place then, while both are still disabled.
TEST_F(FirstFrameTest, AfterTheFirstFrameTheEnabledPicturesAreInPlace) {
  ASSERT_NO_FATAL_FAILURE(CreateHiddenWindows());
  // The layout gives Start and Full check no pictures of their own.
  ASSERT_TRUE(ButtonOf(WindowControlId::StartBtn)->UpPict().IsEmpty());
  ASSERT_TRUE(ButtonOf(WindowControlId::FullCheckBtn)->OverPict().IsEmpty());
  ASSERT_NO_FATAL_FAILURE(ShowWindows());
  ASSERT_TRUE(PumpUntil(
      [this] { return !ButtonOf(WindowControlId::StartBtn)->OverPict().IsEmpty(); }, 5000))
      << "nothing was put in place after the first frame";
  ExpectStatePictures();
  EXPECT_FALSE(ButtonOf(WindowControlId::StartBtn)->Enabled());
  EXPECT_FALSE(ButtonOf(WindowControlId::FullCheckBtn)->Enabled());
  EXPECT_TRUE(
      SamePixels(ButtonOf(WindowControlId::StartBtn)->Picture().image, LanguagePicture(53)));
  EXPECT_TRUE(
      SamePixels(ButtonOf(WindowControlId::FullCheckBtn)->Picture().image, LanguagePicture(50)));
}

struct RunEndCase {
  const char* name;
  bool frameBeforeTheEnd;  // the first frame is up, and told, before the run ends
  bool frameAfterTheEnd;
};

void PrintTo(const RunEndCase& c, std::ostream* out) {
  *out << c.name;
}

class RunEndPicturesTest : public FirstFrameTest,
                           public ::testing::WithParamInterface<RunEndCase> {};

// Whenever the run ends with the buttons enabled, before the first frame, after it or with no
// frame at all, they show their normal pictures, and the over pictures when the mouse is on them.
TEST_P(RunEndPicturesTest, StartAndFullCheckShowTheirNormalAndOverPictures) {
  const RunEndCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(CreateHiddenWindows());
  if (c.frameBeforeTheEnd) {
    ASSERT_NO_FATAL_FAILURE(ShowWindows());
    // As the front-end says it, in a process whose first frame was told already too.
    Logic().FirstFrameShown();
    ExpectStatePictures();
    EXPECT_FALSE(ButtonOf(WindowControlId::StartBtn)->Enabled());
    EXPECT_TRUE(
        SamePixels(ButtonOf(WindowControlId::StartBtn)->Picture().image, LanguagePicture(53)));
  }
  listGate->Open();
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
  ASSERT_TRUE(ButtonOf(WindowControlId::StartBtn)->Enabled());
  ASSERT_TRUE(ButtonOf(WindowControlId::FullCheckBtn)->Enabled());
  ExpectPicturesOf(*frontEnd, 0);
  if (c.frameAfterTheEnd) {
    ASSERT_NO_FATAL_FAILURE(ShowWindows());
    Logic().FirstFrameShown();
    ExpectPicturesOf(*frontEnd, 0);
  }
  EXPECT_EQ(Foreground()->isVisible(), c.frameBeforeTheEnd || c.frameAfterTheEnd);

  for (const auto& [button, normal] : {std::pair{ButtonOf(WindowControlId::StartBtn), 54},
                                       std::pair{ButtonOf(WindowControlId::FullCheckBtn), 51}}) {
    SCOPED_TRACE(button->objectName().toStdString());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(button->mapToGlobal(QPoint(2, 2))));
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(SamePixels(button->Picture().image, LanguagePicture(normal + 1))) << "over";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_TRUE(SamePixels(button->Picture().image, LanguagePicture(normal))) << "normal";
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, RunEndPicturesTest,
                         ::testing::Values(RunEndCase{"NoFrame", false, false},
                                           RunEndCase{"FrameAfterTheEnd", false, true},
                                           RunEndCase{"FrameBeforeTheEnd", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Window actions ---------------------------------------------------------------------------

TEST_F(LauncherWindowTest, StartRunsTheGameFromItsOwnFolderAndClosesTheLauncher) {
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait());
  const std::string folder = launcherFolder.Path().string() + "/";
  std::filesystem::create_directories(launcherFolder / "bin/x64");
  struct StartCase {
    std::u16string gamePath;
    std::string game;
    std::string currentFolder;
  } cases[] = {
      {u"game.exe", folder + "game.exe", folder},
      {u"system\\game.exe", folder + "system/game.exe", folder + "system/"},
      {u"bin\\x64\\game.exe", folder + "bin/x64/game.exe", folder + "bin/x64/"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.game);
    // Start runs only a game program that is there.
    std::filesystem::create_directories(std::filesystem::path(c.game).parent_path());
    std::ofstream(c.game) << "game";
    started.clear();
    Background()->show();
    Logic().StampedSettings().gamePath = c.gamePath;
    Logic().StartBtnClick();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].path, c.game);
    EXPECT_TRUE(std::filesystem::equivalent(started[0].folder, c.currentFolder))
        << started[0].folder;
    EXPECT_FALSE(Background()->isVisible());
  }
}

TEST_F(LauncherWindowTest, StartNamingTheLauncherItselfStartsNothingButCloses) {
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait());
  const std::string self = platform::ExecutablePath();
  platform::SetLauncherFolder(platform::FolderPart(self));
  Logic().StampedSettings().gamePath = ToWide(platform::FileNamePart(self));
  ASSERT_TRUE(Background()->isVisible());
  Logic().StartBtnClick();
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(Background()->isVisible());
}

TEST_F(LauncherWindowTest, FullCheckTwiceStartsANewRunEachTimeWithoutBackup) {
  ResourceOptions options;
  options.backup = true;
  launcherFolder.Write("backup/old.dat", "kept by an earlier run");
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait(options));
  // The first run found a newer manifest: a deep check with the backup folder emptied.
  EXPECT_FALSE(std::filesystem::exists(launcherFolder / "backup/old.dat"));
  EXPECT_TRUE(std::filesystem::is_directory(launcherFolder / "backup"));
  EXPECT_EQ(Logic().StampedSettings().applied.timestamp, 16);
  EXPECT_TRUE(ButtonOf(WindowControlId::StartBtn)->Enabled());
  EXPECT_TRUE(ButtonOf(WindowControlId::FullCheckBtn)->Enabled());
  launcherFolder.Write("backup/old.dat", "kept by an earlier run");

  std::vector<const RunReporter*> runs{&Logic().Downloader()->Reporter()};
  for (int click = 0; click < 2; ++click) {
    SCOPED_TRACE(click);
    Logic().FullCheckBtnClick();
    EXPECT_FALSE(ButtonOf(WindowControlId::StartBtn)->Enabled());
    EXPECT_FALSE(ButtonOf(WindowControlId::FullCheckBtn)->Enabled());
    ASSERT_NE(&Logic().Downloader()->Reporter(), runs.back());
    runs.push_back(&Logic().Downloader()->Reporter());
    ASSERT_NO_FATAL_FAILURE(WaitForRun());
    EXPECT_TRUE(ButtonOf(WindowControlId::StartBtn)->Enabled());
    EXPECT_TRUE(ButtonOf(WindowControlId::FullCheckBtn)->Enabled());
  }
  const std::vector<CheckCall> checks = phaseLog->Checks();
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_TRUE(checks[0].deep);
  EXPECT_FALSE(checks[0].fullCheck);
  EXPECT_TRUE(checks[0].backup);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(checks[i].run, runs[i]);
    // Not newer than the stored timestamp: deep only because a full check was asked for.
    EXPECT_TRUE(checks[i].deep);
    EXPECT_TRUE(checks[i].fullCheck);
    EXPECT_FALSE(checks[i].backup);
  }
  EXPECT_EQ(launcherFolder.Read("backup/old.dat"), "kept by an earlier run");
  int manifests = 0;
  for (const test::HttpRequest& request : server.Requests())
    manifests += request.path == "files.xml" ? 1 : 0;
  EXPECT_EQ(manifests, 3);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(LauncherWindowTest, LinksOpenTheTrimmedAddressesOfTheSettings) {
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait());
  struct LinkCase {
    const char* what;
    void (LauncherWindow::*click)();
    const char* expected;  // nullptr: nothing is opened
  } cases[] = {
      {"website", &LauncherWindow::WebsiteBtnClick, "http://127.0.0.1:9/site"},
      {"forum", &LauncherWindow::ForumBtnClick, "http://127.0.0.1:9/forum"},
      {"social page", &LauncherWindow::FbBtnClick, "http://127.0.0.1:9/social?page=1"},
      {"account panel", &LauncherWindow::CpBtnClick, "http://127.0.0.1:9/account"},
      {"hidden button, empty address", &LauncherWindow::LbBtnClick, nullptr},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    (Logic().*c.click)();
    if (c.expected) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0], QUrl(c.expected));
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }
  opened.clear();
  Logic().StampedSettings().hiddenUrl = u"      ";
  Logic().LbBtnClick();
  EXPECT_TRUE(opened.empty());
}

TEST_F(LauncherWindowTest, ALinkTheOpenerCannotOpenLeavesTheWindowAsItWas) {
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait());
  openerWorks = false;
  const std::u16string caption = LabelOf(WindowControlId::lblStatus)->Caption();
  const QPoint position = Foreground()->pos();
  Logic().WebsiteBtnClick();
  PumpFor(50);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->Caption(), caption);
  EXPECT_EQ(Foreground()->pos(), position);
  EXPECT_TRUE(Foreground()->isVisible());
  EXPECT_TRUE(Background()->isVisible());
  EXPECT_TRUE(ButtonOf(WindowControlId::StartBtn)->Enabled());
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_TRUE(exitCodes.empty());
  EXPECT_TRUE(started.empty());
}

// Both tables name a font the launcher does not carry: one box names it, and the labels take
// the system's substitute for the face while the update goes on.
TEST_F(LauncherWindowTest, AMissingFontIsNamedOnceAndTheLabelsTakeASystemFont) {
  ResourceOptions options;
  options.strings[0] = "NoSuchFont|Oak Missing Face";
  options.strings[100] = "NoSuchFont|Oak Missing Face";
  ASSERT_NO_FATAL_FAILURE(WriteResources(options));
  ASSERT_NO_FATAL_FAILURE(CreateWindows());
  EXPECT_TRUE(exitCodes.empty());
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, u"Font");
  EXPECT_EQ(shown[0].text,
            u"The launcher's font \"NoSuchFont\" is missing or damaged; its texts "
            u"are shown in a system font.");
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::Warning);
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->text(), "Checking files, please wait...");
  EXPECT_EQ(LabelOf(WindowControlId::lblStatus)->font().family(), "Oak Missing Face");
  EXPECT_NE(QFontInfo(LabelOf(WindowControlId::lblStatus)->font()).family(), "Oak Missing Face");
  ASSERT_NO_FATAL_FAILURE(WaitForRun());
}

// --- Progress on a slow link -----------------------------------------------------------------

// On a slow link the window's bars and speed move with the bytes as they arrive, whichever
// decoder decodes them: the first run, then a full check, fetch the same file.
TEST_F(LauncherWindowTest, TheBarsAndTheSpeedMoveWithTheBytesOnASlowLink) {
  realPhases = true;
  // About 600 KB of stream, fetched alone (a ";" in its path keeps it out of batches).
  const std::string content = test::SlowLinkContent();
  serverRoot.Write(
      "files.xml",
      test::ManifestText("1F", test::PublishFile(serverRoot, "maps/slow;link.unr", content)));
  const auto stream =
      static_cast<int64_t>(std::filesystem::file_size(serverRoot / "maps/slow;link.unr.bz2"));
  server.SetFault("", test::HttpFault::Slow(test::kSlowLinkPiece,
                                            std::chrono::milliseconds(test::kSlowLinkPauseMs)));
  // The run opens the manifest's paths from the current folder, the launcher's.
  test::WorkingFolder working(launcherFolder.Path());
  ASSERT_NO_FATAL_FAILURE(WriteResources());
  struct DecoderChoice {
    ~DecoderChoice() { test::ChooseBz2Decoder(""); }
  } restore;

  using Clock = std::chrono::steady_clock;
  struct Step {
    Clock::time_point at;
    int64_t position;
  };
  for (const char* decoder : {"", "libbz2"}) {
    SCOPED_TRACE(*decoder ? decoder : "parallel");
    test::ChooseBz2Decoder(decoder);
    std::filesystem::remove_all(launcherFolder / "maps");
    if (!frontEnd) {
      ASSERT_NO_FATAL_FAILURE(CreateWindows());
    } else {
      ASSERT_TRUE(ButtonOf(WindowControlId::FullCheckBtn)->Enabled());
      Logic().FullCheckBtnClick();
    }
    // What the window shows, looked at after every turn of its events: the bars' steps while
    // they count the file's bytes, and every speed shown.
    std::map<std::string, std::vector<Step>> steps;
    std::vector<std::pair<Clock::time_point, QString>> speeds;
    auto look = [&] {
      const Clock::time_point now = Clock::now();
      for (ProgressBarWidget* bar :
           {BarOf(WindowControlId::total_progress), BarOf(WindowControlId::file_progress)}) {
        std::vector<Step>& seen = steps[bar->objectName().toStdString()];
        if (bar->Max() == stream && bar->Position() > 0 &&
            (seen.empty() || seen.back().position != bar->Position()))
          seen.push_back({now, bar->Position()});
      }
      const QString speed = LabelOf(WindowControlId::speedStatus)->text();
      if (speeds.empty() || speeds.back().second != speed) speeds.push_back({now, speed});
      return Logic().Downloader()->Finished();
    };
    ASSERT_TRUE(PumpUntil(look));
    EXPECT_EQ(Logic().Downloader()->Outcome(), RunOutcome::kUpdated);
    EXPECT_EQ(launcherFolder.Read("maps/slow;link.unr"), content);

    // From the file's first byte to its last, no second without a step of either bar.
    for (const auto& [bar, seen] : steps) {
      SCOPED_TRACE(bar);
      ASSERT_GE(seen.size(), 10u);
      EXPECT_EQ(seen.back().position, stream);
      for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i].at - seen[i - 1].at, std::chrono::seconds(1))
            << "between " << seen[i - 1].position << " and " << seen[i].position << " bytes";
    }
    // Every speed shown for the file is the link's within a factor of two.
    const Clock::time_point fileBegan = steps["total_progress"].front().at;
    int shown = 0;
    for (const auto& [when, text] : speeds) {
      if (when < fileBegan || text.isEmpty()) continue;
      const std::optional<double> bytes = test::SpeedInBytes(text.toStdString());
      ASSERT_TRUE(bytes) << text.toStdString();
      ++shown;
      EXPECT_GT(*bytes, test::kSlowLinkRate / 2) << text.toStdString();
      EXPECT_LT(*bytes, test::kSlowLinkRate * 2) << text.toStdString();
    }
    EXPECT_GE(shown, 2);
  }
}

// --- News panel -------------------------------------------------------------------------------

// The panel's rules, driven through its event methods.
TEST_F(LauncherWindowTest, NewsPanelRedirectsOnlyAfterItsFirstCompletePage) {
  QWidget window;
  window.resize(200, 100);
  window.show();
  std::vector<QUrl> openedHere;
  bool works = false;
  NewsPanel panel(
      &window, {10, 10, 50, 20},
      [&](const QUrl& url) {
        openedHere.push_back(url);
        return works;
      },
      MakeWebEngineNewsBrowser);
  ASSERT_TRUE(panel.MakeBrowser());
  int shown = 0;
  QObject::connect(&panel, &NewsPanel::pageShown, [&shown] { ++shown; });
  const QUrl link("http://127.0.0.1:9/elsewhere.html");
  const QUrl page("http://127.0.0.1:9/news.html");

  EXPECT_FALSE(panel.BeforeNavigate(link));
  EXPECT_FALSE(panel.NewWindow(page));
  EXPECT_TRUE(openedHere.empty());
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_FALSE(panel.PageLoaded());

  panel.DocumentComplete();
  panel.DocumentComplete();
  EXPECT_TRUE(panel.PageLoaded());
  EXPECT_EQ(shown, 1);
  ASSERT_NE(panel.View(), nullptr);
  EXPECT_TRUE(panel.View()->isVisible());
  EXPECT_EQ(panel.View()->geometry(), QRect(10, 10, 50, 20));

  // The opener failing changes nothing: the navigation is cancelled all the same.
  EXPECT_TRUE(panel.BeforeNavigate(link));
  ASSERT_EQ(openedHere.size(), 1u);
  EXPECT_EQ(openedHere[0], link);
  EXPECT_TRUE(panel.NewWindow(page));
  const auto boxesShown = boxes.Boxes();
  ASSERT_EQ(boxesShown.size(), 1u);
  EXPECT_EQ(boxesShown[0].title, u"NewWindow2");
  EXPECT_EQ(boxesShown[0].text, u"http://127.0.0.1:9/news.html");
  EXPECT_EQ(boxesShown[0].icon, platform::MessageIcon::Information);
}

// The view's page reports to the panel, so the view goes with it.
TEST_F(LauncherWindowTest, TheNewsPanelTakesItsViewAlong) {
  QWidget window;
  auto* panel = new NewsPanel(&window, {0, 0, 40, 20}, nullptr, MakeWebEngineNewsBrowser);
  ASSERT_TRUE(panel->MakeBrowser());
  QPointer<QWidget> view = panel->View();
  ASSERT_FALSE(view.isNull());
  EXPECT_EQ(view->parentWidget(), &window);
  delete panel;
  EXPECT_TRUE(view.isNull());
}

// A browser that records the pages it is asked to load.
class RecordingBrowser : public NewsBrowser {
 public:
  explicit RecordingBrowser(std::vector<QUrl>* loads) : loads_(loads) {}
  QWidget* View() const override { return nullptr; }
  void Load(const QUrl& page) override { loads_->push_back(page); }

 private:
  std::vector<QUrl>* loads_;
};

// The window asks for its page before its first frame; the browser is made after it.
TEST_F(LauncherWindowTest, APageAskedForBeforeTheBrowserIsMadeWaitsForIt) {
  QWidget window;
  std::vector<QUrl> loads;
  int made = 0;
  NewsPanel panel(&window, {0, 0, 40, 20}, nullptr,
                  [&](QWidget*, const QRect&, NewsBrowserEvents*) -> std::unique_ptr<NewsBrowser> {
                    ++made;
                    return std::make_unique<RecordingBrowser>(&loads);
                  });
  const QUrl first("http://127.0.0.1:9/first.html");
  const QUrl second("http://127.0.0.1:9/second.html");
  panel.Load(first);
  panel.Load(second);
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(panel.HasPendingPage());

  ASSERT_TRUE(panel.MakeBrowser());
  ASSERT_TRUE(panel.MakeBrowser());
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(panel.HasPendingPage());
  EXPECT_EQ(loads, std::vector<QUrl>{second});
  panel.Load(first);
  EXPECT_EQ(loads, (std::vector<QUrl>{second, first}));
}

// The launcher's news module, loaded from memory the way the launcher loads it.
TEST_F(LauncherWindowTest, TheNewsModuleIsLoadedFromMemoryAndMakesTheBrowser) {
  // The bytes stay where they are for the life of the process, as the launcher's own do.
  static const std::string module = [] {
    std::ifstream in(OAK_NEWS_MODULE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  ASSERT_GT(module.size(), 1000u);
  QWidget window;
  NewsPanel panel(&window, {5, 6, 40, 20}, nullptr,
                  ModuleNewsBrowsers(module.data(), module.size()));
  ASSERT_TRUE(panel.MakeBrowser());
  auto* view = qobject_cast<QWebEngineView*>(panel.View());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->parentWidget(), &window);
  EXPECT_EQ(view->geometry(), QRect(5, 6, 40, 20));
  EXPECT_FALSE(view->isVisible());
}

// A module that cannot be loaded leaves the panel hidden and the window working.
TEST_F(LauncherWindowTest, ANewsModuleThatCannotBeLoadedLeavesThePanelWithoutABrowser) {
  static const char damaged[] =
      "\x7f"
      "ELF but nothing more";
  QWidget window;
  NewsPanel panel(&window, {0, 0, 40, 20}, nullptr, ModuleNewsBrowsers(damaged, sizeof damaged));
  panel.Load(QUrl("http://127.0.0.1:9/news.html"));
  EXPECT_FALSE(panel.MakeBrowser());
  EXPECT_FALSE(panel.MakeBrowser());
  EXPECT_EQ(panel.View(), nullptr);
  panel.DocumentComplete();
  EXPECT_FALSE(panel.PageLoaded());
}

test::HttpResponse Html(const std::string& body) {
  test::HttpResponse response;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  response.body = body;
  return response;
}

class NewsPanelPageTest : public LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    server.SetHandler("news.html", [](const test::HttpRequest&) {
      return Html(
          "<html><body><a id=\"more\" href=\"more.html\">more</a>"
          "<iframe src=\"frame.html\"></iframe></body></html>");
    });
    server.SetHandler("more.html", [](const test::HttpRequest&) { return Html("<p>more</p>"); });
    server.SetHandler("start", [this](const test::HttpRequest&) {
      test::HttpResponse response;
      response.status = 302;
      response.headers = {{"Location", server.BaseUrl() + "news.html"}};
      return response;
    });
    // The frame answers only when the test lets it.
    server.SetHandler("frame.html", [gate = frameGate_](const test::HttpRequest&) {
      gate->Wait();
      return Html("<p>frame</p>");
    });
  }
  void TearDown() override {
    frameGate_->Open();
    LauncherWindowTest::TearDown();
  }

  bool Requested(const std::string& path) {
    for (const test::HttpRequest& request : server.Requests())
      if (request.path == path) return true;
    return false;
  }

  // Held by the server's handler too, which may still be answering after the fixture is gone.
  std::shared_ptr<Gate> frameGate_ = std::make_shared<Gate>();

  QWebEngineView* View() { return qobject_cast<QWebEngineView*>(frontEnd->News()->View()); }
};

TEST_F(NewsPanelPageTest, APageShowsThePanelOnceCompleteAndThenOnlyViews) {
  ResourceOptions options;
  options.newsUrl = ToWide(server.BaseUrl()) + u"start";
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait(options));
  // The browser is made once the window has painted its first frame.
  ASSERT_TRUE(PumpUntil([this] { return View() != nullptr; }));
  EXPECT_EQ(View()->geometry(), frontEnd->Widget(WindowControlId::Panel1)->geometry());

  // Redirected to the news page and waiting for its frame: still hidden, nothing handed out.
  ASSERT_TRUE(PumpUntil([this] { return Requested("frame.html"); }))
      << "the page never asked for its frame: does Qt WebEngine run here?";
  PumpFor(500);
  EXPECT_FALSE(frontEnd->News()->PageLoaded());
  EXPECT_FALSE(View()->isVisible());
  EXPECT_TRUE(opened.empty());

  frameGate_->Open();
  ASSERT_TRUE(PumpUntil([this] { return frontEnd->News()->PageLoaded(); }));
  EXPECT_TRUE(View()->isVisible());
  const QUrl page(QString::fromStdString(server.BaseUrl() + "news.html"));
  EXPECT_EQ(View()->url(), page);
  EXPECT_TRUE(opened.empty());

  // A link followed by a script goes to the default browser; the panel keeps its page.
  View()->page()->runJavaScript("document.getElementById('more').click();");
  ASSERT_TRUE(PumpUntil([this] { return !opened.empty(); }));
  EXPECT_EQ(opened[0], QUrl(QString::fromStdString(server.BaseUrl() + "more.html")));
  PumpFor(300);
  EXPECT_EQ(View()->url(), page);
  EXPECT_FALSE(Requested("more.html"));

  // A new window is refused with the current address in a box.
  View()->page()->runJavaScript("window.open('more.html', '_blank');");
  ASSERT_TRUE(PumpUntil([this] { return !boxes.Boxes().empty(); }));
  const auto shown = boxes.Boxes();
  EXPECT_EQ(shown[0].title, u"NewWindow2");
  EXPECT_EQ(shown[0].text, page.toString().toStdU16String());
  EXPECT_EQ(View()->url(), page);
}

TEST_F(NewsPanelPageTest, ALocalFileIsAPageLikeAnyOther) {
  launcherFolder.Write("news/index.html",
                       "<html><body><a id=\"away\" href=\"https://example.invalid/\">x</a>"
                       "</body></html>");
  ResourceOptions options;
  options.newsUrl =
      QUrl::fromLocalFile(QString::fromStdString((launcherFolder / "news/index.html").string()))
          .toString()
          .toStdU16String();
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait(options));
  ASSERT_TRUE(PumpUntil([this] { return frontEnd->News()->PageLoaded(); }))
      << "no page completed: does Qt WebEngine run here?";
  EXPECT_TRUE(View()->isVisible());
  View()->page()->runJavaScript("document.getElementById('away').click();");
  ASSERT_TRUE(PumpUntil([this] { return !opened.empty(); }));
  EXPECT_EQ(opened[0], QUrl("https://example.invalid/"));
}

// After the first complete page a frame of the page navigates no more either: its new address
// goes to the default browser and the frame keeps what it shows.
TEST_F(NewsPanelPageTest, AFramesNavigationAfterTheFirstPageGoesToTheDefaultBrowser) {
  server.SetHandler("other.html", [](const test::HttpRequest&) { return Html("<p>other</p>"); });
  frameGate_->Open();
  ResourceOptions options;
  options.newsUrl = ToWide(server.BaseUrl()) + u"news.html";
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait(options));
  ASSERT_TRUE(PumpUntil([this] { return frontEnd->News()->PageLoaded(); }))
      << "no page completed: does Qt WebEngine run here?";
  ASSERT_TRUE(opened.empty());

  View()->page()->runJavaScript("document.querySelector('iframe').src = 'other.html';");
  ASSERT_TRUE(PumpUntil([this] { return !opened.empty(); }));
  EXPECT_EQ(opened[0], QUrl(QString::fromStdString(server.BaseUrl() + "other.html")));
  PumpFor(300);
  EXPECT_FALSE(Requested("other.html"));
  EXPECT_EQ(View()->url(), QUrl(QString::fromStdString(server.BaseUrl() + "news.html")));
}

// A page that asks for a new window while it is still loading keeps its place in the panel; the
// window's address opens in the default browser, and no box is shown.
TEST_F(NewsPanelPageTest, ANewWindowBeforeTheFirstPageDoesNotReplaceIt) {
  server.SetHandler("eager.html", [](const test::HttpRequest&) {
    return Html(
        "<html><body><p id=\"news\">news</p><iframe src=\"frame.html\"></iframe>"
        "<script>window.open('popup.html', '_blank');</script></body></html>");
  });
  server.SetHandler("popup.html", [](const test::HttpRequest&) { return Html("<p>popup</p>"); });
  ResourceOptions options;
  options.newsUrl = ToWide(server.BaseUrl()) + u"eager.html";
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait(options));
  const QUrl page(QString::fromStdString(server.BaseUrl() + "eager.html"));
  const QUrl popup(QString::fromStdString(server.BaseUrl() + "popup.html"));

  // The script has run before the frame answers, so before the page is complete.
  ASSERT_TRUE(PumpUntil([this] { return !opened.empty(); }))
      << "the page's new window never arrived: does Qt WebEngine run here?";
  EXPECT_FALSE(frontEnd->News()->PageLoaded());
  EXPECT_EQ(opened[0], popup);

  frameGate_->Open();
  ASSERT_TRUE(PumpUntil([this] { return frontEnd->News()->PageLoaded(); }));
  PumpFor(300);
  EXPECT_EQ(View()->url(), page);
  EXPECT_TRUE(View()->isVisible());
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(LauncherWindowTest, WithoutANewsAddressThePanelStaysHidden) {
  ASSERT_NO_FATAL_FAILURE(CreateWindowsAndWait());
  ASSERT_NE(frontEnd->News(), nullptr);
  PumpFor(200);
  EXPECT_FALSE(frontEnd->News()->PageLoaded());
  // With nothing to show, no browser is made and the web engine is never loaded.
  EXPECT_EQ(frontEnd->News()->View(), nullptr);
}

}  // namespace
}  // namespace oak
