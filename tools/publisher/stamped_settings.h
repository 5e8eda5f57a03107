#pragma once
// The settings that Packsmith stamped into a launcher, as the publisher shows and checks them
// before the launcher goes out to every player: a launcher published with a build's default or
// test address would make every player's launcher look for its updates in the wrong place.
#include <filesystem>
#include <optional>
#include <string>

namespace oak::publisher {

struct StampedSettings {
  std::string updateUrl;  // UTF-8
  std::string gamePath;   // UTF-8, "\" between folders
  std::string publicKey;  // the minisign key line; empty when the launcher checks no signature
};

// Reads the settings record of the launcher file with the launcher's own resource and record
// readers. nullopt with *problem when the file carries no record or one that cannot be read.
std::optional<StampedSettings> ReadStampedSettings(const std::filesystem::path& launcher,
                                                   std::string* problem);

// Why players' launchers could not update from this address, or the empty text when they can:
// empty, without the final "/" (the launcher refuses to start), not an http or https address, or
// (unless allowLocal) one that names the player's own machine: localhost, a loopback address or
// an unspecified one (0.0.0.0, ::).
std::string UpdateUrlProblem(const std::string& url, bool allowLocal);

}  // namespace oak::publisher
