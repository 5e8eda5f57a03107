// Signatures in the minisign format: what the minisign program makes must verify, and every
// change to a signed file, its signature or the key must be told apart and refused.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/manifest_signature.h"
#include "engine/signature.h"
#include "support/fixtures.h"
#include "support/minisign_tool.h"

namespace oak {
namespace {

const char kManifest[] = "<files><header timestamp=\"1F\"/><file path=\"a\" hash=\"x\"/></files>";

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = test::MakeMinisignKeys(folder.Path(), "operator");
    folder.Write("files.xml", kManifest);
  }
  // A signature of files.xml made by minisign, as text.
  std::string MinisignSignature(const std::string& trustedComment = "", bool legacy = false,
                                const test::MinisignKeys* by = nullptr) {
    const auto& signer = by ? *by : keys;
    EXPECT_TRUE(test::MinisignSign(signer.secretKey, folder / "files.xml", folder / "sig",
                                   trustedComment, legacy));
    return folder.Read("sig");
  }
  PublicKey Key() {
    std::string error;
    std::optional<PublicKey> key = ParsePublicKey(folder.Read("operator.pub"), &error);
    EXPECT_TRUE(key) << error;
    return key.value_or(PublicKey{});
  }
  Signature Parsed(const std::string& text) {
    std::string error;
    std::optional<Signature> signature = ParseSignature(text, &error);
    EXPECT_TRUE(signature) << error;
    return signature.value_or(Signature{});
  }

  test::TempFolder folder;
  test::MinisignKeys keys;
};

TEST_F(SignatureTest, MinisignSignaturesOfBothAlgorithmsVerify) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    Signature signature = Parsed(MinisignSignature("", legacy));
    EXPECT_EQ(signature.algorithm,
              legacy ? SignatureAlgorithm::kLegacy : SignatureAlgorithm::kPrehashed);
    EXPECT_EQ(VerifySignature(Key(), signature, kManifest), Verdict::kValid);
    std::optional<int64_t> signedAt = SignedTimestamp(signature);
    ASSERT_TRUE(signedAt);
    EXPECT_LE(std::abs(*signedAt - now), 600);
  }
}

TEST(KeyIdText, ShowsTheIdAsMinisignDoes) {
  // minisign prints the id as a little-endian number without leading zeros.
  EXPECT_EQ(KeyIdText({0x84, 0x70, 0xD1, 0x4B, 0xAE, 0x5B, 0xC2, 0x10}), "10C25BAE4BD17084");
  EXPECT_EQ(KeyIdText({0x56, 0xF9, 0x53, 0xB7, 0x9F, 0x1B, 0xEF, 0x04}), "4EF1B9FB753F956");
  EXPECT_EQ(KeyIdText({}), "0");
}

TEST_F(SignatureTest, KeyLineAloneAndPubFileGiveTheSameKeyAndItsId) {
  std::string error;
  std::optional<PublicKey> line = ParsePublicKey("  " + keys.keyLine + "\r\n", &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->key, Key().key);
  EXPECT_EQ(KeyIdText(line->keyId), keys.keyId);
  EXPECT_EQ(PublicKeyLine(*line), keys.keyLine);
}

TEST_F(SignatureTest, ChangesAfterSigningAreToldApart) {
  const std::string text = MinisignSignature("timestamp:100\tfile:files.xml\thashed");
  test::TempFolder otherFolder;
  test::MinisignKeys other = test::MakeMinisignKeys(otherFolder.Path(), "other");
  const std::string byOther = MinisignSignature("", false, &other);

  Signature commentChanged = Parsed(text);
  commentChanged.trustedComment = "timestamp:999\tfile:files.xml\thashed";
  Signature flipped = Parsed(text);
  flipped.signature[5] ^= 1;
  // Another key's signature that claims this key's id.
  Signature forgedId = Parsed(byOther);
  forgedId.keyId = Key().keyId;

  struct Case {
    const char* name;
    Signature signature;
    std::string file;
    Verdict expected;
  };
  const Case cases[] = {
      {"untouched", Parsed(text), kManifest, Verdict::kValid},
      {"file changed", Parsed(text), std::string(kManifest) + " ", Verdict::kWrongSignature},
      {"signature bit flipped", flipped, kManifest, Verdict::kWrongSignature},
      {"trusted comment changed", commentChanged, kManifest, Verdict::kWrongCommentSignature},
      {"another key", Parsed(byOther), kManifest, Verdict::kOtherKey},
      {"another key with this key's id", forgedId, kManifest, Verdict::kWrongSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifySignature(Key(), c.signature, c.file), c.expected);
  }
}

TEST_F(SignatureTest, SignatureFileWrittenAgainIsTheSameFile) {
  const std::string text = MinisignSignature();
  const std::string comment = text.substr(19, text.find('\n') - 19);
  EXPECT_EQ(SignatureFileText(Parsed(text), comment), text);
}

TEST_F(SignatureTest, MalformedSignatureFilesAreRefused) {
  const std::string good = MinisignSignature();
  std::string lines[4];
  size_t start = 0;
  for (std::string& line : lines) {
    size_t end = good.find('\n', start);
    line = good.substr(start, end - start);
    start = end + 1;
  }
  auto join = [](std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) text += part + "\n";
    return text;
  };
  std::string otherAlgorithm = lines[1];
  otherAlgorithm[1] = 'X';  // the algorithm's second byte becomes "t"
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"cut in the signature line", good.substr(0, good.find('\n') + 30)},
      {"without its global signature", join({lines[0], lines[1], lines[2]})},
      {"global signature cut short", join({lines[0], lines[1], lines[2], lines[3].substr(0, 40)})},
      {"no untrusted comment", join({"comment: x", lines[1], lines[2], lines[3]})},
      {"no trusted comment", join({lines[0], lines[1], "comment: x", lines[3]})},
      {"lines swapped", join({lines[0], lines[3], lines[2], lines[1]})},
      {"unknown algorithm", join({lines[0], otherAlgorithm, lines[2], lines[3]})},
      {"not base64", join({lines[0], "!" + lines[1].substr(1), lines[2], lines[3]})},
      {"blank inside the base64",
       join({lines[0], lines[1].substr(0, 9) + " " + lines[1].substr(9), lines[2], lines[3]})},
      {"a fifth line", join({lines[0], lines[1], lines[2], lines[3], "more"})},
      {"a public key instead", folder.Read("operator.pub")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ParseSignature(c.text, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  std::string crlf = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3];
  std::optional<Signature> windows = ParseSignature(crlf, &error);
  ASSERT_TRUE(windows) << error;
  EXPECT_EQ(VerifySignature(Key(), *windows, kManifest), Verdict::kValid);
}

TEST_F(SignatureTest, MalformedPublicKeysAreRefused) {
  const std::string cases[] = {
      "",
      keys.keyLine.substr(0, 40),
      keys.keyLine + "\n" + keys.keyLine,
      "RW" + keys.keyLine,
      "untrusted comment: minisign public key\n",
      // A secret key file is no public key.
      folder.Read("operator.key"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParsePublicKey(text, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(SignedTimestamp, ReadsTheTimestampFieldOfTheTrustedComment) {
  struct Case {
    const char* comment;
    std::optional<int64_t> expected;
  };
  const Case cases[] = {
      {"timestamp:1797330682\tfile:files.xml\thashed", 1797330682},
      {"timestamp:0", 0},
      {"file:files.xml\ttimestamp:42", 42},
      {"timestamp:9223372036854775807", INT64_MAX},
      {"timestamp:9223372036854775808", std::nullopt},
      {"timestamp:-5", std::nullopt},
      {"timestamp:+5", std::nullopt},
      {"timestamp:", std::nullopt},
      {"timestamp:12a\tfile:x", std::nullopt},
      {"timestamp: 12", std::nullopt},
      {"release 7, timestamp:12", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    Signature signature;
    signature.trustedComment = c.comment;
    EXPECT_EQ(SignedTimestamp(signature), c.expected);
  }
}

TEST_F(SignatureTest, ManifestCheckAcceptsOnlyAValidSignatureNoOlderThanTheLastOne) {
  const std::string signedAt500 = MinisignSignature("timestamp:500\tfile:files.xml");
  const std::string noTimestamp = MinisignSignature("release seven");
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> signature;
    int64_t last;
    bool accepted;
    const char* reason;
  };
  const Case cases[] = {
      {"first signed list", keys.keyLine, signedAt500, 0, true, ""},
      {"the same list again", keys.keyLine, signedAt500, 500, true, ""},
      {"an older list", keys.keyLine, signedAt500, 501, false, "older publication"},
      {"no signature file", keys.keyLine, std::nullopt, 0, false, "could not be downloaded"},
      {"an error page", keys.keyLine, std::string("<html>Not found</html>"), 0, false,
       "not a valid signature file"},
      {"no timestamp", keys.keyLine, noTimestamp, 0, false, "no \"timestamp:\""},
      {"damaged stamped key", keys.keyLine.substr(3), signedAt500, 0, false, "key is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureCheck check = CheckManifestSignature(c.key, kManifest, c.signature, c.last);
    EXPECT_EQ(check.accepted, c.accepted) << check.reason;
    if (c.accepted) {
      EXPECT_EQ(check.signedTimestamp, 500);
    }
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
  }
  SignatureCheck changed =
      CheckManifestSignature(keys.keyLine, std::string(kManifest) + "\n", signedAt500, 0);
  EXPECT_FALSE(changed.accepted);
  EXPECT_NE(changed.reason.find("changed after signing"), std::string::npos) << changed.reason;
}

}  // namespace
}  // namespace oak
