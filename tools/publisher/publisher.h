#pragma once
// oakhelm-publish: turns a game client folder into what the update server serves, files.xml and
// one bzip2 stream per file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace oak::publisher {

struct PublishOptions {
  std::filesystem::path client;
  std::filesystem::path out;
  std::vector<std::string> critical;  // patterns, see PathGlob
  std::vector<std::string> once;
  std::vector<std::string> exclude;
  std::optional<std::filesystem::path> self;  // the launcher's executable
  unsigned jobs = 0;                          // 0: one per logical processor
  bool terminal = false;                      // progress as one line rewritten in place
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
};

// Publishes the client folder into the server folder. The streams are written first, files.xml
// last, each under a temporary name renamed into place, so a launcher never reads a manifest that
// names a stream not yet written; streams of files that left the client are removed afterwards.
// Progress and problems go to `err`. True on success; false after a message on `err` when the
// publication was refused or failed, and files.xml is then left as it was.
bool Publish(const PublishOptions& options, PublishReport* report, std::ostream& err);

// Runs one command line (the words after the program name). The summary goes to `out`, progress
// and problems to `err`. Returns the exit code: 0 on success and for --help, 1 otherwise.
int RunPublisher(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                 bool errIsTerminal = false);

}  // namespace oak::publisher
