/*
 * Turns a pattern into a list of tokens once and then tests paths against that list. Compile and
 * Matches both decode their text to code points first, so a token stands for a whole character,
 * and invalid UTF-8 becomes the replacement character on both sides. Matches walks tokens and path
 * together, tries each length a wildcard may take, and succeeds only when both are used up.
 */
#include "path_glob.h"

#include <utf8cpp/utf8.h>

namespace oak::publisher {
namespace {

std::u32string Decode(std::string_view text) {
  std::string valid = utf8::replace_invalid(std::string(text));
  return utf8::utf8to32(valid);
}

}  // namespace

std::optional<PathGlob> PathGlob::Compile(std::string_view pattern, std::string* error) {
  PathGlob glob;
  glob.text_ = std::string(pattern);
  std::u32string p = Decode(pattern);
  size_t i = 0;
  while (i < p.size()) {
    char32_t c = p[i];
    if (c == U'*') {
      size_t stars = 0;
      while (i < p.size() && p[i] == U'*') ++stars, ++i;
      if (stars == 1) {
        glob.tokens_.emplace_back(Kind::Star);
      } else if (i < p.size() && p[i] == U'/') {
        ++i;
        glob.tokens_.emplace_back(Kind::FoldersOrNothing);
      } else {
        glob.tokens_.emplace_back(Kind::AnyRun);
      }
      continue;
    }
    if (c == U'?') {
      glob.tokens_.emplace_back(Kind::AnyOne);
      ++i;
      continue;
    }
    if (c == U'\\') {
      if (i + 1 == p.size()) {
        *error = "pattern \"" + glob.text_ + "\" ends with a \"\\\" that escapes nothing";
        return std::nullopt;
      }
      glob.tokens_.emplace_back(Kind::Literal, p[i + 1]);
      i += 2;
      continue;
    }
    if (c == U'[') {
      Token set(Kind::Set);
      size_t j = i + 1;
      if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) set.negated = true, ++j;
      bool closed = false;
      bool first = true;
      while (j < p.size()) {
        if (p[j] == U']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        char32_t low = p[j];
        if (low == U'\\' && j + 1 < p.size()) low = p[++j];
        ++j;
        char32_t high = low;
        // A "-" makes a range only when a character other than "]" follows it: "[a-c]" gives the
        // pair a, c, while "[a-]" gives a, a and then -, -.
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
          high = p[j + 1];
          j += 2;
          if (high == U'\\' && j < p.size()) high = p[j++];
        }
        // A single character is stored as a range of one. A range written backwards, such as z-a,
        // holds nothing, since no character passes both tests in InSet.
        set.ranges.emplace_back(low, high);
      }
      if (!closed) {
        *error = "pattern \"" + glob.text_ + "\" has a \"[\" without its \"]\"";
        return std::nullopt;
      }
      glob.tokens_.push_back(std::move(set));
      i = j;
      continue;
    }
    glob.tokens_.emplace_back(Kind::Literal, c);
    ++i;
  }
  return glob;
}

bool PathGlob::InSet(const Token& token, char32_t c) const {
  bool member = false;
  for (const auto& [low, high] : token.ranges)
    if (c >= low && c <= high) member = true;
  // Negation flips the answer: in "[!a-c]" the character b is a member and gives false, x gives
  // true.
  return member != token.negated;
}

bool PathGlob::Matches(std::string_view pathText) const {
  const std::u32string path = Decode(pathText);
  const size_t n = path.size();
  // memo[t * (n + 1) + k]: 0 unknown, 1 tokens from t match path from k, 2 they do not. Every
  // (token, position) pair is settled once, so "*" and "**" cannot make the match exponential.
  std::vector<char> memo((tokens_.size() + 1) * (n + 1), 0);
  auto match = [&](auto& self, size_t t, size_t k) -> bool {
    // The reference stays valid through the recursion because memo never grows. Each call moves on
    // by one token, so the depth depends on the pattern and not on the path.
    char& known = memo[t * (n + 1) + k];
    if (known) return known == 1;
    bool result = false;
    if (t == tokens_.size()) {
      result = k == n;
    } else {
      const Token& token = tokens_[t];
      switch (token.kind) {
        case Kind::Literal:
          result = k < n && path[k] == token.literal && self(self, t + 1, k + 1);
          break;
        case Kind::AnyOne:
          result = k < n && path[k] != U'/' && self(self, t + 1, k + 1);
          break;
        case Kind::Set:
          result = k < n && path[k] != U'/' && InSet(token, path[k]) && self(self, t + 1, k + 1);
          break;
        case Kind::Star:
          for (size_t end = k;; ++end) {
            if (self(self, t + 1, end)) {
              result = true;
              break;
            }
            // Tested after the attempt, so a star may end right before a "/" but never takes it
            // in.
            if (end == n || path[end] == U'/') break;
          }
          break;
        case Kind::AnyRun:
          for (size_t end = k; end <= n && !result; ++end) result = self(self, t + 1, end);
          break;
        case Kind::FoldersOrNothing:
          result = self(self, t + 1, k);
          for (size_t end = k + 1; end <= n && !result; ++end)
            if (path[end - 1] == U'/') result = self(self, t + 1, end);
          break;
      }
    }
    known = result ? 1 : 2;
    return result;
  };
  return match(match, 0, 0);
}

bool AnyMatches(const std::vector<PathGlob>& globs, std::string_view path) {
  for (const PathGlob& glob : globs)
    if (glob.Matches(path)) return true;
  return false;
}

}  // namespace oak::publisher
