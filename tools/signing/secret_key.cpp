/*
 * Reads, writes and creates minisign secret keys and signs with them. Loading turns text into the
 * 158 raw bytes, undoes the password step and yields a SecretKey whose public half has been
 * matched against its seed; writing fills the same layout in the other direction. Both directions
 * share the offsets below, CheckValue and ApplyPassword. The salt and limits travel inside the
 * buffer, so they must be in place before the password is applied. Bad input comes back as nullopt
 * with a message, while a libsodium start-up failure, refused limits on writing and a multi-line
 * trusted comment throw.
 */
#include "secret_key.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace oak::signing {
namespace {

// The offsets follow from the field sizes: 6 + 32 = 38, 38 + 8 = 46, 46 + 8 = 54, and 54 + 104 =
// 158 ends the file.
constexpr size_t kFileBytes = 158;
constexpr size_t kSaltOffset = 6;
constexpr size_t kOpsOffset = 38;
constexpr size_t kMemOffset = 46;
constexpr size_t kKeyNumOffset = 54;
constexpr size_t kKeyNumBytes = 8 + 64 + 32;

// Runs from the highest byte down, so the byte at offset ends up lowest: bytes 01 02 followed by
// six zeros give 0x0201 = 513. The caller must make sure that eight bytes exist at offset.
uint64_t LoadLittleEndian(const std::string& bytes, size_t offset) {
  uint64_t value = 0;
  for (size_t i = 8; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

void StoreLittleEndian(std::string& bytes, size_t offset, uint64_t value) {
  for (size_t i = 0; i < 8; ++i, value >>= 8) bytes[offset + i] = static_cast<char>(value & 0xFF);
}

// Works on the plain key, so it has to run before encryption and after decryption. The salt and
// the limits are not part of the hash.
std::array<uint8_t, 32> CheckValue(const KeyId& keyId, const std::array<uint8_t, 64>& key) {
  std::array<uint8_t, 32> check{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, check.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&state, keyId.data(), keyId.size());
  crypto_generichash_update(&state, key.data(), key.size());
  crypto_generichash_final(&state, check.data(), check.size());
  return check;
}

// XORs the key id, key and check value with the bytes scrypt derives from the password; the
// same operation encrypts and decrypts. False when scrypt refuses the limits (out of memory).
bool ApplyPassword(std::string& bytes, std::string_view password) {
  // Exactly as long as the encrypted tail of the file, bytes 54 to 157. The salt and limits lie
  // before it and stay readable, which lets decryption derive the same stream again.
  std::array<unsigned char, kKeyNumBytes> stream{};
  if (crypto_pwhash_scryptsalsa208sha256(
          stream.data(), stream.size(), password.data(), password.size(),
          reinterpret_cast<const unsigned char*>(bytes.data() + kSaltOffset),
          LoadLittleEndian(bytes, kOpsOffset), LoadLittleEndian(bytes, kMemOffset)) != 0)
    return false;
  for (size_t i = 0; i < stream.size(); ++i) bytes[kKeyNumOffset + i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());
  return true;
}

// sodium_init returns 1 when the library is already initialised, so each entry point can call this
// again at no risk; only a negative result is a failure.
void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

SecretKey::~SecretKey() {
  sodium_memzero(key.data(), key.size());
}

SecretKeyFile::~SecretKeyFile() {
  sodium_memzero(bytes.data(), bytes.size());
}

// The last 32 of the 64 key bytes are the public key, so nothing has to be computed.
PublicKey SecretKey::Public() const {
  PublicKey publicKey;
  publicKey.keyId = keyId;
  std::memcpy(publicKey.key.data(), key.data() + 32, publicKey.key.size());
  return publicKey;
}

std::optional<SecretKeyFile> ParseSecretKeyFile(std::string_view text, std::string* error) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a final newline, end is npos and substr takes the rest of the text. Blank lines,
    // including a lone "\r", are dropped, so CRLF files and trailing newlines still give two
    // lines.
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  // The count is tested first because lines[0] and lines[1] are used from here on. The prefix is
  // 18 characters long, and substr on a shorter line just returns less.
  if (lines.size() != 2 || lines[0].substr(0, 18) != "untrusted comment:") {
    *error = "not a minisign secret key file (a comment line and a key line)";
    return std::nullopt;
  }
  std::optional<std::string> bytes = DecodeBase64(lines[1], kFileBytes);
  if (!bytes) {
    *error = "the key line is not the base64 of a minisign secret key";
    return std::nullopt;
  }
  SecretKeyFile file;
  file.bytes = std::move(*bytes);
  // Compares two bytes at positions 0 and 4; the derivation id between them is judged separately
  // because it has two accepted values.
  if (file.bytes.compare(0, 2, "Ed") != 0 || file.bytes.compare(4, 2, "B2") != 0) {
    *error = "unsupported key or check algorithm";
    return std::nullopt;
  }
  // The two zero bytes are built with a count, since a "\0\0" literal would be read as an empty C
  // string.
  if (file.bytes.compare(2, 2, "Sc") == 0) {
    file.encrypted = true;
  } else if (file.bytes.compare(2, 2, std::string(2, '\0')) != 0) {
    *error = "unsupported key derivation algorithm";
    return std::nullopt;
  }
  return file;
}

std::optional<SecretKey> DecryptSecretKey(const SecretKeyFile& file, std::string_view password,
                                          std::string* error) {
  InitSodium();
  // Decrypts a copy, so the caller's file stays as it was read. Holding the copy in a
  // SecretKeyFile lets its destructor wipe the bytes on each way out.
  SecretKeyFile plain;
  plain.bytes = file.bytes;
  if (file.encrypted && !ApplyPassword(plain.bytes, password)) {
    *error = "cannot derive the key from the password (not enough memory for its limits?)";
    return std::nullopt;
  }
  SecretKey key;
  std::memcpy(key.keyId.data(), plain.bytes.data() + kKeyNumOffset, 8);
  std::memcpy(key.key.data(), plain.bytes.data() + kKeyNumOffset + 8, 64);
  // Recomputed from the bytes just decrypted. A wrong password yields other bytes, and with them a
  // hash that differs from the stored one.
  std::array<uint8_t, 32> check = CheckValue(key.keyId, key.key);
  // 54 + 72 = 126 is where the stored check value starts, after the 8-byte id and the 64-byte key;
  // its 32 bytes end at 158.
  const auto* stored =
      reinterpret_cast<const unsigned char*>(plain.bytes.data()) + kKeyNumOffset + 72;
  // minisign -W leaves the check value of a key without password at zero.
  const bool unchecked = !file.encrypted && sodium_is_zero(stored, check.size());
  if (!unchecked && sodium_memcmp(check.data(), stored, check.size()) != 0) {
    *error = file.encrypted ? "wrong password for that key" : "the key's check value is wrong";
    return std::nullopt;
  }
  // The secret key holds its public half: it must be the one its seed gives.
  std::array<unsigned char, 32> publicKey{};
  std::array<unsigned char, 64> derived{};
  // Only the first 32 bytes of key.key, the seed, are read here. The comparison then covers all 64
  // bytes and also runs for a key whose check value was left at zero.
  crypto_sign_seed_keypair(publicKey.data(), derived.data(), key.key.data());
  const bool consistent = sodium_memcmp(derived.data(), key.key.data(), derived.size()) == 0;
  sodium_memzero(derived.data(), derived.size());
  if (!consistent) {
    *error = "the secret key is damaged (its public half does not match)";
    return std::nullopt;
  }
  return key;
}

std::optional<SecretKey> LoadSecretKey(
    const std::string& path, const std::function<std::optional<std::string>()>& askPassword,
    std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  // A file that cannot be opened has its fail bit set without the end-of-file bit. An empty file
  // passes here and is turned down by the parser instead.
  if (!in && !in.eof()) {
    *error = path + ": cannot read the secret key file";
    return std::nullopt;
  }
  std::string problem;
  std::optional<SecretKeyFile> file = ParseSecretKeyFile(text, &problem);
  // The text holds the key in base64, so it is wiped as soon as it is decoded, before the result
  // is looked at.
  sodium_memzero(text.data(), text.size());
  if (!file) {
    *error = path + ": " + problem;
    return std::nullopt;
  }
  std::string password;
  if (file->encrypted) {
    // Calling an empty std::function would throw, so a missing callback counts as no password
    // given.
    std::optional<std::string> given = askPassword ? askPassword() : std::nullopt;
    if (!given) {
      *error = path + ": the key is encrypted and no password was given";
      return std::nullopt;
    }
    password = std::move(*given);
  }
  std::optional<SecretKey> key = DecryptSecretKey(*file, password, &problem);
  sodium_memzero(password.data(), password.size());
  if (!key) *error = path + ": " + problem;
  return key;
}

std::string SecretKeyFileText(const SecretKey& key, std::string_view password, uint64_t opslimit,
                              uint64_t memlimit) {
  InitSodium();
  // Starts as zeros, so without a password the derivation id, salt and limits are already in their
  // unencrypted form.
  std::string bytes(kFileBytes, '\0');
  bytes.replace(0, 2, "Ed");
  bytes.replace(4, 2, "B2");
  std::memcpy(bytes.data() + kKeyNumOffset, key.keyId.data(), 8);
  std::memcpy(bytes.data() + kKeyNumOffset + 8, key.key.data(), 64);
  // Must precede ApplyPassword, which encrypts the check value along with the id and key. It is
  // also written for a key without password.
  std::array<uint8_t, 32> check = CheckValue(key.keyId, key.key);
  std::memcpy(bytes.data() + kKeyNumOffset + 72, check.data(), check.size());
  if (!password.empty()) {
    bytes.replace(2, 2, "Sc");
    // A fresh salt for each call makes the same key and password give different text. Salt and
    // limits go in first because ApplyPassword reads them back from the buffer.
    randombytes_buf(bytes.data() + kSaltOffset, 32);
    StoreLittleEndian(bytes, kOpsOffset, opslimit);
    StoreLittleEndian(bytes, kMemOffset, memlimit);
    if (!ApplyPassword(bytes, password))
      throw std::runtime_error("cannot derive a key from the password under these limits");
  }
  std::string text = "untrusted comment: minisign ";
  text += password.empty() ? "secret key" : "encrypted secret key";
  text += "\n" + EncodeBase64(bytes) + "\n";
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

SecretKey GenerateSecretKey() {
  InitSodium();
  SecretKey key;
  std::array<uint8_t, 32> publicKey{};
  // The separate public key is dropped because libsodium also stores it in the second half of the
  // secret key.
  crypto_sign_keypair(publicKey.data(), key.key.data());
  randombytes_buf(key.keyId.data(), key.keyId.size());
  return key;
}

Signature Sign(const SecretKey& key, std::string_view file, std::string_view trustedComment,
               SignatureAlgorithm algorithm) {
  // Tested before anything is signed, as a line break would split the comment over several lines.
  if (trustedComment.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument("a trusted comment is one line");
  InitSodium();
  Signature signature;
  signature.algorithm = algorithm;
  signature.keyId = key.keyId;
  signature.trustedComment = std::string(trustedComment);
  std::string signedBytes = SignedBytes(algorithm, file);
  crypto_sign_detached(signature.signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(signedBytes.data()),
                       signedBytes.size(), key.key.data());
  // The second signature covers the 64 bytes of the first followed by the comment, so a comment
  // cannot be moved to another signature. It therefore has to be made after the first.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += trustedComment;
  crypto_sign_detached(signature.globalSignature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       key.key.data());
  return signature;
}

// The fields are separated by tabs. The file name goes in unchanged, so one with a line break
// gives a comment that Sign rejects.
std::string DefaultTrustedComment(int64_t timestamp, std::string_view fileName,
                                  SignatureAlgorithm algorithm) {
  std::string comment = "timestamp:" + std::to_string(timestamp) + "\tfile:";
  comment += fileName;
  if (algorithm == SignatureAlgorithm::kPrehashed) comment += "\thashed";
  return comment;
}

}  // namespace oak::signing
