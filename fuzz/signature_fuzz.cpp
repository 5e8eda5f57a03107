// Feeds arbitrary bytes to the minisign readers: as a signature file (what a server answers for
// files.xml.minisig) and as a public key (what an operator gives packsmith). Besides the
// sanitizers' checks: whatever is accepted must read back the same after being written out
// again, and a signature checked against a fixed key never verifies by accident.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/signature.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;

  if (std::optional<oak::Signature> signature = oak::ParseSignature(text, &error)) {
    Require(error.empty());
    std::optional<oak::Signature> again =
        oak::ParseSignature(oak::SignatureFileText(*signature, "again"), &error);
    Require(again && again->algorithm == signature->algorithm && again->keyId == signature->keyId &&
            again->signature == signature->signature &&
            again->trustedComment == signature->trustedComment &&
            again->globalSignature == signature->globalSignature);
    oak::SignedTimestamp(*signature);
    oak::PublicKey key;  // all zeros: nothing made by a fuzzer signs for it
    key.keyId = signature->keyId;
    Require(oak::VerifySignature(key, *signature, text) != oak::Verdict::kValid);
  } else {
    Require(!error.empty());
  }

  error.clear();
  if (std::optional<oak::PublicKey> key = oak::ParsePublicKey(text, &error)) {
    std::optional<oak::PublicKey> again = oak::ParsePublicKey(oak::PublicKeyLine(*key), &error);
    Require(again && again->keyId == key->keyId && again->key == key->key);
    const size_t digits = oak::KeyIdText(key->keyId).size();
    Require(digits >= 1 && digits <= 16);
  } else {
    Require(!error.empty());
  }
  return 0;
}
