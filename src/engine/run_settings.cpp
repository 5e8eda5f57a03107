/*
 * Builds one run's settings from the stored ones, or a Problem if the update address does not end
 * in "/", since file names are appended to it directly.
 */
#include "engine/run_settings.h"

namespace oak {

std::variant<DownloadSettings, Problem> MakeRunSettings(Settings& settings, bool fullCheck,
                                                        bool backup) {
  const std::u16string& url = settings.updateUrl;
  if (url.empty() || url.back() != u'/')
    return Problem{kAddressWithoutSlashText, u"Error", ProblemLevel::kError};
  DownloadSettings run;
  run.updateUrl = url;
  run.gamePath = settings.gamePath;
  run.backup = backup;
  run.fullCheck = fullCheck;
  run.skipPeerVerify = settings.skipPeerVerify;
  run.skipHostVerify = settings.skipHostVerify;
  run.publicKey = settings.publicKey;
  // A pointer, not a copy: the settings must outlive the run.
  run.storedSignedTimestamp = &settings.signedTimestamp;
  return run;
}

}  // namespace oak
