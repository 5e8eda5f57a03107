// The base64 decoder's two callers: the minisign lines refuse blanks and want an exact size; the
// layout's pictures skip blanks and take any size.
#include "engine/base64.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace oak {
namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<size_t> size;
  Base64Blanks blanks;
  std::optional<std::string> expected;
};

TEST(Base64Test, DecodesOrRefusesAsEachCallerWants) {
  const DecodeCase cases[] = {
      {"exact size", "aGVsbG8=", 5, Base64Blanks::kRefused, "hello"},
      {"any size", "aGVsbG8=", std::nullopt, Base64Blanks::kRefused, "hello"},
      {"empty text, any size", "", std::nullopt, Base64Blanks::kRefused, ""},
      {"one byte short of the size", "aGVsbG8=", 6, Base64Blanks::kRefused, std::nullopt},
      {"one byte over the size", "aGVsbG8=", 4, Base64Blanks::kRefused, std::nullopt},
      {"missing padding", "aGVsbG8", std::nullopt, Base64Blanks::kRefused, std::nullopt},
      {"character outside the alphabet", "aGVs!G8=", std::nullopt, Base64Blanks::kRefused,
       std::nullopt},
      {"URL-safe alphabet", "-_8=", std::nullopt, Base64Blanks::kRefused, std::nullopt},
      {"text after the padding", "aGVsbG8=aA==", std::nullopt, Base64Blanks::kRefused,
       std::nullopt},
      {"space refused", "aGVs bG8=", 5, Base64Blanks::kRefused, std::nullopt},
      {"line end refused", "aGVs\nbG8=", std::nullopt, Base64Blanks::kRefused, std::nullopt},
      {"blanks skipped", " aGVs\tbG8\r\n=", std::nullopt, Base64Blanks::kSkipped, "hello"},
      {"blanks skipped, exact size", "aGVs bG8=", 5, Base64Blanks::kSkipped, "hello"},
      {"other control refused when skipping", "aGVs\vbG8=", std::nullopt, Base64Blanks::kSkipped,
       std::nullopt},
      {"bad character refused when skipping", "aGVs*bG8=", std::nullopt, Base64Blanks::kSkipped,
       std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeBase64(c.text, c.size, c.blanks), c.expected);
  }
}

TEST(Base64Test, EncodedBytesDecodeToThemselves) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{256}}) {
    SCOPED_TRACE(length);
    std::string text = EncodeBase64(bytes.substr(0, length));
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(DecodeBase64(text, length), bytes.substr(0, length));
  }
}

}  // namespace
}  // namespace oak
