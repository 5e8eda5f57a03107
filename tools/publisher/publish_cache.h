#pragma once
// The record that each publication keeps beside its folder ("pub-<id>.cache", see
// publication_folder.h): for each published .bz2, the source it was made from and what it holds.
// It lets the next run link an unchanged file's stream instead of compressing it again, and tells
// the publisher's streams from files put into the publication by hand.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "engine/file_record.h"

namespace oak::publisher {

// A source modification time that never equals a real one: the entry's stream is known to be on
// the server (so it is removed when the file goes) but is never reused.
constexpr int64_t kUntrustedMtime = -1;

struct CacheEntry {
  int64_t sourceSize = 0;
  int64_t mtimeNs = 0;
  Digest md5{};
  int64_t compressedSize = 0;
};

// By relative path, "/" between folders; the launcher's own executable under its file name.
using PublishCache = std::map<std::string, CacheEntry>;

// Text, one line per entry: source size, source mtime in nanoseconds, MD5 in hex, compressed
// size and the relative path, separated by tabs (the path last, since only it is free text; the
// publisher refuses names with control characters). The first line names the format. A missing
// file is an empty cache; lines that cannot be read, or a path that could point outside the server
// folder, are left out and counted in *skipped.
PublishCache ReadPublishCache(const std::filesystem::path& file, size_t* skipped);

std::string FormatPublishCache(const PublishCache& cache);

}  // namespace oak::publisher
