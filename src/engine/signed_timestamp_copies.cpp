/*
 * Chooses where the copies lie, reads the highest value among them and raises those that lag
 * behind. Reading and writing handle each copy in its own try block, so one bad place does not
 * stop the others. Both should get the same list from SignedTimestampCopies, or they may disagree
 * on the newest value.
 */
#include "engine/signed_timestamp_copies.h"

#include <optional>
#include <stdexcept>

#include "engine/signature.h"
#include "engine/timestamp_file.h"
#include "platform/executable.h"
#include "platform/files.h"

namespace oak {

std::vector<std::string> SignedTimestampCopies(const std::string& launcherFolder,
                                               const std::string& userDataFolder,
                                               std::string_view publicKey) {
  std::vector<std::string> copies{launcherFolder + "oakhelm-signed.dat"};
  std::string error;
  std::optional<PublicKey> key = ParsePublicKey(publicKey, &error);
  // The folder is joined as it stands, so it must end with "/" like launcherFolder.
  if (key && !userDataFolder.empty())
    copies.push_back(userDataFolder + "oakhelm/signed-" + KeyIdText(key->keyId) + ".dat");
  return copies;
}

int64_t ReadNewestSignedTimestamp(const std::vector<std::string>& copies) {
  int64_t newest = 0;
  for (const std::string& copy : copies) {
    try {
      int64_t value = ReadTimestampFile(copy);
      if (value > newest) newest = value;
    } catch (const std::runtime_error&) {
      // An unreadable copy counts as missing; the others and data.dat still count.
    }
  }
  return newest;
}

void KeepSignedTimestamp(const std::vector<std::string>& copies, int64_t signedTimestamp) {
  for (const std::string& copy : copies) {
    try {
      // A copy never goes back: with 100 stored, 90 leaves it alone and 110 replaces it. If this
      // read throws, the copy is not overwritten.
      if (ReadTimestampFile(copy) >= signedTimestamp) continue;
      platform::CreateFolders(platform::FolderPart(copy));
      WriteTimestampFile(copy, signedTimestamp);
    } catch (const std::runtime_error&) {
      // Left as it is (see the header).
    }
  }
}

}  // namespace oak
