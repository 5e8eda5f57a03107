#pragma once
// A run's values made from the launcher's settings, the same way for every front-end.
#include <string>
#include <variant>
#include <vector>

#include "engine/problem.h"
#include "engine/settings.h"
#include "engine/transfer.h"

namespace oak {

// The values a run works from: where to update from, the game, the switches, the limits and the
// key. Nothing in it points anywhere.
struct UpdateConfig {
  std::u16string updateUrl;  // ends with "/"
  // The fallback addresses after updateUrl, in order, each ending with "/": when one does not
  // give the update list, the next takes over for the rest of the run.
  std::vector<std::u16string> mirrors;
  std::u16string gamePath;  // the game executable, relative to the launcher's folder
  bool backup = false;      // empty the folder "backup" before a deep check
  bool fullCheck = false;   // hash every file whatever the timestamps say
  bool skipPeerVerify = false;
  bool skipHostVerify = false;
  TransferLimits limits;
  // The operator's minisign public key line. When it is set, a manifest is used only with a valid
  // signature by that key no older than the last one applied, which the run then advances.
  std::u16string publicKey;
  // The launcher's executable, which a self-update replaces; empty for the running one.
  std::string launcherPath;

  // What every request of the run is set up with.
  ConnectionOptions Connection() const {
    return {limits.stallSeconds, skipPeerVerify, skipHostVerify};
  }
};

// The box a launcher whose update address does not end with "/" shows before it ends: the
// address was not stamped with packsmith, which adds it.
inline constexpr char16_t kAddressWithoutSlashText[] =
    u"Address is not ending with \"/\"! (Did you use Packsmith?)";

// The values of a run from the launcher's settings: the update address and its mirrors, the game,
// the switches and the key; the front-end adds its views and hooks. An update address or a mirror
// without a final "/" gives the problem instead: the launcher cannot update from it, and ends.
std::variant<UpdateConfig, Problem> MakeUpdateConfig(const Settings& settings, bool fullCheck,
                                                     bool backup);

}  // namespace oak
