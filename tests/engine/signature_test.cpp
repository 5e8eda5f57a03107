// Signatures in the minisign format: what the minisign program makes must verify, and every
// change to a signed file, its signature or the key must be told apart and refused. The keys and
// signatures are minisign's own, kept in minisign_vectors.h, so that the same cases run on every
// system; the tools' and the front-end's tests run the minisign program itself.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/manifest_signature.h"
#include "engine/signature.h"
#include "support/minisign_vectors.h"

namespace oak {
namespace {

using test::kVectorManifest;

// Line `index` of a key or signature file, without its end.
std::string LineOf(const std::string& text, size_t index) {
  size_t start = 0;
  // Each pass moves start just past the next line end, so index 1 gives the second line. The text
  // must hold that many line ends: a failed find gives npos, and npos + 1 wraps to 0, back to the
  // first line.
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  // On a last line without an end, find gives npos; the count is then more than what is left, and
  // substr stops at the end of the text.
  return text.substr(start, text.find('\n', start) - start);
}

// The operator's key line and the id its .pub file names.
const std::string kKeyLine = LineOf(test::kOperatorPublicKeyFile, 1);
// Fifteen digits for an eight-byte id: the highest byte is 0x06 and its leading zero is not
// printed.
const char kKeyId[] = "682BA893ED1A617";
// When minisign made kDefaultSignature and kLegacySignature, as their trusted comments say.
const int64_t kSignedAt = 1797340019;

class SignatureTest : public ::testing::Test {
 protected:
  // Uses EXPECT, since a fatal ASSERT can't stand in a function that returns a value. After a
  // failed parse the test is already marked as failed and goes on with a default key.
  PublicKey Key() {
    std::string error;
    std::optional<PublicKey> key = ParsePublicKey(test::kOperatorPublicKeyFile, &error);
    EXPECT_TRUE(key) << error;
    return key.value_or(PublicKey{});
  }
  Signature Parsed(const std::string& text) {
    std::string error;
    std::optional<Signature> signature = ParseSignature(text, &error);
    EXPECT_TRUE(signature) << error;
    return signature.value_or(Signature{});
  }
};

TEST_F(SignatureTest, MinisignSignaturesOfBothAlgorithmsVerify) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    Signature signature = Parsed(legacy ? test::kLegacySignature : test::kDefaultSignature);
    EXPECT_EQ(signature.algorithm,
              legacy ? SignatureAlgorithm::kLegacy : SignatureAlgorithm::kPrehashed);
    EXPECT_EQ(VerifySignature(Key(), signature, kVectorManifest), Verdict::kValid);
    EXPECT_EQ(SignedTimestamp(signature), kSignedAt);
  }
}

TEST(KeyIdText, ShowsTheIdAsMinisignDoes) {
  // minisign prints the id as a little-endian number without leading zeros.
  EXPECT_EQ(KeyIdText({0x84, 0x70, 0xD1, 0x4B, 0xAE, 0x5B, 0xC2, 0x10}), "10C25BAE4BD17084");
  // The last byte, 0x04, comes first and prints as 4, so the text has 15 digits instead of 16.
  EXPECT_EQ(KeyIdText({0x56, 0xF9, 0x53, 0xB7, 0x9F, 0x1B, 0xEF, 0x04}), "4EF1B9FB753F956");
  EXPECT_EQ(KeyIdText({}), "0");
}

TEST_F(SignatureTest, KeyLineAloneAndPubFileGiveTheSameKeyAndItsId) {
  std::string error;
  // Blanks before the key and a Windows line end after it are dropped; PublicKeyLine below gives
  // the bare line back.
  std::optional<PublicKey> line = ParsePublicKey("  " + kKeyLine + "\r\n", &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->key, Key().key);
  EXPECT_EQ(KeyIdText(line->keyId), kKeyId);
  EXPECT_EQ(PublicKeyLine(*line), kKeyLine);
}

TEST_F(SignatureTest, ChangesAfterSigningAreToldApart) {
  const std::string text = test::kSignatureAt100;
  const std::string byOther = test::kSignatureByOther;

  // The file's signature stays intact here, so only the signature over the trusted comment can
  // fail, and that has its own verdict.
  Signature commentChanged = Parsed(text);
  commentChanged.trustedComment = "timestamp:999\tfile:files.xml\thashed";
  Signature flipped = Parsed(text);
  // In minisign the comment's signature also covers these bytes, so the flip spoils both checks;
  // the expected kWrongSignature means that the file's own signature decides first.
  flipped.signature[5] ^= 1;
  // Another key's signature that claims this key's id.
  Signature forgedId = Parsed(byOther);
  // The id only says which key to try. With equal ids the verdict can't be kOtherKey, and the
  // signature check itself has to refuse.
  forgedId.keyId = Key().keyId;

  struct Case {
    const char* name;
    Signature signature;
    std::string file;
    Verdict expected;
  };
  const Case cases[] = {
      {"untouched", Parsed(text), kVectorManifest, Verdict::kValid},
      {"file changed", Parsed(text), std::string(kVectorManifest) + " ", Verdict::kWrongSignature},
      {"signature bit flipped", flipped, kVectorManifest, Verdict::kWrongSignature},
      {"trusted comment changed", commentChanged, kVectorManifest, Verdict::kWrongCommentSignature},
      {"another key", Parsed(byOther), kVectorManifest, Verdict::kOtherKey},
      {"another key with this key's id", forgedId, kVectorManifest, Verdict::kWrongSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifySignature(Key(), c.signature, c.file), c.expected);
  }
  // The other key's signature is sound in itself.
  std::string error;
  std::optional<PublicKey> otherKey = ParsePublicKey(test::kOtherPublicKeyFile, &error);
  ASSERT_TRUE(otherKey) << error;
  EXPECT_EQ(VerifySignature(*otherKey, Parsed(byOther), kVectorManifest), Verdict::kValid);
}

TEST_F(SignatureTest, SignatureFileWrittenAgainIsTheSameFile) {
  const std::string text = test::kDefaultSignature;
  // The first 19 characters are "untrusted comment: ", which SignatureFileText adds itself; only
  // the words after them are passed.
  const std::string comment = text.substr(19, text.find('\n') - 19);
  EXPECT_EQ(SignatureFileText(Parsed(text), comment), text);
}

TEST_F(SignatureTest, MalformedSignatureFilesAreRefused) {
  const std::string good = test::kDefaultSignature;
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
  // The second base64 character holds the last two bits of byte 0 and the first four of byte 1. U
  // (010100) becomes X (010111): byte 0 stays "E" and byte 1 goes from 0x44 to 0x74, so the line
  // still decodes.
  otherAlgorithm[1] = 'X';  // the algorithm's second byte becomes "t"
  struct Case {
    const char* name;
    std::string text;
  };
  // Cutting at the first line end plus 30 keeps that line, its end and 29 characters of the
  // signature line. The swapped lines are each good base64, so what they decode to must give them
  // away.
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
      {"a public key instead", test::kOperatorPublicKeyFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ParseSignature(c.text, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  // Windows line ends, and none after the last line. The verdict below matters as much as the
  // parse: a carriage return kept in the trusted comment would change the signed text and fail
  // verification.
  std::string crlf = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3];
  std::optional<Signature> windows = ParseSignature(crlf, &error);
  ASSERT_TRUE(windows) << error;
  EXPECT_EQ(VerifySignature(Key(), *windows, kVectorManifest), Verdict::kValid);
}

TEST_F(SignatureTest, MalformedPublicKeysAreRefused) {
  // A key line is 56 base64 characters for 42 bytes. Forty characters still decode, to 30 bytes,
  // so the length must be checked too; two more in front make 58, which is no whole number of
  // four-character groups.
  const std::string cases[] = {
      "",
      kKeyLine.substr(0, 40),
      kKeyLine + "\n" + kKeyLine,
      "RW" + kKeyLine,
      "untrusted comment: minisign public key\n",
      // A secret key file is no public key.
      test::kOperatorSecretKeyFile,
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
  // Tabs separate the fields and the name must start one, so "release 7, timestamp:12" has no
  // timestamp. The value is digits alone: signs, blanks and letters give nullopt, and so does
  // 9223372036854775808, one above INT64_MAX.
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
    // Only the comment is filled in: SignedTimestamp reads it without verifying, so its result
    // means something only once VerifySignature gave kValid.
    Signature signature;
    signature.trustedComment = c.comment;
    EXPECT_EQ(SignedTimestamp(signature), c.expected);
  }
}

TEST_F(SignatureTest, ManifestCheckAcceptsOnlyAValidSignatureNoOlderThanTheLastOne) {
  const std::string signedAt500 = test::kSignatureAt500;
  const std::string noTimestamp = test::kSignatureWithoutTimestamp;
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> signature;
    int64_t last;
    bool accepted;
    const char* reason;
  };
  // The limit itself is accepted: 500 against 500 passes, so a run on an unchanged list still
  // works, while 500 against 501 is refused as older.
  const Case cases[] = {
      {"first signed list", kKeyLine, signedAt500, 0, true, ""},
      {"the same list again", kKeyLine, signedAt500, 500, true, ""},
      {"an older list", kKeyLine, signedAt500, 501, false, "older publication"},
      {"no signature file", kKeyLine, std::nullopt, 0, false, "could not be downloaded"},
      {"an error page", kKeyLine, std::string("<html>Not found</html>"), 0, false,
       "not a valid signature file"},
      {"no timestamp", kKeyLine, noTimestamp, 0, false, "no \"timestamp:\""},
      {"damaged stamped key", kKeyLine.substr(3), signedAt500, 0, false, "key is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureCheck check = CheckManifestSignature(c.key, kVectorManifest, c.signature, c.last);
    EXPECT_EQ(check.accepted, c.accepted) << check.reason;
    if (c.accepted) {
      EXPECT_EQ(check.signedTimestamp, 500);
    }
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
  }
  // The last timestamp is 0 and the signature fits the unchanged text, so the added line end is
  // the one reason left to refuse.
  SignatureCheck changed =
      CheckManifestSignature(kKeyLine, std::string(kVectorManifest) + "\n", signedAt500, 0);
  EXPECT_FALSE(changed.accepted);
  EXPECT_NE(changed.reason.find("changed after signing"), std::string::npos) << changed.reason;
}

}  // namespace
}  // namespace oak
