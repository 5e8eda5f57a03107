/*
 * Parses, checks and writes minisign keys and signatures. The parsers cut the text into lines,
 * decode the base64 and copy its parts from fixed offsets into PublicKey and Signature, which
 * VerifySignature then takes together with the file's bytes. SignedTimestamp reads text that only
 * the global signature covers, so its result can be relied on only after VerifySignature returned
 * kValid for the same Signature. PublicKeyLine and SignatureFileText are the way back from the
 * structures to text.
 */
#include "engine/signature.h"

#include <sodium.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/sodium_init.h"

namespace oak {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kTimestampField = "timestamp:";
// Two algorithm letters, eight bytes of key id, then the key or signature: 42 and 74 bytes. The
// copies at offsets 2 and 10 in the parsers rely on this layout.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

// Lines split at "\n", each without a final "\r"; a final line end adds no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty
  // line in the middle is kept and counts as a line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // npos needs its own case: npos + 1 wraps to 0, and the loop would take the same last line for
    // ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string_view Trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  // Text of blanks alone must leave here, as substr throws when it starts at npos. Otherwise both
  // indexes are inclusive, hence the + 1: " ab " has first 1 and last 2, so length 2.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr shortens the count to what is there, so a text shorter than the prefix compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string* error) {
  std::vector<std::string_view> lines = Lines(Trimmed(text));
  // This prefix lacks the final blank of kUntrustedPrefix, so a comment line with nothing after
  // the colon is accepted too.
  if (!lines.empty() && StartsWith(lines[0], "untrusted comment:")) lines.erase(lines.begin());
  if (lines.size() != 1) {
    *error = "expected one key line (or a minisign .pub file)";
    return std::nullopt;
  }
  std::optional<std::string> bytes = DecodeBase64(Trimmed(lines[0]), kKeyBytes);
  if (!bytes) {
    *error = "the key line is not the base64 of a minisign public key";
    return std::nullopt;
  }
  if (bytes->compare(0, 2, "Ed") != 0) {
    *error = "the key is not an Ed25519 minisign key";
    return std::nullopt;
  }
  PublicKey key;
  std::memcpy(key.keyId.data(), bytes->data() + 2, key.keyId.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

std::optional<Signature> ParseSignature(std::string_view text, std::string* error) {
  // Only blank lines at the end are dropped; one at the start counts towards the four. Blanks
  // within a line stay, because the trusted comment is signed byte for byte and trimming it would
  // make its signature fail.
  std::vector<std::string_view> lines = Lines(text);
  while (!lines.empty() && Trimmed(lines.back()).empty()) lines.pop_back();
  if (lines.size() != 4) {
    *error = lines.size() < 4 ? "the signature file is incomplete"
                              : "the signature file has more than four lines";
    return std::nullopt;
  }
  if (!StartsWith(lines[0], kUntrustedPrefix)) {
    *error = "the first line is not an untrusted comment";
    return std::nullopt;
  }
  std::optional<std::string> bytes = DecodeBase64(lines[1], kSignatureBytes);
  if (!bytes) {
    *error = "the second line is not the base64 of a minisign signature";
    return std::nullopt;
  }
  Signature signature;
  if (bytes->compare(0, 2, "Ed") == 0) {
    signature.algorithm = SignatureAlgorithm::kLegacy;
  } else if (bytes->compare(0, 2, "ED") == 0) {
    signature.algorithm = SignatureAlgorithm::kPrehashed;
  } else {
    *error = "unsupported signature algorithm";
    return std::nullopt;
  }
  std::memcpy(signature.keyId.data(), bytes->data() + 2, signature.keyId.size());
  std::memcpy(signature.signature.data(), bytes->data() + 10, signature.signature.size());
  if (!StartsWith(lines[2], kTrustedPrefix)) {
    *error = "the third line is not a trusted comment";
    return std::nullopt;
  }
  // The prefix is cut off because the global signature covers only the text after it.
  signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::optional<std::string> global = DecodeBase64(lines[3], signature.globalSignature.size());
  if (!global) {
    *error = "the fourth line is not the base64 of a comment signature";
    return std::nullopt;
  }
  std::memcpy(signature.globalSignature.data(), global->data(), global->size());
  return signature;
}

// kLegacy yields a copy of the whole file, kPrehashed a digest of 64 bytes whatever the file's
// size. The null key of length 0 makes it a plain, unkeyed hash.
std::string SignedBytes(SignatureAlgorithm algorithm, std::string_view file) {
  if (algorithm == SignatureAlgorithm::kLegacy) return std::string(file);
  InitSodium();
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
  return digest;
}

Verdict VerifySignature(const PublicKey& key, const Signature& signature, std::string_view file) {
  InitSodium();
  // The id is only a label that tells another key from a changed file; the proof lies in the two
  // signature checks below.
  if (signature.keyId != key.keyId) return Verdict::kOtherKey;
  std::string signedBytes = SignedBytes(signature.algorithm, file);
  if (crypto_sign_verify_detached(signature.signature.data(),
                                  reinterpret_cast<const unsigned char*>(signedBytes.data()),
                                  signedBytes.size(), key.key.data()) != 0)
    return Verdict::kWrongSignature;
  // Joining the 64 signature bytes and the comment ties the comment to this signature, so one
  // taken from another signature fails. With the comment "timestamp:5" the checked text is 64 + 11
  // = 75 bytes.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trustedComment;
  if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return Verdict::kWrongCommentSignature;
  return Verdict::kValid;
}

// The first field that starts with "timestamp:" decides, even when its number is bad; later ones
// are not looked at. In "file:a\ttimestamp:1700000000" the first field is passed over and the
// second gives 1700000000.
std::optional<int64_t> SignedTimestamp(const Signature& signature) {
  std::string_view rest = signature.trustedComment;
  while (true) {
    size_t end = rest.find('\t');
    std::string_view field = rest.substr(0, end);
    if (StartsWith(field, kTimestampField)) {
      std::string_view digits = field.substr(kTimestampField.size());
      int64_t value = 0;
      auto [last, result] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // from_chars accepts a minus sign and stops quietly at the first character that is no digit,
      // so both are tested here: "12x" leaves `last` at the x and is refused. A number too large
      // for int64_t shows in `result`.
      if (digits.empty() || digits.front() == '-' || result != std::errc() ||
          last != digits.data() + digits.size())
        return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(end + 1);
  }
}

std::string KeyIdText(const KeyId& keyId) {
  uint64_t value = 0;
  // Runs from the last byte to the first, so byte 0 ends up lowest: an id of 01 02 and six zero
  // bytes becomes 0x201 and reads "201". The test comes before the decrement, which lets the
  // unsigned index reach 0 without wrapping.
  for (size_t i = keyId.size(); i-- > 0;) value = (value << 8) | keyId[i];
  // Sixteen digits at most, plus the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string PublicKeyLine(const PublicKey& key) {
  // A key line carries "Ed" whichever algorithm its signatures use; ParsePublicKey accepts nothing
  // else.
  std::string bytes = "Ed";
  bytes.append(key.keyId.begin(), key.keyId.end());
  bytes.append(key.key.begin(), key.key.end());
  return EncodeBase64(bytes);
}

std::string SignatureFileText(const Signature& signature, std::string_view untrustedComment) {
  std::string bytes = signature.algorithm == SignatureAlgorithm::kLegacy ? "Ed" : "ED";
  bytes.append(signature.keyId.begin(), signature.keyId.end());
  bytes.append(signature.signature.begin(), signature.signature.end());
  std::string global(signature.globalSignature.begin(), signature.globalSignature.end());
  std::string text;
  // Neither signature covers the untrusted comment. A line break in it would push the other lines
  // down, and ParseSignature would refuse the text.
  text.append(kUntrustedPrefix).append(untrustedComment).append("\n");
  text.append(EncodeBase64(bytes)).append("\n");
  text.append(kTrustedPrefix).append(signature.trustedComment).append("\n");
  text.append(EncodeBase64(global)).append("\n");
  return text;
}

}  // namespace oak
