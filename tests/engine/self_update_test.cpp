#include "engine/self_update.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "engine/file_digest.h"
#include "engine/text.h"
#include "platform/executable.h"
#include "platform/update_script.h"
#include "support/update_run_fixture.h"

namespace oak {
namespace {

TEST(UpdateBat, ReplacesTheLauncherOrGivesUpAfterBoundedTries) {
  auto lines = platform::UpdateBatLines("l2launcher.exe", "l2launcher.exe", 4242, true);
  EXPECT_EQ(lines, (std::vector<std::string>{"@echo off",
                                             "chcp 65001",
                                             "taskkill /PID 4242",
                                             "ping 127.0.0.1 -n 3 > nul",
                                             "set tries=0",
                                             ":replace",
                                             "del \"l2launcher.exe\"",
                                             "if not exist \"l2launcher.exe\" goto replaced",
                                             "set /a tries+=1",
                                             "if %tries% geq 10 goto blocked",
                                             "ping 127.0.0.1 -n 2 > nul",
                                             "goto replace",
                                             ":blocked",
                                             "del \"l2launcher.exe.new\"",
                                             "start \"\" \"l2launcher.exe\" --self-update-blocked",
                                             "goto done",
                                             ":replaced",
                                             "ren \"l2launcher.exe.new\" \"l2launcher.exe\"",
                                             "start \"\" \"l2launcher.exe\"",
                                             ":done",
                                             "del update.bat"}));
  EXPECT_EQ(platform::UpdateBatText({"a", "b"}), "a\r\nb\r\n");
}

// Under another name the new launcher was written under its own name: nothing to rename, and
// the old one, under its name, is what is removed or, when that fails, started again.
TEST(UpdateBat, ALauncherUnderAnotherNameHasNoNewFile) {
  auto lines = platform::UpdateBatLines("l2launcher.exe", "Mein Spiel.exe", 7, false);
  for (const std::string& line : lines) EXPECT_EQ(line.find(".new"), std::string::npos) << line;
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("del \"Mein Spiel.exe\""));
  EXPECT_TRUE(has("start \"\" \"Mein Spiel.exe\" --self-update-blocked"));
  EXPECT_TRUE(has("start \"\" \"l2launcher.exe\""));
  EXPECT_EQ(lines.back(), "del update.bat");
}

TEST(UpdateSh, QuotesEveryNameAndKeepsTheSteps) {
  std::string script = platform::UpdateShText("new'; rm -rf ~; '", "old $(x)", 99, true);
  EXPECT_NE(script.find("kill 99"), std::string::npos);
  EXPECT_NE(script.find("until rm -f -- 'old $(x)' && [ ! -e 'old $(x)' ]; do\n"),
            std::string::npos);
  EXPECT_NE(script.find("mv -f -- 'new'\\''; rm -rf ~; '\\''.new' 'new'\\''; rm -rf ~; '\\'''"),
            std::string::npos);
  EXPECT_NE(script.find("nohup ./'old $(x)' --self-update-blocked"), std::string::npos);
  EXPECT_EQ(platform::UpdateShText("a", "a", 1, false).find("mv "), std::string::npos);
}

TEST(SelfEntryName, OnlyPlainFileNamesAreTaken) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"launcher.exe", true}, {u"Mein Spiel.exe", true}, {u"", false},
      {u"bin\\l.exe", false},  {u"bin/l.exe", false},     {u"C:l.exe", false},
      {u"a&b.exe", false},     {u"100%.exe", false},      {u"a\"b.exe", false},
      {u"a|b", false},         {u"a<b", false},           {u"a>b", false},
      {u"a^b", false},         {u".oak~0123abcd", false}, {u".OAK~", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainFileName(name), plain) << ToUtf8(name);
}

TEST(LauncherIsCurrent, ComparesTheLoweredHashAsAWholeText) {
  test::TempFolder folder;
  folder.Write("launcher", "abc");
  std::string path = (folder / "launcher").string();
  const std::pair<const char*, bool> cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", true},
      {"900150983CD24FB0D6963F7D28E17F72", true},
      {"900150983cd24fb0d6963f7d28e17f72 ", false},
      {"900150983cd24fb0d6963f7d28e17f7", false},
      {"", false},
  };
  for (const auto& [hash, current] : cases)
    EXPECT_EQ(LauncherIsCurrent(path, hash), current) << hash;
  test::MessageBoxRecorder boxes;
  EXPECT_FALSE(
      LauncherIsCurrent((folder / "missing").string(), "d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// The launcher is a file of the client folder, which is the folder the run updates.
class SelfUpdateRunTest : public test::UpdateRunFixture {
 protected:
  void SetUp() override {
    UpdateRunFixture::SetUp();
    client.Write(launcherName, "old launcher");
  }
  DownloadSettings Settings() {
    DownloadSettings settings = UpdateRunFixture::Settings();
    settings.launcherPath = (client / launcherName).string();
    return settings;
  }
  void ExpectRefused(const std::vector<test::RecordedBox>& boxes, bool downloadBox) {
    EXPECT_EQ(result.outcome, RunOutcome::kFailed);
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(controls.lblStatus.Tag(), 3);
    EXPECT_EQ(controls.lblStatus.Caption(), u"Could not update files");
    EXPECT_TRUE(controls.start.Enabled());
    EXPECT_TRUE(controls.fullCheck.Enabled());
    EXPECT_FALSE(std::filesystem::exists(client.Path() / "update.sh"));
    EXPECT_TRUE(test::TemporaryFilesBelow(client.Path()).empty());
    bool shown = false;
    for (auto& box : boxes) shown = shown || box.title == u"Unable to download...";
    EXPECT_EQ(shown, downloadBox);
  }
  const std::string launcherName = "launcher";
};

TEST_F(SelfUpdateRunTest, RefusedNamesAreNeverDownloaded) {
  for (const char* name : {"bin\\launcher", "a&b.exe", "100%.exe", "a&quot;b.exe", "", ".oak~1"}) {
    SCOPED_TRACE(name);
    server.ClearRequests();
    serverRoot.Write("files.xml", test::ManifestText("5", std::string("<self path=\"") + name +
                                                              "\" hash=\"00\" size=\"3\"/>"));
    test::MessageBoxRecorder boxes;
    EXPECT_EQ(Run(Settings()), RunOutcome::kFailed);
    ExpectRefused(boxes.Boxes(), false);
    EXPECT_EQ(server.Requests().size(), 1u);  // files.xml only
  }
}

TEST_F(SelfUpdateRunTest, AFailedDownloadLeavesNoScript) {
  serverRoot.Write("files.xml",
                   test::ManifestText("5", "<self path=\"" + launcherName +
                                               "\" hash=\"00112233445566778899aabbccddeeff\" "
                                               "size=\"3\"/>"));
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(Settings()), RunOutcome::kFailed);
  ExpectRefused(boxes.Boxes(), true);
  EXPECT_FALSE(std::filesystem::exists(client.Path() / (launcherName + ".new")));
}

// A new launcher takes its name only once its digest matched: a rejected or incomplete download
// removes its own temporary file and nothing else, whether the launcher runs under the entry's
// name (the download goes to "launcher.new") or the entry names another file of the folder.
TEST_F(SelfUpdateRunTest, ARejectedDownloadLeavesEveryFileAsItWas) {
  enum class Fault { kWrongDigest, kCutStream, kCutTransfer, kErrorPage };
  struct Case {
    const char* name;
    std::string entry;  // the self entry's path
    Fault fault;
    bool downloadBox;  // "Unable to download..." shown
  };
  const Case cases[] = {
      {"manifest's name, wrong digest", launcherName, Fault::kWrongDigest, false},
      {"manifest's name, stream cut short", launcherName, Fault::kCutStream, false},
      {"manifest's name, transfer cut", launcherName, Fault::kCutTransfer, true},
      {"manifest's name, error page", launcherName, Fault::kErrorPage, true},
      {"another name, wrong digest", "game.ini", Fault::kWrongDigest, false},
      {"another name, stream cut short", "game.ini", Fault::kCutStream, false},
      {"another name, transfer cut", "game.ini", Fault::kCutTransfer, true},
      {"another name, error page", "game.ini", Fault::kErrorPage, true},
  };
  const std::map<std::string, std::string> before = {
      {launcherName, "old launcher"},
      {launcherName + ".new", "an earlier download"},
      {"game.ini", "the player's settings"},
  };
  const std::string fresh = "new launcher " + std::string(5000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, content] : before) client.Write(name, content);
    server.ClearFaults();
    std::string entry = test::PublishFile(serverRoot, c.entry, fresh, "self");
    const std::string stream = serverRoot.Read(c.entry + ".bz2");
    switch (c.fault) {
      case Fault::kWrongDigest:
        entry.replace(entry.find("hash=\"") + 6, 32, "00112233445566778899aabbccddeeff");
        break;
      case Fault::kCutStream:
        serverRoot.Write(c.entry + ".bz2", stream.substr(0, stream.size() / 2));
        break;
      case Fault::kCutTransfer:
        server.SetFault(c.entry + ".bz2", test::HttpFault::CutAfter(stream.size() / 2));
        break;
      case Fault::kErrorPage:
        server.SetFault(c.entry + ".bz2", test::HttpFault::HtmlError(404));
        break;
    }
    serverRoot.Write("files.xml", test::ManifestText("5", entry));
    test::MessageBoxRecorder boxes;
    EXPECT_EQ(Run(Settings()), RunOutcome::kFailed);
    ExpectRefused(boxes.Boxes(), c.downloadBox);
    for (const auto& [name, content] : before) EXPECT_EQ(client.Read(name), content) << name;
  }
}

// The script replaces the executable in the folder the run updates; an executable elsewhere
// would be found changed at every start and never replaced.
TEST_F(SelfUpdateRunTest, ALauncherOutsideTheFolderBeingUpdatedIsNotReplaced) {
  test::TempFolder elsewhere;
  elsewhere.Write(launcherName, "old launcher");
  serverRoot.Write("files.xml", test::ManifestText("5", test::PublishFile(serverRoot, launcherName,
                                                                          "new launcher", "self")));
  DownloadSettings settings = Settings();
  // A native path, as the platform layer gives the executable's: UTF-8 with "/" between folders.
  settings.launcherPath = (elsewhere / launcherName).generic_u8string();
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(settings), RunOutcome::kFailed);
  ExpectRefused(boxes.Boxes(), false);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_NE(boxes.Boxes()[0].text.find(u"not in the folder being updated"), std::u16string::npos)
      << ToUtf8(boxes.Boxes()[0].text);
  EXPECT_EQ(server.Requests().size(), 1u);  // files.xml only
  EXPECT_EQ(elsewhere.Read(launcherName), "old launcher");
  EXPECT_FALSE(std::filesystem::exists(client / (launcherName + ".new")));
}

TEST_F(SelfUpdateRunTest, ACurrentLauncherGoesOnWithTheGameFiles) {
  std::string hash = test::Md5Hex("old launcher");
  for (char& c : hash) c = static_cast<char>(std::toupper(c));
  serverRoot.Write(
      "files.xml",
      test::ManifestText("5", "<self path=\"" + launcherName + "\" hash=\"" + hash +
                                  "\" size=\"3\"/>" + test::PublishFile(serverRoot, "a.txt", "a")));
  EXPECT_EQ(Run(Settings()), RunOutcome::kUpdated);
  EXPECT_EQ(client.Read("a.txt"), "a");
  EXPECT_EQ(controls.lblStatus.Caption(), u"You may start the game");
  EXPECT_EQ(server.Requests().size(), 2u);  // files.xml and one batch
}

}  // namespace
}  // namespace oak
