/*
 * Turns a client folder into a sorted list of files and judges whether their names can be
 * published. The two jobs are separate: ListClientFiles does not test the names it lists, so a
 * caller has to put them through NameProblem. SelfNameProblem starts from that test and adds
 * stricter rules. ManifestPath only swaps the separators, which is unambiguous for a path that
 * passed NameProblem, as that refuses backslashes.
 */
#include "client_files.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <system_error>

#include "engine/paths.h"
#include "engine/text.h"
#include "platform/save_file.h"

namespace oak::publisher {
namespace fs = std::filesystem;

namespace {

// Compares whole path components, not text: /srv/client2/a is not inside /srv/client, because
// "client2" differs from "client", although the text begins alike. Both paths must be canonical,
// or a ".." or a link could give a wrong answer.
bool IsInside(const fs::path& root, const fs::path& path) {
  auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return rootEnd == root.end();
}

}  // namespace

bool ListClientFiles(const fs::path& root, ClientListing* listing, std::string* error) {
  std::error_code failure;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, failure);
  // A failed start or step sets failure and ends the loop; the test after the loop tells that from
  // a normal end.
  for (; !failure && it != fs::recursive_directory_iterator(); it.increment(failure)) {
    const fs::directory_entry& entry = *it;
    std::string relative = entry.path().lexically_relative(root).generic_string();
    std::error_code statFailure;
    // Does not follow links, so a link arrives here as a link and reaches the checks below instead
    // of passing for its target.
    fs::file_status status = entry.symlink_status(statFailure);
    if (statFailure) {
      *error = entry.path().string() + ": " + statFailure.message();
      return false;
    }
    // The iterator goes into the folder by itself. Folders get no entry, so an empty one leaves no
    // trace in the listing.
    if (fs::is_directory(status)) continue;
    if (fs::is_regular_file(status)) {
      listing->files.push_back({std::move(relative), entry.path()});
      continue;
    }
    if (!fs::is_symlink(status)) {
      listing->warnings.push_back(relative + ": left out, not a regular file");
      continue;
    }
    // Resolves the whole chain of links, so the inside test sees the final place and not merely
    // the first hop.
    fs::path target = fs::canonical(entry.path(), statFailure);
    if (statFailure) {
      listing->warnings.push_back(relative + ": left out, a link to nothing");
    } else if (!IsInside(root, target)) {
      listing->warnings.push_back(relative + ": left out, a link out of the client folder");
    } else if (fs::is_directory(target)) {
      listing->warnings.push_back(relative + ": left out, a link to a folder");
    } else if (!fs::is_regular_file(target)) {
      listing->warnings.push_back(relative + ": left out, a link to a special file");
    } else {
      // Keeps the link's own name for the manifest, but reads from the resolved target.
      listing->files.push_back({std::move(relative), target});
    }
  }
  if (failure) {
    *error = "cannot read the client folder " + root.string() + ": " + failure.message();
    return false;
  }
  // Directory iteration has no defined order; sorting makes the listing independent of it.
  std::sort(listing->files.begin(), listing->files.end(),
            [](const ClientFile& a, const ClientFile& b) { return a.relative < b.relative; });
  return true;
}

std::string NameProblem(std::string_view relative) {
  if (!utf8::is_valid(relative.begin(), relative.end())) return "is not valid UTF-8";
  // Unsigned, because the bytes of non-ASCII UTF-8 characters could be negative as plain char and
  // would then count as control characters.
  for (unsigned char c : relative) {
    if (c < 0x20 || c == 0x7f) return "holds a control character";
    if (c == '\\') return "holds a backslash, which the manifest uses between folders";
    if (c == ';') return "holds a \";\", which separates the files of a batch request";
    if (c == ':') return "holds a \":\", which the launcher refuses as a drive";
  }
  size_t start = 0;
  // Takes one name per turn. For "a/b" the names start at 0 and 2; after the last one end is the
  // size, 3, so start becomes 4 and the loop ends. Empty names skip the portable-name test.
  while (start <= relative.size()) {
    size_t end = std::min(relative.find('/', start), relative.size());
    std::string_view name = relative.substr(start, end - start);
    if (!name.empty() && !IsPortableFileName(ToWide(name)))
      return "names \"" + std::string(name) +
             "\", which Windows cannot hold as a file (a device name such as CON or NUL, a name "
             "ending in a dot or a space, or one of < > \" | ? *): the launcher refuses it";
    if (platform::HasTemporaryPrefix(name))
      return "names \"" + std::string(name) +
             "\", a temporary file left by an interrupted launcher or tool: the launcher "
             "refuses it; remove it from the client";
    start = end + 1;
  }
  // Both conversions the launcher applies warn at this length (see Utf8ToWide, WideToUtf8).
  if (relative.size() + 1 >= kConversionBufferUnits - 1) return "is too long for the launcher";
  return {};
}

std::string SelfNameProblem(std::string_view name) {
  if (name.empty()) return "is empty";
  std::string problem = NameProblem(name);
  if (!problem.empty()) return problem;
  // Refusing "/" also means that the launcher's own entry is a bare file name, never a path with
  // folders.
  for (char c : name)
    if (std::string_view("/\"%&|<>^").find(c) != std::string_view::npos)
      return std::string("holds a \"") + c + "\", which the self-update script cannot carry";
  return {};
}

std::string ManifestPath(std::string_view relative) {
  std::string path(relative);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace oak::publisher
