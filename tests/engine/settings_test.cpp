/*
 * Checks the settings record on two levels: the byte format that BuildSettingsRecord and
 * ParseSettingsRecord share, and what LoadSettings makes of a record stamped into a launcher file.
 * The format tests compare the engine with bytes assembled independently by PlainRecord and
 * Encipher, so that a mistake shared by writer and parser still shows. The loader tests run on a
 * fixture that gives each test a temporary folder, points the resource and platform code at it and
 * captures message boxes. There a test stamps a record first, then calls Load, and only then reads
 * loaded_ or problem_.
 */
#include "engine/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/settings_record.h"
#include "engine/text.h"
#include "formats/resource_writer.h"
#include "formats/resources.h"
#include "platform/executable.h"
#include "platform/message_box.h"

namespace oak {
namespace {

namespace fs = std::filesystem;

// One captured message box. The handler in SetUp fills it by position, so the member order has to
// stay text, title, icon.
struct Box {
  std::u16string text, title;
  platform::MessageIcon icon;
};

// Fills only the six fields that a record must have. The others stay empty, so a record built from
// this ends after gamePath.
SettingsFields BaseFields() {
  SettingsFields f;
  f.reservedText = u"reserved";
  f.updateUrl = u"http://127.0.0.1:8570/";
  f.shortcutName = u"Lineage 2 Oakhelm";
  f.skipShortcutText = u"0";
  f.backupText = u"0";
  f.gamePath = u"system\\l2.exe";
  return f;
}

// Gives all ten extension fields a text. As mirrors, the last one, is not empty, a record built
// from this holds all sixteen fields, and bytes appended to it cannot be taken for a missing
// field. The extension texts all differ, so two swapped ones would be noticed.
SettingsFields AllFields() {
  SettingsFields f = BaseFields();
  f.websiteUrl = u"https://example.test/";
  f.forumUrl = u"https://example.test/forum";
  f.socialUrl = u"https://social.example.test/oak";
  f.accountUrl = u"https://example.test/account?x=1&y=\u00e7";
  f.hiddenUrl = u"https://example.test/\U0001F600";  // a surrogate pair counts as two units
  f.newsUrl = u"https://example.test/news.html";
  f.skipPeerVerifyText = u"1";
  f.skipHostVerifyText = u"0";
  f.publicKey = u"RWSEcNFLrlvCECRagQ0ZEk1kZjT9o8OZ0H6D98UwMGMYVnQzpbHd0EMM";
  f.mirrors = u"https://mirror.example.test/l2/\nhttp://10.0.0.7:8080/";
  return f;
}

// Uses EXPECT rather than ASSERT, so one run reports every field that differs. A field missing
// from this list would go unchecked in all the round-trip tests.
void ExpectSameFields(const SettingsFields& a, const SettingsFields& b) {
  EXPECT_EQ(a.reservedText, b.reservedText);
  EXPECT_EQ(a.updateUrl, b.updateUrl);
  EXPECT_EQ(a.shortcutName, b.shortcutName);
  EXPECT_EQ(a.skipShortcutText, b.skipShortcutText);
  EXPECT_EQ(a.backupText, b.backupText);
  EXPECT_EQ(a.gamePath, b.gamePath);
  EXPECT_EQ(a.websiteUrl, b.websiteUrl);
  EXPECT_EQ(a.forumUrl, b.forumUrl);
  EXPECT_EQ(a.socialUrl, b.socialUrl);
  EXPECT_EQ(a.accountUrl, b.accountUrl);
  EXPECT_EQ(a.hiddenUrl, b.hiddenUrl);
  EXPECT_EQ(a.newsUrl, b.newsUrl);
  EXPECT_EQ(a.skipPeerVerifyText, b.skipPeerVerifyText);
  EXPECT_EQ(a.skipHostVerifyText, b.skipHostVerifyText);
  EXPECT_EQ(a.publicKey, b.publicKey);
  EXPECT_EQ(a.mirrors, b.mirrors);
}

// The plain bytes of a record, field by field, written out by hand rather than by the code
// under test.
std::vector<uint8_t> PlainRecord(const std::vector<std::u16string>& texts) {
  std::vector<uint8_t> out;
  for (const std::u16string& text : texts) {
    // Each field starts with its length in UTF-16 units, not bytes, low byte first; the units
    // follow in the same byte order. The text "0" becomes 01 00 30 00. Two bytes hold the count,
    // so a text may have at most 65535 units.
    out.push_back(static_cast<uint8_t>(text.size()));
    out.push_back(static_cast<uint8_t>(text.size() >> 8));
    for (char16_t c : text) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  return out;
}

// XOR is its own inverse, so the same step masks and unmasks. The mask position follows the byte
// offset in the whole record and does not restart at a field, so this has to run once over the
// finished record, not over its parts.
std::vector<uint8_t> Encipher(std::vector<uint8_t> plain) {
  for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= settingsMask[i % 512];
  return plain;
}

// The order here is the order in the record. Fields carry no tag, so position alone tells them
// apart.
std::vector<std::u16string> BaseTexts(const SettingsFields& f) {
  return {f.reservedText,     f.updateUrl,  f.shortcutName,
          f.skipShortcutText, f.backupText, f.gamePath};
}

// Building and parsing are each held against the handmade bytes. A round trip alone would also
// pass if both sides had the same wrong layout.
TEST(SettingsRecordTest, SixFieldRecordHasTheDocumentedLayout) {
  SettingsFields f = BaseFields();
  // Long enough that the mask wraps around after 512 bytes.
  f.reservedText = std::u16string(300, u'\u0416');
  // The 300 units take 600 bytes, so the mask starts over inside the first field. The two bytes of
  // U+0416 differ, which would expose a swapped byte order.
  EXPECT_EQ(BuildSettingsRecord(f), Encipher(PlainRecord(BaseTexts(f))));

  std::optional<SettingsFields> parsed = ParseSettingsRecord(Encipher(PlainRecord(BaseTexts(f))));
  ASSERT_TRUE(parsed);
  ExpectSameFields(*parsed, f);
}

TEST(SettingsRecordTest, ExtensionFieldsRoundTrip) {
  SettingsFields f = AllFields();
  std::optional<SettingsFields> parsed = ParseSettingsRecord(BuildSettingsRecord(f));
  ASSERT_TRUE(parsed);
  ExpectSameFields(*parsed, f);
}

// An empty extension in front of a filled one must still be written, or the later one would move
// into its place. Here forumUrl is field 8, so websiteUrl becomes a bare count of zero (00 00),
// and nothing is written for fields 9 to 16.
TEST(SettingsRecordTest, ExtensionsAreWrittenUpToTheLastNonEmptyOne) {
  SettingsFields f = BaseFields();
  f.forumUrl = u"https://example.test/forum";
  std::vector<std::u16string> texts = BaseTexts(f);
  texts.push_back(u"");
  texts.push_back(f.forumUrl);
  EXPECT_EQ(BuildSettingsRecord(f), Encipher(PlainRecord(texts)));
}

TEST(SettingsRecordTest, RecordMayEndAfterAnyCompleteField) {
  SettingsFields all = AllFields();
  std::vector<std::u16string> texts = {
      all.reservedText,       all.updateUrl,          all.shortcutName, all.skipShortcutText,
      all.backupText,         all.gamePath,           all.websiteUrl,   all.forumUrl,
      all.socialUrl,          all.accountUrl,         all.hiddenUrl,    all.newsUrl,
      all.skipPeerVerifyText, all.skipHostVerifyText, all.publicKey,    all.mirrors};
  // Starts at six because a record with fewer fields is refused. Each round adds one extension, up
  // to the full sixteen.
  for (size_t count = 6; count <= texts.size(); ++count) {
    SCOPED_TRACE("fields: " + std::to_string(count));
    std::vector<std::u16string> present(texts.begin(), texts.begin() + count);
    std::optional<SettingsFields> parsed = ParseSettingsRecord(Encipher(PlainRecord(present)));
    ASSERT_TRUE(parsed);
    SettingsFields expected = all;
    // Has to list the extensions in the same order as the second part of texts, since later[i - 6]
    // stands for texts[i].
    std::u16string* later[] = {&expected.websiteUrl,         &expected.forumUrl,
                               &expected.socialUrl,          &expected.accountUrl,
                               &expected.hiddenUrl,          &expected.newsUrl,
                               &expected.skipPeerVerifyText, &expected.skipHostVerifyText,
                               &expected.publicKey,          &expected.mirrors};
    // Empties what the shortened record lacks. With count 7 only websiteUrl is kept and later[1]
    // to later[9] are cleared; with count 16 the loop does not run.
    for (size_t i = count; i < texts.size(); ++i) later[i - 6]->clear();
    ExpectSameFields(*parsed, expected);
  }
}

// The mirrors field holds the addresses one a line; a launcher reads them in their order.
TEST(SettingsRecordTest, MirrorAddressesOneALine) {
  struct Case {
    const char16_t* field;
    std::vector<std::u16string> addresses;
  };
  const Case cases[] = {
      {u"", {}},
      {u"http://a.test/", {u"http://a.test/"}},
      {u"http://a.test/\nhttp://b.test/x/\nhttp://c.test/",
       {u"http://a.test/", u"http://b.test/x/", u"http://c.test/"}},
      // Empty lines, a final line break included, are no address.
      {u"\nhttp://a.test/\n\nhttp://b.test/\n", {u"http://a.test/", u"http://b.test/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.field));
    EXPECT_EQ(SplitMirrors(c.field), c.addresses);
    // The round trip starts from the addresses, not from the text, because splitting drops empty
    // lines. The last case would come back as two lines without the extra breaks.
    EXPECT_EQ(SplitMirrors(JoinMirrors(c.addresses)), c.addresses);
  }
  EXPECT_EQ(JoinMirrors({u"http://a.test/", u"http://b.test/"}), u"http://a.test/\nhttp://b.test/");
}

TEST(SettingsRecordTest, BytesAfterTheLastKnownFieldAreIgnored) {
  SettingsFields f = AllFields();
  std::vector<uint8_t> record = BuildSettingsRecord(f);
  // The largest case is longer than the 512-byte mask, so the tail passes at least one point where
  // the mask starts over.
  for (size_t extra : {1u, 2u, 7u, 600u}) {
    SCOPED_TRACE("extra bytes: " + std::to_string(extra));
    std::vector<uint8_t> longer = record;
    // The tail is added after masking, so the parser sees these bytes XORed with the mask. Their
    // values do not matter, only that they change nothing.
    for (size_t i = 0; i < extra; ++i) longer.push_back(static_cast<uint8_t>(0xFF - i));
    std::optional<SettingsFields> parsed = ParseSettingsRecord(longer);
    ASSERT_TRUE(parsed);
    ExpectSameFields(*parsed, f);
  }
}

// The first six fields are mandatory: if one is missing or cut, the whole record is refused. This
// is the opposite of the later fields, where a broken tail is merely ignored.
TEST(SettingsRecordTest, OriginalFieldsThatDoNotFitAreAFailure) {
  std::vector<uint8_t> six = PlainRecord(BaseTexts(BaseFields()));
  SettingsFields base = BaseFields();
  // Byte offsets of the counts of fields 2 and 3, each past the two count bytes and the text
  // before it. "reserved" has 8 units, so field 2 starts at 2 + 16 = 18; the update address has 22
  // units, so field 3 starts at 18 + 2 + 44 = 64.
  size_t field2 = 2 + 2 * base.reservedText.size();
  size_t field3 = field2 + 2 + 2 * base.updateUrl.size();
  std::vector<uint8_t> hugeCount = six;
  hugeCount[field2] = 0xFF;  // the update address claims 65535 units
  hugeCount[field2 + 1] = 0xFF;
  struct Case {
    const char* name;
    std::vector<uint8_t> plain;
  } cases[] = {
      {"empty record", {}},
      {"count past the end", hugeCount},
      {"cut inside field 6", std::vector<uint8_t>(six.begin(), six.end() - 1)},
      {"cut inside the count of field 3",
       std::vector<uint8_t>(six.begin(), six.begin() + field3 + 1)},
      {"only five fields", PlainRecord({u"r", u"u", u"s", u"0", u"0"})},
  };
  // The damage is done to the plain bytes and masked afterwards, so the parser meets exactly the
  // counts set up above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseSettingsRecord(Encipher(c.plain)));
  }
}

// Bytes after field 6 that do not form a whole field are ignored: the record reads like the
// record without them, whatever later field they would have started.
TEST(SettingsRecordTest, PartialLaterFieldsAreIgnored) {
  const std::vector<std::u16string> seven = {u"r", u"u/", u"s", u"0", u"0", u"g", u"website"};
  std::vector<uint8_t> six(PlainRecord(seven));
  // Cuts field 7 off again: "website" takes 2 + 14 = 16 bytes, which leaves a record that ends
  // exactly after field 6.
  six.resize(six.size() - PlainRecord({seven.back()}).size());
  // Field 8, "forum", takes 2 + 10 = 12 bytes at the end. Dropping 3 bytes cuts into its text,
  // while dropping 10 leaves only its count, which claims five units that are not there.
  const std::vector<uint8_t> eight =
      PlainRecord({u"r", u"u/", u"s", u"0", u"0", u"g", u"website", u"forum"});
  const std::vector<uint8_t> sevenBytes = PlainRecord(seven);
  // Takes both vectors by value, so six and sevenBytes stay unchanged for the other cases.
  auto plus = [](std::vector<uint8_t> bytes, std::vector<uint8_t> tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> plain;
    size_t wholeFields;  // the fields the record reads like
  } cases[] = {
      {"one stray byte after field 6", plus(six, {0x01}), 6},
      {"a count of field 7 with no text", plus(six, {0x05, 0x00}), 6},
      {"a count of field 7 past the end", plus(six, {0xFF, 0xFF, 0x41, 0x00}), 6},
      {"cut inside field 8", std::vector<uint8_t>(eight.begin(), eight.end() - 3), 7},
      {"count of field 8 past the end", std::vector<uint8_t>(eight.begin(), eight.end() - 10), 7},
      {"half a count after field 7", plus(sevenBytes, {0x02}), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> whole(seven.begin(), seven.begin() + c.wholeFields);
    // The expected fields come from parsing a record with only the whole fields. The two checks on
    // websiteUrl and forumUrl below tie the result to fixed texts as well, so the comparison does
    // not rest on the parser alone.
    std::optional<SettingsFields> expected = ParseSettingsRecord(Encipher(PlainRecord(whole)));
    ASSERT_TRUE(expected);
    std::optional<SettingsFields> parsed = ParseSettingsRecord(Encipher(c.plain));
    ASSERT_TRUE(parsed);
    ExpectSameFields(*parsed, *expected);
    EXPECT_EQ(parsed->websiteUrl, c.wholeFields >= 7 ? u"website" : u"");
    EXPECT_TRUE(parsed->forumUrl.empty());
  }
}

// The two rules differ only for the empty text. A flag is off for exactly "0", so empty means on;
// a switch is off for "0" and for empty. Nothing is trimmed or interpreted, so " 0", "00" and
// "false" all count as on.
TEST(SettingsRecordTest, FlagAndSwitchRules) {
  struct Case {
    std::u16string text;
    bool flag;
    bool certificateSwitch;
  } cases[] = {
      {u"0", false, false},  {u"", true, false},  {u"1", true, true},  {u"00", true, true},
      {u"true", true, true}, {u" 0", true, true}, {u"0 ", true, true}, {u"false", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // An absent extension field reads as empty, so the switch rule leaves it off when a record has
    // only six fields.
    EXPECT_EQ(FlagTextIsSet(c.text), c.flag);
    EXPECT_EQ(SwitchTextIsSet(c.text), c.certificateSwitch);
  }
}

// A launcher folder and a resource file of its own for each test, with message boxes captured.
class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/oak-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    launcher_ = folder_ / "launcher";
    // The stream is a temporary, so the file is closed at the end of this statement, before
    // anything stamps or reads it.
    std::ofstream(launcher_, std::ios::binary) << "program bytes";
    formats::SetResourceFile(launcher_.string());
    platform::SetLauncherFolder(folder_.string());
    // The handler holds a pointer to this fixture, so TearDown has to remove it before the object
    // goes away.
    platform::SetMessageBoxHandler([this](const std::u16string& text, const std::u16string& title,
                                          platform::MessageIcon icon) {
      boxes_.push_back({text, title, icon});
    });
  }

  // The handler and both paths are set through free functions and would outlast the fixture, so
  // they are reset here for the next test.
  void TearDown() override {
    platform::SetMessageBoxHandler({});
    formats::SetResourceFile("");
    platform::SetLauncherFolder("");
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(folder_, ignored);
  }

  // ASSERT_TRUE leaves only this helper, not the test that called it. A failed stamp is still
  // recorded as a failure, but the test goes on to its next line.
  void StampRecord(const std::vector<uint8_t>& record, uint32_t id = kSettingsResourceId) {
    formats::ResourceEntry entry;
    entry.type = formats::ResourceType::Data;
    entry.id = id;
    entry.data = record;
    std::string error;
    ASSERT_TRUE(formats::SetResource(launcher_.string(), entry, &error)) << error;
  }

  void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // An output stream creates no folders, so the path "a/b/data.dat" needs its parents made
    // first.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }

  // Loads the settings into loaded_, or the problem into problem_; true when they loaded.
  bool Load() {
    std::variant<Settings, Problem> result = LoadSettings();
    if (Problem* problem = std::get_if<Problem>(&result)) {
      problem_ = *problem;
      return false;
    }
    loaded_ = std::get<Settings>(std::move(result));
    return true;
  }

  void ExpectNoSettingsProblem() {
    EXPECT_EQ(problem_.text, u"No settings. Please use Packsmith.exe");
    EXPECT_EQ(problem_.title, u"Error");
    EXPECT_EQ(problem_.level, ProblemLevel::kError);
    EXPECT_TRUE(boxes_.empty());  // the front-end shows it, not the loader
  }

  fs::path folder_;
  fs::path launcher_;
  std::vector<Box> boxes_;
  Settings loaded_;
  Problem problem_;
};

TEST_F(LoadSettingsTest, GivesTheEmbeddedRecord) {
  SettingsFields f = AllFields();
  // Makes the two flags differ, with backup still "0", so mixing them up would fail. The two
  // certificate switches differ for the same reason.
  f.skipShortcutText = u"1";
  StampRecord(BuildSettingsRecord(f));
  ASSERT_TRUE(Load());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(loaded_.reservedText, f.reservedText);
  EXPECT_EQ(loaded_.updateUrl, f.updateUrl);
  EXPECT_EQ(loaded_.shortcutName, f.shortcutName);
  EXPECT_EQ(loaded_.gamePath, f.gamePath);
  EXPECT_TRUE(loaded_.skipShortcut);
  EXPECT_FALSE(loaded_.backup);
  EXPECT_EQ(loaded_.websiteUrl, f.websiteUrl);
  EXPECT_EQ(loaded_.forumUrl, f.forumUrl);
  EXPECT_EQ(loaded_.socialUrl, f.socialUrl);
  EXPECT_EQ(loaded_.accountUrl, f.accountUrl);
  EXPECT_EQ(loaded_.hiddenUrl, f.hiddenUrl);
  EXPECT_EQ(loaded_.newsUrl, f.newsUrl);
  EXPECT_TRUE(loaded_.skipPeerVerify);
  EXPECT_FALSE(loaded_.skipHostVerify);
  EXPECT_EQ(loaded_.mirrors, (std::vector<std::u16string>{u"https://mirror.example.test/l2/",
                                                          u"http://10.0.0.7:8080/"}));
  // No data.dat was written to the folder, so the timestamp is 0.
  EXPECT_EQ(loaded_.applied.timestamp, 0);
}

TEST_F(LoadSettingsTest, FlagTexts) {
  struct Case {
    std::u16string text;
    bool set;
  } cases[] = {{u"1", true},  {u"00", true}, {u"true", true},
               {u" 0", true}, {u"", true},   {u"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    SettingsFields f = BaseFields();
    f.skipShortcutText = c.text;
    f.backupText = c.text;
    // Each round stamps the same launcher under the same id, so the last case, "0", passes only if
    // the new record replaces the one before it.
    StampRecord(BuildSettingsRecord(f));
    ASSERT_TRUE(Load());
    EXPECT_EQ(loaded_.skipShortcut, c.set);
    EXPECT_EQ(loaded_.backup, c.set);
  }
}

TEST_F(LoadSettingsTest, CertificateSwitches) {
  struct Case {
    std::u16string peer, host;
    bool peerSet, hostSet;
  } cases[] = {
      {u"0", u"1", false, true},   {u"1", u"0", true, false}, {u" 0", u"00", true, true},
      {u"", u"", false, false},  // written as absent: the record stops after field 6
      {u"", u"true", false, true},
  };
  for (const Case& c : cases) {
    SettingsFields f = BaseFields();
    f.skipPeerVerifyText = c.peer;
    f.skipHostVerifyText = c.host;
    StampRecord(BuildSettingsRecord(f));
    ASSERT_TRUE(Load());
    EXPECT_EQ(loaded_.skipPeerVerify, c.peerSet);
    EXPECT_EQ(loaded_.skipHostVerify, c.hostSet);
  }
}

TEST_F(LoadSettingsTest, SixFieldRecordLeavesTheExtensionsEmpty) {
  // Uses the handmade bytes instead of BuildSettingsRecord, so the record is sure to end after
  // field 6.
  StampRecord(Encipher(PlainRecord(BaseTexts(BaseFields()))));
  ASSERT_TRUE(Load());
  EXPECT_EQ(loaded_.updateUrl, u"http://127.0.0.1:8570/");
  EXPECT_TRUE(loaded_.websiteUrl.empty());
  EXPECT_TRUE(loaded_.newsUrl.empty());
  EXPECT_FALSE(loaded_.skipPeerVerify);
  EXPECT_FALSE(loaded_.skipHostVerify);
  EXPECT_TRUE(loaded_.mirrors.empty());
}

TEST_F(LoadSettingsTest, TrailingBytesChangeNothing) {
  SettingsFields f = AllFields();
  std::vector<uint8_t> record = BuildSettingsRecord(f);
  record.insert(record.end(), {0x12, 0x34, 0x56});
  StampRecord(record);
  ASSERT_TRUE(Load());
  EXPECT_EQ(loaded_.updateUrl, f.updateUrl);
  EXPECT_EQ(loaded_.skipHostVerify, false);
  EXPECT_EQ(loaded_.newsUrl, f.newsUrl);
}

TEST_F(LoadSettingsTest, BytesAfterTheSixthFieldThatFormNoFieldChangeNothing) {
  SettingsFields f = BaseFields();
  std::vector<uint8_t> plain = PlainRecord(BaseTexts(f));
  plain.insert(plain.end(), {0x09, 0x00, 0x68});  // field 7 claims 9 units and has half of one
  // The stray bytes were added before masking, so the loader sees them as 09 00 68 once the record
  // is unmasked.
  StampRecord(Encipher(plain));
  ASSERT_TRUE(Load());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(loaded_.updateUrl, f.updateUrl);
  EXPECT_EQ(loaded_.gamePath, f.gamePath);
  EXPECT_EQ(loaded_.shortcutName, f.shortcutName);
  EXPECT_TRUE(loaded_.websiteUrl.empty());
}

// Whether the record is missing, stored under another id or unreadable, the caller gets the same
// problem.
TEST_F(LoadSettingsTest, MissingOrOverrunningRecordGivesTheNoSettingsProblem) {
  std::vector<uint8_t> overrun = PlainRecord(BaseTexts(BaseFields()));
  // Changes the low byte of the first count from 8 to 240 units. That asks for 480 bytes of text,
  // while the whole record has 136.
  overrun[0] = 0xF0;  // the reserved text claims more units than the record holds
  struct Case {
    const char* name;
    bool stamp;
    std::vector<uint8_t> record;
    uint32_t id;
  } cases[] = {
      {"no archive at all", false, {}, kSettingsResourceId},
      {"record under another id", true, BuildSettingsRecord(BaseFields()), kSettingsResourceId + 1},
      {"count past the end", true, Encipher(overrun), kSettingsResourceId},
      {"empty record", true, {}, kSettingsResourceId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    // Without this, the problem from the round before could satisfy the checks even if Load had
    // set nothing.
    problem_ = Problem();
    // Starts again from a bare launcher, so a record stamped in an earlier round cannot be found
    // in this one.
    fs::remove(launcher_);
    std::ofstream(launcher_, std::ios::binary) << "program bytes";
    if (c.stamp) StampRecord(c.record, c.id);
    EXPECT_FALSE(Load());
    ExpectNoSettingsProblem();
  }
}

// Building Settings directly reports a missing record by throwing, whereas LoadSettings turns it
// into a Problem. SetUp stamps nothing, so there is no record to find here.
TEST_F(LoadSettingsTest, ConstructorThrowsNoResource) {
  try {
    Settings settings(kSettingsResourceId, 5);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No resource!");
  }
  EXPECT_TRUE(boxes_.empty());
}

// The second argument ends up in applied.timestamp unchanged, negative values included, as long as
// there is no data.dat.
TEST_F(LoadSettingsTest, ConstructorKeepsTheInitialTimestamp) {
  StampRecord(BuildSettingsRecord(BaseFields()));
  EXPECT_EQ(Settings(kSettingsResourceId, -42).applied.timestamp, -42);
}

// The timestamp is read from data.dat in the folder of the game program, with backslashes in
// gamePath separating folders. It takes at most eight bytes, low byte first, as a signed number.
// Missing high bytes count as zero, so 01 02 03 gives 0x030201, and bytes after the eighth are
// ignored.
TEST_F(LoadSettingsTest, TimestampFromDataDat) {
  enum class Kind { Missing, Bytes, Folder };
  struct Case {
    const char* name;
    std::u16string gamePath;
    const char* dataDat;  // relative to the launcher folder
    Kind kind;
    std::vector<uint8_t> bytes;
    bool loads;
    int64_t timestamp;
  } cases[] = {
      {"missing", u"l2.exe", "data.dat", Kind::Missing, {}, true, 0},
      {"3 bytes", u"l2.exe", "data.dat", Kind::Bytes, {0x01, 0x02, 0x03}, true, 0x030201},
      {"12 bytes",
       u"l2.exe",
       "data.dat",
       Kind::Bytes,
       {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF},
       true,
       0x7EDCBA9876543210},
      {"negative",
       u"l2.exe",
       "data.dat",
       Kind::Bytes,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       true,
       -1},
      {"empty file", u"l2.exe", "data.dat", Kind::Bytes, {}, true, 0},
      // A folder is no timestamp file, as the system's file-existence test says of it.
      {"folder in its place", u"l2.exe", "data.dat", Kind::Folder, {}, true, 0},
      {"game in a subfolder", u"sub\\game.exe", "sub/data.dat", Kind::Bytes, {0x2A}, true, 42},
      {"two levels", u"a\\b\\game.exe", "a/b/data.dat", Kind::Bytes, {0x07}, true, 7},
      {"subfolder file not used for a top game",
       u"l2.exe",
       "sub/data.dat",
       Kind::Bytes,
       {0x2A},
       true,
       0},
      {"top file not used for a game in a subfolder",
       u"sub\\game.exe",
       "data.dat",
       Kind::Bytes,
       {0x2A},
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    // Clears every top-level name the cases use, whether file or folder, so no round reads the
    // file of another. A case that uses a new name needs it added here.
    for (const char* stale : {"data.dat", "sub", "a"}) fs::remove_all(folder_ / stale);
    SettingsFields f = BaseFields();
    f.gamePath = c.gamePath;
    StampRecord(BuildSettingsRecord(f));
    if (c.kind == Kind::Bytes) WriteFile(folder_ / c.dataDat, c.bytes);
    if (c.kind == Kind::Folder) fs::create_directories(folder_ / c.dataDat);
    // No case expects 99, so a matching timestamp must come from this load and not from an earlier
    // round.
    loaded_.applied.timestamp = 99;
    EXPECT_EQ(Load(), c.loads);
    if (c.loads) {
      EXPECT_EQ(loaded_.applied.timestamp, c.timestamp);
    }
    EXPECT_TRUE(boxes_.empty());
  }
}

}  // namespace
}  // namespace oak
