#pragma once
// The minisign program, run by the tests to make and check signatures the way an operator does.
#include <filesystem>
#include <string>

namespace oak::test {

struct MinisignKeys {
  std::filesystem::path publicKey;  // the .pub file
  std::filesystem::path secretKey;  // unencrypted (minisign -W)
  std::string keyLine;              // the .pub file's second line
  std::string keyId;                // as its first line names it
};

// minisign -G -W into folder/<name>.pub and folder/<name>.key.
MinisignKeys MakeMinisignKeys(const std::filesystem::path& folder, const std::string& name);

// minisign -S; an empty trusted comment keeps minisign's own, legacy signs with "Ed".
// password is piped in for an encrypted key. True when minisign succeeded.
bool MinisignSign(const std::filesystem::path& secretKey, const std::filesystem::path& file,
                  const std::filesystem::path& signature, const std::string& trustedComment = "",
                  bool legacy = false, const std::string& password = "");

// minisign -V; true when minisign accepts the signature.
bool MinisignVerify(const std::filesystem::path& publicKey, const std::filesystem::path& file,
                    const std::filesystem::path& signature);

}  // namespace oak::test
