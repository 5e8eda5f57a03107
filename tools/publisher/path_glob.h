#pragma once
// Shell-style patterns over a client file's relative path ("/" between folders), as the operator
// gives them to --critical, --once and --exclude.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oak::publisher {

// A pattern matches the whole relative path, case-sensitively, character by character (UTF-8
// characters, not bytes):
//   *      any run of characters inside one name (never "/")
//   ?      one character other than "/"
//   [...]  one character of the set, other than "/": ranges like a-z, "!" or "^" first negates,
//          "]" first is a member
//   **     any run of characters, "/" included; "**/" also matches nothing, so "**/*.dll"
//          matches "a.dll" and "system/a.dll", and "system/**" everything below system/
//   \c     the character c itself
// A pattern without "/" therefore only names files at the top of the client folder.
class PathGlob {
 public:
  // Nothing, with *error saying why, for an unclosed "[" or a "\" at the end.
  static std::optional<PathGlob> Compile(std::string_view pattern, std::string* error);

  bool Matches(std::string_view path) const;
  const std::string& Text() const { return text_; }

 private:
  enum class Kind { Literal, AnyOne, Set, Star, AnyRun, FoldersOrNothing };
  struct Token {
    explicit Token(Kind kind, char32_t literal = 0) : kind(kind), literal(literal) {}
    Kind kind;
    char32_t literal;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

  bool InSet(const Token& token, char32_t c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

// True when any of the patterns matches the path.
bool AnyMatches(const std::vector<PathGlob>& globs, std::string_view path);

}  // namespace oak::publisher
