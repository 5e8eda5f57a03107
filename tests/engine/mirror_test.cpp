// Update runs with more than one update address, against several loopback servers at once: the
// run takes the update list from the first address that gives a usable one, and hands the
// download phase that address with the ones after it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mirror_fixture.h"
#include "engine/run_reporter.h"
#include "engine/text.h"

namespace oak {
namespace {

using test::HttpFault;
using test::HttpRequest;
using test::Mirror;
using test::MirrorTest;
using test::RefusingAddress;
using test::TestHttpServer;

// How the first address fails to give the update list.
struct TakeoverCase {
  const char* name;
  std::function<std::string(Mirror& first)> spoil;  // the first address to use
  bool firstAsked;                                  // whether files.xml reached the first server
};

void PrintTo(const TakeoverCase& c, std::ostream* out) {
  *out << c.name;
}

class MirrorTakeoverTest : public MirrorTest, public ::testing::WithParamInterface<TakeoverCase> {};

// The second address takes over for the whole run: every file comes from it, the third is never
// asked, and the download phase works from the second with the third to fall back on.
TEST_P(MirrorTakeoverTest, TheNextAddressServesTheRun) {
  const TakeoverCase& c = GetParam();
  mirrors[0]->Publish("10", "one");
  mirrors[1]->Publish("10", "two");
  mirrors[2]->Publish("10", "three");
  const std::string first = c.spoil(*mirrors[0]);

  RunRecord run = RunRecorded(MirrorSettings({first, mirrors[1]->Url(), mirrors[2]->Url()}));
  EXPECT_EQ(run.result.outcome, RunOutcome::kUpdated) << ToUtf8(run.result.message);
  for (const auto& box : run.boxes) ADD_FAILURE() << ToUtf8(box.title) << ": " << ToUtf8(box.text);
  ExpectInstalled("two");
  EXPECT_EQ(stored.timestamp, 0x10);
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->updateUrl, ToWide(mirrors[1]->Url()));
  EXPECT_EQ(handed->mirrors, std::vector<std::u16string>{ToWide(mirrors[2]->Url())});
  EXPECT_EQ(ServerNotices(), std::vector<std::string>{"Using mirror " + mirrors[1]->Host()});
  for (const std::string& path : mirrors[0]->Asked()) EXPECT_EQ(path, "files.xml");
  EXPECT_EQ(!mirrors[0]->Asked().empty(), c.firstAsked);
  EXPECT_EQ(mirrors[1]->Asked().front(), "files.xml");
  EXPECT_GT(mirrors[1]->Asked().size(), 1u);
  EXPECT_TRUE(mirrors[2]->Asked().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MirrorTakeoverTest,
    ::testing::Values(TakeoverCase{"Down", [](Mirror&) { return RefusingAddress(); }, false},
                      TakeoverCase{"ResetEveryTime",
                                   [](Mirror& m) {
                                     m.server.SetFault("files.xml", HttpFault::Reset());
                                     return m.Url();
                                   },
                                   true},
                      TakeoverCase{"BusyEveryTime",
                                   [](Mirror& m) {
                                     m.server.SetFault("files.xml", HttpFault::HtmlError(503));
                                     return m.Url();
                                   },
                                   true},
                      TakeoverCase{"NotFoundPage",
                                   [](Mirror& m) {
                                     m.server.SetHandler("files.xml", [](const HttpRequest&) {
                                       return TestHttpServer::ErrorPage(404);
                                     });
                                     return m.Url();
                                   },
                                   true},
                      TakeoverCase{"PageWithStatus200",
                                   [](Mirror& m) {
                                     m.server.SetFault("files.xml", HttpFault::HtmlError(200));
                                     return m.Url();
                                   },
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first address works: the run is the one of a launcher without mirrors, and the download
// phase still gets the others to fall back on.
TEST_F(MirrorTest, AWorkingFirstAddressIsUsedAndNothingIsSaid) {
  for (auto& mirror : mirrors) mirror->Publish("10", "same");
  RunRecord run = RunRecorded(MirrorSettings(Urls()));
  EXPECT_EQ(run.result.outcome, RunOutcome::kUpdated);
  EXPECT_TRUE(run.boxes.empty());
  ExpectInstalled("same");
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->updateUrl, ToWide(mirrors[0]->Url()));
  EXPECT_EQ(handed->mirrors,
            (std::vector<std::u16string>{ToWide(mirrors[1]->Url()), ToWide(mirrors[2]->Url())}));
  EXPECT_TRUE(ServerNotices().empty());
  EXPECT_TRUE(mirrors[1]->Asked().empty());
  EXPECT_TRUE(mirrors[2]->Asked().empty());
}

// Every address fails: the run fails as a launcher with the last address alone would, with its
// box, after the tries the limits allow at each address.
TEST_F(MirrorTest, WhenEveryAddressFailsTheRunFailsAsForTheLastOne) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> addresses;
    const char* title;
    std::function<std::string(const std::string& last)> box;
    const char* message;  // the run's result, after the last address
  };
  const Case cases[] = {
      {"all down",
       [] {
         return std::vector<std::string>{RefusingAddress(), RefusingAddress()};
       },
       "Unable to download...",
       [](const std::string& last) {
         return last + "files.xml: the server refused the connection, or is not running";
       },
       "Unable to download "},
      {"all answer pages",
       [this] {
         for (auto& mirror : mirrors)
           mirror->server.SetHandler(
               "files.xml", [](const HttpRequest&) { return TestHttpServer::ErrorPage(404); });
         return Urls();
       },
       "Error in XML file!",
       [](const std::string& last) {
         return last +
                "files.xml: the server sent a web page (HTML) instead of the file list (it "
                "answered 404); is the update address right?";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controls.log.Clear();
    const std::vector<std::string> addresses = c.addresses();
    RunRecord run = RunRecorded(MirrorSettings(addresses));
    EXPECT_EQ(run.result.outcome, RunOutcome::kFailed);
    EXPECT_EQ(controls.statusLabel.Caption(), u"Could not update files");
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(ToUtf8(run.boxes[0].title), c.title);
    const std::string text = ToUtf8(run.boxes[0].text);
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.box(addresses.back()));
    EXPECT_NE(ToUtf8(run.result.message).find(c.message + addresses.back() + "files.xml"),
              std::string::npos)
        << ToUtf8(run.result.message);
    std::vector<std::string> expected;
    for (size_t i = 1; i < addresses.size(); ++i)
      expected.push_back("Using mirror " + ToUtf8(AddressHost(ToWide(addresses[i]))));
    EXPECT_EQ(ServerNotices(), expected);
    EXPECT_FALSE(handed);
    EXPECT_FALSE(std::filesystem::exists(client / "system/data.dat"));
  }
}

// Without a key a server whose update list is older than the last one applied lags behind the
// others: it is passed over while another address remains, and the last one is used whatever it
// serves, as a single address is.
TEST_F(MirrorTest, AnUnsignedOlderListIsPassedOverWhileAnotherAddressRemains) {
  stored.timestamp = 0x30;
  mirrors[0]->Publish("20", "behind");
  mirrors[1]->Publish("40", "current");
  RunRecord run = RunRecorded(MirrorSettings({mirrors[0]->Url(), mirrors[1]->Url()}));
  EXPECT_EQ(run.result.outcome, RunOutcome::kUpdated);
  EXPECT_TRUE(run.boxes.empty());
  ExpectInstalled("current");
  EXPECT_EQ(stored.timestamp, 0x40);
  EXPECT_EQ(ServerNotices(),
            (std::vector<std::string>{
                mirrors[0]->Host() + " serves an older publication; trying the next server",
                "Using mirror " + mirrors[1]->Host()}));

  // Both behind now: the last address is used.
  std::filesystem::remove_all(client / "maps");
  std::filesystem::remove_all(client / "system/l2.exe");
  stored.timestamp = 0x50;
  run = RunRecorded(MirrorSettings({mirrors[0]->Url(), mirrors[1]->Url()}));
  EXPECT_EQ(run.result.outcome, RunOutcome::kUpdated);
  ExpectInstalled("current");
  EXPECT_EQ(stored.timestamp, 0x50);
}

TEST(MirrorText, NamesTheHostInTheTablesWordsOrInEnglish) {
  struct Case {
    const char16_t* address;
    const char16_t* host;
  };
  const Case cases[] = {
      {u"http://mirror.example/l2/", u"mirror.example"},
      {u"https://cdn.example:8443/a/b/", u"cdn.example:8443"},
      {u"http://user:secret@bucket.example/", u"bucket.example"},
      {u"http://[::1]:8080/", u"[::1]:8080"},
      {u"http://host.example?x=/", u"host.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.address));
    EXPECT_EQ(AddressHost(c.address), c.host);
  }
  // A table stamped before the texts existed ends before them.
  const MessageList older(MessageList::Texts(11, u"x"));
  EXPECT_EQ(MirrorText(older, kMsgUsingMirror, u"http://m.example/"), u"Using mirror m.example");
  EXPECT_EQ(MirrorText(older, kMsgMirrorOlder, u"http://m.example/"),
            u"m.example serves an older publication; trying the next server");
  MessageList::Texts portuguese(17, u"x");
  portuguese[kMsgUsingMirror] = u"Usando o espelho %1";
  portuguese[kMsgMirrorOlder] = u"%1 tem uma publicação mais antiga (%2)";
  const MessageList table(portuguese);
  EXPECT_EQ(MirrorText(table, kMsgUsingMirror, u"http://m.example/"),
            u"Usando o espelho m.example");
  // A number without a value stays as it is.
  EXPECT_EQ(MirrorText(table, kMsgMirrorOlder, u"http://m.example/"),
            u"m.example tem uma publicação mais antiga (%2)");
}

}  // namespace
}  // namespace oak
namespace oak {
namespace {

// A transfer of the download phase that keeps failing for a passing cause after its retries: the
// next address takes over for the rest of the run, and the player is told which one.
TEST_F(MirrorTest, AFileThatKeepsFailingComesFromTheNextAddress) {
  struct Case {
    const char* name;
    const char* path;  // the request the first address always spoils
    HttpFault fault;
  };
  const Case cases[] = {
      {"a batch", "download.php", HttpFault::HtmlError(503)},
      {"a file fetched alone", "maps/b;c.unr.bz2", HttpFault::Reset()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& mirror : mirrors) {
      mirror = std::make_unique<Mirror>();
      mirror->root.Write(
          "files.xml",
          test::ManifestText(
              "10", test::PublishFile(mirror->root, "system/l2.exe", "game same", "critical") +
                        test::PublishFile(mirror->root, "maps/a.unr", "map same") +
                        test::PublishFile(mirror->root, "maps/b;c.unr", "alone")));
    }
    mirrors[0]->server.SetFault(c.path, c.fault);
    controls.log.Clear();
    RunRecord run = RunRecorded(MirrorSettings(Urls()));
    EXPECT_EQ(run.result.outcome, RunOutcome::kUpdated);
    EXPECT_TRUE(run.boxes.empty());
    ExpectInstalled("same");
    EXPECT_EQ(client.Read("maps/b;c.unr"), "alone");
    EXPECT_EQ(ServerNotices(), std::vector<std::string>{"Using mirror " + mirrors[1]->Host()});
    EXPECT_TRUE(mirrors[2]->Asked().empty());
    for (const char* file : {"system/l2.exe", "maps/a.unr", "maps/b;c.unr"})
      std::filesystem::remove(client / file);
    stored = {};
  }
}

}  // namespace
}  // namespace oak
