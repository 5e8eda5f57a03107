#pragma once
// Copies of the newest signed timestamp a keyed launcher has applied, kept outside the game
// folder's data.dat: deleting that file (or the whole game folder) must not open the way back to
// an older signed publication. One copy lies beside the launcher, one in the player's own
// application data under the key's id, so that launchers of other servers keep theirs apart.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oak {

// The copies' paths for a launcher in `launcherFolder` ("/"-terminated) with the stamped key line
// `publicKey`, and the player's data folder `userDataFolder` (empty: that copy is left out, as it
// is for a key whose id cannot be read).
std::vector<std::string> SignedTimestampCopies(const std::string& launcherFolder,
                                               const std::string& userDataFolder,
                                               std::string_view publicKey);

// The highest value among the copies that can be read; 0 when none can.
int64_t ReadNewestSignedTimestamp(const std::vector<std::string>& copies);

// Writes the value to every copy whose value is lower, making the folders it needs. A copy that
// cannot be written is left as it is: data.dat, written first, holds the value too.
void KeepSignedTimestamp(const std::vector<std::string>& copies, int64_t signedTimestamp);

}  // namespace oak
