// Secret keys and signatures made here must work in the minisign program and the other way
// round, so that an operator can use either for any step.
#include "secret_key.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "engine/signature.h"
#include "support/fixtures.h"
#include "support/minisign_tool.h"

namespace oak::signing {
namespace {

// libsodium's smallest scrypt limits keep the tests fast; minisign reads the limits from the
// file, so its default (1 GiB) goes through the same code.
constexpr uint64_t kTestOpsLimit = 32768;
// This is 16 MiB, a 64th of the 1 GiB default. Both limits go into the encrypted key files, while
// the plain ones are written with 0 and 0.
constexpr uint64_t kTestMemLimit = 16777216;

// Builds the two lines of a minisign public key file, a comment with the key ID and then the key
// itself, so that the minisign program can check signatures by a key made in memory here.
std::string PubFileText(const PublicKey& key) {
  return "untrusted comment: minisign public key " + KeyIdText(key.keyId) + "\n" +
         PublicKeyLine(key) + "\n";
}

// GoogleTest makes a new fixture object for each test, so no key or signature carries over from
// one test's folder to the next.
class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override { folder.Write("files.xml", "<files><header timestamp=\"2A\"/></files>"); }
  test::TempFolder folder;
};

TEST_F(SigningTest, OurSignaturesVerifyWithMinisign) {
  SecretKey key = GenerateSecretKey();
  folder.Write("key.pub", PubFileText(key.Public()));
  for (SignatureAlgorithm algorithm :
       {SignatureAlgorithm::kPrehashed, SignatureAlgorithm::kLegacy}) {
    SCOPED_TRACE(algorithm == SignatureAlgorithm::kLegacy ? "legacy" : "prehashed");
    const std::string manifest = folder.Read("files.xml");
    // The algorithm goes in twice, for the text of the trusted comment and for the signature
    // itself. Both take the loop variable, so the two cannot disagree.
    Signature signature =
        Sign(key, manifest, DefaultTrustedComment(1797330682, "files.xml", algorithm), algorithm);
    folder.Write("files.xml.minisig", SignatureFileText(signature, "signature"));
    EXPECT_TRUE(test::MinisignVerify(folder / "key.pub", folder / "files.xml",
                                     folder / "files.xml.minisig"));
    // One added space must break the signature. Without this half, a verifier that accepted any
    // input would pass the test.
    folder.Write("changed.xml", manifest + " ");
    EXPECT_FALSE(test::MinisignVerify(folder / "key.pub", folder / "changed.xml",
                                      folder / "files.xml.minisig"));
  }
}

TEST_F(SigningTest, MinisignKeysSignHereAndOurKeyFilesSignInMinisign) {
  test::MinisignKeys theirs = test::MakeMinisignKeys(folder.Path(), "theirs");
  std::string error;
  // No password callback is passed, so the key that minisign made has to load without one.
  std::optional<SecretKey> loaded = LoadSecretKey(theirs.secretKey.string(), nullptr, &error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(PublicKeyLine(loaded->Public()), theirs.keyLine);
  EXPECT_EQ(KeyIdText(loaded->keyId), theirs.keyId);
  Signature signature = Sign(*loaded, folder.Read("files.xml"), "timestamp:1\tfile:files.xml");
  folder.Write("ours.minisig", SignatureFileText(signature, "signature"));
  EXPECT_TRUE(
      test::MinisignVerify(theirs.publicKey, folder / "files.xml", folder / "ours.minisig"));

  // Our key files, plain and encrypted, in the minisign program.
  SecretKey key = GenerateSecretKey();
  folder.Write("ours.pub", PubFileText(key.Public()));
  // An empty password with zero limits gives the plain form, which signs below with an empty
  // password.
  folder.Write("plain.key", SecretKeyFileText(key, "", 0, 0));
  folder.Write("encrypted.key",
               SecretKeyFileText(key, "horse staple", kTestOpsLimit, kTestMemLimit));
  struct Case {
    const char* name;
    const char* keyFile;
    const char* password;
    bool signs;
  };
  // The wrong password is the right one plus a letter, so a comparison of just the leading
  // characters would be caught.
  const Case cases[] = {
      {"plain", "plain.key", "", true},
      {"encrypted, right password", "encrypted.key", "horse staple", true},
      {"encrypted, wrong password", "encrypted.key", "horse stapler", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A signature left by an earlier case would hide a run that wrote nothing. Removing a file
    // that does not exist is no error, so the first pass is fine too.
    std::filesystem::remove(folder / "by-minisign.minisig");
    EXPECT_EQ(test::MinisignSign(folder / c.keyFile, folder / "files.xml",
                                 folder / "by-minisign.minisig", "", false, c.password),
              c.signs);
    if (!c.signs) continue;
    std::optional<Signature> made = ParseSignature(folder.Read("by-minisign.minisig"), &error);
    ASSERT_TRUE(made) << error;
    EXPECT_EQ(VerifySignature(key.Public(), *made, folder.Read("files.xml")), Verdict::kValid);
  }
}

TEST_F(SigningTest, AnEncryptedKeyNeedsItsPassword) {
  SecretKey key = GenerateSecretKey();
  folder.Write("encrypted.key",
               SecretKeyFileText(key, "horse staple", kTestOpsLimit, kTestMemLimit));
  folder.Write("plain.key", SecretKeyFileText(key, "", 0, 0));
  struct Case {
    const char* name;
    const char* keyFile;
    // An absent value means that the caller has no password to give, which is different from an
    // empty password; the cases expect a different error for each.
    std::optional<std::string> password;
    const char* error;  // empty: the key loads
    // Compared exactly: a wrong password must not lead to a second request, and a plain key must
    // not lead to a first one.
    int asked;
  };
  const Case cases[] = {
      {"right password", "encrypted.key", "horse staple", "", 1},
      {"wrong password", "encrypted.key", "horse", "wrong password for that key", 1},
      {"empty password", "encrypted.key", "", "wrong password for that key", 1},
      {"no password given", "encrypted.key", std::nullopt, "no password was given", 1},
      {"plain key asks for none", "plain.key", std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    std::string error;
    std::optional<SecretKey> loaded = LoadSecretKey((folder / c.keyFile).string(),
                                                    [&]() {
                                                      ++asked;
                                                      return c.password;
                                                    },
                                                    &error);
    EXPECT_EQ(asked, c.asked);
    if (*c.error == '\0') {
      ASSERT_TRUE(loaded) << error;
      EXPECT_EQ(loaded->key, key.key);
      EXPECT_EQ(loaded->keyId, key.keyId);
    } else {
      EXPECT_FALSE(loaded);
      // The message is searched, not compared whole, so its wording may grow as long as it keeps
      // the reason and the name of the key file.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find("encrypted.key"), std::string::npos) << error;
    }
  }
}

TEST_F(SigningTest, OtherFilesAreNoSecretKeys) {
  test::MinisignKeys theirs = test::MakeMinisignKeys(folder.Path(), "theirs");
  // Drops the comment line. The newline after the base64 is still there, so the decoding below
  // cuts it off.
  const std::string line =
      folder.Read("theirs.key").substr(folder.Read("theirs.key").find('\n') + 1);
  // A minisign secret key is 158 bytes, or 212 base64 characters. Byte 2 begins the key derivation
  // field, so this change makes its name unknown and leaves the rest as it was.
  std::string otherDerivation = *DecodeBase64(line.substr(0, line.find('\n')), 158);
  otherDerivation[2] = 'X';
  // A bit of the seed, then a bit of the public half, of a key whose check value minisign -W left
  // at zero.
  std::string flippedSeed = *DecodeBase64(line.substr(0, line.find('\n')), 158);
  // The fields before the key pair take 62 bytes, so the seed is bytes 62 to 93 and the public
  // half 94 to 125. XOR with 1 is sure to change the byte, whatever the random key holds there.
  flippedSeed[65] ^= 1;
  std::string flippedPublic = *DecodeBase64(line.substr(0, line.find('\n')), 158);
  flippedPublic[120] ^= 1;
  const std::string comment = "untrusted comment: minisign secret key\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // The cut text is 100 characters, a whole number of base64 groups. It decodes to 75 bytes, so it
  // is its length that must be refused.
  const Case cases[] = {
      {"empty", "", "not a minisign secret key file"},
      {"public key", folder.Read("theirs.pub"), "not the base64 of a minisign secret key"},
      {"cut short", comment + line.substr(0, 100), "not the base64"},
      {"unknown key derivation", comment + EncodeBase64(otherDerivation), "key derivation"},
      {"seed changed", comment + EncodeBase64(flippedSeed), "public half does not match"},
      {"public half changed", comment + EncodeBase64(flippedPublic), "public half does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("bad.key", c.text);
    std::string error;
    EXPECT_FALSE(LoadSecretKey((folder / "bad.key").string(), nullptr, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(LoadSecretKey((folder / "missing.key").string(), nullptr, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace oak::signing
