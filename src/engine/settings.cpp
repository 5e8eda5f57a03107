#include "engine/settings.h"

#include <stdexcept>

#include "engine/paths.h"
#include "engine/settings_record.h"
#include "engine/timestamp_file.h"
#include "formats/resources.h"
#include "platform/executable.h"
#include "platform/message_box.h"

namespace oak {

Settings LauncherSettings;

Settings::Settings(uint16_t resourceId, int64_t initialTimestamp) : timestamp(initialTimestamp) {
  std::optional<std::vector<uint8_t>> record =
      formats::LoadResource(formats::ResourceType::Data, resourceId);
  std::optional<SettingsFields> fields;
  if (record) fields = ParseSettingsRecord(*record);
  if (!fields) {
    platform::ShowMessageBox(u"No settings. Please use Packsmith.exe", u"Error",
                             platform::MessageIcon::Error);
    throw std::runtime_error("No resource!");
  }
  reservedText = fields->reservedText;
  updateUrl = fields->updateUrl;
  shortcutName = fields->shortcutName;
  gamePath = fields->gamePath;
  skipShortcut = FlagTextIsSet(fields->skipShortcutText);
  backup = FlagTextIsSet(fields->backupText);
  websiteUrl = fields->websiteUrl;
  forumUrl = fields->forumUrl;
  socialUrl = fields->socialUrl;
  accountUrl = fields->accountUrl;
  hiddenUrl = fields->hiddenUrl;
  newsUrl = fields->newsUrl;
  skipPeerVerify = SwitchTextIsSet(fields->skipPeerVerifyText);
  skipHostVerify = SwitchTextIsSet(fields->skipHostVerifyText);
  publicKey = fields->publicKey;
}

std::string TimestampFilePath(const std::u16string& gamePath) {
  return platform::LauncherFolder() + NativePath(ManifestFolderPart(gamePath)) + "data.dat";
}

bool LoadSettings() {
  try {
    Settings loaded(kSettingsResourceId, 0);
    LauncherSettings = loaded;
    const std::string dataFile = TimestampFilePath(loaded.gamePath);
    LauncherSettings.timestamp = ReadTimestampFile(dataFile);
    LauncherSettings.signedTimestamp = ReadSignedTimestamp(dataFile);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace oak
