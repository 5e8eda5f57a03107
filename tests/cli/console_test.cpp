// What the headless front-end prints of texts that come from the server.
#include <cstdio>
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

// Piped output has no progress line; of the speed label's captions only a notice is a line.
TEST(ConsoleLabel, SpeedNoticeIsALineAndARateIsNot) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The inner block destroys the labels, then the console they were given, before the file is
    // read back.
    Console console(out);
    ConsoleLabel download(console, ConsoleLabel::Role::kDownload);
    ConsoleLabel speed(console, ConsoleLabel::Role::kSpeed);
    download.LinkProgress(&download, &speed);
    speed.LinkProgress(&download, &speed);
    download.SetCaption(u"1 MB of 3 MB (33%)");
    speed.SetCaption(u"1.0 MB/s");
    speed.SetCaption(u"Connection lost, retrying in 4 s (2 of 5)");
    speed.SetCaption(u"");
    speed.SetCaption(u"999 B/s");
  }
  std::rewind(out);
  std::string printed;
  // The int keeps EOF distinct from a 0xFF byte.
  for (int c; (c = std::fgetc(out)) != EOF;) printed += static_cast<char>(c);
  std::fclose(out);
  // Comparing the whole output also proves that the percentage, both rates and the empty caption
  // left nothing, not even a blank line.
  EXPECT_EQ(printed, "Connection lost, retrying in 4 s (2 of 5)\n");
}

}  // namespace
}  // namespace oak::cli
