#pragma once
// oakhelm-publish: turns a game client folder into what the update server serves, files.xml and
// one bzip2 stream per file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "secret_key.h"
#include "stamped_settings.h"

namespace oak::publisher {

// The moments of a publication, in order, as a caller may follow them.
enum class PublishStage {
  kBuildStarted,   // the new publication's folder exists; nothing is in it yet
  kStreamWritten,  // one stream made or linked (from the compressing threads too)
  kStreamsDone,    // every stream is in the new folder and its cache is written
  kTreeComplete,   // files.xml is written and everything is on disk
  kTreeInPlace,    // the folder has its publication name; the old one is still live
  kSwitched,       // "current" names the new publication
  kOldRemoved,     // builds and old publications beyond the kept ones are gone
};

struct PublishOptions {
  std::filesystem::path client;
  std::filesystem::path out;
  std::vector<std::string> critical;  // patterns, see PathGlob
  std::vector<std::string> once;
  std::vector<std::string> exclude;
  std::optional<std::filesystem::path> self;  // the launcher's executable
  bool allowLocalUrl = false;  // the launcher may update from this machine (a test server)
  unsigned jobs = 0;           // 0: one per logical processor
  bool terminal = false;       // progress as one line rewritten in place
  // Publications before the live one that stay: the `keep` newest, and every one replaced less
  // than `keepFor` ago, so that answers begun from it can end and an operator can go back to it.
  size_t keep = 1;
  std::chrono::seconds keepFor{3600};
  std::function<void(PublishStage)> onStage;  // may be empty
  // The operator's key: files.xml is signed with it into files.xml.minisig of the same
  // publication. A --self launcher stamped with a public key must be given its secret key.
  std::optional<signing::SecretKey> signingKey;
};

struct PublishReport {
  size_t files = 0;  // entries of files.xml, the self entry included
  size_t compressed = 0;
  size_t reused = 0;
  size_t removed = 0;   // streams of files that left the client
  int64_t bytesIn = 0;  // plain bytes of every published file
  int64_t bytesOut = 0;
  int64_t timestamp = 0;
  double seconds = 0;
  std::string publication;              // the folder name "current" now names
  std::optional<StampedSettings> self;  // what the published launcher was stamped with
  int64_t signedTimestamp = 0;          // the signature's timestamp, when signed
};

// Publishes the client folder as a new publication of the server folder (publication_folder.h):
// streams and files.xml are made in a folder of their own beside the live publication, and the
// link "current" is switched to it only once all of it is on disk. Progress and problems go to
// `err`. True on success; false after a message on `err` when the publication was refused or
// failed, and the live publication is then left as it was.
bool Publish(const PublishOptions& options, PublishReport* report, std::ostream& err);

// Runs one command line (the words after the program name). The summary goes to `out`, progress
// and problems to `err`. Returns the exit code: 0 on success and for --help, 1 otherwise.
int RunPublisher(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 bool errIsTerminal = false);

}  // namespace oak::publisher
