#pragma once
// The files of a client folder as the publisher sees them, and the names the launcher can use.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace oak::publisher {

struct ClientFile {
  std::string relative;          // as on disk, "/" between folders
  std::filesystem::path source;  // the file to read
};

struct ClientListing {
  std::vector<ClientFile> files;      // sorted by relative path
  std::vector<std::string> warnings;  // what was left out, and why
};

// Lists every regular file below `root` (a canonical path). Symbolic links are never followed out
// of the folder: a link to a regular file inside it is listed with its target's content; links to
// folders (which could form loops), links leading out of the folder, dangling links and special
// files are left out with a warning. False with *error when a folder cannot be read: a
// publication that silently missed files would leave every launcher without them.
bool ListClientFiles(const std::filesystem::path& root, ClientListing* listing, std::string* error);

// Why the launcher could not address a file under this relative path ("/" between folders), or
// the empty text when it can: the manifest separates folders with "\" and the batch list files
// with ";", the launcher refuses a ":" (a drive), the path must be UTF-8 without control
// characters, and it must fit the launcher's conversion buffers.
std::string NameProblem(std::string_view relative);

// Why a file name cannot be the launcher's own entry, or the empty text: the name becomes part of
// the self-update script's command lines.
std::string SelfNameProblem(std::string_view name);

// The manifest form of a relative path: "\" between folders.
std::string ManifestPath(std::string_view relative);

}  // namespace oak::publisher
