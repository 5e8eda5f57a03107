#include "engine/alone_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oak {
namespace {

// The head of the last answer of a transfer decides how a range is used: only a strong ETag can
// ask for one, the names are compared without case, and a new status line (after a redirect or
// an interim answer) forgets what came before.
TEST(AnswerHead, ReadsTheLastAnswersRangeAndValidators) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    long status;
    int64_t rangeStart;
    std::string validator;
  };
  const Case cases[] = {
      {"partial with an ETag",
       {"HTTP/1.1 206 Partial Content\r\n", "ETag: \"5f-1a\"\r\n",
        "Content-Range: bytes 3145728-10485999/10486000\r\n", "\r\n"},
       206,
       3145728,
       "\"5f-1a\""},
      {"names in other cases",
       {"HTTP/2 206\r\n", "etag: \"x\"\r\n", "CONTENT-RANGE: bytes 7-9/10\r\n"},
       206,
       7,
       "\"x\""},
      {"a weak ETag gives way to Last-Modified",
       {"HTTP/1.1 200 OK\r\n", "ETag: W/\"weak\"\r\n",
        "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n"},
       200,
       -1,
       "Tue, 01 Dec 2026 10:00:00 GMT"},
      {"no validator", {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n"}, 200, -1, ""},
      {"a redirect's head is forgotten",
       {"HTTP/1.1 302 Found\r\n", "ETag: \"old\"\r\n", "Content-Range: bytes 1-2/3\r\n", "\r\n",
        "HTTP/1.1 200 OK\r\n"},
       200,
       -1,
       ""},
      {"a range of unknown form",
       {"HTTP/1.1 206\r\n", "Content-Range: bytes */100\r\n"},
       206,
       -1,
       ""},
      {"a header named like another", {"HTTP/1.1 200\r\n", "ETags: \"no\"\r\n"}, 200, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerHead head;
    for (const auto& line : c.lines) head.Line(line);
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.rangeStart, c.rangeStart);
    EXPECT_EQ(head.Validator(), c.validator);
  }
}

}  // namespace
}  // namespace oak
