/*
 * Turns the embedded settings record into a Settings object and adds the timestamps kept on disk.
 * LoadSettings builds the object from the record first, because the path of data.dat depends on
 * the gamePath found there, and then fills in `applied` from that file. Failures in either stage
 * arrive as exceptions and leave as a Problem, so the caller gets one or the other.
 */
#include "engine/settings.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/paths.h"
#include "engine/settings_record.h"
#include "engine/timestamp_file.h"
#include "formats/resources.h"
#include "platform/executable.h"

namespace oak {

Settings::Settings(uint16_t resourceId, int64_t initialTimestamp) {
  applied.timestamp = initialTimestamp;
  std::optional<std::vector<uint8_t>> record =
      formats::LoadResource(formats::ResourceType::Data, resourceId);
  std::optional<SettingsFields> fields;
  if (record) fields = ParseSettingsRecord(*record);
  // One test covers a missing resource and a record that does not parse, since `fields` stays
  // empty in both cases.
  if (!fields) throw std::runtime_error("No resource!");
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
  // The rules differ on empty text: FlagTextIsSet above reads it as true, SwitchTextIsSet as
  // false, so a record that ends before these fields leaves both skip switches off.
  skipPeerVerify = SwitchTextIsSet(fields->skipPeerVerifyText);
  skipHostVerify = SwitchTextIsSet(fields->skipHostVerifyText);
  publicKey = fields->publicKey;
  mirrors = SplitMirrors(fields->mirrors);
}

std::string TimestampFilePath(const std::u16string& gamePath) {
  return platform::LauncherFolder() + NativePath(ManifestFolderPart(gamePath)) + "data.dat";
}

std::variant<Settings, Problem> LoadSettings() {
  std::optional<Settings> loaded;
  try {
    loaded.emplace(kSettingsResourceId, 0);
  } catch (...) {
    return Problem{kNoSettingsText, u"Error", ProblemLevel::kError};
  }
  try {
    const std::string dataFile = TimestampFilePath(loaded->gamePath);
    loaded->applied.timestamp = ReadTimestampFile(dataFile);
    loaded->applied.signedTimestamp = ReadSignedTimestamp(dataFile);
  } catch (...) {
    return Problem{{}, {}, ProblemLevel::kError};
  }
  return std::move(*loaded);
}

}  // namespace oak
