// Which transfer faults pass, the pauses between the tries of one request, the server's
// Retry-After, and the retry notice in the message tables' words.
#include "engine/transfer_retry.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_reporter.h"
#include "engine/status.h"
#include "engine/text.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

using std::chrono::milliseconds;

TEST(TransientCause, PassingFaultsOnly) {
  struct Case {
    CURLcode code;
    long status;
    RetryCause cause;
  };
  // The status counts even when the code is an error of its own: CURLE_WRITE_ERROR passes with 502
  // but not with 200. A good status does not hide a lost connection either, as CURLE_PARTIAL_FILE
  // with 200 shows. Of the server errors, 501 is not retried.
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT, 0, RetryCause::kUnreachable},
      {CURLE_RECV_ERROR, 0, RetryCause::kConnectionLost},
      {CURLE_SEND_ERROR, 0, RetryCause::kConnectionLost},
      {CURLE_GOT_NOTHING, 0, RetryCause::kConnectionLost},
      {CURLE_PARTIAL_FILE, 200, RetryCause::kConnectionLost},
      {CURLE_OPERATION_TIMEDOUT, 0, RetryCause::kNoAnswer},
      {CURLE_OK, 408, RetryCause::kServerBusy},
      {CURLE_OK, 429, RetryCause::kServerBusy},
      {CURLE_HTTP_RETURNED_ERROR, 500, RetryCause::kServerBusy},
      {CURLE_WRITE_ERROR, 502, RetryCause::kServerBusy},
      {CURLE_OK, 503, RetryCause::kServerBusy},
      {CURLE_OK, 504, RetryCause::kServerBusy},
      {CURLE_OK, 200, RetryCause::kNone},
      {CURLE_HTTP_RETURNED_ERROR, 404, RetryCause::kNone},
      {CURLE_OK, 501, RetryCause::kNone},
      {CURLE_WRITE_ERROR, 200, RetryCause::kNone},
      {CURLE_COULDNT_RESOLVE_HOST, 0, RetryCause::kNone},
      {CURLE_PEER_FAILED_VERIFICATION, 0, RetryCause::kNone},
      {CURLE_FILESIZE_EXCEEDED, 200, RetryCause::kNone},
  };
  for (const auto& c : cases) {
    TransferOutcome outcome;
    outcome.code = c.code;
    outcome.httpStatus = c.status;
    EXPECT_EQ(TransientCause(outcome), c.cause) << c.code << " " << c.status;
  }
}

// Retries whose pauses and notices are recorded instead of waited for.
struct RecordedRetries {
  // Both callbacks capture this, so the object must stay where it was built: the callbacks of a
  // copy would still fill the vectors of the first one.
  explicit RecordedRetries(const TransferLimits& limits)
      : retries(
            limits, [this](const RetryNotice& notice) { notices.push_back(notice); },
            [this](milliseconds pause) { pauses.push_back(pause.count()); }) {}
  // The two vectors are declared before retries, so they exist before the object whose callbacks
  // fill them and are destroyed after it.
  std::vector<RetryNotice> notices;
  std::vector<long> pauses;
  Retries retries;
};

TEST(Retries, PausesDoubleWithinTheCountAndTheTotal) {
  struct Case {
    const char* name;
    int retries;
    long totalMs;
    std::vector<long> pauses;
  };
  // In the second row 10 + 20 + 40 ms use up 70 of the 100 ms, so the next pause, 80 ms by
  // doubling, is cut to the 30 left; the total is then spent and the other five retries are not
  // granted.
  const Case cases[] = {
      {"count ends first", 3, 1000, {10, 20, 40}},
      {"total ends first, the last pause shortened", 9, 100, {10, 20, 40, 30}},
      {"no retries", 0, 1000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferLimits limits;
    limits.retries = c.retries;
    limits.retryPauseMs = 10;
    limits.retryTotalMs = c.totalMs;
    RecordedRetries recorded(limits);
    TransferOutcome refused;
    refused.code = CURLE_COULDNT_CONNECT;
    // Again returns true for each retry it grants, so the loop ends at the first refusal.
    int granted = 0;
    while (recorded.retries.Again(RetryCause::kUnreachable, refused)) ++granted;
    EXPECT_EQ(recorded.pauses, c.pauses);
    // An ASSERT, because the loop below indexes c.pauses by the number granted.
    ASSERT_EQ(granted, static_cast<int>(c.pauses.size()));
    for (int k = 0; k < granted; ++k) {
      EXPECT_EQ(recorded.notices[k].attempt, k + 1);
      // The notice gives the configured count, not what the total leaves room for: the second row
      // says 9 although only 4 retries are granted.
      EXPECT_EQ(recorded.notices[k].attempts, c.retries);
      EXPECT_EQ(recorded.notices[k].pause.count(), c.pauses[k]);
      EXPECT_EQ(recorded.notices[k].cause, RetryCause::kUnreachable);
    }
    // A fault that does not pass is never tried again, and the next request starts afresh.
    recorded.retries.Reset();
    EXPECT_FALSE(recorded.retries.Again(RetryCause::kNone, refused));
    // Granted again although the loop above ended in a refusal, because Reset gave back the count
    // and the total. With no retries configured it stays refused.
    EXPECT_EQ(recorded.retries.Again(RetryCause::kUnreachable, refused), c.retries > 0);
  }
}

// Formats a time the way HTTP headers write dates, in GMT and, in the C locale, with English
// names: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HttpDate(std::time_t when) {
  const std::tm* parts = std::gmtime(&when);  // one thread: the shared result is not reused
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", parts);
  return text;
}

// A server that answers 503 with a Retry-After once: the pause is what it asks, up to the cap,
// and the next try brings the answer.
TEST(Retries, HonourRetryAfterUpToTheCap) {
  struct Case {
    const char* name;
    std::string retryAfter;  // empty: no header
    long pause;
  };
  // The dates lie an hour away from now, so the time the test itself takes cannot change the
  // expected pause: the later one is well past the 2000 ms cap and the earlier one stays in the
  // past.
  const Case cases[] = {
      {"seconds", "1", 1000},
      {"seconds past the cap", "3", 2000},
      {"a date past the cap", HttpDate(std::time(nullptr) + 3600), 2000},
      {"no header: the first pause", "", 10},
      {"a date gone by: the first pause", HttpDate(std::time(nullptr) - 3600), 10},
  };
  test::TempFolder root;
  root.Write("files.xml", "the list");
  test::TestHttpServer server(root.Path());
  TransferSession session(ConnectionOptions{});
  TransferLimits limits;
  limits.retryPauseMs = 10;
  limits.retryAfterMaxMs = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps the handler beyond this statement, so the counter is held by a shared
    // pointer and the row is captured by value. A new counter for each row makes its first request
    // the one that gets the 503.
    auto answered = std::make_shared<int>(0);
    server.SetHandler("files.xml", [&server, answered, c](const test::HttpRequest&) {
      if ((*answered)++ > 0) return server.FileResponse("files.xml");
      test::HttpResponse busy = test::TestHttpServer::ErrorPage(503);
      if (!c.retryAfter.empty()) busy.headers.push_back({"Retry-After", c.retryAfter});
      return busy;
    });
    RecordedRetries recorded(limits);
    MemorySink sink(1024);
    TransferRequest request;
    request.url = server.BaseUrl() + "files.xml";
    // Run repeats this call as long as the returned cause is a passing one and a retry is granted.
    // The pause is only recorded, so the second request follows at once even where the server
    // asked for seconds.
    const TransferOutcome outcome = recorded.retries.Run([&] {
      const TransferOutcome fetched = session.Fetch(request, sink);
      return Retries::Attempt{fetched, TransientCause(fetched)};
    });
    EXPECT_TRUE(outcome.Succeeded());
    EXPECT_EQ(outcome.httpStatus, 200);
    // Both tries write to the same sink, so this also shows that nothing of the 503 page is left
    // in front of the file.
    EXPECT_EQ(sink.Text(), "the list");
    EXPECT_EQ(recorded.pauses, std::vector<long>{c.pause});
    ASSERT_EQ(recorded.notices.size(), 1u);
    EXPECT_EQ(recorded.notices[0].httpStatus, 503);
  }
}

// The notice in the table's words, with the English ones for a table stamped before it had them.
TEST(RetryText, TableWordsOrEnglishDefaults) {
  // The texts not set here stay empty. In a text %1 is the seconds, %2 the attempt, %3 the number
  // of attempts and %4 the HTTP status, and they may stand in any order.
  MessageList::Texts portuguese(15, u"");
  portuguese[kMsgRetryConnectionLost] = u"Conexão perdida, nova tentativa em %1 s (%2 de %3)";
  portuguese[kMsgRetryServerBusy] = u"Servidor ocupado (%4), nova tentativa em %1 s (%2 de %3)";
  const MessageList full(portuguese);
  const MessageList stampedEarlier(test::EnglishMessages());
  struct Case {
    const MessageList* table;
    RetryNotice notice;
    const char* text;
  };
  // Pauses are shown in whole seconds, rounded up: 1500 ms reads as 2 s, and 1 ms as 1 s rather
  // than 0.
  const Case cases[] = {
      {&full,
       {RetryCause::kConnectionLost, 0, 2, 5, milliseconds(4000)},
       "Conexão perdida, nova tentativa em 4 s (2 de 5)"},
      {&full,
       {RetryCause::kServerBusy, 503, 1, 5, milliseconds(30000)},
       "Servidor ocupado (503), nova tentativa em 30 s (1 de 5)"},
      {&stampedEarlier,
       {RetryCause::kConnectionLost, 0, 2, 5, milliseconds(4000)},
       "Connection lost, retrying in 4 s (2 of 5)"},
      {&stampedEarlier,
       {RetryCause::kUnreachable, 0, 3, 5, milliseconds(1)},
       "Server unreachable, retrying in 1 s (3 of 5)"},
      {&stampedEarlier,
       {RetryCause::kNoAnswer, 0, 5, 5, milliseconds(1500)},
       "No answer from the server, retrying in 2 s (5 of 5)"},
      {&stampedEarlier,
       {RetryCause::kServerBusy, 429, 1, 2, milliseconds(8000)},
       "Server busy (429), retrying in 8 s (1 of 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(RetryText(*c.table, c.notice)), c.text);
}

}  // namespace
}  // namespace oak
