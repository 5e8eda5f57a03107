// packsmith strip and packsmith icon: the operator's way to an animated button and to the
// launcher's icon without the project's painting program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/resource_archive.h"
#include "frontends/qt/image_button_widget.h"
#include "packsmith_run.h"
#include "platform/desktop_shortcut.h"
#include "support/fixtures.h"
#include "support/qt_application.h"

namespace oak::packsmith {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The stream is a temporary, so it is flushed and closed at the end of the statement and packsmith
// can read the file in the next one.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A frame whose every pixel depends on the frame's number, so that frames in the wrong order
// or a wrong XOR show; `alpha` gives each pixel's transparency, the same in every frame.
QImage NumberedFrame(int number, QSize size, int (*alpha)(int x, int y)) {
  // ARGB32 keeps the colours apart from alpha, so a pixel with alpha 0 still carries a colour that
  // can be compared.
  QImage frame(size, QImage::Format_ARGB32);
  // Example: frame 1 at (2, 1) has red 1 * 37 + 2 * 11 = 59, green 91 + 7 = 98 and blue 13 + 2 =
  // 15. The mask keeps larger sums within a byte.
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      frame.setPixel(x, y,
                     qRgba((number * 37 + x * 11) & 0xFF, (number * 91 + y * 7) & 0xFF,
                           (number * 13 + x * y) & 0xFF, alpha(x, y)));
  return frame;
}

int Opaque(int, int) {
  return 255;
}

// Transparent, half transparent and opaque pixels, whose colours still change from frame to
// frame.
int Shaped(int x, int y) {
  // Column 0 comes before row 0: (0, 0) gives 0, (3, 0) gives 128 and (3, 2) gives 255.
  return x == 0 ? 0 : (y == 0 ? 128 : 255);
}

// Gives each test a folder with an empty frames folder in it; the strip's path lies beside that
// folder, as packsmith refuses one within it.
class PacksmithStripTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(Frames()); }
  fs::path Frames() const { return folder_ / "frames"; }
  fs::path Strip() const { return folder_ / "54.png"; }

  // The format is named, so the extension's case does not matter, as with glow_000.PNG. A failed
  // assertion here leaves this helper only; the test that called it goes on.
  void Save(const std::string& name, const QImage& image) {
    ASSERT_TRUE(image.save(QString::fromStdString((Frames() / name).string()), "PNG")) << name;
  }

  test::TempFolder folder_;
};

// The strip goes through a PNG file into the real button, which must cut it back into the frames
// as they were, in the order of their numbers.
TEST_F(PacksmithStripTest, TheButtonPlaysTheFramesInTheOrderOfTheirNumbers) {
  struct Case {
    const char* name;
    int count;
    QSize size;
    int (*alpha)(int, int);
    const char* pattern;  // the frame's file name, %d standing for its number
  };
  const Case cases[] = {
      {"one frame", 1, {5, 3}, Opaque, "frame%d.png"},
      // 1, 2, ..., 12 sort otherwise as text; zero-padded numbers count the same.
      {"twelve frames", 12, {7, 4}, Opaque, "frame%d.png"},
      {"padded numbers from 0", 4, {3, 2}, Opaque, "glow_%03d.PNG"},
      {"shared transparency", 3, {4, 3}, Shaped, "%d.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the frames of the case before would be counted too, and its strip could be
    // read in place of a new one.
    fs::remove_all(Frames());
    fs::create_directory(Frames());
    fs::remove(Strip());
    std::vector<QImage> frames;
    // The padded pattern counts from 0, giving glow_000.PNG to glow_003.PNG; the others count from
    // 1, so the twelve frames are frame1.png to frame12.png.
    const int first = std::string(c.pattern).find("%03d") != std::string::npos ? 0 : 1;
    for (int i = 0; i < c.count; ++i) {
      // The picture is drawn from the index i, so frames[i] is what the button must show at place
      // i, whatever number the file name carries.
      frames.push_back(NumberedFrame(i, c.size, c.alpha));
      char name[64];
      std::snprintf(name, sizeof name, c.pattern, first + i);
      // Frames of other PNG forms decode to the same colours.
      QImage stored = frames.back();
      // The second frame is stored without an alpha channel, which reads back as opaque. A Shaped
      // frame is left alone, since RGB888 would lose its transparency.
      if (c.alpha == Opaque && i == 1) stored = stored.convertToFormat(QImage::Format_RGB888);
      Save(name, stored);
    }
    // Files that are not PNG pictures are no frames.
    WriteText(Frames() / "notes.txt", "timing: 30 ms");

    Result result = Packsmith({"strip", Frames().string(), Strip().string()});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // For twelve frames this looks for "12 frames of 7x4": the size is one frame's, not the
    // strip's.
    EXPECT_THAT(result.out,
                HasSubstr(std::to_string(c.count) + " frames of " + std::to_string(c.size.width()) +
                          "x" + std::to_string(c.size.height())));
    EXPECT_THAT(result.out, HasSubstr("\"framesCount\": " + std::to_string(c.count)));

    QFile file(QString::fromStdString(Strip().string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ButtonPicture strip = ImageButtonWidget::LoadPng(file.readAll());
    ASSERT_FALSE(strip.IsEmpty());
    // Colour type 6 in a PNG is truecolour with alpha; it is expected even when the frames are
    // opaque.
    EXPECT_EQ(strip.colorType, 6);
    ImageButtonWidget button;
    // The button gets no more than the size of one frame and the count; it has to find the cuts in
    // the strip from these.
    button.resize(c.size);
    button.SetFramesCount(static_cast<uint32_t>(c.count));
    button.SetUpPict(strip);
    if (c.count == 1) {
      // A single frame of the control's size is shown as it is.
      EXPECT_TRUE(button.Frames(ImageButtonWidget::ButtonState::kUp).empty());
      EXPECT_EQ(strip.image.convertToFormat(QImage::Format_ARGB32), frames[0]);
      continue;
    }
    // The cut frames are brought to ARGB32, the format of the originals, before comparing: images
    // of different formats do not compare equal.
    const std::vector<ButtonPicture>& cut = button.Frames(ImageButtonWidget::ButtonState::kUp);
    ASSERT_EQ(cut.size(), frames.size());
    for (size_t i = 0; i < cut.size(); ++i)
      EXPECT_EQ(cut[i].image.convertToFormat(QImage::Format_ARGB32), frames[i]) << "frame " << i;
  }
}

TEST_F(PacksmithStripTest, RefusesFramesItCannotStripAndNamesTheFile) {
  const QSize size(4, 3);
  QImage otherAlpha = NumberedFrame(2, size, Opaque);
  // One pixel differs from the opaque first frame, with alpha 200 in place of 255, and the refusal
  // must give its place, (1, 2).
  otherAlpha.setPixel(1, 2, qRgba(1, 2, 3, 200));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, QImage>> frames;
    std::vector<std::pair<std::string, std::string>> otherFiles;
    std::vector<std::string> messages;  // each must appear in the error output
  };
  // frame1.png and frame01.png both carry the number 1, which leaves their order open, so the pair
  // is refused. frame10.png at 4x4 has the first frame's width and differs in height alone.
  const std::vector<Case> cases = {
      {"a frame of another size",
       {{"frame1.png", NumberedFrame(1, size, Opaque)},
        {"frame2.png", NumberedFrame(2, size, Opaque)},
        {"frame3.png", NumberedFrame(3, QSize(5, 3), Opaque)}},
       {},
       {"frame3.png: 5x3, but ", "frame1.png is 4x3", "same size"}},
      {"a frame taller than the first",
       {{"frame1.png", NumberedFrame(1, size, Opaque)},
        {"frame10.png", NumberedFrame(10, QSize(4, 4), Opaque)}},
       {},
       {"frame10.png: 4x4"}},
      {"a frame with other transparency",
       {{"frame1.png", NumberedFrame(1, size, Opaque)}, {"frame2.png", otherAlpha}},
       {},
       {"frame2.png: pixel (1, 2)", "transparency"}},
      {"a picture without a number",
       {{"frame1.png", NumberedFrame(1, size, Opaque)},
        {"glow.png", NumberedFrame(2, size, Opaque)}},
       {},
       {"glow.png: its name does not end in the frame's number"}},
      {"two pictures with one number",
       {{"frame1.png", NumberedFrame(1, size, Opaque)},
        {"frame01.png", NumberedFrame(2, size, Opaque)}},
       {},
       {"frame1.png: frame number 1 again, beside ", "frame01.png"}},
      {"a picture that does not decode",
       {{"frame1.png", NumberedFrame(1, size, Opaque)}},
       {{"frame2.png", "not a picture"}},
       {"frame2.png: not a PNG picture that can be decoded"}},
      {"no frames at all", {}, {{"readme.txt", "empty"}}, {"holds no PNG frames"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Frames());
    fs::create_directory(Frames());
    for (const auto& [name, image] : c.frames) Save(name, image);
    for (const auto& [name, text] : c.otherFiles) WriteText(Frames() / name, text);
    // An earlier strip stays as it was.
    WriteText(Strip(), "earlier strip");

    Result result = Packsmith({"strip", Frames().string(), Strip().string()});
    EXPECT_EQ(result.code, 1);
    for (const std::string& message : c.messages) EXPECT_THAT(result.err, HasSubstr(message));
    EXPECT_THAT(result.err, HasSubstr(Strip().string() + " was not written."));
    EXPECT_EQ(ReadText(Strip()), "earlier strip");
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(PacksmithStripTest, RefusesAFolderThatIsNoneAndAStripAmongItsFrames) {
  // A good frame lies in the folder, so the second refusal below can come from the strip's place
  // and not from a folder without frames.
  Save("frame1.png", NumberedFrame(1, QSize(2, 2), Opaque));
  Result missing = Packsmith({"strip", (folder_ / "missing").string(), Strip().string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("missing: not a folder"));

  // The next run would take a strip written there for a frame.
  Result inside = Packsmith({"strip", Frames().string(), (Frames() / "54.png").string()});
  EXPECT_EQ(inside.code, 1);
  EXPECT_THAT(inside.err, HasSubstr("outside the frames folder"));
  EXPECT_FALSE(fs::exists(Frames() / "54.png"));
  EXPECT_FALSE(fs::exists(Strip()));
}

// The check is EXPECT_TRUE and not ASSERT_TRUE, as the latter returns without a value and does not
// compile in a function that returns one.
std::vector<uint8_t> PngBytes(QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(qRgba(10, 120, 200, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// An archive that does not open gives no icon. The test compares whole results, so no icon before
// and after counts as unchanged.
std::optional<std::vector<uint8_t>> StoredIcon(const std::string& launcher) {
  std::optional<formats::ResourceArchive> archive = formats::ResourceArchive::OpenFile(launcher);
  if (!archive) return std::nullopt;
  return archive->Find(formats::ResourceType::Data, platform::kIconResourceName);
}

TEST(PacksmithIconTest, WritesASquareIconOfAThemeSizeAndRefusesOthers) {
  test::TempFolder folder;
  const std::string launcher = (folder / "launcher").string();
  fs::copy_file("/bin/true", launcher);
  const fs::path icon = folder / "icon.png";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool accepted;
    std::string message;
  };
  // The length is taken before the tail goes on, so pngLength is where the picture ends and
  // withTail is four bytes longer.
  std::vector<uint8_t> withTail = PngBytes(QSize(48, 48));
  const size_t pngLength = withTail.size();
  withTail.insert(withTail.end(), {'t', 'a', 'i', 'l'});
  const std::vector<Case> cases = {
      {"256 a side", PngBytes(QSize(256, 256)), true, ""},
      {"48 a side, bytes after its end", withTail, true, ""},
      {"not square", PngBytes(QSize(48, 32)), false, "48x32; the icon must be a square"},
      {"no theme size", PngBytes(QSize(100, 100)), false, "16, 22, 24, 32"},
      {"not a picture", {'G', 'I', 'F', '8'}, false, "not a PNG picture"},
  };
  // The cases share one launcher. Those refused come after the 48 icon was stamped, so their check
  // is that this icon stays, not that none is there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<uint8_t>> before = StoredIcon(launcher);
    std::ofstream(icon, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    Result result = Packsmith({"icon", launcher, icon.string()});
    if (!c.accepted) {
      EXPECT_EQ(result.code, 1);
      EXPECT_THAT(result.err, HasSubstr(c.message));
      EXPECT_EQ(StoredIcon(launcher), before);
      continue;
    }
    ASSERT_EQ(result.code, 0) << result.err;
    std::optional<std::vector<uint8_t>> stored = StoredIcon(launcher);
    ASSERT_TRUE(stored);
    // The PNG as it is, without what followed it in the file.
    const size_t length = c.bytes == withTail ? pngLength : c.bytes.size();
    EXPECT_EQ(*stored, std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + length));
  }
  // The launcher still runs.
  EXPECT_EQ(std::system(launcher.c_str()), 0);
}

}  // namespace
}  // namespace oak::packsmith
