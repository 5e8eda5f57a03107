/*
 * Decides whether a manifest may be used, through checks in a fixed order that stop at the first
 * failure and give a reason for it. The key and signature texts are parsed, the signature is
 * verified against the manifest, and then its timestamp is compared with the last one applied. The
 * accepted flag is set only at the end, so each early return is a refusal.
 */
#include "engine/manifest_signature.h"

#include "engine/signature.h"

namespace oak {

SignatureCheck CheckManifestSignature(std::string_view publicKey, std::string_view manifest,
                                      const std::optional<std::string>& signatureFile,
                                      int64_t lastSignedTimestamp) {
  SignatureCheck check;
  std::string error;
  std::optional<PublicKey> key = ParsePublicKey(publicKey, &error);
  if (!key) {
    check.reason = "The launcher's stamped public key is damaged (" + error + ").";
    return check;
  }
  if (!signatureFile) {
    check.reason = "files.xml.minisig could not be downloaded.";
    return check;
  }
  std::optional<Signature> signature = ParseSignature(*signatureFile, &error);
  if (!signature) {
    check.reason = "files.xml.minisig is not a valid signature file (" + error + ").";
    return check;
  }
  switch (VerifySignature(*key, *signature, manifest)) {
    case Verdict::kOtherKey:
      check.reason = "files.xml was signed with the key " + KeyIdText(signature->keyId) +
                     ", not with this launcher's key " + KeyIdText(key->keyId) + ".";
      return check;
    case Verdict::kWrongSignature:
      check.reason = "files.xml does not match its signature: it was changed after signing.";
      // Manifest and signature arrive separately, so an old files.xml can meet a new
      // files.xml.minisig.
      check.mayBeSwitch = true;
      return check;
    case Verdict::kWrongCommentSignature:
      check.reason = "The trusted comment of files.xml.minisig was changed after signing.";
      return check;
    case Verdict::kValid:
      break;
  }
  // The timestamp is read only after kValid, since a changed trusted comment has its own verdict
  // above.
  std::optional<int64_t> signedAt = SignedTimestamp(*signature);
  if (!signedAt) {
    check.reason = "The trusted comment of files.xml.minisig has no \"timestamp:\" field.";
    return check;
  }
  // An equal timestamp passes, so the same publication can be applied again: after 1000, 999 is
  // refused and 1000 is accepted.
  if (*signedAt < lastSignedTimestamp) {
    check.reason = "files.xml was signed at " + std::to_string(*signedAt) +
                   ", before the update list last applied (signed at " +
                   std::to_string(lastSignedTimestamp) + "): an older publication is refused.";
    check.mayBeSwitch = true;
    check.older = true;
    return check;
  }
  check.accepted = true;
  check.signedTimestamp = *signedAt;
  return check;
}

}  // namespace oak
