/*
 * Checks the skin generator through the files it writes and the results it returns. The fixture
 * paints the skin once into a shared folder; its tests read the pictures back from there, so they
 * must leave that folder unchanged. One list of expected files drives the size, opacity and
 * repeat-run checks. Animated strips are undone by a decoder kept apart from the encoder, so that
 * an error in the encoder cannot cancel itself out. The strip and command line tests need no
 * painted skin and stand outside the fixture.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "button_art.h"
#include "frontends/qt/xor_strip.h"
#include "skin_layout.h"
#include "skin_writer.h"
#include "start_strip.h"
#include "support/fixtures.h"

namespace oak::skingen {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so callers see it as a bad
// header or as a difference in content. Binary mode keeps line-end bytes as they are on any
// platform.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The defaults cannot occur in a valid PNG, so a missing or damaged file fails the comparisons
// with no separate error path.
struct PngHeader {
  uint32_t width = 0, height = 0;
  int bitDepth = -1, colourType = -1;
};

// Read straight from the file's IHDR chunk, not through Qt, so the colour type is what a
// decoder on another platform will see.
PngHeader ReadPngHeader(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PngHeader header;
  // 33 bytes are the signature (8), the chunk's length (4) and type (4), its data (13) and its
  // checksum (4). With that size assured, the fixed offsets below stay inside the vector.
  if (bytes.size() < 33 ||
      !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()) ||
      std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") {
    return header;
  }
  // PNG numbers have the high byte first: 00 00 03 20 gives 3 * 256 + 32 = 800. The widening comes
  // before the shift, so a high byte of 0x80 or more does not run into a sign bit.
  auto big32 = [&](size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  header.width = big32(16);
  header.height = big32(20);
  header.bitDepth = bytes[24];
  header.colourType = bytes[25];
  return header;
}

// QImage's equality also compares the pixel format, and a PNG without alpha loads in another
// format than one with it. Converting here lets tests compare pictures whole; pixels from a file
// without alpha get 255.
QImage Load(const fs::path& path) {
  QImage image(QString::fromStdString(path.string()));
  return image.convertToFormat(QImage::Format_ARGB32);
}

// The image button's rule, written out on its own: frame 0 is the top block with its alpha;
// frame i is frame i - 1 with its three colour bytes XORed by block i; alpha stays frame 0's.
std::vector<QImage> DecodeStrip(const QImage& strip, int frameHeight) {
  std::vector<QImage> frames;
  // A strip of 2400 rows with frames of 40 rows gives 60 frames. Rows beyond a whole frame would
  // be ignored.
  const int count = strip.height() / frameHeight;
  frames.push_back(
      strip.copy(0, 0, strip.width(), frameHeight).convertToFormat(QImage::Format_ARGB32));
  for (int i = 1; i < count; ++i) {
    // Starts from the frame just decoded, not from frame 0, because the blocks chain. With a red
    // of 0, 255 and 0x55 in three frames, blocks 1 and 2 hold 0xFF and 0xAA: 0 ^ 0xFF = 255, then
    // 255 ^ 0xAA = 0x55.
    QImage frame = frames.back().copy();
    for (int y = 0; y < frameHeight; ++y) {
      for (int x = 0; x < strip.width(); ++x) {
        const QRgb before = frame.pixel(x, y);
        const QRgb block = strip.pixel(x, i * frameHeight + y);
        frame.setPixel(x, y,
                       qRgba(qRed(before) ^ qRed(block), qGreen(before) ^ qGreen(block),
                             qBlue(before) ^ qBlue(block), qAlpha(before)));
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

// Finds the largest change of one colour byte between two pictures: (10, 20, 30) against (12, 15,
// 30) gives 5. Alpha is left out, and b must be at least as large as a, whose size sets the loops.
int LargestChannelStep(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  }
  return largest;
}

// The path is relative to the output folder and uses forward slashes, the form in which the
// written files are collected for comparison.
struct ExpectedFile {
  std::string path;
  int width, height;
  int colourType;  // 6: truecolour with alpha, 2: truecolour
};

// Lists 47 files: the background, 12 numbered pictures, 24 for the layout buttons, 2 for the
// language buttons and 8 for the bars. The preview and the icon are not in it, so tests that count
// or compare whole folders add those two.
std::vector<ExpectedFile> ExpectedFiles() {
  std::vector<ExpectedFile> files = {{"pack/-1.png", 800, 600, 6}};
  // The second language repeats the numbers of the first, 100 higher: picture 50 has its
  // counterpart in 150.
  for (int base : {0, 100}) {
    for (int id : {50, 51, 52})
      files.push_back({"pack/" + std::to_string(base + id) + ".png", 63, 74, 6});
    files.push_back({"pack/" + std::to_string(base + 53) + ".png", 201, 40, 6});
    for (int id : {54, 55})
      files.push_back({"pack/" + std::to_string(base + id) + ".png", 201, 2400, 6});
  }
  const std::pair<const char*, QSize> buttons[] = {{"CloseBtn", {38, 24}},   {"MinBtn", {38, 24}},
                                                   {"WebsiteBtn", {54, 64}}, {"ForumBtn", {47, 64}},
                                                   {"FbBtn", {66, 64}},      {"CpBtn", {61, 64}}};
  for (const auto& [control, size] : buttons) {
    for (const char* kind : {"Picture", "UpPict", "OverPict", "DownPict"}) {
      files.push_back(
          {std::string("layout/") + control + "." + kind + ".png", size.width(), size.height(), 6});
    }
  }
  files.push_back({"layout/engBtn.Picture.png", 19, 12, 6});
  files.push_back({"layout/secondlangBtn.Picture.png", 19, 12, 6});
  for (const char* bar : {"file_progress", "total_progress"}) {
    // Background and bar lose their alpha in the bar anyway; decoration and peak keep it. The
    // peak's even width lets the bar draw it unscaled.
    files.push_back({std::string("layout/") + bar + ".Background.png", 495, 23, 2});
    files.push_back({std::string("layout/") + bar + ".Bar.png", 495, 23, 2});
    files.push_back({std::string("layout/") + bar + ".Decoration.png", 495, 23, 6});
    files.push_back({std::string("layout/") + bar + ".Peak.png", 24, 23, 6});
  }
  return files;
}

// Painting the skin takes seconds and is deterministic, so the suite paints it once.
class SkingenTest : public ::testing::Test {
 protected:
  // Runs once before the first test of this fixture. The results are static because GoogleTest
  // makes a new fixture object for each test, and members of that object would be lost in between.
  static void SetUpTestSuite() {
    folder_ = new test::TempFolder();
    pictures_ = new std::vector<SkinPicture>(RenderSkin());
    WriteSkin(*pictures_, folder_->Path());
  }
  static void TearDownTestSuite() {
    delete pictures_;
    delete folder_;
  }
  static fs::path Out(const std::string& relative) { return folder_->Path() / relative; }
  // Loaded at the first call and then shared by the tests. That call must come from inside a test,
  // since the file does not exist before the suite's setup has run.
  static const QImage& Background() {
    static const QImage background = Load(Out("pack/-1.png"));
    return background;
  }

  static test::TempFolder* folder_;
  static std::vector<SkinPicture>* pictures_;
};

test::TempFolder* SkingenTest::folder_ = nullptr;
std::vector<SkinPicture>* SkingenTest::pictures_ = nullptr;

TEST_F(SkingenTest, WritesExactlyTheExpectedFilesAtTheirLayoutSizes) {
  // These two are missing from the list below. The preview is checked for its presence alone, the
  // icon also for its size and shape.
  std::set<std::string> expected = {"preview.png", "icon.png"};
  // The icon is a square of an icon theme size, shaped by its alpha.
  const PngHeader icon = ReadPngHeader(Out("icon.png"));
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  EXPECT_EQ(icon.colourType, 6);
  const QImage iconPicture = Load(Out("icon.png"));
  EXPECT_EQ(qAlpha(iconPicture.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(iconPicture.pixel(128, 128)), 255);
  for (const ExpectedFile& file : ExpectedFiles()) {
    SCOPED_TRACE(file.path);
    expected.insert(file.path);
    const PngHeader header = ReadPngHeader(Out(file.path));
    // Expectations that do not stop the test let one run report all wrong files, with the trace
    // naming each of them.
    EXPECT_EQ(header.width, static_cast<uint32_t>(file.width));
    EXPECT_EQ(header.height, static_cast<uint32_t>(file.height));
    EXPECT_EQ(header.bitDepth, 8);
    EXPECT_EQ(header.colourType, file.colourType);
  }
  // Nothing else: no temporary file left behind, no picture under a wrong name.
  std::set<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(folder_->Path())) {
    if (entry.is_regular_file())
      written.insert(fs::relative(entry.path(), folder_->Path()).generic_string());
  }
  // Comparing the two sets catches a missing file as well as an extra one.
  EXPECT_EQ(written, expected);
}

TEST_F(SkingenTest, BackgroundIsShapedWithRealAlpha) {
  const QImage& background = Background();
  // Has to stop the test on failure, because the pixel positions below are valid just for a window
  // of the right size.
  ASSERT_EQ(background.size(), kWindowSize);
  // A transparent margin all round, so the window's outline is the frame's, not a rectangle.
  for (int x = 0; x < background.width(); ++x) {
    for (int y :
         {0, 1, 2, background.height() - 3, background.height() - 2, background.height() - 1}) {
      ASSERT_EQ(qAlpha(background.pixel(x, y)), 0) << x << "," << y;
    }
  }
  for (int y = 0; y < background.height(); ++y) {
    for (int x :
         {0, 1, 2, background.width() - 3, background.width() - 2, background.width() - 1}) {
      ASSERT_EQ(qAlpha(background.pixel(x, y)), 0) << x << "," << y;
    }
  }
  EXPECT_EQ(qAlpha(background.pixel(400, 300)), 255);
  // Every visible control sits on opaque frame, never over the desktop.
  for (const QRect& control :
       {kFileProgress, kTotalProgress, kCloseBtn, kMinBtn, kWebsiteBtn, kForumBtn, kFbBtn, kCpBtn,
        kDownloadStatus, kStartBtn, kFullCheckBtn, kLblStatus, kSpeedStatus, kNewsPanel}) {
    // QRect's bottom() and right() are the last row and column inside the rectangle, not one past
    // it, so the loops include them.
    for (int y = control.top(); y <= control.bottom(); ++y) {
      for (int x = control.left(); x <= control.right(); ++x) {
        ASSERT_EQ(qAlpha(background.pixel(x, y)), 255) << x << "," << y;
      }
    }
  }
  // The shadow fades: many pixels lie between transparent and opaque.
  int soft = 0;
  for (int y = 0; y < background.height(); ++y) {
    for (int x = 0; x < background.width(); ++x) {
      const int alpha = qAlpha(background.pixel(x, y));
      if (alpha > 0 && alpha < 255) ++soft;
    }
  }
  // The window has 800 * 600 = 480000 pixels, so this asks for about 2% of them. A hard edge with
  // a thin smoothed line would stay far below that.
  EXPECT_GT(soft, 10000);
  // The news panel's place is the board's colour, so that a page in that colour joins it.
  int board = 0;
  for (int y = kNewsPanel.top(); y <= kNewsPanel.bottom(); ++y)
    for (int x = kNewsPanel.left(); x <= kNewsPanel.right(); ++x)
      board += background.pixel(x, y) == kNewsBoardColor ? 1 : 0;
  // Needs more than nine tenths of the panel in exactly the board's colour, alpha included; the
  // rest may hold something else, such as an edge.
  EXPECT_GT(board, kNewsPanel.width() * kNewsPanel.height() * 9 / 10);
}

TEST_F(SkingenTest, StartStripsDecodeIntoTheIntendedAnimation) {
  for (const SkinLanguage& language : kSkinLanguages) {
    for (const auto& [id, look] :
         {std::pair{kStartNormalId, Look::Normal}, std::pair{kStartOverId, Look::Over}}) {
      const std::string path = "pack/" + std::to_string(language.base + id) + ".png";
      SCOPED_TRACE(path);
      const std::vector<QImage> decoded = DecodeStrip(Load(Out(path)), kStartBtn.height());
      // The intended frames are painted over the background as read back from its file, so an
      // exact match also needs that picture to survive saving without loss.
      const std::vector<QImage> intended = RenderStartFrames(Background(), language.start, look);
      ASSERT_EQ(decoded.size(), static_cast<size_t>(kStartFrames));
      ASSERT_EQ(intended.size(), decoded.size());
      // Holds the raw bytes of the frames. ARGB32 rows have four bytes to a pixel and no padding,
      // so equal pictures give equal entries.
      std::set<std::vector<uint8_t>> distinct;
      for (size_t i = 0; i < decoded.size(); ++i) {
        ASSERT_EQ(decoded[i], intended[i]) << "frame " << i;
        distinct.insert(std::vector<uint8_t>(decoded[i].constBits(),
                                             decoded[i].constBits() + decoded[i].sizeInBytes()));
        // A gentle glow: no jump between neighbours, the wrap from the last frame included.
        EXPECT_LE(LargestChannelStep(decoded[i], decoded[(i + 1) % decoded.size()]), 40)
            << "frame " << i;
      }
      // More than half must differ, which shows that the strip moves but allows repeats. A
      // 60-frame glow that fades exactly as it rose has 31 different frames and still passes.
      EXPECT_GT(distinct.size(), decoded.size() / 2);
    }
  }
}

TEST(SkingenStripTest, EncodedStripsSurviveAPngFileAndDecodeBack) {
  // Makes a picture one row high with a column for each colour given. ARGB32 stores colours
  // without multiplying them by alpha, so the colours under alpha 0 in the cases below are kept.
  auto frame = [](std::initializer_list<QRgb> pixels) {
    QImage image(static_cast<int>(pixels.size()), 1, QImage::Format_ARGB32);
    int x = 0;
    for (QRgb pixel : pixels) image.setPixel(x++, 0, pixel);
    return image;
  };
  struct Case {
    const char* name;
    std::vector<QImage> frames;
  };
  // The check after the loop picks the unchanged frames by their index, 1, so a case added before
  // them would shift it to the wrong frames.
  const Case cases[] = {
      {"single frame", {frame({qRgba(1, 2, 3, 255), qRgba(9, 8, 7, 128)})}},
      {"unchanged frames",
       {frame({qRgba(10, 20, 30, 255)}), frame({qRgba(10, 20, 30, 255)}),
        frame({qRgba(10, 20, 30, 255)})}},
      {"every bit flips",
       {frame({qRgba(0, 0, 0, 255)}), frame({qRgba(255, 255, 255, 255)}),
        frame({qRgba(0x55, 0xAA, 0x0F, 255)})}},
      // Colours under transparent pixels still chain into the next frames.
      {"transparent pixels change colour",
       {frame({qRgba(200, 0, 0, 0), qRgba(5, 5, 5, 255)}),
        frame({qRgba(0, 200, 0, 0), qRgba(6, 5, 5, 255)}),
        frame({qRgba(0, 0, 200, 0), qRgba(7, 5, 5, 255)})}},
  };
  test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / (std::string(c.name) + ".png");
    ASSERT_TRUE(EncodeXorStrip(c.frames).save(QString::fromStdString(file.string()), "PNG"));
    EXPECT_EQ(ReadPngHeader(file).colourType, 6);
    // The frames are one row high, so the strip has as many rows as there are frames.
    const std::vector<QImage> decoded = DecodeStrip(Load(file), c.frames.front().height());
    ASSERT_EQ(decoded.size(), c.frames.size());
    for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], c.frames[i]) << "frame " << i;
  }
  const QImage unchanged = EncodeXorStrip(cases[1].frames);
  // Equal colours XOR to zero, so the rows after the first must be black. The mask leaves alpha
  // out of the comparison, and row 0 is skipped because it holds the first frame's real colours.
  for (int y = 1; y < unchanged.height(); ++y) EXPECT_EQ(unchanged.pixel(0, y) & 0xFFFFFFu, 0u);
}

TEST(SkingenStripTest, RefusesFramesTheButtonCannotReproduce) {
  QImage base(2, 2, QImage::Format_ARGB32);
  base.fill(qRgba(50, 60, 70, 255));
  QImage otherAlpha = base.copy();
  // The same colour with another alpha, so nothing but the alpha can cause the refusal, and the
  // error must name this very pixel.
  otherAlpha.setPixel(1, 1, qRgba(50, 60, 70, 200));
  // Its pixels are never set, since its size alone has to get it refused.
  const QImage otherSize(3, 2, QImage::Format_ARGB32);
  struct Case {
    const char* name;
    std::vector<QImage> frames;
    StripFrameError::Problem problem;
    size_t frame;  // the frame the error names
  };
  // Frames are numbered from 0. The last case has two bad frames, a size at 3 and an alpha at 4,
  // and expects the error to name the earlier one.
  const Case cases[] = {
      {"no frames", {}, StripFrameError::Problem::kNoFrames, 0},
      {"alpha differs from the first frame",
       {base, base, otherAlpha},
       StripFrameError::Problem::kAlpha,
       2},
      {"size differs",
       {base, base, base, otherSize, otherAlpha},
       StripFrameError::Problem::kSize,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EncodeXorStrip(c.frames);
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test through GoogleTest.
      ADD_FAILURE() << "accepted";
    } catch (const StripFrameError& e) {
      EXPECT_EQ(e.What(), c.problem);
      EXPECT_EQ(e.Frame(), c.frame);
      if (c.problem == StripFrameError::Problem::kAlpha) {
        EXPECT_EQ(e.Pixel(), QPoint(1, 1));
      }
    }
  }
}

TEST_F(SkingenTest, ControlPicturesAreOpaqueWithoutPureWhite) {
  // The foreground window keys out pure white; a white pixel would be a hole in a control.
  for (const ExpectedFile& file : ExpectedFiles()) {
    // These have transparent parts on purpose: the background shapes the window, and the bars
    // blend the decoration and the peak over the fill.
    if (file.path == "pack/-1.png" || file.path.find("Decoration") != std::string::npos ||
        file.path.find("Peak") != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(file.path);
    const QImage picture = Load(Out(file.path));
    // Later strip blocks are XOR data, not colours.
    const int rows = file.height == 2400 ? kStartBtn.height() : picture.height();
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        const QRgb pixel = picture.pixel(x, y);
        ASSERT_EQ(qAlpha(pixel), 255) << x << "," << y;
        // The mask drops alpha, which would otherwise make the comparison pass for white as well.
        // A near white such as 0xFFFFFE is allowed.
        ASSERT_NE(pixel & 0xFFFFFFu, 0xFFFFFFu) << x << "," << y;
      }
    }
  }
}

TEST_F(SkingenTest, ButtonPicturesContinueTheBackgroundAtTheirCorners) {
  std::vector<std::pair<std::string, QRect>> buttons = {
      {"pack/50.png", kFullCheckBtn}, {"pack/51.png", kFullCheckBtn},
      {"pack/52.png", kFullCheckBtn}, {"pack/53.png", kStartBtn},
      {"pack/54.png", kStartBtn},     {"pack/55.png", kStartBtn}};
  const std::pair<const char*, QRect> layout[] = {
      {"CloseBtn", kCloseBtn}, {"MinBtn", kMinBtn}, {"WebsiteBtn", kWebsiteBtn},
      {"ForumBtn", kForumBtn}, {"FbBtn", kFbBtn},   {"CpBtn", kCpBtn}};
  for (const auto& [control, rect] : layout) {
    // The fourth kind, Picture, is left out because another test requires it to be the same file
    // as UpPict, byte for byte.
    for (const char* kind : {"UpPict", "OverPict", "DownPict"}) {
      buttons.push_back({std::string("layout/") + control + "." + kind + ".png", rect});
    }
  }
  for (const auto& [path, rect] : buttons) {
    SCOPED_TRACE(path);
    const QImage picture = Load(Out(path));
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(rect.width() - 1, 0), QPoint(0, rect.height() - 1),
          QPoint(rect.width() - 1, rect.height() - 1)}) {
      // Moves the corner from the picture into the window. For the two strips the rectangle is one
      // frame high, so this looks at frame 0, where the colours are real and not XOR data.
      EXPECT_EQ(picture.pixel(corner), Background().pixel(rect.topLeft() + corner))
          << corner.x() << "," << corner.y();
    }
  }
}

TEST_F(SkingenTest, BarsFillInsideTheFramesGroove) {
  for (const auto& [control, rect] :
       {std::pair{"file_progress", kFileProgress}, std::pair{"total_progress", kTotalProgress}}) {
    SCOPED_TRACE(control);
    const std::string prefix = std::string("layout/") + control;
    // The file has no alpha, so loading sets it to 255. That can match the background because the
    // frame is opaque where the bars lie.
    const QImage groove = Load(Out(prefix + ".Background.png"));
    const QImage bar = Load(Out(prefix + ".Bar.png"));
    // The empty bar is the groove the frame shows around it.
    EXPECT_EQ(groove, Background().copy(rect).convertToFormat(QImage::Format_ARGB32));
    // The fill leaves the groove's lips alone and changes its inside along the whole length.
    for (int x = 0; x < rect.width(); ++x) {
      // The lips are the first and last rows, 0 and 22 of a bar 23 rows high.
      ASSERT_EQ(bar.pixel(x, 0), groove.pixel(x, 0)) << x;
      ASSERT_EQ(bar.pixel(x, rect.height() - 1), groove.pixel(x, rect.height() - 1)) << x;
    }
    // Leaves out four columns at each end, where the fill need not differ from the groove. For a
    // width of 495 it checks columns 4 to 490 in the middle row, 11.
    for (int x = 4; x < rect.width() - 4; ++x) {
      ASSERT_NE(bar.pixel(x, rect.height() / 2), groove.pixel(x, rect.height() / 2)) << x;
    }
    // Decoration and peak blend: the decoration lets the bar show through most of its area.
    const QImage decoration = Load(Out(prefix + ".Decoration.png"));
    int clear = 0, translucent = 0;
    for (int y = 0; y < decoration.height(); ++y) {
      for (int x = 0; x < decoration.width(); ++x) {
        const int alpha = qAlpha(decoration.pixel(x, y));
        clear += alpha == 0;
        translucent += alpha > 0 && alpha < 255;
      }
    }
    // Of 495 * 23 = 11385 pixels, more than 3795 must be fully clear, and more than 1980, as many
    // as four whole rows, partly so.
    EXPECT_GT(clear, decoration.width() * decoration.height() / 3);
    EXPECT_GT(translucent, decoration.width() * 4);
  }
  // Column 100 of row 11 lies in the stretch checked above, so this compares the two fills and not
  // the grooves.
  EXPECT_NE(Load(Out("layout/file_progress.Bar.png")).pixel(100, 11),
            Load(Out("layout/total_progress.Bar.png")).pixel(100, 11));
}

TEST_F(SkingenTest, StatesAndLanguagesHaveTheirOwnPictures) {
  const std::pair<std::string, std::string> different[] = {
      {"pack/50.png", "pack/150.png"},  // captions of the two languages
      {"pack/51.png", "pack/151.png"},
      {"pack/52.png", "pack/152.png"},
      {"pack/53.png", "pack/153.png"},
      {"pack/54.png", "pack/154.png"},
      {"pack/55.png", "pack/155.png"},
      {"pack/50.png", "pack/51.png"},  // disabled, normal and over look different
      {"pack/51.png", "pack/52.png"},
      {"pack/54.png", "pack/55.png"},
      {"layout/CloseBtn.UpPict.png", "layout/CloseBtn.OverPict.png"},
      {"layout/CloseBtn.UpPict.png", "layout/CloseBtn.DownPict.png"},
      {"layout/WebsiteBtn.UpPict.png", "layout/WebsiteBtn.OverPict.png"},
      {"layout/WebsiteBtn.UpPict.png", "layout/WebsiteBtn.DownPict.png"},
      {"layout/engBtn.Picture.png", "layout/secondlangBtn.Picture.png"},
  };
  // Whole pictures are compared, so a single different pixel is enough; this catches a picture
  // written twice under two names, not a change too faint to see.
  for (const auto& [a, b] : different) EXPECT_NE(Load(Out(a)), Load(Out(b))) << a << " vs " << b;
  // A button shows its up picture until the mouse first moves.
  for (const char* control : {"CloseBtn", "MinBtn", "WebsiteBtn", "ForumBtn", "FbBtn", "CpBtn"}) {
    const std::string prefix = std::string("layout/") + control;
    EXPECT_EQ(ReadBytes(Out(prefix + ".Picture.png")), ReadBytes(Out(prefix + ".UpPict.png")))
        << control;
  }
  // The disabled Start picture is the frame size: the button cuts strips only while it shows one.
  EXPECT_EQ(Load(Out("pack/53.png")).size(), kStartBtn.size());
}

TEST_F(SkingenTest, TwoRunsWriteIdenticalFiles) {
  test::TempFolder second;
  // Paints again instead of writing the stored pictures a second time, so the painting has to
  // repeat itself as well as the PNG encoding.
  WriteSkin(RenderSkin(), second.Path());
  size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_->Path())) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), folder_->Path());
    // A file that the second run did not write reads as empty and so fails here as a difference.
    ASSERT_EQ(ReadBytes(entry.path()), ReadBytes(second.Path() / relative)) << relative;
    ++compared;
  }
  // Expects 47 + 2 = 49 files, so the loop cannot pass by having found nothing to compare.
  EXPECT_EQ(compared, ExpectedFiles().size() + 2);  // with the preview and the icon
}

struct SkingenRun {
  int code;
  std::string out, err;
};

// Calls the command inside the test process with string streams in place of the console, so the
// exit code and both outputs can be checked together.
SkingenRun Skingen(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int code = RunSkingen(arguments, out, err);
  return {code, out.str(), err.str()};
}

TEST(SkingenCommandTest, RefusesBadCommandLinesBeforePainting) {
  test::TempFolder folder;
  // A file where a parent folder is needed makes creating the output folder fail for any user,
  // which denied permissions would not do for an administrator.
  folder.Write("occupied", "a file where the output folder should go");
  const std::string blocked = (folder / "occupied" / "skin").string();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int code;
    std::string mention;
  };
  // Code 2 stands for a wrong command line, 1 for a correct one whose folder cannot be made, and 0
  // for help, which needs no folder.
  const Case cases[] = {
      {"no folder", {}, 2, "out-folder"},
      {"two folders", {"a", "b"}, 2, "b"},
      {"unknown option", {"--colour", "x"}, 2, "--colour"},
      {"folder below a file", {blocked}, 1, blocked},
      {"help", {"--help"}, 0, "oakhelm-skingen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SkingenRun run = Skingen(c.arguments);
    EXPECT_EQ(run.code, c.code);
    // The two outputs are joined, so the text may appear on either; which one carries it is not
    // tested.
    EXPECT_NE((run.out + run.err).find(c.mention), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
}  // namespace oak::skingen
