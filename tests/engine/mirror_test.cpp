// Update runs with more than one update address, against several loopback servers at once: the
// run takes the update list (and with a key its signature) from the first address that gives a
// usable one, and hands the download phase that address with the ones after it.
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/download_files.h"
#include "engine/run_reporter.h"
#include "engine/text.h"
#include "engine/update_run.h"
#include "support/batch_endpoint.h"
#include "support/minisign_tool.h"
#include "support/test_http_server.h"
#include "support/update_run_fixture.h"

namespace oak {
namespace {

using test::HttpFault;
using test::HttpRequest;
using test::HttpResponse;
using test::TempFolder;
using test::TestHttpServer;

// One update server: a folder with a publication, served with the batch endpoint.
struct Mirror {
  Mirror() { test::ServeBatches(server); }

  std::string Url() const { return server.BaseUrl(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
  // A publication of two files whose contents say which release it is.
  void Publish(const std::string& timestamp, const std::string& release) {
    root.Write(
        "files.xml",
        test::ManifestText(timestamp,
                           test::PublishFile(root, "system/l2.exe", "game " + release, "critical") +
                               test::PublishFile(root, "maps/a.unr", "map " + release)));
  }
  bool Sign(const test::MinisignKeys& keys, int64_t signedAt) {
    return test::MinisignSign(keys.secretKey, root / "files.xml", root / "files.xml.minisig",
                              "timestamp:" + std::to_string(signedAt) + "\tfile:files.xml");
  }
  // The paths this server was asked for, in order.
  std::vector<std::string> Asked() const {
    std::vector<std::string> paths;
    for (const HttpRequest& request : server.Requests()) paths.push_back(request.path);
    return paths;
  }

  TempFolder root;
  TestHttpServer server{root.Path()};
};

// An address where nothing listens.
std::string RefusingAddress() {
  TempFolder empty;
  TestHttpServer gone(empty.Path());
  return gone.BaseUrl();
}

// What the run handed the download phase.
struct Handed {
  std::u16string updateUrl;
  std::vector<std::u16string> mirrors;
};

class MirrorTest : public test::UpdateRunFixture {
 protected:
  void SetUp() override {
    UpdateRunFixture::SetUp();
    // The copies of the newest signed timestamp go to the test's folders, not the user's.
    const char* data = getenv("XDG_DATA_HOME");
    if (data) oldDataHome_ = data;
    setenv("XDG_DATA_HOME", userData.Path().c_str(), 1);
    for (auto& mirror : mirrors) mirror = std::make_unique<Mirror>();
  }
  void TearDown() override {
    if (oldDataHome_)
      setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    UpdateRunFixture::TearDown();
  }

  // The first address, then the others as mirrors; one try after a passing fault.
  RunSettings MirrorSettings(const std::vector<std::string>& addresses) {
    RunSettings settings = Settings(addresses.front());
    for (size_t i = 1; i < addresses.size(); ++i) settings.mirrors.push_back(ToWide(addresses[i]));
    settings.limits.retries = 1;
    settings.limits.refetchPauseMs = 1;
    settings.launcherPath = (client / "launcher").string();
    return settings;
  }
  std::vector<std::string> Urls() const {
    return {mirrors[0]->Url(), mirrors[1]->Url(), mirrors[2]->Url()};
  }

  struct RunRecord {
    RunResult result;
    std::vector<test::RecordedBox> boxes;
  };
  // The real phases, the download phase recording the config it was handed.
  RunRecord RunRecorded(const RunSettings& settings) {
    RunPhases phases = DefaultRunPhases();
    phases.downloadFiles = [this](const UpdateConfig& config, TransferSession& session,
                                  StreamWriter& writer, RunReporter& reporter,
                                  std::vector<File>& files) {
      handed = Handed{config.updateUrl, config.mirrors};
      return DownloadFiles(config, session, writer, reporter, files);
    };
    test::MessageBoxRecorder recorder;
    Run(settings, std::move(phases));
    return {result, recorder.Boxes()};
  }
  // The speed label's notices about the servers, in order.
  std::vector<std::string> ServerNotices() const {
    std::vector<std::string> notices;
    for (const auto& call : controls.log.CallsOf("speedStatus")) {
      const std::string text = ToUtf8(call.text);
      if (call.what == "caption" && (text.find("mirror") != std::string::npos ||
                                     text.find("older publication") != std::string::npos))
        notices.push_back(text);
    }
    return notices;
  }

  void ExpectInstalled(const std::string& release) {
    EXPECT_EQ(client.Read("system/l2.exe"), "game " + release);
    EXPECT_EQ(client.Read("maps/a.unr"), "map " + release);
  }

  TempFolder userData;
  std::unique_ptr<Mirror> mirrors[3];
  std::optional<Handed> handed;

 private:
  std::optional<std::string> oldDataHome_;
};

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

// With a stamped key a mirror may be anyone's: the list and its signature come from the same
// address, and an address whose pair is refused, or older than the last publication applied, is
// passed over.
struct SignedCase {
  const char* name;
  // Spoils the first address's publication; the address to use.
  std::function<std::string(Mirror& first, const test::MinisignKeys& keys,
                            const test::MinisignKeys& other)>
      spoil;
  bool older;  // the first is passed over for its older publication, and says so
};

void PrintTo(const SignedCase& c, std::ostream* out) {
  *out << c.name;
}

class SignedMirrorTest : public MirrorTest, public ::testing::WithParamInterface<SignedCase> {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    keys = test::MakeMinisignKeys(keyFolder.Path(), "operator");
    other = test::MakeMinisignKeys(keyFolder.Path(), "other");
  }
  TempFolder keyFolder;
  test::MinisignKeys keys, other;
};

TEST_P(SignedMirrorTest, TheNextAddressWithAnAcceptedPairServesTheRun) {
  const SignedCase& c = GetParam();
  stored.signedTimestamp = 2000;
  mirrors[0]->Publish("10", "one");
  ASSERT_TRUE(mirrors[0]->Sign(keys, 3000));
  mirrors[1]->Publish("10", "two");
  ASSERT_TRUE(mirrors[1]->Sign(keys, 3000));
  const std::string first = c.spoil(*mirrors[0], keys, other);

  RunSettings settings = MirrorSettings({first, mirrors[1]->Url()});
  settings.publicKey = ToWide(keys.keyLine);
  RunRecord run = RunRecorded(settings);
  EXPECT_EQ(run.result.outcome, RunOutcome::kUpdated) << ToUtf8(run.result.message);
  for (const auto& box : run.boxes) ADD_FAILURE() << ToUtf8(box.title) << ": " << ToUtf8(box.text);
  ExpectInstalled("two");
  EXPECT_EQ(stored.signedTimestamp, 3000);
  std::vector<std::string> notices;
  if (c.older)
    notices.push_back(mirrors[0]->Host() + " serves an older publication; trying the next server");
  notices.push_back("Using mirror " + mirrors[1]->Host());
  EXPECT_EQ(ServerNotices(), notices);
  // The second's signature was asked of the second, right after its list.
  const std::vector<std::string> asked = mirrors[1]->Asked();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0], "files.xml");
  EXPECT_EQ(asked[1], "files.xml.minisig");
  for (const std::string& path : mirrors[0]->Asked())
    EXPECT_TRUE(path == "files.xml" || path == "files.xml.minisig") << path;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SignedMirrorTest,
    ::testing::Values(
        SignedCase{"FirstDown", [](Mirror&, const auto&, const auto&) { return RefusingAddress(); },
                   false},
        SignedCase{"OlderPublication",
                   [](Mirror& m, const test::MinisignKeys& keys, const auto&) {
                     m.Publish("10", "old");
                     EXPECT_TRUE(m.Sign(keys, 1000));
                     return m.Url();
                   },
                   true},
        SignedCase{"NoSignature",
                   [](Mirror& m, const auto&, const auto&) {
                     std::filesystem::remove(m.root / "files.xml.minisig");
                     return m.Url();
                   },
                   false},
        SignedCase{"ListChangedAfterSigning",
                   [](Mirror& m, const auto&, const auto&) {
                     m.Publish("10", "tampered");
                     return m.Url();
                   },
                   false},
        SignedCase{"SignedByAnotherKey",
                   [](Mirror& m, const auto&, const test::MinisignKeys& other) {
                     EXPECT_TRUE(m.Sign(other, 3000));
                     return m.Url();
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every address serves an older signed publication: the run is refused as a launcher with the
// last address alone refuses it, and nothing is written.
TEST_F(MirrorTest, EveryAddressOlderIsRefusedWithTheLastOnesReason) {
  TempFolder keyFolder;
  const test::MinisignKeys keys = test::MakeMinisignKeys(keyFolder.Path(), "operator");
  stored.signedTimestamp = 2000;
  for (auto& mirror : mirrors) {
    mirror->Publish("10", "old");
    ASSERT_TRUE(mirror->Sign(keys, 1000));
  }
  RunSettings settings = MirrorSettings(Urls());
  settings.publicKey = ToWide(keys.keyLine);
  RunRecord run = RunRecorded(settings);
  EXPECT_EQ(run.result.outcome, RunOutcome::kFailed);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].title, u"Update list refused");
  EXPECT_NE(ToUtf8(run.boxes[0].text).find("an older publication is refused"), std::string::npos);
  EXPECT_EQ(ServerNotices(),
            (std::vector<std::string>{
                mirrors[0]->Host() + " serves an older publication; trying the next server",
                "Using mirror " + mirrors[1]->Host(),
                mirrors[1]->Host() + " serves an older publication; trying the next server",
                "Using mirror " + mirrors[2]->Host()}));
  EXPECT_FALSE(handed);
  EXPECT_FALSE(std::filesystem::exists(client / "system/l2.exe"));
  EXPECT_EQ(stored.signedTimestamp, 2000);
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
