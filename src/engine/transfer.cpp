/*
 * Turns the numbers and result codes of transfers into short texts for display, and supplies the
 * clock against which speed is measured. Numbers go through a printf-style helper with a fixed
 * buffer, then through the plain widening conversion. A failure is worded from the library's code
 * first; the HTTP status is consulted only for codes without a wording of their own.
 */
#include "engine/transfer.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "engine/text.h"

namespace oak {

std::string Format(const char* format, ...) {
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (n < 0) return {};
  // vsnprintf returns the length the whole text would have had, so a longer text is cut to the 255
  // bytes that the buffer holds before its zero.
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

// Counts in steady_clock's own unit, the one TickFrequency describes; only differences between two
// ticks mean anything, as the clock's starting point is arbitrary.
int64_t TransferProgress::Tick() {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t TransferProgress::TickFrequency() {
  return std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num;
}

void TransferProgress::Begin(int64_t totalBytes) {
  received = 0;
  total = totalBytes;
  sampleTick = Tick();
}

std::u16string SpeedText(double v) {
  // The unit is picked before rounding: 999600 is still below the MB limit and shows as "1000
  // KB/s", while 2500000 shows as "2.5 MB/s".
  if (v < 1000) return ToWide(Format("%.0f B/s", v));
  if (v < 1000000) return ToWide(Format("%.0f KB/s", v * 0.001));
  return ToWide(Format("%.1f MB/s", v * 0.000001));
}

std::string AnsweredText(long status) {
  std::string words;
  switch (status) {
    case 401:
    case 403:
      words = " (access refused)";
      break;
    case 404:
    case 410:
      words = " (not found)";
      break;
    case 405:
    case 501:
      words = " (not supported there)";
      break;
    default:
      // Reached by 500, 502, 503 and the like, since 501 is caught above; a status such as 418
      // gets no words after its number.
      if (status >= 500) words = " (a fault of the server)";
  }
  return "the server answered " + std::to_string(status) + words;
}

std::u16string DescribeTransferFailure(CURLcode code, long httpStatus, const std::string& url) {
  std::string what;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      what = "the server refused the connection, or is not running";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      what = "the server's name could not be found";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      what = "the server did not answer in time";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      what = "the server's certificate is not trusted";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      what = "a secure connection to the server could not be set up";
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      what = "the connection was lost before the answer was complete";
      break;
    case CURLE_FILESIZE_EXCEEDED:
      what = "the answer is far longer than an update list can be";
      break;
    default:
      // The status also counts when the library reports some other code, such as a write error on
      // an error page; below 400 the library's own description is used.
      what = code == CURLE_HTTP_RETURNED_ERROR || httpStatus >= 400 ? AnsweredText(httpStatus)
                                                                    : curl_easy_strerror(code);
  }
  // ToWide rather than Utf8ToWide, so a very long address neither empties the message nor raises a
  // warning.
  return ToWide(url + ": " + what);
}

std::u16string FileProgressText(int64_t received, int64_t total) {
  // Each amount picks its own unit, and exactly 1000000000 bytes still counts as MB. The
  // percentage is cut, not rounded: 1000000000 of 1500000000 gives 66.
  std::string text = received <= 1000000000 ? Format("%.0lf MB of ", received * 0.000001)
                                            : Format("%.1lf GB of ", received * 0.000000001);
  text += total <= 1000000000 ? Format("%.0lf MB", total * 0.000001)
                              : Format("%.1lf GB", total * 0.000000001);
  // Nothing to download in all (entries without sizes) shows 0 rather than dividing by zero.
  unsigned percent = total > 0 ? static_cast<unsigned>(received * 100 / total) : 0;
  text += Format(" (%u%%)", percent);
  return ToWide(text);
}

}  // namespace oak
