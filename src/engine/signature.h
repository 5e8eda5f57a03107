#pragma once
// Ed25519 signatures in the minisign format, so that operators can make and check them with the
// minisign program as well as with the publisher.
//
// Public key: an optional line "untrusted comment: ..." followed by the key line, the base64 of
//   "Ed" (2 bytes), key id (8 bytes), Ed25519 public key (32 bytes).
// Signature file (.minisig), four lines:
//   untrusted comment: <anything>
//   base64 of: algorithm (2 bytes), key id (8 bytes), Ed25519 signature (64 bytes)
//   trusted comment: <text, e.g. "timestamp:1700000000\tfile:files.xml\thashed">
//   base64 of the global signature (64 bytes) over the signature followed by the trusted comment
// The algorithm "Ed" signs the file itself; "ED" (what minisign signs with by default) signs the
// BLAKE2b-512 digest of the file. Lines may end with "\r\n".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base64.h"

namespace oak {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<uint8_t, 32> key{};
};

enum class SignatureAlgorithm { kLegacy, kPrehashed };  // "Ed", "ED"

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
  KeyId keyId{};
  std::array<uint8_t, 64> signature{};
  std::string trustedComment;  // without its "trusted comment: " prefix and line end
  std::array<uint8_t, 64> globalSignature{};
};

// The key line alone or a whole .pub file; blanks around the text are ignored. nullopt with
// *error saying what is wrong.
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string* error);

// A .minisig file. nullopt with *error saying what is wrong.
std::optional<Signature> ParseSignature(std::string_view text, std::string* error);

enum class Verdict {
  kValid,
  kOtherKey,               // made with a key whose id differs from the public key's
  kWrongSignature,         // the file is not the one that was signed
  kWrongCommentSignature,  // the trusted comment was changed after signing
};

Verdict VerifySignature(const PublicKey& key, const Signature& signature, std::string_view file);

// The value of the trusted comment's "timestamp:<decimal seconds>" field (fields are separated by
// tabs); nullopt when it has none or the number does not fit.
std::optional<int64_t> SignedTimestamp(const Signature& signature);

// The key id as minisign shows it: the id read as a little-endian number, in capital hexadecimal
// digits without leading zeros.
std::string KeyIdText(const KeyId& keyId);

// The key line of a public key, as minisign writes it in the .pub file.
std::string PublicKeyLine(const PublicKey& key);

// The text of a .minisig file, with the untrusted comment given (one line).
std::string SignatureFileText(const Signature& signature, std::string_view untrustedComment);

// The bytes that the algorithm signs: the file itself, or its BLAKE2b-512 digest.
std::string SignedBytes(SignatureAlgorithm algorithm, std::string_view file);

}  // namespace oak
