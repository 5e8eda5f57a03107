// What the headless front-end prints of texts that come from the server.
#include <string>

#include <gtest/gtest.h>

#include "frontends/cli/console.h"

namespace oak::cli {
namespace {

TEST(EscapeControls, ShowsControlCharactersAsEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain path", "system\\l2.exe", "system\\l2.exe"},
      {"printable UTF-8", "textures/Öl.utx 日本語 \xC2\xA0nbsp",
       "textures/Öl.utx 日本語 \xC2\xA0nbsp"},
      {"window title", "\x1B]0;pwned\x07", "\\x1B]0;pwned\\x07"},
      {"colours", "\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
      {"line breaks and tab", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"zero and delete", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
      {"C1 controls in UTF-8",
       "\xC2\x9B"
       "2J\xC2\x85",
       "\\u009B2J\\u0085"},
      {"right-to-left override", "abc\xE2\x80\xAEtxt.exe", "abc\\u202Etxt.exe"},
      {"lone bytes that are not UTF-8",
       "\x9B"
       "2J\xFF",
       "\\x9B2J\\xFF"},
      {"cut-off sequence", "end\xE6\x97", "end\\xE6\\x97"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControls(c.text), c.shown);
  }
}

}  // namespace
}  // namespace oak::cli
