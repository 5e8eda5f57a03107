#pragma once
// The server folder as the publisher keeps it. Every publication is a whole tree of its own, and
// the web server serves the one that the link "current" names. A new publication is built beside
// the live one and takes its place with one rename of the link, so a client always reads
// files.xml and the streams of one and the same publication, also while a publication is made and
// after a publisher was killed halfway.
//
//   current            -> pub-<id>, the live publication (a relative symbolic link)
//   pub-<id>/          a whole publication: files.xml, the streams, and the files the operator
//                      put beside them (download.php, robots.txt), which move on to every next one
//   pub-<id>.cache     the publish cache of that publication (publish_cache.h); outside the tree,
//                      so that it is never served
//   build-<id>/        a publication being built, or left by a run that failed or was killed
//   build-<id>.cache   written once the build's streams are made, so that a later run reuses them
//
// <id> is the manifest's timestamp in hexadecimal, followed by "-<n>" when that name is taken.
// Unchanged streams are hard links to the previous publication's, so a publication costs the disk
// only what changed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace oak::publisher {

inline constexpr const char* kLiveLinkName = "current";
inline constexpr const char* kPublicationPrefix = "pub-";
inline constexpr const char* kBuildPrefix = "build-";
inline constexpr const char* kCacheSuffix = ".cache";

struct PublicationFolder {
  std::filesystem::path root;
  std::optional<std::string> live;        // the folder name "current" names
  std::vector<std::string> publications;  // the other complete ones, newest first
  std::vector<std::string> builds;        // unfinished ones, newest first
};

// Reads the layout of `root` (an existing folder). False with *error when the folder holds
// something else: a "current" that is not a link to a publication folder beside it, or the
// files.xml of a publication written straight into the folder, which the web server would keep
// serving after the first publication here.
bool ReadPublicationFolder(const std::filesystem::path& root, PublicationFolder* folder,
                           std::string* error);

// The name part shared by a build and the publication it becomes: the timestamp in hexadecimal,
// with a suffix when a folder or cache of that name is already there.
std::string FreePublicationId(const std::filesystem::path& root, int64_t timestamp);

// Makes `publication` (a folder name in root) the live one with one rename of a new link over
// "current", and flushes the folder, so that after a crash the link names either the old or the
// new publication.
bool SwitchLivePublication(const std::filesystem::path& root, const std::string& publication,
                           std::string* error);

// Links into `to` every file and link of `from` that the publisher did not write there: neither
// files.xml, its signature files.xml.minisig, nor a path of `managed`, nor a path that `to` already
// holds. Folders are made as needed. Problems are reported as warnings on `err`: a missing operator
// file does not make a publication wrong.
void CarryOperatorFiles(const std::filesystem::path& from, const std::filesystem::path& to,
                        const std::set<std::string>& managed, std::ostream& err);

// Removes every build and its cache (what they held is either in the live publication now or no
// longer wanted), and the publications before the live one except the `keep` newest and those
// that were replaced less than `keepFor` ago. A publication counts as replaced when the cache of
// the next newer one was written, just before the switch to it. Failures are warnings on `err`.
void RemoveOldPublications(const PublicationFolder& folder, size_t keep,
                           std::chrono::seconds keepFor, std::ostream& err);

}  // namespace oak::publisher
