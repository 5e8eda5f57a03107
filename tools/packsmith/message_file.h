#pragma once
// The messages file that "packsmith strings" reads: the launcher's message tables in a form an
// operator can edit.
//
//   # a comment line; blank lines are ignored
//   4   "Downloading "
//
// One message a line: the decimal string id, blanks, then the text between double quotes, where
// \" and \\ stand for a quote and a backslash. The quotes keep a template's final blank visible.
// The file is UTF-8 (a leading byte-order mark and CR-LF line ends are accepted).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace oak::packsmith {

// Id → UTF-8 text.
using MessageTables = std::map<uint32_t, std::string>;

// Parses and checks the file's text. Every table is the run of ids from its base (0, 100, 200,
// ...) to the first missing id, as the launcher reads it, so the checks refuse what the launcher
// would silently drop or fail on: an empty text, an id used twice, an id after a gap, a table base
// after a missing table, a table without the indexes 0 to 8 that the launcher shows, and an
// entry 0 that does not name its font as "Resource|Face". On failure returns nullopt and sets
// *error to "<fileName>:<line>: <problem>" (or "<fileName>: <problem>" for a whole-file problem).
std::optional<MessageTables> ParseMessageFile(std::string_view text, const std::string& fileName,
                                              std::string* error);

// Reads the file from disk and parses it.
std::optional<MessageTables> ReadMessageFile(const std::string& path, std::string* error);

}  // namespace oak::packsmith
