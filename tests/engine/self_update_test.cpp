#include "engine/self_update.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// The rm that the shell finds first on PATH.
std::filesystem::path FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t begin = 0; begin <= folders.size();) {
    size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(begin, end - begin)) / program;
    if (end > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return {};
}

void MakeExecutable(const std::filesystem::path& file) {
  std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
}

// update.sh as the launcher writes it, run by /bin/sh in a folder where the old launcher cannot be
// removed (an rm earlier on PATH refuses it, as a system refuses to remove a file it protects):
// after its tries the script keeps the old launcher, drops the downloaded one, starts the old one
// with --self-update-blocked and removes itself.
TEST(UpdateSh, GivesUpOnALauncherThatCannotBeRemoved) {
  test::TempFolder folder;
  const std::string launcher = "oakhelm-launcher";
  // The old launcher writes the arguments it was started with.
  const std::string oldLauncher =
      "#!/bin/sh\nprintf '%s' \"$*\" > started.part && mv started.part started\n";
  folder.Write(launcher, oldLauncher);
  MakeExecutable(folder / launcher);
  folder.Write(launcher + ".new", "new launcher");
  const std::filesystem::path rm = FindOnPath("rm");
  ASSERT_FALSE(rm.empty());
  folder.Write("bin/rm",
               "#!/bin/sh\nfor argument; do [ \"$argument\" = " + platform::ShellQuote(launcher) +
                   " ] && exit 1; done\nexec " + platform::ShellQuote(rm.string()) + " \"$@\"\n");
  MakeExecutable(folder / "bin/rm");

  // The running launcher, which quits by itself soon after it has started the script.
  pid_t running = 0;
  char sleepProgram[] = "sleep";
  char shortWhile[] = "0.3";
  char* arguments[] = {sleepProgram, shortWhile, nullptr};
  ASSERT_EQ(posix_spawnp(&running, "sleep", nullptr, nullptr, arguments, environ), 0);
  std::thread reaper([running] {
    int status = 0;
    waitpid(running, &status, 0);
  });
  folder.Write("update.sh", platform::UpdateShText(launcher, launcher, running, true));
  const auto start = std::chrono::steady_clock::now();
  const std::string command = "cd " + platform::ShellQuote(folder.Path().string()) +
                              " && PATH=" + platform::ShellQuote((folder / "bin").string()) +
                              ":\"$PATH\" /bin/sh update.sh";
  const int status = std::system(command.c_str());
  reaper.join();
  // The old launcher runs in the background.
  for (int i = 0; i < 100 && !std::filesystem::exists(folder / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

  EXPECT_EQ(status, 0);
  ASSERT_TRUE(std::filesystem::exists(folder / "started")) << "the old launcher was not started";
  EXPECT_EQ(folder.Read("started"), "--self-update-blocked");
  EXPECT_EQ(folder.Read(launcher), oldLauncher);
  EXPECT_FALSE(std::filesystem::exists(folder / (launcher + ".new")));
  EXPECT_FALSE(std::filesystem::exists(folder / "update.sh"));
  // Ten tries about a second apart: the script gives up instead of waiting on.
  EXPECT_LT(seconds.count(), 60);
}
#endif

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
  // A launcher that cannot be read is not current, and the problem names it.
  Problem problem;
  EXPECT_FALSE(LauncherIsCurrent((folder / "missing").string(), "d41d8cd98f00b204e9800998ecf8427e",
                                 &problem));
  EXPECT_EQ(ToUtf8(problem.text), (folder / "missing").string());
}

// The launcher is a file of the client folder, which is the folder the run updates.
class SelfUpdateRunTest : public test::UpdateRunFixture {
 protected:
  void SetUp() override {
    UpdateRunFixture::SetUp();
    client.Write(launcherName, "old launcher");
  }
  RunSettings Settings() {
    RunSettings settings = UpdateRunFixture::Settings();
    settings.launcherPath = (client / launcherName).string();
    return settings;
  }
  void ExpectRefused(const std::vector<test::RecordedBox>& boxes, bool downloadBox) {
    EXPECT_EQ(result.outcome, RunOutcome::kFailed);
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(controls.statusLabel.Tag(), 3);
    EXPECT_EQ(controls.statusLabel.Caption(), u"Could not update files");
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
  RunSettings settings = Settings();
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
  EXPECT_EQ(controls.statusLabel.Caption(), u"You may start the game");
  EXPECT_EQ(server.Requests().size(), 2u);  // files.xml and one batch
}

}  // namespace
}  // namespace oak
