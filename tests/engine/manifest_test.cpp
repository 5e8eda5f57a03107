#include "engine/manifest.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace oak {
namespace {

using test::MessageBoxRecorder;

struct TimestampCase {
  const char* text;
  int64_t value;
  bool fails;
};

TEST(ParseTimestamp, ReadsHexadecimalAsSigned64Bit) {
  const TimestampCase cases[] = {
      {"1F", 31, false},
      {"1f", 31, false},
      {"FFFFFFFFFFFFFFFF", -1, false},
      {"7FFFFFFFFFFFFFFF", INT64_MAX, false},
      {"8000000000000000", INT64_MIN, false},
      {"0000000000000000001F", 31, false},  // leading zeros are not significant digits
      {"10000000000000000", 0, true},       // a seventeenth significant digit
      {"", 0, true},
      {"1G", 0, true},
      {"0x1F", 0, true},
      {"-1", 0, true},
      {" 1F", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.fails) {
      EXPECT_THROW(ParseTimestamp(c.text), ConversionError);
    } else {
      EXPECT_EQ(ParseTimestamp(c.text), c.value);
    }
  }
}

TEST(ParseTimestamp, AllFsIsNeverNewerThanAStoredZero) {
  EXPECT_FALSE(ParseTimestamp("FFFFFFFFFFFFFFFF") > 0);
}

const char* const kHash = "00112233445566778899aabbccddeeff";

TEST(ManifestReader, ReadsHeaderSelfAndEntries) {
  MessageBoxRecorder boxes;
  ManifestReader manifest(
      "<files><header timestamp=\"2A\"/>"
      "<self path=\"launcher.exe\" hash=\"ABC\" size=\"77\"/>"
      "<critical path=\"system\\l2.exe\" hash=\"00112233445566778899AABBCCDDEEFF\" size=\"5\"/>"
      "<file path=\"maps\\a.map\" hash=\"00112233445566778899aabbccddeeff0\" size=\" 42\"/>"
      "<critical path=\"x.ini\" hash=\"00112233445566778899aabbccddeeff\" once=\"0\"/>"
      "</files>");
  EXPECT_EQ(manifest.Timestamp(), 42);
  auto self = manifest.Self();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->path, "launcher.exe");
  EXPECT_EQ(self->hash, "ABC");
  EXPECT_EQ(self->size, 77);

  ManifestEntries entries = manifest.Entries();
  EXPECT_TRUE(entries.rejections.empty());
  auto& files = entries.files;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files[0].critical);
  EXPECT_FALSE(files[0].once);
  EXPECT_EQ(files[0].path, u"system\\l2.exe");
  EXPECT_EQ(files[0].size, 5);
  // Capitals and small letters give the same bytes; a 33rd character is ignored.
  EXPECT_EQ(files[0].digest, files[1].digest);
  EXPECT_EQ(DigestHex(files[1].digest), kHash);
  EXPECT_FALSE(files[1].critical);
  EXPECT_EQ(files[1].size, 42);  // a leading blank is accepted
  EXPECT_TRUE(files[2].critical);
  EXPECT_TRUE(files[2].once);   // presence counts, not the value
  EXPECT_EQ(files[2].size, 0);  // missing size
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(ManifestReader, TheDecompressedSizeIsReadWhenItIsPlainDigits) {
  struct Case {
    const char* attribute;
    int64_t expected;
  };
  const Case cases[] = {
      {"", kUnknownSize},
      {" unpacked=\"0\"", 0},
      {" unpacked=\"1234567\"", 1234567},
      {" unpacked=\"9223372036854775807\"", INT64_MAX},
      {" unpacked=\"9223372036854775808\"", kUnknownSize},
      {" unpacked=\"-5\"", kUnknownSize},
      {" unpacked=\" 5\"", kUnknownSize},
      {" unpacked=\"0x10\"", kUnknownSize},
      {" unpacked=\"\"", kUnknownSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    ManifestReader reader(std::string("<files><header timestamp=\"1\"/><self path=\"l\" hash=\"") +
                          std::string(32, 'a') + "\" size=\"1\"" + c.attribute +
                          "/><file path=\"a\" hash=\"" + std::string(32, 'a') + "\" size=\"1\"" +
                          c.attribute + "/></files>");
    ASSERT_TRUE(reader.Self());
    EXPECT_EQ(reader.Self()->unpackedSize, c.expected);
    ManifestEntries entries = reader.Entries();
    ASSERT_EQ(entries.files.size(), 1u);
    EXPECT_EQ(entries.files[0].unpackedSize, c.expected);
  }
}

TEST(ManifestReader, SelfInAnotherCaseIsAFileEntry) {
  ManifestReader manifest(std::string("<f><h timestamp=\"1\"/><Self path=\"l.exe\" hash=\"") +
                          kHash + "\" size=\"3\"/></f>");
  EXPECT_FALSE(manifest.Self());
  auto files = manifest.Entries().files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, u"l.exe");
}

TEST(ManifestReader, WithoutSelfTheSecondChildIsAFile) {
  ManifestReader manifest(std::string("<f><h timestamp=\"1\"/><file path=\"a\" hash=\"") + kHash +
                          "\"/></f>");
  EXPECT_FALSE(manifest.Self());
  EXPECT_EQ(manifest.Entries().files.size(), 1u);
}

TEST(ManifestReader, EntriesThatCannotBeTrustedAreListedOnceAndSkipped) {
  struct Case {
    const char* attributes;
    const char16_t* reportedPath;
  };
  const Case cases[] = {
      {"path=\"a.dat\"", u"a.dat"},                                            // no hash
      {"path=\"b.dat\" hash=\"0011\"", u"b.dat"},                              // short
      {"path=\"c.dat\" hash=\"0011223344556677889900aabbccddeg\"", u"c.dat"},  // not hex
      {"path=\"..\\evil.dll\" hash=\"00112233445566778899aabbccddeeff\"", u"..\\evil.dll"},
      {"path=\"sys\\..\\..\\evil\" hash=\"00112233445566778899aabbccddeeff\"",
       u"sys\\..\\..\\evil"},
      {"path=\"\\etc\\passwd\" hash=\"00112233445566778899aabbccddeeff\"", u"\\etc\\passwd"},
      {"path=\"/etc/passwd\" hash=\"00112233445566778899aabbccddeeff\"", u"/etc/passwd"},
      {"path=\"C:\\evil.exe\" hash=\"00112233445566778899aabbccddeeff\"", u"C:\\evil.exe"},
      {"path=\"a/../../x\" hash=\"00112233445566778899aabbccddeeff\"", u"a/../../x"},
      // The writer's temporary names, in any folder and any case.
      {"path=\".oak~0123abcd\" hash=\"00112233445566778899aabbccddeeff\"", u".oak~0123abcd"},
      {"path=\"sys\\.OAK~x\\a.dat\" hash=\"00112233445566778899aabbccddeeff\"", u"sys\\.OAK~x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    MessageBoxRecorder boxes;
    ManifestReader manifest(std::string("<f><h timestamp=\"1\"/><file ") + c.attributes +
                            "/><file path=\"good\\..x\" hash=\"" + kHash + "\"/></f>");
    ManifestEntries entries = manifest.Entries();
    ASSERT_EQ(entries.files.size(), 1u);
    EXPECT_EQ(entries.files[0].path, u"good\\..x");
    ASSERT_EQ(entries.rejections.size(), 1u);
    EXPECT_NE(entries.rejections[0].reason.find(c.reportedPath), std::u16string::npos);
    // The reader only reads; the run shows what it refused.
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

TEST(ManifestReader, ParseErrorIsToldAndReadingGoesOn) {
  MessageBoxRecorder boxes;
  ManifestReader manifest("<f><h timestamp=\"10\"/><file path=\"a\"");
  EXPECT_FALSE(manifest.ParseError().empty());
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(manifest.Timestamp(), 16);
  EXPECT_TRUE(ManifestReader("<f><h timestamp=\"10\"/></f>").ParseError().empty());
}

TEST(ManifestReader, MissingHeaderOrTimestampFailsTheConversion) {
  MessageBoxRecorder boxes;
  for (const char* text : {"", "<f/>", "<f><h/></f>", "<f><h timestamp=\"zz\"/></f>"}) {
    SCOPED_TRACE(text);
    ManifestReader manifest(text);
    EXPECT_THROW(manifest.Timestamp(), ConversionError);
  }
}

TEST(ManifestReader, TextEndsAtItsFirstZeroByte) {
  MessageBoxRecorder boxes;
  std::string text("<f><h timestamp=\"5\"/></f>");
  text += std::string("\0<garbage", 9);
  ManifestReader manifest(text);
  EXPECT_EQ(manifest.Timestamp(), 5);
  EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace oak
