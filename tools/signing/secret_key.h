#pragma once
// minisign secret key files and signing with them.
//
// The file is a line "untrusted comment: ..." followed by the base64 of 158 bytes:
//   0  "Ed"                signature algorithm
//   2  "Sc" or 0 0         key derivation: scrypt from a password, or none (minisign -W)
//   4  "B2"                check value algorithm (BLAKE2b-256)
//   6  salt (32)           scrypt's salt
//  38  opslimit (8, LE)    scrypt's limits (libsodium's scryptsalsa208sha256)
//  46  memlimit (8, LE)
//  54  key id (8), Ed25519 secret key (64), check value (32), XORed with the 104 bytes derived
//      from the password when the key is encrypted
// The check value is BLAKE2b-256 of the algorithm, the key id and the secret key: a wrong
// password shows as a mismatch.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/signature.h"

namespace oak::signing {

struct SecretKey {
  KeyId keyId{};
  std::array<uint8_t, 64> key{};  // libsodium's form: the seed followed by the public key
  ~SecretKey();
  PublicKey Public() const;
};

// A key file as read, still encrypted when it was written with a password.
struct SecretKeyFile {
  bool encrypted = false;
  std::string bytes;  // the 158 decoded bytes
  ~SecretKeyFile();
};

std::optional<SecretKeyFile> ParseSecretKeyFile(std::string_view text, std::string* error);

// The password is ignored for an unencrypted key. nullopt with *error "wrong password for that
// key" when the check value does not match.
std::optional<SecretKey> DecryptSecretKey(const SecretKeyFile& file, std::string_view password,
                                          std::string* error);

// Reads the key file at path; when it is encrypted, askPassword is called for the password (it
// returns nullopt when there is none to give). nullopt with *error naming the file and the
// problem.
std::optional<SecretKey> LoadSecretKey(
    const std::string& path, const std::function<std::optional<std::string>()>& askPassword,
    std::string* error);

// The text of a key file as minisign writes it; an empty password writes it unencrypted (as
// minisign -W does), otherwise encrypted with scrypt under the limits given.
std::string SecretKeyFileText(const SecretKey& key, std::string_view password, uint64_t opslimit,
                              uint64_t memlimit);

// A new random key pair with a random key id.
SecretKey GenerateSecretKey();

// Signs a file with a trusted comment (one line). The prehashed algorithm is minisign's default.
Signature Sign(const SecretKey& key, std::string_view file, std::string_view trustedComment,
               SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed);

// minisign's default trusted comment: "timestamp:<seconds>\tfile:<name>\thashed" (the last field
// only for the prehashed algorithm).
std::string DefaultTrustedComment(int64_t timestamp, std::string_view fileName,
                                  SignatureAlgorithm algorithm);

}  // namespace oak::signing
