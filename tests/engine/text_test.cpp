/*
 * Tests the conversions between UTF-8 and UTF-16 and the rules for paths listed in a manifest. Two
 * conversion cases install a TooLongWarnings that reports through test::ShowAsBox, and a
 * MessageBoxRecorder collects what it shows. Most path cases are tables that pair a path with the
 * expected answer, and the path is traced so that a failure names its row.
 */
#include "engine/text.h"

#include <gtest/gtest.h>

#include "engine/paths.h"
#include "support/fixtures.h"

namespace oak {
namespace {

TEST(Conversion, RoundTripsNonAsciiText) {
  test::MessageBoxRecorder boxes;
  TooLongWarnings warnings(test::ShowAsBox);
  std::string utf8 = "textures\\Ärger – 日本.utx";
  std::u16string wide = Utf8ToWide(utf8);
  EXPECT_EQ(wide, u"textures\\Ärger – 日本.utx");
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(Conversion, WarnsWhenTheTextFillsItsBuffer) {
  // length of the converted text, whether the warning shows, whether the text comes back
  struct Case {
    size_t length;
    bool warns;
    bool kept;
  };
  // The warning starts before text is lost: 4094 and 4095 characters still come back whole but
  // already warn, while 4096 warn and come back empty.
  const Case cases[] = {{4093, false, true},
                        {4094, true, true},
                        {4095, true, true},
                        {4096, true, false},
                        {9000, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    {
      // Each direction has its own recorder, so the count is of one conversion alone.
      test::MessageBoxRecorder boxes;
      TooLongWarnings warnings(test::ShowAsBox);
      std::u16string wide = Utf8ToWide(std::string(c.length, 'a'));
      EXPECT_EQ(wide.size(), c.kept ? c.length : 0);
      auto shown = boxes.Boxes();
      // An ASSERT, because shown[0] is read below and must exist.
      ASSERT_EQ(shown.size(), c.warns ? 1u : 0u);
      if (c.warns) {
        EXPECT_EQ(shown[0].title, u"Warning");
        EXPECT_EQ(shown[0].text, u"Too long: \"" + std::u16string(c.length, u'a') + u"\"");
        EXPECT_EQ(shown[0].icon, platform::MessageIcon::Warning);
      }
    }
    {
      test::MessageBoxRecorder boxes;
      TooLongWarnings warnings(test::ShowAsBox);
      std::string utf8 = WideToUtf8(std::u16string(c.length, u'a'));
      EXPECT_EQ(utf8.size(), c.kept ? c.length : 0);
      EXPECT_EQ(boxes.Boxes().size(), c.warns ? 1u : 0u);
    }
  }
}

TEST(Conversion, MultiByteCharactersCountInTheirOwnUnits) {
  test::MessageBoxRecorder boxes;
  // 2000 two-byte characters: 4000 bytes of UTF-8 fit, but 2100 (4200 bytes) do not.
  EXPECT_EQ(WideToUtf8(std::u16string(2000, u'é')).size(), 4000u);
  EXPECT_TRUE(WideToUtf8(std::u16string(2100, u'é')).empty());
  // 2100 one-byte characters and a two-byte one: 2102 bytes become 2101 units.
  EXPECT_EQ(Utf8ToWide(std::string(2100, 'x') + "é").size(), 2101u);  // 2101 units
}

TEST(ManifestPaths, RefusesPathsLeadingOutOfTheGameFolder) {
  // Dots within a name pass, as in a..b, but a part made only of dots is refused next to either
  // separator, as are a leading separator, a drive prefix and the empty path.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"system\\l2.exe", true}, {u"a..b\\c", true}, {u"...", false},   {u"..", false},
      {u"a\\..\\b", false},      {u"a/../b", false}, {u"\\a", false},   {u"/a", false},
      {u"C:a", false},           {u"", false},       {u"a\\..", false},
  };
  for (const auto& [path, safe] : cases) {
    SCOPED_TRACE(WideToUtf8(path));
    EXPECT_EQ(IsSafeManifestPath(path), safe);
  }
}

TEST(ManifestPaths, RefusesNamesWindowsCannotHoldInAnyFolder) {
  // Device names are matched in any letter case, in folders too, and up to the first dot:
  // com1.tar.gz is refused for its com1. A superscript one counts as a digit, and a space before
  // the dot does not hide the name.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"CON", false},
      {u"system\\nul.txt", false},
      {u"maps\\Aux\\a.unr", false},
      {u"com1.tar.gz", false},
      {u"LPT9", false},
      {u"lpt\u00B9.log", false},
      {u"conout$", false},
      {u"nul .txt", false},
      {u"system\\readme.", false},
      {u"system\\readme ", false},
      {u"a\\b.\\c", false},
      {u"a<b", false},
      {u"a>b", false},
      {u"a\"b", false},
      {u"a|b", false},
      {u"a?b", false},
      {u"a*b", false},
      // Names that only look like devices are files like any other.
      {u"console.txt", true},
      {u"nullify\\a", true},
      {u"com10", true},
      {u"com0", true},
      {u"lpt", true},
      {u"auxiliary.dat", true},
      {u"sys\\.hidden", true},
      {u"textures\\\u00D6l und Wasser\\sea.utx", true},
  };
  for (const auto& [path, safe] : cases) {
    SCOPED_TRACE(WideToUtf8(path));
    EXPECT_EQ(IsSafeManifestPath(path), safe);
  }
}

TEST(ManifestPaths, TemporaryNamesAreKeptForTheWriter) {
  // The prefix .oak~ decides, in either letter case and for folders too; the same letters at the
  // end of a name do not count.
  const std::pair<const char16_t*, bool> cases[] = {
      {u".oak~0123abcd", true}, {u"a\\.Oak~", true},        {u"a/.oak~x/b", true},
      {u"oak~x", false},        {u"x.oak~", false},         {u"a\\.oak", false},
      {u"x.oakpart", false},    {u"system\\l2.exe", false},
  };
  for (const auto& [path, reserved] : cases) {
    SCOPED_TRACE(WideToUtf8(path));
    EXPECT_EQ(NamesTemporaryFile(path), reserved);
  }
}

TEST(ManifestPaths, NativePathAndFolderPart) {
  EXPECT_EQ(NativePath(u"system\\textures\\ä.utx"), "system/textures/ä.utx");
  // The folder part keeps its trailing backslash, so a file name can be appended directly.
  EXPECT_EQ(ManifestFolderPart(u"system\\l2.exe"), u"system\\");
  EXPECT_EQ(ManifestFolderPart(u"l2.exe"), u"");
  EXPECT_EQ(ManifestFolderPart(u"a\\b\\c.exe"), u"a\\b\\");
}

}  // namespace
}  // namespace oak
