#include "skin/image_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/resource_writer.h"
#include "formats/resources.h"
#include "platform/digest.h"
#include "platform/message_box.h"
#include "skin/launcher_window.h"
#include "skin/pack_format.h"
#include "skin/png_codec.h"
#include "support/fixtures.h"

namespace oak {
namespace {

namespace fs = std::filesystem;
using Pictures = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;

std::vector<uint8_t> MakePng(int width, int height, bool alpha, Pixel fill) {
  std::vector<uint8_t> png = EncodePng(RgbaImage(width, height, fill, alpha));
  EXPECT_FALSE(png.empty());
  return png;
}

std::vector<uint8_t> OpaquePng(int width, int height, Pixel fill = MakePixel(200, 10, 10)) {
  return MakePng(width, height, false, fill);
}

std::vector<uint8_t> AlphaPng(int width, int height, Pixel fill = MakePixel(10, 200, 10, 128)) {
  return MakePng(width, height, true, fill);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void AppendEntry(std::vector<uint8_t>& body, int32_t id, int32_t offset) {
  AppendU32(body, static_cast<uint32_t>(id));
  AppendU32(body, 0xA5A5A5A5);  // reserved: the reader must not care
  AppendU32(body, static_cast<uint32_t>(offset));
}

// The platform's digest, whose known answers digest_test checks on both systems.
std::vector<uint8_t> Sha1(const std::vector<uint8_t>& data) {
  return platform::DigestOf(platform::DigestKind::kSha1, data.data(), data.size());
}

TEST(PngHeaderTest, ColourTypeAndLengthOfSavedPictures) {
  struct Case {
    bool alpha;
    uint8_t colorType;
  } cases[] = {{false, 2}, {true, 6}};
  for (const Case& c : cases) {
    std::vector<uint8_t> png = MakePng(7, 3, c.alpha, MakePixel(1, 2, 3, 4));
    std::optional<PngHeader> header = ReadPngHeader(png.data(), png.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->colorType, c.colorType);
    EXPECT_EQ(header->width, 7u);
    EXPECT_EQ(header->height, 3u);
    EXPECT_EQ(header->bitDepth, 8);
    EXPECT_EQ(PngFileLength(png.data(), png.size()), png.size());

    // Trailing bytes (the next picture of a pack) are not part of the file.
    std::vector<uint8_t> followed = png;
    followed.insert(followed.end(), png.begin(), png.end());
    EXPECT_EQ(PngFileLength(followed.data(), followed.size()), png.size());
    // Cut anywhere before the end of IEND, the file is incomplete.
    for (size_t cut : {size_t(0), size_t(8), size_t(32), png.size() / 2, png.size() - 1})
      EXPECT_FALSE(PngFileLength(png.data(), cut)) << "cut at " << cut;
  }
  std::vector<uint8_t> text = Bytes("just some text, long enough to hold a PNG header........");
  EXPECT_FALSE(ReadPngHeader(text.data(), text.size()));
}

TEST(PackFormatTest, DigestIsSha1OfThePlainBody) {
  // FIPS 180 example: SHA-1("abc").
  const uint8_t expected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  std::vector<uint8_t> sealed = SealPackBody(Bytes("abc"));
  ASSERT_EQ(sealed.size(), 23u);
  EXPECT_TRUE(std::equal(expected, expected + 20, sealed.begin() + 3));
  EXPECT_EQ(sealed[0], 'a' ^ expected[0]);
  EXPECT_EQ(sealed[2], 'c' ^ expected[2]);
}

TEST(PackFormatTest, BuildLaysOutPicturesThenIndexThenDigest) {
  std::vector<uint8_t> first = AlphaPng(3, 2), second = OpaquePng(2, 2), third = Bytes("xyz");
  std::vector<uint8_t> resource = BuildPack({{-1, first}, {INT32_MIN, second}, {50, third}});

  std::vector<uint8_t> body;
  body.insert(body.end(), first.begin(), first.end());
  body.insert(body.end(), second.begin(), second.end());
  body.insert(body.end(), third.begin(), third.end());
  for (auto [id, offset] : {std::pair<int32_t, size_t>{-1, 0},
                            {INT32_MIN, first.size()},
                            {50, first.size() + second.size()}}) {
    AppendU32(body, static_cast<uint32_t>(id));
    AppendU32(body, 0);
    AppendU32(body, static_cast<uint32_t>(offset));
  }
  std::vector<uint8_t> digest = Sha1(body);
  ASSERT_EQ(resource.size(), body.size() + 20);
  // Byte i of the body is hidden under digest byte i mod 20, well past the first 20 bytes.
  for (size_t i = 0; i < body.size(); ++i)
    ASSERT_EQ(resource[i], body[i] ^ digest[i % 20]) << "body byte " << i;
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), resource.end() - 20));

  ParsedPack pack = ParsePack(resource);
  ASSERT_TRUE(pack.Valid()) << DescribePackDamage(pack.damage);
  EXPECT_EQ(pack.body, body);
  ASSERT_EQ(pack.index.size(), 3u);
  // Reading order: the entry nearest the end of the body first.
  EXPECT_EQ(pack.index[0].id, 50);
  EXPECT_EQ(pack.index[1].id, INT32_MIN);
  EXPECT_EQ(pack.index[2].id, -1);
  EXPECT_EQ(pack.index[2].offset, 0);
}

TEST(PackFormatTest, BuildRefusesWhatNoReaderCouldTakeBack) {
  EXPECT_THROW(BuildPack({}), std::invalid_argument);
  // An empty picture would give the next one offset 0 as well and hide the entries before it.
  EXPECT_THROW(BuildPack({{1, {}}, {2, Bytes("png")}}), std::invalid_argument);
}

// Plain bodies sealed with their own digest, so that only the index is at fault.
struct DamageCase {
  const char* name;
  std::vector<uint8_t> resource;
  PackDamage damage;
};

std::vector<uint8_t> PicturesThen(size_t pictureBytes, std::initializer_list<int32_t> offsets) {
  std::vector<uint8_t> body(pictureBytes, 0x5A);
  int32_t id = 1;
  for (int32_t offset : offsets) AppendEntry(body, id++, offset);
  return body;
}

std::vector<DamageCase> DamageCases() {
  std::vector<uint8_t> good = BuildPack({{1, Bytes("picture")}});
  std::vector<uint8_t> wrongDigest = good;
  wrongDigest.back() ^= 1;
  return {
      {"empty resource", {}, PackDamage::ShorterThanDigest},
      {"19 bytes", std::vector<uint8_t>(19, 0), PackDamage::ShorterThanDigest},
      {"20 bytes that are no digest of nothing", std::vector<uint8_t>(20, 7),
       PackDamage::WrongDigest},
      {"trailer byte changed", wrongDigest, PackDamage::WrongDigest},
      {"sealed empty body", SealPackBody({}), PackDamage::BodyShorterThanEntry},
      {"sealed 11-byte body", SealPackBody(std::vector<uint8_t>(11, 0)),
       PackDamage::BodyShorterThanEntry},
      {"index without pictures", SealPackBody(PicturesThen(0, {0})), PackDamage::OffsetOutsideBody},
      {"negative offset", SealPackBody(PicturesThen(8, {0, -1})), PackDamage::OffsetOutsideBody},
      {"offset at the end of the body", SealPackBody(PicturesThen(8, {0, 8 + 24})),
       PackDamage::OffsetOutsideBody},
      {"offset far past the body", SealPackBody(PicturesThen(8, {0, INT32_MAX})),
       PackDamage::OffsetOutsideBody},
      {"offset into the index", SealPackBody(PicturesThen(8, {0, 8})),
       PackDamage::OffsetOutsideBody},
      {"no offset 0 in the index", SealPackBody(PicturesThen(4, {1, 2})),
       PackDamage::NoFirstPicture},
      // The walk runs on through picture bytes that read as entries with offset 0x5A5A5A5A.
      {"walk into the pictures without meeting 0", SealPackBody(PicturesThen(100, {3, 2, 1})),
       PackDamage::NoFirstPicture},
  };
}

TEST(PackFormatTest, ParseNamesEveryDamage) {
  for (const DamageCase& c : DamageCases()) {
    ParsedPack pack = ParsePack(c.resource);
    EXPECT_EQ(pack.damage, c.damage) << c.name << ": " << DescribePackDamage(pack.damage);
    EXPECT_TRUE(pack.index.empty()) << c.name;
  }
}

TEST(PackFormatTest, WalkStopsAtOffsetZeroWhateverLiesInFront) {
  // 24 bytes in front of the index that would read as entries with offset 0x5A5A5A5A: the walk
  // must stop at the entry with offset 0 and never look at them.
  std::vector<uint8_t> body = PicturesThen(24, {0, 20});
  ParsedPack pack = ParsePack(SealPackBody(body));
  ASSERT_TRUE(pack.Valid()) << DescribePackDamage(pack.damage);
  ASSERT_EQ(pack.index.size(), 2u);
  EXPECT_EQ(pack.index[0].offset, 20);
  EXPECT_EQ(pack.index[1].offset, 0);
  EXPECT_EQ(pack.index[1].reserved, 0xA5A5A5A5u);
  EXPECT_EQ(pack.IndexStart(), 24u);
}

// Death tests run in a fresh copy of the test program ("threadsafe" style) that replays the test
// up to the statement that must end the process. The copy adopts the folder of the test that
// started it, named in this variable, so that it leaves nothing behind when it ends.
constexpr char kFolderVariable[] = "OAK_PNG_PACK_TEST_FOLDER";
constexpr char kBoxMarker[] = "A MESSAGE BOX WAS SHOWN";

// The folder's variable for the copies; _putenv_s is Windows' setenv.
void SetFolderVariable(const std::string& value) {
#ifdef _WIN32
  _putenv_s(kFolderVariable, value.c_str());  // an empty value removes it
#else
  if (value.empty()) {
    unsetenv(kFolderVariable);
  } else {
    setenv(kFolderVariable, value.c_str(), 1);
  }
#endif
}

class ImagePackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = getenv(kFolderVariable)) {
      folder_ = inherited;
    } else {
      owned_.emplace();
      folder_ = owned_->Path();
      SetFolderVariable(folder_.string());
    }
    launcher_ = (folder_ / "launcher").string();
    std::ofstream(launcher_, std::ios::binary) << "program bytes";
    formats::SetResourceFile(launcher_);
    // The launcher shows nothing when its pack is missing or damaged.
    platform::SetMessageBoxHandler([](const std::u16string&, const std::u16string&,
                                      platform::MessageIcon) { std::fputs(kBoxMarker, stderr); });
  }

  void TearDown() override {
    platform::SetMessageBoxHandler(nullptr);
    formats::SetResourceFile("");
    if (owned_) {
      SetFolderVariable("");
      owned_.reset();
    }
  }

  void StorePack(const std::vector<uint8_t>& resource) {
    std::vector<formats::ResourceEntry> entries;
    formats::ResourceEntry settings;
    settings.id = 64832;
    settings.data = Bytes("another resource");
    entries.push_back(settings);
    if (!noPack_) {
      formats::ResourceEntry pack;
      pack.id = kPackResourceId;
      pack.data = resource;
      entries.push_back(pack);
    }
    // The archive read last keeps the file open, and Windows replaces no open file.
    formats::SetResourceFile(launcher_);
    std::string error;
    ASSERT_TRUE(formats::WriteResources(launcher_, entries, &error)) << error;
  }

  void StoreNoPack() {
    noPack_ = true;
    StorePack({});
  }

  static auto NothingShown() { return ::testing::Not(::testing::HasSubstr(kBoxMarker)); }

  fs::path folder_;
  std::string launcher_;
  std::optional<test::TempFolder> owned_;  // the folder this process made and removes
  bool noPack_ = false;
};

void ExpectImage(const ImagePack& pack, int32_t id, int width, int height, int colorType,
                 Pixel pixel) {
  PackImage image;
  ASSERT_NO_THROW(pack.GetImage(id, image)) << "id " << id;
  EXPECT_EQ(image.image.Width(), width) << "id " << id;
  EXPECT_EQ(image.image.Height(), height) << "id " << id;
  EXPECT_EQ(image.colorType, colorType) << "id " << id;
  EXPECT_EQ(image.image.At(0, 0), pixel) << "id " << id;
}

TEST_F(ImagePackTest, EmptyPackHasNoImages) {
  ImagePack pack;
  PackImage image;
  for (int32_t id : {-1, 0, 50}) {
    try {
      pack.GetImage(id, image);
      ADD_FAILURE() << "id " << id << " found in an empty pack";
    } catch (const PackImageError& e) {
      EXPECT_STREQ(e.what(), "No such image!");
    }
  }
  EXPECT_TRUE(image.image.IsNull());
}

TEST_F(ImagePackTest, LoadingTwiceKeepsOneIndex) {
  StorePack(BuildPack({{-1, AlphaPng(8, 6, MakePixel(0, 0, 255, 255))},
                       {50, OpaquePng(5, 3, MakePixel(255, 0, 0))},
                       {154, AlphaPng(4, 120, MakePixel(0, 255, 0, 255))}}));
  ImagePack pack(kPackResourceId);
  pack.LoadFromResource(kPackResourceId);
  EXPECT_EQ(pack.Index().size(), 3u);
  ExpectImage(pack, -1, 8, 6, 6, MakePixel(0, 0, 255, 255));
  ExpectImage(pack, 50, 5, 3, 2, MakePixel(255, 0, 0));
  ExpectImage(pack, 154, 4, 120, 6, MakePixel(0, 255, 0, 255));

  // Decoding again gives the same picture: the pack keeps its body, not a stream position.
  ExpectImage(pack, 50, 5, 3, 2, MakePixel(255, 0, 0));
  PackImage image;
  EXPECT_THROW(pack.GetImage(51, image), PackImageError);
}

// The two windows load the pack one after the other, the first decoding the second's pictures
// ahead on another thread: each pack still answers with its own bytes' pictures and errors.
TEST_F(ImagePackTest, PacksOfTheSameBytesShareTheirPicturesAndOthersDoNot) {
  const std::vector<uint8_t> notPng = {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'};
  StorePack(BuildPack({{-1, AlphaPng(8, 6, MakePixel(0, 0, 255, 255))},
                       {50, OpaquePng(5, 3, MakePixel(255, 0, 0))},
                       {60, notPng},
                       {154, AlphaPng(4, 120, MakePixel(0, 255, 0, 255))}}));
  ImagePack first(kPackResourceId);
  first.DecodeAhead({154, 50, 60, 999});
  ImagePack second(kPackResourceId);
  ASSERT_EQ(second.Index().size(), 4u);
  // One decoded picture for both, not a copy each.
  EXPECT_EQ(first.Picture(154).get(), second.Picture(154).get());
  for (const ImagePack* pack : {&second, &first}) {
    ExpectImage(*pack, 154, 4, 120, 6, MakePixel(0, 255, 0, 255));
    ExpectImage(*pack, 50, 5, 3, 2, MakePixel(255, 0, 0));
    ExpectImage(*pack, -1, 8, 6, 6, MakePixel(0, 0, 255, 255));
    PackImage image;
    try {
      pack->GetImage(60, image);
      ADD_FAILURE() << "picture 60 decoded";
    } catch (const PackImageError& e) {
      EXPECT_STREQ(e.what(), "The picture 60 of the image pack is no PNG");
    }
    EXPECT_THROW(pack->GetImage(999, image), PackImageError);
  }

  // Other bytes under the same resource: a pack loaded from them shows them, and the packs loaded
  // before keep theirs.
  StorePack(BuildPack(
      {{-1, OpaquePng(2, 2, MakePixel(1, 2, 3))}, {50, AlphaPng(7, 7, MakePixel(9, 9, 9, 255))}}));
  ImagePack third(kPackResourceId);
  third.DecodeAhead({50});
  ExpectImage(third, 50, 7, 7, 6, MakePixel(9, 9, 9, 255));
  ExpectImage(third, -1, 2, 2, 2, MakePixel(1, 2, 3));
  ExpectImage(first, 50, 5, 3, 2, MakePixel(255, 0, 0));
  EXPECT_NE(first.Picture(50).get(), third.Picture(50).get());
  first.LoadFromResource(kPackResourceId);
  ExpectImage(first, 50, 7, 7, 6, MakePixel(9, 9, 9, 255));
}

// Batches asked for one after the other while the earlier ones decode, overlapping, from
// several threads whose packs share the contents: each picture is decoded once, every pack
// answers with it, and no call waits for ever.
TEST_F(ImagePackTest, BatchesDecodedAheadWhileEarlierOnesDecode) {
  const std::vector<uint8_t> notPng = Bytes("not a PNG");
  Pictures pictures = {{-1, AlphaPng(300, 200, MakePixel(0, 0, 255, 255))}, {60, notPng}};
  for (int32_t id = 50; id < 56; ++id)
    pictures.push_back({id, OpaquePng(40 + id, 30, MakePixel(static_cast<uint8_t>(id), 0, 0))});
  StorePack(BuildPack(pictures));
  auto expectPictures = [](const ImagePack& pack) {
    ExpectImage(pack, -1, 300, 200, 6, MakePixel(0, 0, 255, 255));
    for (int32_t id = 50; id < 56; ++id)
      ExpectImage(pack, id, 40 + id, 30, 2, MakePixel(static_cast<uint8_t>(id), 0, 0));
    PackImage image;
    EXPECT_THROW(pack.GetImage(60, image), PackImageError);
  };

  // The window's start: the background alone, then the first frame's pictures with it again,
  // then a batch with nothing new, then the rest.
  ImagePack start(kPackResourceId);
  start.DecodeAhead({-1});
  start.DecodeAhead({-1, 50, 51, 52, 53, 999});
  start.DecodeAhead({-1, 50});
  start.DecodeAhead({54, 55, 60});
  expectPictures(start);

  // Packs of fresh contents on several threads, each asking for overlapping batches in its own
  // order and reading every picture while the others still decode. The packs live until every
  // thread is done: contents are shared only while some pack holds them, and a thread that
  // finished early would otherwise let them go before a late one loads.
  StorePack(BuildPack(pictures));
  const std::vector<std::vector<int32_t>> batches = {
      {-1}, {50, 51, -1}, {55, 54, 53, 52}, {60, 50}, {-1, 55}};
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<ImagePack>> packs(4);
  std::vector<std::shared_ptr<const PackImage>> background(packs.size());
  for (size_t t = 0; t < packs.size(); ++t) {
    threads.emplace_back([&, t] {
      packs[t] = std::make_unique<ImagePack>(kPackResourceId);
      ImagePack& pack = *packs[t];
      for (size_t b = 0; b < batches.size(); ++b)
        pack.DecodeAhead(batches[(b + t) % batches.size()]);
      expectPictures(pack);
      background[t] = pack.Picture(-1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 1; t < background.size(); ++t)
    EXPECT_EQ(background[t].get(), background[0].get()) << "thread " << t;
  EXPECT_NE(background[0].get(), start.Picture(-1).get());
}

TEST_F(ImagePackTest, SingleEntryAndLoadByName) {
  std::vector<uint8_t> resource = BuildPack({{-1, OpaquePng(2, 2, MakePixel(1, 2, 3))}});
  StorePack(resource);
  ImagePack pack;
  pack.LoadFromResource(kPackResourceId);
  ASSERT_EQ(pack.Index().size(), 1u);
  ExpectImage(pack, -1, 2, 2, 2, MakePixel(1, 2, 3));

  formats::ResourceEntry named;
  named.name = "Skin";
  named.data = BuildPack({{7, AlphaPng(3, 1, MakePixel(9, 9, 9, 255))}});
  std::string error;
  formats::SetResourceFile(launcher_);  // lets go of the file, for Windows to replace it
  ASSERT_TRUE(formats::SetResource(launcher_, named, &error)) << error;
  pack.LoadFromResource("SKIN");
  ASSERT_EQ(pack.Index().size(), 1u);
  ExpectImage(pack, 7, 3, 1, 6, MakePixel(9, 9, 9, 255));
  PackImage image;
  EXPECT_THROW(pack.GetImage(-1, image), PackImageError);
}

TEST_F(ImagePackTest, LaterOfEqualIdsWins) {
  StorePack(BuildPack({{5, OpaquePng(3, 3, MakePixel(255, 0, 0))},
                       {-1, OpaquePng(1, 1)},
                       {5, OpaquePng(4, 4, MakePixel(0, 0, 255))},
                       {6, OpaquePng(1, 1)}}));
  ImagePack pack(kPackResourceId);
  ExpectImage(pack, 5, 4, 4, 2, MakePixel(0, 0, 255));
}

TEST_F(ImagePackTest, DecodeErrorReachesTheCallerAndThePackStaysUsable) {
  StorePack(BuildPack({{1, Bytes("no PNG at all")}, {2, OpaquePng(2, 1, MakePixel(5, 6, 7))}}));
  ImagePack pack(kPackResourceId);
  PackImage image;
  ASSERT_NO_THROW(pack.GetImage(2, image));
  try {
    pack.GetImage(1, image);
    ADD_FAILURE() << "garbage decoded";
  } catch (const PackImageError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("1"));
  }
  ExpectImage(pack, 2, 2, 1, 2, MakePixel(5, 6, 7));
}

TEST_F(ImagePackTest, MissingPackIsUnusable) {
  StoreNoPack();
  EXPECT_THROW(ImagePack pack(kPackResourceId), PackUnusable);
  // Without any archive at all.
  formats::SetResourceFile((folder_ / "no such file").string());
  EXPECT_THROW(ImagePack().LoadFromResource(kPackResourceId), PackUnusable);
}

TEST_F(ImagePackTest, AnyChangedByteMakesThePackUnusable) {
  const std::vector<uint8_t> resource =
      BuildPack({{-1, AlphaPng(6, 6)}, {50, OpaquePng(3, 3)}, {51, OpaquePng(4, 4)}});
  const size_t bodySize = resource.size() - 20;
  struct Case {
    const char* where;
    size_t position;
  } cases[] = {{"first byte", 0},
               {"a picture byte", 40},
               {"an index byte", bodySize - 4},
               {"a trailer byte", bodySize},
               {"last byte", resource.size() - 1}};
  // The unchanged pack loads, so each refusal below is the changed byte's doing.
  StorePack(resource);
  ImagePack intact(kPackResourceId);
  ASSERT_EQ(intact.Index().size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<uint8_t> changed = resource;
    changed[c.position] ^= 0x01;
    StorePack(changed);
    EXPECT_THROW(ImagePack pack(kPackResourceId), PackUnusable);
  }
}

// The launcher reads its pack on another thread while the application starts: a pack that is
// missing or damaged still ends the process with code 1 before anything shows, and before the
// layout is looked at (there is none here: a layout refused first would return instead).
TEST_F(ImagePackTest, StartAheadEndsTheProcessOnAMissingOrDamagedPack) {
  std::vector<uint8_t> changed = BuildPack({{-1, AlphaPng(6, 6)}, {50, OpaquePng(3, 3)}});
  changed[40] ^= 0x01;
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> resource;
  } cases[] = {
      {"a changed picture byte", changed},
      {"no offset 0 in the index", SealPackBody(PicturesThen(4, {1, 2}))},
      {"no pack", std::nullopt},  // last: the fixture stores no pack from then on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.resource) {
      StorePack(*c.resource);
    } else {
      StoreNoPack();
    }
    EXPECT_EXIT(WindowStartAhead([](int code) { std::_Exit(code); }).TakeLayout(nullptr),
                ::testing::ExitedWithCode(1), NothingShown());
  }
}

TEST_F(ImagePackTest, DamagedPackIsUnusable) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    StorePack(c.resource);
    EXPECT_THROW(ImagePack pack(kPackResourceId), PackUnusable);
  }
}

}  // namespace
}  // namespace oak
