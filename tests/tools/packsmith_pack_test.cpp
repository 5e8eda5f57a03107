/*
 * Runs the pack and show commands against a real executable in a temporary folder and checks exit
 * codes, printed text and the resources left in the file. The fixture builds a fresh launcher copy
 * and a complete picture folder for each test, and the tests then add, replace or spoil pictures
 * before packing. Results are read back in two ways: through show's output, and by reading the
 * stored resource and parsing it. Picture sizes are derived from the ids, so a size in the output
 * tells which picture it belongs to.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/resource_writer.h"
#include "packsmith.h"
#include "packsmith_run.h"
#include "skin/pack_format.h"

namespace oak::packsmith {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Truncates whatever is there, so the same call can create a picture or replace one that the
// fixture already wrote.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The image format decides how show later describes the picture: Format_ARGB32 gives "truecolour
// with alpha", Format_RGB32 plain "truecolour".
std::vector<uint8_t> MakePng(int width, int height, QImage::Format format) {
  QImage image(width, height, format);
  image.fill(qRgba(30, 60, 90, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The ids the window asks for: the background and the button pictures of both languages.
std::vector<int32_t> RequiredIds() {
  // Yields 13 ids in ascending order: -1, then 50 to 55, then 150 to 155.
  std::vector<int32_t> ids{-1};
  for (int32_t base : {0, 100})
    for (int32_t i = 50; i <= 55; ++i) ids.push_back(base + i);
  return ids;
}

// Matches on type and id together, because the launcher may also hold other resources such as the
// settings. Returns nullopt when no pack is stored.
std::optional<std::vector<uint8_t>> StoredPack(const std::string& launcher) {
  for (const formats::ResourceEntry& entry : formats::ReadAllResources(launcher))
    if (entry.type == formats::ResourceType::Data && entry.id == kPackResourceId) return entry.data;
  return std::nullopt;
}

// A copy of /bin/true to pack into, and a folder holding every picture the window asks for, each
// of its own size so that a mix-up shows: id n is (n + 2) pixels wide.
class PacksmithPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/oak-packsmith-pack-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    launcher_ = (folder_ / "launcher").string();
    fs::copy_file("/bin/true", launcher_);
    // Packing needs to write to the copy, and PackThenShow also executes it.
    fs::permissions(launcher_, fs::perms(0755));
    pictures_ = folder_ / "skin";
    fs::create_directory(pictures_);
    for (int32_t id : RequiredIds())
      WritePicture(id, MakePng(id + 2, 3, id == -1 ? QImage::Format_ARGB32 : QImage::Format_RGB32));
  }

  void TearDown() override {
    // The error_code overload reports failure through its argument, so a failed removal does not
    // throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Writing an id that already has a file replaces that picture.
  void WritePicture(int32_t id, const std::vector<uint8_t>& png) {
    WriteBytes(pictures_ / (std::to_string(id) + ".png"), png);
  }

  std::vector<uint8_t> Picture(int32_t id) {
    return ReadBytes(pictures_ / (std::to_string(id) + ".png"));
  }

  // Both the launcher and the pictures lie under folder_, so removing it cleans up everything.
  fs::path folder_, pictures_;
  std::string launcher_;
};

TEST_F(PacksmithPackTest, PackThenShow) {
  // Puts a settings resource in the launcher first, so that packing has something it must
  // preserve; the resource count of 2 further down relies on it.
  ASSERT_EQ(Packsmith({"settings", launcher_, "--url", "http://a.test/"}).code, 0);
  // Id 7 is not among the required ones, so this raises the count from 13 to 14 and shows that
  // extra pictures are packed too.
  WritePicture(7, MakePng(9, 1, QImage::Format_ARGB32));
  // Files that are not pictures are left alone.
  WriteBytes(pictures_ / "README.txt", {'h', 'i'});

  Result pack = Packsmith({"pack", launcher_, pictures_.string()});
  ASSERT_EQ(pack.code, 0) << pack.err;
  EXPECT_EQ(pack.err, "");
  EXPECT_THAT(pack.out, HasSubstr("14 pictures"));

  std::optional<std::vector<uint8_t>> stored = StoredPack(launcher_);
  ASSERT_TRUE(stored);
  ParsedPack parsed = ParsePack(*stored);
  ASSERT_TRUE(parsed.Valid()) << DescribePackDamage(parsed.damage);
  std::vector<int32_t> ids = RequiredIds();
  ids.push_back(7);
  // The 7 was appended after 155, and the loop below needs ascending ids.
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(parsed.index.size(), ids.size());
  // The pictures lie in ascending id order, so the reading order is descending.
  for (size_t i = 0; i < ids.size(); ++i) {
    // With 14 entries, i = 0 compares index[13] with id -1, and i = 13 compares index[0] with id
    // 155.
    const PackEntry& entry = parsed.index[ids.size() - 1 - i];
    EXPECT_EQ(entry.id, ids[i]);
    std::vector<uint8_t> png = Picture(ids[i]);
    // A picture has to end no later than the start of the index. This is asserted before the bytes
    // are compared because std::equal does not check how much of the body is left.
    ASSERT_LE(entry.offset + png.size(), parsed.IndexStart());
    EXPECT_TRUE(std::equal(png.begin(), png.end(), parsed.body.begin() + entry.offset))
        << "picture " << ids[i];
  }
  // The settings written before are still there, and the launcher still runs.
  EXPECT_EQ(formats::ReadAllResources(launcher_).size(), 2u);
  EXPECT_EQ(std::system(launcher_.c_str()), 0);

  Result show = Packsmith({"show", launcher_});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_THAT(show.out, HasSubstr("Image pack (data 1): 14 pictures\n"));
  EXPECT_THAT(show.out, HasSubstr("  -1      "));
  EXPECT_THAT(show.out, HasSubstr("1x3, truecolour with alpha\n"));
  EXPECT_THAT(show.out, HasSubstr("  155     "));
  EXPECT_THAT(show.out, HasSubstr("157x3, truecolour\n"));
  EXPECT_THAT(show.out, HasSubstr("9x1, truecolour with alpha\n"));
  EXPECT_THAT(show.out, ::testing::Not(HasSubstr("missing")));
}

TEST_F(PacksmithPackTest, PackingAgainReplacesThePack) {
  ASSERT_EQ(Packsmith({"pack", launcher_, pictures_.string()}).code, 0);
  WritePicture(53, MakePng(40, 2, QImage::Format_RGB32));
  Result again = Packsmith({"pack", launcher_, pictures_.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  // No settings were written here, so a count of 1 means the second pack took the place of the
  // first.
  EXPECT_EQ(formats::ReadAllResources(launcher_).size(), 1u);
  Result show = Packsmith({"show", launcher_});
  EXPECT_THAT(show.out, HasSubstr("Image pack (data 1): 13 pictures\n"));
  EXPECT_THAT(show.out, HasSubstr("40x2, truecolour\n"));
  // The old picture 53 was 55x3. The leading space matters: picture 153 is 155x3, which contains
  // "55x3" and would match without it.
  EXPECT_THAT(show.out, ::testing::Not(HasSubstr(" 55x3")));
}

TEST_F(PacksmithPackTest, RefusalsLeaveTheLauncherByteIdentical) {
  std::vector<uint8_t> good = MakePng(4, 4, QImage::Format_RGB32);
  // An IEND chunk takes 12 bytes: length, type and checksum of 4 each, with no data. Dropping them
  // leaves the earlier chunks whole.
  std::vector<uint8_t> cutBeforeIend(good.begin(), good.end() - 12);
  // Chunk structure intact, picture data broken: only a real decoder notices.
  std::vector<uint8_t> brokenData = good;
  auto idat = std::search(brokenData.begin(), brokenData.end(), "IDAT", "IDAT" + 4);
  ASSERT_NE(idat, brokenData.end());
  // Starts after the four type letters, so the chunk's length and type stay as they were and only
  // its first six data bytes are inverted.
  for (auto byte = idat + 4; byte < idat + 10; ++byte) *byte ^= 0xFF;

  // Each spoil function damages a complete picture folder in one way, and expected is a part of
  // the error text. The id 2147483648 is one more than a signed 32-bit integer can hold.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string expected;
  } cases[] = {
      {"missing 53", [](const fs::path& f) { fs::remove(f / "53.png"); },
       "missing 53.png (Start button, disabled, first language)"},
      {"missing second language", [](const fs::path& f) { fs::remove(f / "154.png"); },
       "missing 154.png (Start button, up and down, second language)"},
      {"text named 7.png",
       [](const fs::path& f) {
         WriteBytes(f / "7.png", {'t', 'e', 'x', 't'});
       },
       "7.png: not a complete PNG file"},
      {"PNG cut before IEND", [&](const fs::path& f) { WriteBytes(f / "7.png", cutBeforeIend); },
       "7.png: not a complete PNG file"},
      {"PNG with broken picture data",
       [&](const fs::path& f) { WriteBytes(f / "50.png", brokenData); },
       "50.png: not a PNG picture that can be decoded"},
      {"name without id", [&](const fs::path& f) { WriteBytes(f / "start.png", good); },
       "start.png: name a picture <id>.png"},
      {"id with a leading zero", [&](const fs::path& f) { WriteBytes(f / "050.png", good); },
       "050.png: name a picture <id>.png"},
      {"id beyond 32 bits", [&](const fs::path& f) { WriteBytes(f / "2147483648.png", good); },
       "2147483648.png: name a picture <id>.png"},
      {"one id twice", [&](const fs::path& f) { WriteBytes(f / "51.PNG", good); },
       "a second file for id 51"},
      {"empty folder",
       [](const fs::path& f) {
         // Recreated empty, so the refusal is about missing pictures; the next case leaves no
         // folder at all.
         fs::remove_all(f);
         fs::create_directory(f);
       },
       "missing -1.png (window background)"},
      {"no folder", [](const fs::path& f) { fs::remove_all(f); }, "not a folder"},
  };
  // Refused over an existing pack too: the old pack must survive.
  ASSERT_EQ(Packsmith({"pack", launcher_, pictures_.string()}).code, 0);
  const std::vector<uint8_t> before = ReadBytes(launcher_);
  const fs::path original = folder_ / "original";
  fs::copy(pictures_, original);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears files added by the previous case, such as start.png, which would otherwise spoil this
    // one as well. fs::copy without options also fails on files that already exist.
    fs::remove_all(pictures_);
    fs::copy(original, pictures_);
    c.spoil(pictures_);
    Result result = Packsmith({"pack", launcher_, pictures_.string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(result.err, HasSubstr(c.expected));
    EXPECT_THAT(result.err, HasSubstr(launcher_ + " was not changed"));
    EXPECT_EQ(ReadBytes(launcher_), before);
  }
}

// Two missing pictures and one unreadable file must all be reported by a single run, not just the
// first one found.
TEST_F(PacksmithPackTest, EveryProblemIsNamedAtOnce) {
  fs::remove(pictures_ / "53.png");
  fs::remove(pictures_ / "150.png");
  WriteBytes(pictures_ / "7.png", {'x'});
  Result result = Packsmith({"pack", launcher_, pictures_.string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_THAT(result.err, HasSubstr("missing 53.png"));
  EXPECT_THAT(result.err, HasSubstr("missing 150.png"));
  EXPECT_THAT(result.err, HasSubstr("7.png: not a complete PNG file"));
}

TEST_F(PacksmithPackTest, ShowDescribesPackProblems) {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> incomplete;
  for (int32_t id : RequiredIds())
    if (id != 155) incomplete.emplace_back(id, Picture(id));
  // A second entry for -1 makes up for the omitted 155, so the count is 13 again. The appended
  // 11x2 picture is the one in use, and the 1x3 one is listed as not used.
  incomplete.emplace_back(-1, MakePng(11, 2, QImage::Format_ARGB32));
  std::vector<uint8_t> damaged = BuildPack({{-1, Picture(-1)}});
  // Flipping one bit keeps the length unchanged, so the damage shows up as a digest mismatch and
  // not as a short pack.
  damaged[3] ^= 1;

  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> pack;
    std::vector<std::string> expected;
  } cases[] = {
      {"no pack", std::nullopt, {"Image pack (data 1): none"}},
      {"damaged pack", damaged, {"damaged (the digest does not match the body)"}},
      {"cut pack", std::vector<uint8_t>(5, 0), {"damaged (shorter than its 20-byte digest)"}},
      {"missing id and a hidden picture",
       BuildPack(incomplete),
       {"Image pack (data 1): 13 pictures", "missing 155 (Start button, over, second language)",
        "1x3, truecolour with alpha (not used: a later entry has the same id)",
        "11x2, truecolour with alpha\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These packs are written directly as resources, since the pack command refuses an incomplete
    // set. A case without a pack passes an empty list.
    std::vector<formats::ResourceEntry> entries;
    if (c.pack) entries.push_back({formats::ResourceType::Data, kPackResourceId, "", *c.pack});
    std::string error;
    ASSERT_TRUE(formats::WriteResources(launcher_, entries, &error)) << error;
    Result show = Packsmith({"show", launcher_});
    // Damage and missing pictures are part of what show reports, so it still exits with 0, unlike
    // a refused pack.
    EXPECT_EQ(show.code, 0);
    for (const std::string& expected : c.expected) EXPECT_THAT(show.out, HasSubstr(expected));
  }
}

TEST_F(PacksmithPackTest, ProgramPacks) {
  // Starts the built program through the shell; the single quotes keep each path one argument.
  std::string command = std::string(OAK_PACKSMITH_BINARY) + " pack '" + launcher_ + "' '" +
                        pictures_.string() + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  // std::system returns a wait status, and WEXITSTATUS has a meaning only if the process exited
  // normally.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::optional<std::vector<uint8_t>> stored = StoredPack(launcher_);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(ParsePack(*stored).Valid());
}

}  // namespace
}  // namespace oak::packsmith
