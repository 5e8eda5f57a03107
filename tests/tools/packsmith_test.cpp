/*
 * Runs packsmith's commands on a throwaway copy of a real executable and checks the exit code, the
 * printed text and the resources left in the copy. The tests stamp that copy and read it back in
 * two ways: straight from its resources, or through the launcher's own readers once
 * SetResourceFile has pointed them at it. That path is shared by the whole process, so it is set
 * before such a read and cleared when a test ends. Tests of refusals take the launcher's bytes
 * beforehand and compare them afterwards. The parser of message files is also tested alone,
 * without a launcher.
 */
#include "packsmith.h"
#include "packsmith_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "engine/settings_record.h"
#include "engine/text.h"
#include "formats/resource_writer.h"
#include "formats/resources.h"
#include "message_file.h"
#include "skin/layout.h"
#include "support/minisign_tool.h"

namespace oak::packsmith {
namespace {

namespace fs = std::filesystem;

// These are the files in the source tree, not copies: a message or control changed there can call
// for a change in the expectations below.
const fs::path kMessagesFile = fs::path(OAK_SOURCE_DIR) / "resources/messages.txt";
const fs::path kLayoutFile = fs::path(OAK_SOURCE_DIR) / "resources/layout.json";

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions with the setuid, setgid
  // and sticky bits.
  return info.st_mode & 07777;
}

// A real executable to stamp: a copy of /bin/true, which must still run afterwards.
class PacksmithTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X, so the pattern must be a writable array,
    // not a pointer to a literal.
    char pattern[] = "/tmp/oak-packsmith-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    launcher_ = (folder_ / "launcher").string();
    FreshLauncher();
  }

  // Copying over the old launcher removes its stamped resources, which lets each case of a table
  // start from a bare executable. The mode is set as well, so it does not depend on that of
  // /bin/true.
  void FreshLauncher() {
    fs::copy_file("/bin/true", launcher_, fs::copy_options::overwrite_existing);
    fs::permissions(launcher_, fs::perms(0755));
  }

  void TearDown() override {
    // Tests in this program share the resource path; left set, it would point the next one at a
    // launcher in the folder deleted here.
    formats::SetResourceFile("");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Reads the record's text fields straight from the launcher, without the Settings class, so a
  // test can see texts such as "00" that Settings turns into a flag.
  std::optional<SettingsFields> StampedSettings() {
    for (const formats::ResourceEntry& entry : formats::ReadAllResources(launcher_))
      if (entry.type == formats::ResourceType::Data && entry.id == kSettingsResourceId)
        return ParseSettingsRecord(entry.data);
    return std::nullopt;
  }

  // Returns the path, so the call can stand within a command's arguments. The name may lead into a
  // subfolder, which must exist already.
  fs::path WriteText(const std::string& name, const std::string& text) {
    fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path folder_;
  std::string launcher_;
};

TEST_F(PacksmithTest, SettingsThenShowPrintsEveryField) {
  // One row drives the option, the line of show and the stamped field. The shortcut's bytes C3 87
  // are one letter in UTF-8, so its row also covers the conversion to UTF-16.
  struct Field {
    const char* option;
    const char* shownAs;
    std::string value;
    std::u16string SettingsFields::*field;
  } fields[] = {
      {"--url", "updateUrl", "https://updates.example.test/l2/", &SettingsFields::updateUrl},
      {"--game-path", "gamePath", "system\\l2.exe", &SettingsFields::gamePath},
      {"--shortcut", "shortcutName", "Lineage 2 \xC3\x87 Oak", &SettingsFields::shortcutName},
      {"--skip-shortcut", "skipShortcut", "1", &SettingsFields::skipShortcutText},
      {"--backup", "backup", "0", &SettingsFields::backupText},
      {"--website", "websiteUrl", "https://example.test/", &SettingsFields::websiteUrl},
      {"--forum", "forumUrl", "https://example.test/forum", &SettingsFields::forumUrl},
      {"--social", "socialUrl", "https://social.example.test/", &SettingsFields::socialUrl},
      {"--account", "accountUrl", "https://example.test/account", &SettingsFields::accountUrl},
      {"--hidden", "hiddenUrl", "https://example.test/hidden", &SettingsFields::hiddenUrl},
      {"--news", "newsUrl", "https://example.test/news", &SettingsFields::newsUrl},
      {"--skip-peer-verify", "skipPeerVerify", "0", &SettingsFields::skipPeerVerifyText},
      {"--skip-host-verify", "skipHostVerify", "1", &SettingsFields::skipHostVerifyText},
  };
  std::vector<std::string> arguments = {"settings", launcher_};
  for (const Field& f : fields) {
    arguments.push_back(f.option);
    arguments.push_back(f.value);
  }
  Result set = Packsmith(arguments);
  ASSERT_EQ(set.code, 0) << set.err;

  std::optional<SettingsFields> stamped = StampedSettings();
  ASSERT_TRUE(stamped);
  Result show = Packsmith({"show", launcher_});
  ASSERT_EQ(show.code, 0) << show.err;
  for (const Field& f : fields) {
    SCOPED_TRACE(f.option);
    EXPECT_EQ((*stamped).*f.field, ToWide(f.value));
    std::string quoted = "\"" + f.value + "\"";
    // The two blanks before the name and the one after it keep it from matching inside a longer
    // word.
    size_t line = show.out.find(std::string("  ") + f.shownAs + " ");
    ASSERT_NE(line, std::string::npos) << show.out;
    // The search for the value is held to this line: "1" and "0" are the values of two fields
    // each, so another field's line could satisfy it.
    std::string shown = show.out.substr(line, show.out.find('\n', line) - line);
    EXPECT_NE(shown.find(quoted), std::string::npos) << shown;
  }
  // The spaces are part of the check: names are padded to 20 characters, 12 + 8 here and 14 + 6 on
  // the next line.
  EXPECT_NE(show.out.find("skipShortcut        \"1\" (on)"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("skipPeerVerify      \"0\" (off)"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("data    64832  "), std::string::npos) << show.out;

  // The launcher reads back what the tool wrote.
  formats::SetResourceFile(launcher_);
  Settings read(kSettingsResourceId, 0);
  EXPECT_EQ(read.updateUrl, u"https://updates.example.test/l2/");
  EXPECT_TRUE(read.skipShortcut);
  EXPECT_FALSE(read.backup);
  EXPECT_FALSE(read.skipPeerVerify);
  EXPECT_TRUE(read.skipHostVerify);
}

// Mirrors are stamped in the order given, kept by later calls that do not name them, replaced
// when given again and removed with an empty address; show lists them and the launcher reads
// them.
TEST_F(PacksmithTest, MirrorsRoundTrip) {
  // Each step runs on the launcher that the step before left, so their order is part of the test.
  struct Step {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::u16string> mirrors;
    std::vector<std::string> shown;  // lines show prints of them
  };
  const Step steps[] = {
      {"two mirrors",
       {"--url", "http://main.test/l2/", "--mirror", "http://m1.test/l2/", "--mirror",
        "https://m2.test:8443/x/"},
       {u"http://m1.test/l2/", u"https://m2.test:8443/x/"},
       {"  mirrors             2, tried in this order after updateUrl\n"
        "    \"http://m1.test/l2/\"\n"
        "    \"https://m2.test:8443/x/\"\n"}},
      {"another field given: the mirrors stay",
       {"--game-path", "system\\l2.exe"},
       {u"http://m1.test/l2/", u"https://m2.test:8443/x/"},
       {"    \"https://m2.test:8443/x/\"\n"}},
      {"given again: replaced",
       {"--mirror", "http://m3.test/"},
       {u"http://m3.test/"},
       {"  mirrors             1, tried in this order after updateUrl\n    \"http://m3.test/\"\n"}},
      {"empty: removed", {"--mirror", ""}, {}, {"  mirrors             none (only updateUrl)\n"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> arguments = {"settings", launcher_};
    arguments.insert(arguments.end(), step.options.begin(), step.options.end());
    Result set = Packsmith(arguments);
    ASSERT_EQ(set.code, 0) << set.err;
    formats::SetResourceFile(launcher_);
    EXPECT_EQ(Settings(kSettingsResourceId, 0).mirrors, step.mirrors);
    formats::SetResourceFile("");
    Result show = Packsmith({"show", launcher_});
    ASSERT_EQ(show.code, 0) << show.err;
    // A shown text can span lines: the first step looks for the heading and both addresses in one
    // piece, which checks their order too.
    for (const std::string& line : step.shown)
      EXPECT_NE(show.out.find(line), std::string::npos) << show.out;
  }
  // Without mirrors the record is the one a launcher without them was stamped with.
  std::optional<SettingsFields> stamped = StampedSettings();
  ASSERT_TRUE(stamped);
  // This overwrites the launcher and its record, so stamped had to be read before. That record has
  // had mirrors added and removed; the one stamped next has had none.
  FreshLauncher();
  ASSERT_EQ(Packsmith({"settings", launcher_, "--url", "http://main.test/l2/", "--game-path",
                       "system\\l2.exe"})
                .code,
            0);
  std::optional<SettingsFields> plain = StampedSettings();
  ASSERT_TRUE(plain);
  EXPECT_EQ(BuildSettingsRecord(*stamped), BuildSettingsRecord(*plain));
}

TEST_F(PacksmithTest, FieldsNotGivenKeepTheirValues) {
  SettingsFields before;
  before.reservedText = u"kept as it is";
  before.updateUrl = u"http://old.example.test/";
  before.shortcutName = u"Old name";
  before.skipShortcutText = u"00";  // a flag text no option writes, still kept
  before.backupText = u"1";
  before.gamePath = u"bin\\game.exe";
  before.newsUrl = u"http://old.example.test/news";
  // Stamped directly, since the settings command refuses a flag other than 0 or 1 and could not
  // write "00".
  formats::ResourceEntry entry{formats::ResourceType::Data, kSettingsResourceId, "",
                               BuildSettingsRecord(before)};
  std::string error;
  ASSERT_TRUE(formats::SetResource(launcher_, entry, &error)) << error;

  // The three options cover a field replaced, one filled for the first time and one cleared; the
  // fields not named must come through unchanged.
  Result result = Packsmith({"settings", launcher_, "--url", "http://new.example.test/", "--forum",
                             "http://forum.example.test/", "--news", ""});
  ASSERT_EQ(result.code, 0) << result.err;
  std::optional<SettingsFields> after = StampedSettings();
  ASSERT_TRUE(after);
  SettingsFields expected = before;
  expected.updateUrl = u"http://new.example.test/";
  expected.forumUrl = u"http://forum.example.test/";
  expected.newsUrl = u"";  // given as empty: cleared, not kept
  EXPECT_EQ(after->reservedText, expected.reservedText);
  EXPECT_EQ(after->updateUrl, expected.updateUrl);
  EXPECT_EQ(after->shortcutName, expected.shortcutName);
  EXPECT_EQ(after->skipShortcutText, expected.skipShortcutText);
  EXPECT_EQ(after->backupText, expected.backupText);
  EXPECT_EQ(after->gamePath, expected.gamePath);
  EXPECT_EQ(after->forumUrl, expected.forumUrl);
  EXPECT_EQ(after->newsUrl, expected.newsUrl);
  EXPECT_EQ(after->websiteUrl, u"");
}

// The launcher from SetUp has no record, so packsmith has to start one. Four flags are checked:
// the two verify flags beside those for the shortcut and the backup.
TEST_F(PacksmithTest, NewRecordStartsWithBothFlagsOff) {
  // An empty flag text would read as set: a launcher stamped with an address alone must neither
  // skip its shortcut nor keep backups.
  Result result = Packsmith({"settings", launcher_, "--url", "http://example.test/"});
  ASSERT_EQ(result.code, 0) << result.err;
  formats::SetResourceFile(launcher_);
  Settings read(kSettingsResourceId, 0);
  EXPECT_FALSE(read.skipShortcut);
  EXPECT_FALSE(read.backup);
  EXPECT_FALSE(read.skipPeerVerify);
  EXPECT_FALSE(read.skipHostVerify);
  EXPECT_TRUE(read.gamePath.empty());
}

// One bad value refuses the whole command: in the mirror case the main address and the first
// mirror are good, and still neither is stamped.
TEST_F(PacksmithTest, RefusalsLeaveTheLauncherByteIdentical) {
  struct Case {
    const char* name;
    // Stamps an address first, so that a case such as --backup 2 is not refused for having no
    // address.
    bool stampFirst;
    std::vector<std::string> options;
    const char* named;  // what the message must name
  } cases[] = {
      {"address without final slash",
       false,
       {"--url", "http://example.test/updates"},
       "\"http://example.test/updates\" does not end with \"/\""},
      {"kept address gets a new value without slash",
       true,
       {"--url", "http://a.test"},
       "\"http://a.test\" does not end with \"/\""},
      {"no address at all", false, {"--game-path", "l2.exe"}, "no server address"},
      {"mirror without final slash",
       false,
       {"--url", "http://a.test/", "--mirror", "http://m1.test/", "--mirror", "http://m2.test"},
       "\"http://m2.test\" does not end with \"/\": the launcher fetches files.xml and every file "
       "relative to it, and refuses such an address. Give --mirror"},
      {"flag other than 0 or 1", true, {"--backup", "2"}, "--backup"},
      {"unknown option", true, {"--url", "http://a.test/", "--colour", "red"}, "--colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLauncher();
    if (c.stampFirst) {
      ASSERT_EQ(Packsmith({"settings", launcher_, "--url", "http://stamped.test/"}).code, 0);
    }
    std::vector<uint8_t> before = ReadBytes(launcher_);
    std::vector<std::string> arguments = {"settings", launcher_};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    Result result = Packsmith(arguments);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_EQ(ReadBytes(launcher_), before);
  }
}

TEST_F(PacksmithTest, RunBitIsKeptAndTheProgramStillRuns) {
  for (mode_t mode : {0755, 0700, 0750}) {
    // The modes are octal, but the trace of a failure prints them in decimal: 0755 as 493, 0700 as
    // 448 and 0750 as 488.
    SCOPED_TRACE(mode);
    fs::permissions(launcher_, fs::perms(mode));
    ASSERT_EQ(Packsmith({"settings", launcher_, "--url", "http://example.test/"}).code, 0);
    ASSERT_EQ(Packsmith({"strings", launcher_, kMessagesFile.string()}).code, 0);
    EXPECT_EQ(ModeOf(launcher_), mode);
    EXPECT_EQ(std::system(("'" + launcher_ + "'").c_str()), 0);
  }
}

TEST_F(PacksmithTest, DefaultMessagesFileGivesBothTables) {
  // The tables run from 0 to 16 and from 100 to 116. The empty texts at 17 and 117 stand for ids
  // that have no resource: 17 is stamped below and has to be gone afterwards, 117 was not there.
  const std::vector<std::pair<uint32_t, std::u16string>> expected = {
      {0, u"EBGaramond|EB Garamond"},
      {1, u"Checking files, please wait..."},
      {2, u"Checking "},
      {3, u"Could not update files"},
      {4, u"Downloading "},
      {5, u"Extracting "},
      {6, u"You may start the game"},
      {7, u"All files are up to date"},
      {8, u"Downloading updates list"},
      {9, u"Update Failed"},
      {10, u"Loading..."},
      {11, u"Connection lost, retrying in %1 s (%2 of %3)"},
      {12, u"Server unreachable, retrying in %1 s (%2 of %3)"},
      {13, u"No answer from the server, retrying in %1 s (%2 of %3)"},
      {14, u"Server busy (%4), retrying in %1 s (%2 of %3)"},
      {15, u"Using mirror %1"},
      {16, u"%1 serves an older publication; trying the next server"},
      {17, u""},
      {100, u"EBGaramond|EB Garamond"},
      {101, u"Verificando os arquivos..."},
      {102, u"Verificando "},
      {103, u"N\u00e3o foi poss\u00edvel atualizar os arquivos"},
      {104, u"Baixando "},
      {105, u"Extraindo "},
      {106, u"Voc\u00ea j\u00e1 pode iniciar o jogo!"},
      {107, u"Todos os arquivos est\u00e3o atualizados"},
      {108, u"Baixando a lista de atualiza\u00e7\u00f5es..."},
      {109, u"A atualiza\u00e7\u00e3o falhou"},
      {110, u"Carregando..."},
      {111, u"Conex\u00e3o perdida, nova tentativa em %1 s (%2 de %3)"},
      {112, u"Servidor inacess\u00edvel, nova tentativa em %1 s (%2 de %3)"},
      {113, u"O servidor n\u00e3o respondeu, nova tentativa em %1 s (%2 de %3)"},
      {114, u"Servidor ocupado (%4), nova tentativa em %1 s (%2 de %3)"},
      {115, u"Usando o espelho %1"},
      {116, u"%1 tem uma publica\u00e7\u00e3o mais antiga; tentando o pr\u00f3ximo servidor"},
      {117, u""},
  };
  // A message outside the tables of the file, and settings that must survive the rewrite.
  ASSERT_EQ(Packsmith({"settings", launcher_, "--url", "http://example.test/"}).code, 0);
  formats::ResourceEntry stale{formats::ResourceType::String, 17, "", {'x'}};
  std::string error;
  ASSERT_TRUE(formats::SetResource(launcher_, stale, &error)) << error;

  Result result = Packsmith({"strings", launcher_, kMessagesFile.string()});
  ASSERT_EQ(result.code, 0) << result.err;
  formats::SetResourceFile(launcher_);
  for (const auto& [id, text] : expected) {
    SCOPED_TRACE(id);
    EXPECT_EQ(formats::LoadResourceString(id), text);
  }
  std::optional<SettingsFields> settings = StampedSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->updateUrl, u"http://example.test/");
}

std::string TableLines(uint32_t base, uint32_t count) {
  std::string lines;
  for (uint32_t i = 0; i < count; ++i)
    lines += std::to_string(base + i) + " \"" + (i == 0 ? "Font|Face" : "text") + "\"\n";
  return lines;
}

TEST(MessageFileTest, RefusedFiles) {
  std::string table0 = TableLines(0, 11);
  struct Case {
    const char* name;
    std::string text;
    const char* problem;
  } cases[] = {
      {"no closing quote", table0 + "100 \"Font|Face\n", "m.txt:12: the text has no closing"},
      {"no quotes", table0 + "100 Font|Face\n", "m.txt:12: expected blanks"},
      {"no blank after the id", table0 + "100\"Font|Face\"\n", "m.txt:12: expected blanks"},
      {"text after the quote", table0 + "100 \"Font|Face\" x\n", "m.txt:12: unexpected"},
      {"unknown escape", table0 + "100 \"Font\\n|Face\"\n", "m.txt:12: only"},
      {"empty text", "0 \"Font|Face\"\n1 \"\"\n", "m.txt:2: the text of id 1 is empty"},
      {"duplicate id", table0 + "# again\n3 \"x\"\n", "m.txt:13: id 3 is already given on line 4"},
      {"gap in a table", TableLines(0, 9) + "10 \"x\"\n", "m.txt:10: id 10 follows a gap"},
      {"no first table", TableLines(100, 11), "m.txt: the first table"},
      {"table after a missing one", table0 + TableLines(200, 11),
       "m.txt:12: the table at 200 follows a missing table at 100"},
      {"short table", table0 + TableLines(100, 8), "m.txt:12: the table at 100 ends after id 107"},
      {"font entry without bar", "0 \"Trajan Pro\"\n" + TableLines(1, 10).substr(0),
       "m.txt:1: entry 0"},
      {"id too large", table0 + "4294967296 \"x\"\n", "m.txt:12: the id is larger"},
      {"invalid UTF-8", table0 + "100 \"\xC3(\"\n", "m.txt:12: not valid UTF-8"},
      {"empty file", "# nothing\n\n", "m.txt: the first table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ParseMessageFile(c.text, "m.txt", &error));
    // rfind with position 0 can match at the start alone, so this checks a prefix: the file, the
    // line if there is one, and the first words. The rest of the message is left open.
    EXPECT_EQ(error.rfind(c.problem, 0), 0u) << error;
  }
}

TEST(MessageFileTest, AcceptedForms) {
  // The text opens with a UTF-8 byte order mark and uses CR LF line ends; the first entry has
  // blanks before its id, a tab after it and blanks behind the closing quote.
  std::string text = "\xEF\xBB\xBF# tables\r\n\r\n  0\t\"Font|Face\"  \r\n";
  for (int i = 1; i <= 8; ++i) text += std::to_string(i) + "   \"say \\\"hi\\\" \\\\ \"\r\n";
  std::string error;
  std::optional<MessageTables> tables = ParseMessageFile(text, "m.txt", &error);
  ASSERT_TRUE(tables) << error;
  // Nine entries, ids 0 to 8, are accepted, while RefusedFiles has a table of eight refused.
  EXPECT_EQ(tables->size(), 9u);
  EXPECT_EQ(tables->at(0), "Font|Face");
  // The escapes are undone, and the blank before the closing quote stays, since it lies within the
  // text.
  EXPECT_EQ(tables->at(8), "say \"hi\" \\ ");
}

TEST_F(PacksmithTest, RefusedMessagesFileLeavesTheLauncherUntouched) {
  // Good tables go in first, so a command that cleared the old ones before finding the fault would
  // show as changed bytes.
  ASSERT_EQ(Packsmith({"strings", launcher_, kMessagesFile.string()}).code, 0);
  std::vector<uint8_t> before = ReadBytes(launcher_);
  fs::path bad = WriteText("bad.txt", TableLines(0, 5));
  Result result = Packsmith({"strings", launcher_, bad.string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.err.find(bad.string() + ":1: the table at 0 ends after id 4"), std::string::npos)
      << result.err;
  EXPECT_EQ(ReadBytes(launcher_), before);

  result = Packsmith({"strings", launcher_, (folder_ / "missing.txt").string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.err.find("cannot open the messages file"), std::string::npos) << result.err;
  EXPECT_EQ(ReadBytes(launcher_), before);
}

TEST_F(PacksmithTest, ShowWithoutResourcesAndWithoutFile) {
  // A launcher without resources can be shown and gives exit code 0. A path that cannot be opened
  // gives 1, and so does a folder given to settings in the launcher's place.
  Result bare = Packsmith({"show", launcher_});
  EXPECT_EQ(bare.code, 0);
  EXPECT_NE(bare.out.find("Settings (data 64832): none"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("Resources: 0"), std::string::npos) << bare.out;

  Result missing = Packsmith({"show", (folder_ / "nothing").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot open the launcher"), std::string::npos) << missing.err;

  Result folder = Packsmith({"settings", folder_.string(), "--url", "http://a.test/"});
  EXPECT_EQ(folder.code, 1);
  EXPECT_NE(folder.err.find("not a regular file"), std::string::npos) << folder.err;
}

TEST_F(PacksmithTest, ShowNamesADamagedRecord) {
  // Three bytes are no settings record. show still succeeds and lists the resource with its size,
  // so a damaged launcher can be looked at.
  formats::ResourceEntry entry{formats::ResourceType::Data, kSettingsResourceId, "", {1, 2, 3}};
  std::string error;
  ASSERT_TRUE(formats::SetResource(launcher_, entry, &error)) << error;
  Result show = Packsmith({"show", launcher_});
  EXPECT_EQ(show.code, 0);
  EXPECT_NE(show.out.find("cannot be read"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find(" 3 bytes"), std::string::npos) << show.out;
}

// --- fonts ------------------------------------------------------------------------------------

// The two message tables, naming these fonts in their entries 0.
std::string TablesNaming(const std::string& first, const std::string& second) {
  // The two font entries come first, so the ids stand out of order: 0, 100, then 1 to 10, then 101
  // to 110. The tests below count on strings taking them this way.
  std::string lines = "0 \"" + first + "|Face\"\n100 \"" + second + "|Face\"\n";
  for (uint32_t base : {0u, 100u})
    for (uint32_t i = 1; i <= 10; ++i) lines += std::to_string(base + i) + " \"text\"\n";
  return lines;
}

// The bytes of an OpenType font as far as packsmith looks at them.
std::vector<uint8_t> FontBytes(char fill, size_t size) {
  std::vector<uint8_t> bytes(size, static_cast<uint8_t>(fill));
  // size must be at least 4, or the copy runs past the end of the vector. The tag counts within
  // it: FontBytes('g', 123) is 123 bytes in all.
  std::copy_n("OTTO", 4, bytes.begin());
  return bytes;
}

class PacksmithFontTest : public PacksmithTest {
 protected:
  // Writes through SetResource, so a test can set up a launcher without packsmith's own commands
  // taking part.
  void Put(formats::ResourceEntry entry) {
    std::string error;
    ASSERT_TRUE(formats::SetResource(launcher_, std::move(entry), &error)) << error;
  }
  void PutFont(const std::string& name, const std::vector<uint8_t>& bytes) {
    Put({formats::ResourceType::Data, std::nullopt, name, bytes});
  }
  // A launcher with a window: the image pack is what it reads first.
  void PutPack() { Put({formats::ResourceType::Data, 1, "", {1, 2, 3}}); }
  fs::path FontFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return WriteText(name, std::string(bytes.begin(), bytes.end()));
  }
  // The data resources by name, as the launcher carries them.
  std::map<std::string, std::vector<uint8_t>> NamedData() {
    // A resource with an id is left out, so the image pack that PutPack writes under id 1 does not
    // appear in comparisons. As a map, the result does not depend on the order in the launcher.
    std::map<std::string, std::vector<uint8_t>> named;
    for (const formats::ResourceEntry& entry : formats::ReadAllResources(launcher_))
      if (entry.type == formats::ResourceType::Data && !entry.id) named[entry.name] = entry.data;
    return named;
  }
};

// Tables that name a font the window launcher does not carry would leave its players without
// that font: they are refused until the font is stamped. A launcher without a window shows no
// font and takes them.
TEST_F(PacksmithFontTest, StringsNamingAFontTheLauncherLacksAreRefused) {
  const fs::path messages = WriteText("m.txt", TablesNaming("Trajan", "Trajan"));
  // A launcher counts as having a window by what it carries: the pack makes it so in the second
  // case, a font without a pack in the third. The bare copy has neither, and its tables are taken
  // without the font.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<std::string> refusal;  // empty: accepted
  } cases[] = {
      {"no window: the headless updater", [] {}, {}},
      {"a window without the font",
       [&] { PutPack(); },
       {messages.string() + ": the table at 0 names the font \"Trajan\"",
        "the launcher does not carry it",
        "Stamp the font first: packsmith font " + launcher_ + " <font file> --name Trajan",
        launcher_ + " was not changed"}},
      {"a window whose only font is another",
       [&] { PutFont("EBGaramond", FontBytes('e', 64)); },
       {"names the font \"Trajan\"", "does not carry it"}},
      {"a layout and a resource of that name that is no font",
       [&] {
         Put({formats::ResourceType::Layout, std::nullopt, "TMAINFORM", {'{', '}'}});
         // These bytes do not begin with a font's tag, so the name is found and the content is
         // still refused.
         PutFont("Trajan", std::vector<uint8_t>(64, 'x'));
       },
       {"names the font \"Trajan\"", "no font file"}},
      {"the font stamped", [&] { PutFont("Trajan", FontBytes('t', 64)); }, {}},
      {"the font stamped under another case", [&] { PutFont("TRAJAN", FontBytes('t', 64)); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshLauncher();
    c.prepare();
    const std::vector<uint8_t> before = ReadBytes(launcher_);
    Result result = Packsmith({"strings", launcher_, messages.string()});
    if (c.refusal.empty()) {
      EXPECT_EQ(result.code, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.code, 1);
    for (const std::string& part : c.refusal)
      EXPECT_NE(result.err.find(part), std::string::npos) << result.err << "lacks " << part;
    // Both tables name the font: it is named once.
    EXPECT_EQ(result.err.find("table at 100"), std::string::npos) << result.err;
    EXPECT_EQ(ReadBytes(launcher_), before);
  }
}

// A new font replaces the old one: at once when no table names the old one, and when the
// tables that named it are replaced by ones naming the new font.
TEST_F(PacksmithFontTest, ANewFontReplacesTheOneTheTablesNoLongerName) {
  PutPack();
  const std::vector<uint8_t> garamond = FontBytes('g', 400), trajan = FontBytes('t', 300);
  ASSERT_EQ(
      Packsmith({"font", launcher_, FontFile("g.otf", garamond).string(), "--name", "EBGaramond"})
          .code,
      0);
  // The font has to be stamped before the tables that name it, or strings refuses them.
  ASSERT_EQ(
      Packsmith({"strings", launcher_,
                 WriteText("garamond.txt", TablesNaming("EBGaramond", "EBGaramond")).string()})
          .code,
      0);

  // The tables still name the old font: it stays, and the operator is told what comes next.
  Result font =
      Packsmith({"font", launcher_, FontFile("t.otf", trajan).string(), "--name", "Trajan"});
  ASSERT_EQ(font.code, 0) << font.err;
  EXPECT_NE(font.out.find("The message tables name the font \"EBGaramond\", not Trajan"),
            std::string::npos)
      << font.out;
  EXPECT_NE(font.out.find("\"Trajan|<the font's family name>\""), std::string::npos) << font.out;
  EXPECT_EQ(NamedData(), (std::map<std::string, std::vector<uint8_t>>{{"EBGaramond", garamond},
                                                                      {"Trajan", trajan}}));

  // Tables naming the new font: the old one goes.
  Result strings = Packsmith(
      {"strings", launcher_, WriteText("trajan.txt", TablesNaming("Trajan", "Trajan")).string()});
  ASSERT_EQ(strings.code, 0) << strings.err;
  EXPECT_NE(strings.out.find("Removed the font EBGaramond"), std::string::npos) << strings.out;
  EXPECT_EQ(NamedData(), (std::map<std::string, std::vector<uint8_t>>{{"Trajan", trajan}}));

  // A font no table names is replaced at once, and one of the same name in its place; the icon
  // and other data are no fonts and stay.
  Put({formats::ResourceType::Data, std::nullopt, "MAINICON", FontBytes('i', 20)});
  // MAINICON was given bytes that begin as a font does, so it is told from a font by its name;
  // NOTES has no such beginning.
  Put({formats::ResourceType::Data, std::nullopt, "NOTES", {'n'}});
  PutFont("Stale", FontBytes('s', 200));
  const std::vector<uint8_t> newer = FontBytes('T', 350);
  // The name differs from Trajan in case alone. It takes that font's place instead of adding a
  // second one, and the new spelling is kept, as the last comparison shows.
  font = Packsmith({"font", launcher_, FontFile("t2.otf", newer).string(), "--name", "trajan"});
  ASSERT_EQ(font.code, 0) << font.err;
  EXPECT_NE(font.out.find("Removed the font Stale"), std::string::npos) << font.out;
  EXPECT_EQ(font.out.find("The message tables name"), std::string::npos) << font.out;
  EXPECT_EQ(NamedData(),
            (std::map<std::string, std::vector<uint8_t>>{
                {"MAINICON", FontBytes('i', 20)}, {"NOTES", {'n'}}, {"trajan", newer}}));
}

// show lists each table's font, and warns of one that is missing or no font, with the command
// that stamps it; a launcher without a window needs none.
TEST_F(PacksmithFontTest, ShowWarnsOfAMissingFont) {
  // Just the entries 0 and 100 are put in: strings would refuse tables this short, but show needs
  // no more to list the fonts.
  for (uint32_t id : {0u, 100u}) {
    const std::string text = id == 0 ? "Garamond|EB Garamond" : "Trajan|Trajan Pro";
    Put({formats::ResourceType::String, id, "", std::vector<uint8_t>(text.begin(), text.end())});
  }
  // With strings alone there is neither pack nor font, so the launcher counts as one without a
  // window and gets no warning.
  Result headless = Packsmith({"show", launcher_});
  EXPECT_NE(headless.out.find("Fonts (entry 0 of the message tables): none; a launcher without "
                              "a window"),
            std::string::npos)
      << headless.out;
  EXPECT_EQ(headless.out.find("warning"), std::string::npos) << headless.out;

  // The pack turns the same launcher into one with a window. One of the two named fonts is then
  // added and the other left out, so show gives a size for table 0 and a warning for table 100.
  PutPack();
  PutFont("Garamond", FontBytes('g', 123));
  Result show = Packsmith({"show", launcher_});
  EXPECT_EQ(show.code, 0);
  EXPECT_NE(show.out.find("table 0     \"Garamond\"             123 bytes"), std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("table 100   \"Trajan\"        warning: the launcher does not carry "
                          "it; the window shows its texts in a system font. Stamp the font "
                          "with: packsmith font " +
                          launcher_ + " <font file> --name Trajan"),
            std::string::npos)
      << show.out;
}

// The installed program: its exit codes are what a build step or a script sees.
TEST_F(PacksmithTest, ProgramExitCodes) {
  std::string program = OAK_PACKSMITH_BINARY;
  std::string quiet = " >/dev/null 2>&1";
  // The address lacks the final slash here and has it in the second run, which is the whole
  // difference between exit code 1 and 0.
  int refused = std::system(
      (program + " settings '" + launcher_ + "' --url http://example.test" + quiet).c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit code of 1 comes back as
  // 256. WEXITSTATUS has a meaning only when WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(refused));
  EXPECT_EQ(WEXITSTATUS(refused), 1);
  int written = std::system(
      (program + " settings '" + launcher_ + "' --url http://example.test/" + quiet).c_str());
  ASSERT_TRUE(WIFEXITED(written));
  EXPECT_EQ(WEXITSTATUS(written), 0);
  std::optional<SettingsFields> stamped = StampedSettings();
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->updateUrl, u"http://example.test/");
}

// --- layout ----------------------------------------------------------------------------------

// The default layout beside a pictures folder that holds a small PNG for every file it names.
class PacksmithLayoutTest : public PacksmithTest {
 protected:
  void SetUp() override {
    // Must come first: it makes folder_, in which the pictures folder goes.
    PacksmithTest::SetUp();
    pictures_ = folder_ / "pictures";
    fs::create_directories(pictures_);
    std::ifstream in(kLayoutFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    layout_ = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    // A missing file and broken JSON both end as an empty object, so this one check covers them.
    ASSERT_FALSE(layout_.isEmpty()) << kLayoutFile;
    // One 4x4 picture serves for each file name: the layout command needs files that decode, not
    // the real art.
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(qRgba(90, 60, 30, 255));
    for (const QJsonValue& control : layout_["controls"].toArray()) {
      const QJsonObject pictures = control.toObject()["pictures"].toObject();
      for (const QJsonValue& file : pictures)
        ASSERT_TRUE(picture.save(
            QString::fromStdString((pictures_ / file.toString().toStdString()).string()), "PNG"));
    }
  }

  // Writes the layout with one control changed (or removed, when edit returns false).
  fs::path WriteLayout(const QString& name, const std::function<bool(QJsonObject&)>& edit) {
    // The edit works on a copy, so layout_ stays the default and one case does not carry over to
    // the next.
    QJsonObject root = layout_;
    QJsonArray controls;
    for (const QJsonValue& value : root["controls"].toArray()) {
      QJsonObject control = value.toObject();
      // edit is called for the named control alone, as && stops at a name that differs. A name
      // that matches no control therefore writes the default layout unchanged.
      if (control["name"].toString() == name && !edit(control)) continue;
      controls.append(control);
    }
    root["controls"] = controls;
    return WriteText("layout.json", QJsonDocument(root).toJson().toStdString());
  }

  // Within the fixture this name hides the type Layout, which is why the test below writes
  // oak::Layout.
  Result Layout(const fs::path& layout) {
    return Packsmith({"layout", launcher_, layout.string(), pictures_.string()});
  }

  fs::path pictures_;
  QJsonObject layout_;
};

TEST_F(PacksmithLayoutTest, TheDefaultLayoutIsWrittenAndTheWindowCanUseIt) {
  Result result = Layout(kLayoutFile);
  ASSERT_EQ(result.code, 0) << result.err;
  formats::SetResourceFile(launcher_);
  std::string error;
  std::optional<oak::Layout> stamped = LoadLayoutResource(&error);
  ASSERT_TRUE(stamped) << error;
  const LayoutControl* bar = stamped->Find("file_progress");
  ASSERT_NE(bar, nullptr);
  // The offset and the number of pictures come from resources/layout.json and must change with it.
  // The offset also shows that a negative number survives the round trip.
  EXPECT_EQ(bar->peakOffsetX, -1);
  EXPECT_EQ(bar->pictures.size(), 4u);
}

// A layout the launcher would refuse is refused here first, before anything is written, with
// the control named and what is wrong with it.
TEST_F(PacksmithLayoutTest, ALayoutTheWindowCannotUseIsNotWritten) {
  // This file exists but is no PNG, while nowhere.png below is not there at all: two different
  // reasons to refuse.
  WriteText("pictures/broken.png", "not a picture");
  // The returned function runs later, in the loop, so it holds key and value by copy; references
  // would point to parameters that are gone by then.
  auto set = [](const char* key, QJsonValue value) {
    return [key, value](QJsonObject& c) {
      c[key] = value;
      return true;
    };
  };
  struct Case {
    const char* what;
    const char* control;
    std::function<bool(QJsonObject&)> edit;
    std::vector<std::string> named;
  } cases[] = {
      {"Start as a label",
       "StartBtn",
       [](QJsonObject& c) {
         // The button's keys are removed along with the class. Left in, they could be refused as
         // keys a label does not take, and the class would not be what is tested.
         c["class"] = "TLabel";
         c.remove("onClick");
         c.remove("framesCount");
         c.remove("interval");
         return true;
       },
       {"\"StartBtn\"", "must be a TImgBtn", "not a TLabel"}},
      {"the file bar as a panel",
       "file_progress",
       [](QJsonObject& c) {
         // The control is built anew from its name, class and bounds; the old bounds are read
         // before the assignment replaces c.
         c = QJsonObject{{"name", "file_progress"}, {"class", "TPanel"}, {"bounds", c["bounds"]}};
         return true;
       },
       {"\"file_progress\"", "TALProgressBar"}},
      {"Panel1 left out", "Panel1", [](QJsonObject&) { return false; }, {"\"Panel1\"", "missing"}},
      {"a misspelt key",
       "total_progress",
       set("peakOfsetX", -1),
       {"\"total_progress\"", "\"peakOfsetX\""}},
      {"a label's key on a button",
       "CloseBtn",
       set("alignment", "right"),
       {"\"CloseBtn\"", "\"alignment\""}},
      {"a handler the window lacks",
       "CpBtn",
       set("onClick", "ShopBtnClick"),
       {"\"CpBtn\"", "ShopBtnClick"}},
      {"a direction that is none",
       "file_progress",
       set("direction", "sideways"),
       {"\"file_progress\"", "\"direction\"", "leftToRight"}},
      {"a fractional minimum",
       "total_progress",
       set("min", 0.5),
       {"\"total_progress\"", "\"min\""}},
      {"bounds of three numbers",
       "lblStatus",
       set("bounds", QJsonArray{1, 2, 3}),
       {"\"lblStatus\"", "\"bounds\""}},
      {"a picture kind a bar does not take",
       "total_progress",
       [](QJsonObject& c) {
         // toObject returns a copy, so the changed pictures have to be put back into the control
         // two lines on.
         QJsonObject pictures = c["pictures"].toObject();
         pictures["UpPict"] = "CloseBtn.UpPict.png";
         c["pictures"] = pictures;
         return true;
       },
       {"\"total_progress\"", "UpPict"}},
      {"a picture that is no PNG",
       "MinBtn",
       [](QJsonObject& c) {
         QJsonObject pictures = c["pictures"].toObject();
         pictures["OverPict"] = "broken.png";
         c["pictures"] = pictures;
         return true;
       },
       {"\"MinBtn\"", "OverPict"}},
      {"a picture file that is missing",
       "MinBtn",
       [](QJsonObject& c) {
         QJsonObject pictures = c["pictures"].toObject();
         pictures["DownPict"] = "nowhere.png";
         c["pictures"] = pictures;
         return true;
       },
       {"\"MinBtn\"", "nowhere.png"}},
  };
  ASSERT_EQ(Packsmith({"settings", launcher_, "--url", "http://stamped.test/"}).code, 0);
  const std::vector<uint8_t> before = ReadBytes(launcher_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result result = Layout(WriteLayout(c.control, c.edit));
    EXPECT_EQ(result.code, 1);
    for (const std::string& named : c.named)
      EXPECT_NE(result.err.find(named), std::string::npos) << result.err << "lacks " << named;
    EXPECT_NE(result.err.find("was not changed"), std::string::npos) << result.err;
    EXPECT_EQ(ReadBytes(launcher_), before);
  }
}

// Nothing in the launcher enables a language button: one shown disabled could never be
// clicked, so it is refused; shown and enabled, or hidden, it is written.
TEST_F(PacksmithLayoutTest, AVisibleLanguageButtonMustBeEnabled) {
  // Visible without enabled is refused, and the other combinations are written. Hidden and
  // disabled is tried for engBtn, hidden and enabled for secondlangBtn.
  const struct {
    const char* button;
    bool visible, enabled, written;
  } cases[] = {
      {"engBtn", false, false, true},       {"engBtn", true, false, false},
      {"engBtn", true, true, true},         {"secondlangBtn", true, false, false},
      {"secondlangBtn", false, true, true}, {"secondlangBtn", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.visible ? " visible" : " hidden") +
                 (c.enabled ? " enabled" : " disabled"));
    FreshLauncher();
    Result result = Layout(WriteLayout(c.button, [&](QJsonObject& control) {
      control["visible"] = c.visible;
      control["enabled"] = c.enabled;
      return true;
    }));
    if (c.written) {
      EXPECT_EQ(result.code, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("control \"" + std::string(c.button) +
                              "\": a language button that is visible must also be enabled"),
              std::string::npos)
        << result.err;
    // The launcher was fresh, so no resources at all means that nothing was written before the
    // refusal.
    EXPECT_TRUE(formats::ReadAllResources(launcher_).empty());
  }
}

}  // namespace
}  // namespace oak::packsmith

namespace oak::packsmith {
namespace {

TEST_F(PacksmithTest, StampsThePublicKeyAndShowsItsId) {
  test::MinisignKeys keys = test::MakeMinisignKeys(folder_, "operator");
  // The option takes either the path of the key file or the key line itself, and both must store
  // the same line.
  const std::string forms[] = {keys.publicKey.string(), keys.keyLine};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    FreshLauncher();
    Result stamp =
        Packsmith({"settings", launcher_, "--url", "http://a.test/", "--public-key", form});
    ASSERT_EQ(stamp.code, 0) << stamp.err;
    EXPECT_NE(stamp.out.find("signed with the key " + keys.keyId), std::string::npos) << stamp.out;
    std::optional<SettingsFields> fields = StampedSettings();
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->publicKey, ToWide(keys.keyLine));
    Result show = Packsmith({"show", launcher_});
    EXPECT_NE(show.out.find("publicKey           key id " + keys.keyId), std::string::npos)
        << show.out;
  }
  // Another setting keeps the key; an empty one removes it.
  ASSERT_EQ(Packsmith({"settings", launcher_, "--shortcut", "Oak"}).code, 0);
  EXPECT_EQ(StampedSettings()->publicKey, ToWide(keys.keyLine));
  ASSERT_EQ(Packsmith({"settings", launcher_, "--public-key", ""}).code, 0);
  EXPECT_EQ(StampedSettings()->publicKey, u"");
  EXPECT_NE(Packsmith({"show", launcher_}).out.find("publicKey           none"), std::string::npos);
}

TEST_F(PacksmithTest, RefusesWhatIsNoPublicKey) {
  test::MinisignKeys keys = test::MakeMinisignKeys(folder_, "operator");
  // Stamped first, so that the refusals below are about the key and not about a missing address.
  ASSERT_EQ(Packsmith({"settings", launcher_, "--url", "http://a.test/"}).code, 0);
  const std::vector<uint8_t> before = ReadBytes(launcher_);
  // The first value is a file that exists but holds the secret half of the pair, the second a key
  // line short of its first character, and the third a path where there is no file.
  const std::string cases[] = {keys.secretKey.string(), keys.keyLine.substr(1),
                               (folder_ / "missing.pub").string()};
  for (const std::string& value : cases) {
    SCOPED_TRACE(value);
    Result result = Packsmith({"settings", launcher_, "--public-key", value});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("was not changed"), std::string::npos) << result.err;
    EXPECT_EQ(ReadBytes(launcher_), before);
  }
}

}  // namespace
}  // namespace oak::packsmith
