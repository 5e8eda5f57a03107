// Update runs with more than one update address and a stamped key, against several loopback
// servers at once, with files.xml signed by the minisign program: a mirror may be anyone's.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mirror_fixture.h"
#include "engine/text.h"
#include "support/minisign_tool.h"

namespace oak {
namespace {

using test::Mirror;
using test::RefusingAddress;
using test::TempFolder;

bool Sign(Mirror& mirror, const test::MinisignKeys& keys, int64_t signedAt) {
  return test::MinisignSign(keys.secretKey, mirror.root / "files.xml",
                            mirror.root / "files.xml.minisig",
                            "timestamp:" + std::to_string(signedAt) + "\tfile:files.xml");
}

class SignedMirrorTest : public test::MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    // The copies of the newest signed timestamp go to the test's folders, not the user's.
    if (const char* data = getenv("XDG_DATA_HOME")) oldDataHome_ = data;
    setenv("XDG_DATA_HOME", userData.Path().c_str(), 1);
    keys = test::MakeMinisignKeys(keyFolder.Path(), "operator");
    other = test::MakeMinisignKeys(keyFolder.Path(), "other");
  }
  void TearDown() override {
    if (oldDataHome_)
      setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    MirrorTest::TearDown();
  }
  RunSettings SignedSettings(const std::vector<std::string>& addresses) {
    RunSettings settings = MirrorSettings(addresses);
    settings.publicKey = ToWide(keys.keyLine);
    return settings;
  }

  TempFolder userData, keyFolder;
  test::MinisignKeys keys, other;

 private:
  std::optional<std::string> oldDataHome_;
};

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

class SignedPairTest : public SignedMirrorTest, public ::testing::WithParamInterface<SignedCase> {};

TEST_P(SignedPairTest, TheNextAddressWithAnAcceptedPairServesTheRun) {
  const SignedCase& c = GetParam();
  stored.signedTimestamp = 2000;
  mirrors[0]->Publish("10", "one");
  ASSERT_TRUE(Sign(*mirrors[0], keys, 3000));
  mirrors[1]->Publish("10", "two");
  ASSERT_TRUE(Sign(*mirrors[1], keys, 3000));
  const std::string first = c.spoil(*mirrors[0], keys, other);

  RunRecord run = RunRecorded(SignedSettings({first, mirrors[1]->Url()}));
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
    Pairs, SignedPairTest,
    ::testing::Values(
        SignedCase{"FirstDown", [](Mirror&, const auto&, const auto&) { return RefusingAddress(); },
                   false},
        SignedCase{"OlderPublication",
                   [](Mirror& m, const test::MinisignKeys& keys, const auto&) {
                     m.Publish("10", "old");
                     EXPECT_TRUE(Sign(m, keys, 1000));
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
                     EXPECT_TRUE(Sign(m, other, 3000));
                     return m.Url();
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every address serves an older signed publication: the run is refused as a launcher with the
// last address alone refuses it, and nothing is written.
TEST_F(SignedMirrorTest, EveryAddressOlderIsRefusedWithTheLastOnesReason) {
  stored.signedTimestamp = 2000;
  for (auto& mirror : mirrors) {
    mirror->Publish("10", "old");
    ASSERT_TRUE(Sign(*mirror, keys, 1000));
  }
  RunRecord run = RunRecorded(SignedSettings(Urls()));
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

}  // namespace
}  // namespace oak
