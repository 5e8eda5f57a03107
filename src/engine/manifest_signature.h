#pragma once
// The check a launcher with a stamped public key makes before it uses a manifest: files.xml must
// carry a valid signature by that key in files.xml.minisig, and the signature must not be older
// than the one of the last manifest applied, so that a server cannot roll players back to an
// older publication.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oak {

// minisign limits both comments to a few kilobytes; anything much longer is not a signature.
constexpr size_t kSignatureMaxBytes = 16 * 1024;

struct SignatureCheck {
  bool accepted = false;
  int64_t signedTimestamp = 0;  // the trusted comment's timestamp when accepted
  std::string reason;           // what is wrong when refused, for the player's box
  // Refused in a way that a publication switched between the two requests also gives.
  bool mayBeSwitch = false;
  // Refused for being signed before the last manifest applied: a server behind the others.
  bool older = false;
};

// publicKey: the stamped key line. signatureFile: the .minisig text, nullopt when it could not be
// fetched. lastSignedTimestamp: the signed timestamp of the last manifest applied (0: none).
SignatureCheck CheckManifestSignature(std::string_view publicKey, std::string_view manifest,
                                      const std::optional<std::string>& signatureFile,
                                      int64_t lastSignedTimestamp);

}  // namespace oak
