/*
 * Reads and writes the text form of a publish cache. FormatPublishCache writes the format line and
 * then one line per path in map order, so equal caches give equal text. ReadPublishCache checks
 * each field on the way back, so that one bad line costs only its own entry.
 */
#include "publish_cache.h"

#include <charconv>
#include <fstream>
#include <string_view>
#include <vector>

namespace oak::publisher {
namespace {

constexpr std::string_view kFormatLine = "oakhelm-publish-cache 1";

// The whole field must be one number, so "12x" fails. A minus sign is accepted, which lets
// kUntrustedMtime, written as -1, come back.
bool ParseInteger(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return status == std::errc() && end == text.data() + text.size();
}

// A cached path names a file to link into a new publication, so it must stay below the
// publication.
bool IsPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty part comes from "a//b" or from a "/" at the end.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::vector<std::string_view> SplitTabs(std::string_view line, size_t count) {
  std::vector<std::string_view> fields;
  // Stops one field short of count, so the last field keeps any tabs left in it. The views point
  // into the caller's line.
  while (fields.size() + 1 < count) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

}  // namespace

PublishCache ReadPublishCache(const std::filesystem::path& file, size_t* skipped) {
  PublishCache cache;
  *skipped = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return cache;
  std::string line;
  if (!std::getline(in, line) || line != kFormatLine) {
    // A file without a single byte counts as nothing skipped; a wrong first line counts once,
    // however many lines follow.
    if (in || !line.empty()) ++*skipped;
    return cache;
  }
  while (std::getline(in, line)) {
    std::vector<std::string_view> fields = SplitTabs(line, 5);
    CacheEntry entry;
    if (fields.size() != 5 || !ParseInteger(fields[0], &entry.sourceSize) ||
        !ParseInteger(fields[1], &entry.mtimeNs) || fields[2].size() != 32 ||
        !ParseDigest(fields[2], entry.md5) || !ParseInteger(fields[3], &entry.compressedSize) ||
        !IsPlainRelativePath(fields[4])) {
      ++*skipped;
      continue;
    }
    cache[std::string(fields[4])] = entry;
  }
  return cache;
}

std::string FormatPublishCache(const PublishCache& cache) {
  std::string text(kFormatLine);
  text += '\n';
  for (const auto& [path, entry] : cache) {
    text += std::to_string(entry.sourceSize) + '\t' + std::to_string(entry.mtimeNs) + '\t' +
            DigestHex(entry.md5) + '\t' + std::to_string(entry.compressedSize) + '\t' + path + '\n';
  }
  return text;
}

}  // namespace oak::publisher
