/*
 * Turns the launcher's settings and two switches for the run into the values the run works from,
 * or into an error problem when an address does not end in a slash.
 */
#include "engine/update_config.h"

#include <algorithm>

namespace oak {

std::variant<UpdateConfig, Problem> MakeUpdateConfig(const Settings& settings, bool fullCheck,
                                                     bool backup) {
  // An empty address counts as lacking the slash; testing for it first keeps back() off an empty
  // string.
  auto withoutSlash = [](const std::u16string& url) { return url.empty() || url.back() != u'/'; };
  if (withoutSlash(settings.updateUrl) ||
      std::any_of(settings.mirrors.begin(), settings.mirrors.end(), withoutSlash))
    return Problem{kAddressWithoutSlashText, u"Error", ProblemLevel::kError};
  UpdateConfig run;
  run.updateUrl = settings.updateUrl;
  run.mirrors = settings.mirrors;
  run.gamePath = settings.gamePath;
  run.backup = backup;
  run.fullCheck = fullCheck;
  run.skipPeerVerify = settings.skipPeerVerify;
  run.skipHostVerify = settings.skipHostVerify;
  run.publicKey = settings.publicKey;
  return run;
}

}  // namespace oak
