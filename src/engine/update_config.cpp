#include "engine/update_config.h"

namespace oak {

std::variant<UpdateConfig, Problem> MakeUpdateConfig(const Settings& settings, bool fullCheck,
                                                     bool backup) {
  const std::u16string& url = settings.updateUrl;
  if (url.empty() || url.back() != u'/')
    return Problem{kAddressWithoutSlashText, u"Error", ProblemLevel::kError};
  UpdateConfig run;
  run.updateUrl = url;
  run.gamePath = settings.gamePath;
  run.backup = backup;
  run.fullCheck = fullCheck;
  run.skipPeerVerify = settings.skipPeerVerify;
  run.skipHostVerify = settings.skipHostVerify;
  run.publicKey = settings.publicKey;
  return run;
}

}  // namespace oak
