#pragma once
// The launcher's settings: the record embedded in its own executable, plus the timestamp of the
// last manifest applied, kept in data.dat beside the game executable.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/problem.h"
#include "engine/timestamp_file.h"

namespace oak {

constexpr uint16_t kSettingsResourceId = 64832;

class Settings {
 public:
  // Empty texts, every switch false, timestamp 0.
  Settings() = default;

  // Reads the data resource resourceId. A missing resource, or a record whose fields do not fit in
  // it, throws std::runtime_error("No resource!").
  Settings(uint16_t resourceId, int64_t initialTimestamp);

  std::u16string reservedText;
  std::u16string updateUrl;
  std::u16string shortcutName;
  std::u16string gamePath;
  bool skipShortcut = false;
  bool backup = false;
  // Not part of the record: the manifest applied last, as data.dat keeps it. Update runs read it
  // and advance it.
  AppliedManifest applied;

  // Later fields of the record; empty (or false) when the record predates them.
  std::u16string websiteUrl;
  std::u16string forumUrl;
  std::u16string socialUrl;
  std::u16string accountUrl;
  std::u16string hiddenUrl;
  std::u16string newsUrl;  // empty: the news panel loads no page
  bool skipPeerVerify = false;
  bool skipHostVerify = false;
  // The operator's minisign public key line; empty: manifests are not checked for a signature.
  std::u16string publicKey;
  // The update addresses tried in order when updateUrl does not give the update list; each ends
  // with "/" as updateUrl does. Empty: updateUrl alone.
  std::vector<std::u16string> mirrors;
};

// The "No settings" problem of a launcher whose settings record is missing or damaged: it was not
// stamped with packsmith.
inline constexpr char16_t kNoSettingsText[] = u"No settings. Please use Packsmith.exe";

// The settings of the embedded record, with the timestamps of data.dat in the game executable's
// folder; or, when they cannot be had, the problem the launcher ends with. A missing or damaged
// record gives the "No settings" problem; an unreadable data.dat a problem without text, which is
// shown nowhere.
std::variant<Settings, Problem> LoadSettings();

// Native path of data.dat for a game path taken relative to the launcher's folder.
std::string TimestampFilePath(const std::u16string& gamePath);

}  // namespace oak
