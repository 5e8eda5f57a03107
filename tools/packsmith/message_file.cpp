/*
 * Turns the text of a messages file into a map from id to message and refuses anything that breaks
 * the table rules. ReadMessageFile loads the bytes and passes them to ParseMessageFile, which
 * works in two passes. The first goes line by line, with ParseLine splitting each into id and
 * text, and remembers the line each id came from. The second runs over the finished map in
 * ascending order and checks gaps, bases, fonts and table lengths, using the remembered lines to
 * place its errors. The first problem found ends the work.
 */
#include "message_file.h"

#include <utf8cpp/utf8.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace oak::packsmith {
namespace {

// The indexes that the launcher's update run shows; a table without one of them fails at run time.
constexpr uint32_t kRequiredIndexes = 9;
// The distance between table bases: id 104 belongs to the table at 100, with index 4.
constexpr uint32_t kTableSpan = 100;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string At(const std::string& fileName, size_t line, const std::string& problem) {
  return fileName + ":" + std::to_string(line) + ": " + problem;
}

// Parses one non-comment line into id and text; false with *problem set otherwise.
bool ParseLine(std::string_view line, uint32_t* id, std::string* text, std::string* problem) {
  size_t pos = 0;
  uint64_t value = 0;
  size_t digits = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
    value = value * 10 + static_cast<uint64_t>(line[pos] - '0');
    // Tested after every digit, so `value` is at most 4294967295 before the next multiplication
    // and cannot overflow its 64 bits, however many digits follow.
    if (value > UINT32_MAX) {
      *problem = "the id is larger than 4294967295";
      return false;
    }
    ++pos;
    ++digits;
  }
  if (digits == 0) {
    *problem = "expected a line: id, blanks, then the text in double quotes";
    return false;
  }
  // Remembering the start lets the next test demand at least one blank: 4"text" is refused, 4
  // "text" is accepted.
  size_t blanks = pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos == blanks || pos == line.size() || line[pos] != '"') {
    *problem = "expected blanks and then the text in double quotes after the id";
    return false;
  }
  ++pos;
  text->clear();
  for (;;) {
    if (pos == line.size()) {
      *problem = "the text has no closing double quote";
      return false;
    }
    char c = line[pos++];
    if (c == '"') break;
    // An escaped character is taken here and pushed below without passing the quote test, so \"
    // does not end the text. Any other escape is an error, not a literal backslash.
    if (c == '\\') {
      if (pos == line.size() || (line[pos] != '"' && line[pos] != '\\')) {
        *problem = "only \\\" and \\\\ may follow a backslash in a text";
        return false;
      }
      c = line[pos++];
    }
    text->push_back(c);
  }
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos != line.size()) {
    *problem = "unexpected characters after the closing double quote";
    return false;
  }
  *id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::optional<MessageTables> ParseMessageFile(std::string_view text, const std::string& fileName,
                                              std::string* error) {
  // The mark is removed before the first line is cut; otherwise that line would start with neither
  // a digit nor a "#".
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  MessageTables tables;
  std::map<uint32_t, size_t> lineOf;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A last line without a line feed ends at text.size(), so `start` moves one past it and the
    // loop stops. A final line feed does not produce an extra empty line.
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comment lines are checked as well, since this comes before they are skipped.
    if (!utf8::is_valid(line.begin(), line.end())) {
      *error = At(fileName, lineNumber, "not valid UTF-8; save the file as UTF-8");
      return std::nullopt;
    }
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == '#') continue;

    uint32_t id = 0;
    std::string message;
    std::string problem;
    if (!ParseLine(line.substr(first), &id, &message, &problem)) {
      *error = At(fileName, lineNumber, problem);
      return std::nullopt;
    }
    if (message.empty()) {
      *error = At(fileName, lineNumber,
                  "the text of id " + std::to_string(id) +
                      " is empty; the launcher takes an empty text as the end of its table");
      return std::nullopt;
    }
    // emplace leaves an existing entry alone, so on a duplicate `previous` still points at the
    // line that gave the id first.
    auto [previous, added] = lineOf.emplace(id, lineNumber);
    if (!added) {
      *error = At(fileName, lineNumber,
                  "id " + std::to_string(id) + " is already given on line " +
                      std::to_string(previous->second));
      return std::nullopt;
    }
    tables.emplace(id, std::move(message));
  }

  // The map is sorted, so its first key is the lowest id; this also covers a file with only
  // comments.
  if (tables.empty() || tables.begin()->first != 0) {
    *error = fileName + ": the first table (ids from 0) is missing; the launcher starts with it";
    return std::nullopt;
  }
  // The launcher reads each table from its base up to the first missing id, and looks tables up
  // base after base, so anything past a gap would never be read.
  for (const auto& [id, message] : tables) {
    uint32_t base = id - id % kTableSpan;
    uint32_t index = id % kTableSpan;
    // Looking one id back is enough: with 0 to 8 and 10 present, 10 is refused because 9 is
    // missing. It also means that a table with any entry has its base entry, on which the checks
    // below rely.
    if (index > 0 && tables.count(id - 1) == 0) {
      *error = At(fileName, lineOf[id],
                  "id " + std::to_string(id) + " follows a gap: its table ends at the missing id " +
                      std::to_string(id - 1) + ", so the launcher would never show it");
      return std::nullopt;
    }
    // Table 200 needs an entry 100; since the same was asked of 100, the bases form an unbroken
    // row from 0.
    if (index == 0 && base > 0 && tables.count(base - kTableSpan) == 0) {
      *error = At(fileName, lineOf[id],
                  "the table at " + std::to_string(base) + " follows a missing table at " +
                      std::to_string(base - kTableSpan) + ", so the launcher would never find it");
      return std::nullopt;
    }
    if (index == 0) {
      size_t bar = message.find('|');
      // Both sides of the bar must hold something: "|Face" fails on bar == 0 and "Resource|" on
      // the bar being the last character.
      if (bar == std::string::npos || bar == 0 || bar + 1 == message.size()) {
        *error = At(fileName, lineOf[id],
                    "entry " + std::to_string(id) +
                        " must name the font as \"Resource|Face name\", e.g. "
                        "\"TrajanPro|Trajan Pro\"");
        return std::nullopt;
      }
      // Finds the last id of the unbroken run without leaving this table. Ids 100 to 108 give a
      // length of 9, which passes; 100 to 107 give 8 and are refused.
      uint64_t end = base;
      while (end + 1 < uint64_t{base} + kTableSpan && tables.count(static_cast<uint32_t>(end + 1)))
        ++end;
      if (end - base + 1 < kRequiredIndexes) {
        *error = At(fileName, lineOf[id],
                    "the table at " + std::to_string(base) + " ends after id " +
                        std::to_string(end) + "; the launcher shows indexes 0 to " +
                        std::to_string(kRequiredIndexes - 1) + " of every table");
        return std::nullopt;
      }
    }
  }
  return tables;
}

std::optional<MessageTables> ReadMessageFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open the messages file: " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream bytes;
  // For an empty file this sets the fail bit on `bytes`, not on `in`, so the file goes on to the
  // parser and is refused there for its missing first table.
  bytes << in.rdbuf();
  if (in.bad()) {
    *error = path + ": cannot read the messages file";
    return std::nullopt;
  }
  return ParseMessageFile(bytes.str(), path, error);
}

}  // namespace oak::packsmith
