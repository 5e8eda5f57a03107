#include "engine/transfer.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/text.h"
#include "engine/update_run.h"
#include "platform/server_certificate.h"

namespace oak {

std::string Format(const char* format, ...) {
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (n < 0) return {};
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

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
  if (v < 1000) return ToWide(Format("%.0f B/s", v));
  if (v < 1000000) return ToWide(Format("%.0f KB/s", v * 0.001));
  return ToWide(Format("%.1f MB/s", v * 0.000001));
}

void SetTransferOptions(CURL* handle, UpdateRun& thread, curl_write_callback write) {
  curl_easy_setopt(handle, CURLOPT_URL, thread.requestUrl.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &thread);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
  // Less than one byte a second for the whole limit is a server that has stopped sending.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, thread.Settings().limits.stallSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, thread.Settings().limits.stallSeconds);
  // Time-outs must not use signals in a program with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (thread.Settings().skipPeerVerify) curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  if (thread.Settings().skipHostVerify) curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  platform::CheckServerCertificate(handle, thread.Settings().skipPeerVerify,
                                   thread.Settings().skipHostVerify);
}

void SetManifestTransferOptions(CURL* handle, UpdateRun& thread) {
  SetTransferOptions(handle, thread, ManifestWriteCallback);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &thread);
  // An announced length over the limit fails before the body; an answer without one is stopped
  // by the write callback.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(thread.Settings().limits.manifestMaxBytes));
}

namespace {

// Runs a callback's work; an error stops the transfer and waits in the thread until the library
// has returned.
template <typename Work>
size_t Guarded(void* object, Work work) {
  auto& thread = *static_cast<UpdateRun*>(object);
  try {
    return work(thread);
  } catch (...) {
    thread.KeepCallbackError(std::current_exception());
    return 0;
  }
}

}  // namespace

size_t HeaderCallback(char* data, size_t size, size_t count, void* object) {
  return Guarded(object, [&](UpdateRun& thread) -> size_t {
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.find("Content-Length:") != std::string_view::npos) {
      // The number after the line's first colon; a line that does not hold one is ignored.
      std::string value(line.substr(line.find(':') + 1));
      errno = 0;
      char* end = nullptr;
      long long length = std::strtoll(value.c_str(), &end, 10);
      bool digits = end != value.c_str();
      while (digits && *end != '\0' &&
             (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n'))
        ++end;
      if (digits && *end == '\0' && errno == 0) {
        thread.status.SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(length);
        thread.ApplyStatus();
      }
    }
    return bytes;
  });
}

size_t ManifestWriteCallback(char* data, size_t size, size_t count, void* object) {
  return Guarded(object, [&](UpdateRun& thread) -> size_t {
    size_t bytes = size * count;
    if (bytes > thread.Settings().limits.manifestMaxBytes - thread.manifestText.size())
      return size_t{0};
    thread.manifestText.append(data, bytes);
    auto n = static_cast<int64_t>(thread.manifestText.size());
    // The bar's maximum changes only inside ApplyStatus, while this thread waits for it.
    double max = static_cast<double>(thread.Settings().totalBar->Max());
    thread.status.SetFilePosition(n).SetTotalPosition(n).SetDownloadText(
        ToWide(Format("%.1lf MB of %.1f MB", n * 0.000001, max * 0.000001)));
    TransferProgress& progress = thread.progress;
    progress.nowTick = TransferProgress::Tick();
    int64_t elapsed = progress.nowTick - progress.sampleTick;
    if (elapsed > 0)
      thread.status.SetSpeedText(
          SpeedText(static_cast<double>(n) * progress.tickFrequency / elapsed));
    thread.ApplyStatus();
    return bytes;
  });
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
      what = code == CURLE_HTTP_RETURNED_ERROR || httpStatus >= 400 ? AnsweredText(httpStatus)
                                                                    : curl_easy_strerror(code);
  }
  return ToWide(url + ": " + what);
}

long ResponseStatus(CURL* handle) {
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

std::u16string FileProgressText(int64_t received, int64_t total) {
  std::string text = received <= 1000000000 ? Format("%.0lf MB of ", received * 0.000001)
                                            : Format("%.1lf GB of ", received * 0.000000001);
  text += total <= 1000000000 ? Format("%.0lf MB", total * 0.000001)
                              : Format("%.1lf GB", total * 0.000000001);
  // Nothing to download in all (entries without sizes) shows 0 rather than dividing by zero.
  unsigned percent = total > 0 ? static_cast<unsigned>(received * 100 / total) : 0;
  text += Format(" (%u%%)", percent);
  return ToWide(text);
}

void ReportFileProgress(UpdateRun& thread) {
  TransferProgress& progress = thread.progress;
  thread.status.SetTotalPosition(progress.received)
      .SetFilePosition(static_cast<int64_t>(thread.writer.StreamInput()))
      .SetDownloadText(FileProgressText(progress.received, progress.total));
  progress.nowTick = TransferProgress::Tick();
  int64_t elapsed = progress.nowTick - progress.sampleTick;
  if (elapsed > progress.tickFrequency) {
    double seconds = static_cast<double>(elapsed) / progress.tickFrequency;
    thread.status.SetSpeedText(
        SpeedText(static_cast<double>(progress.received - progress.receivedAtSample) / seconds));
    progress.sampleTick = progress.nowTick;
    progress.receivedAtSample = progress.received;
  }
  thread.ApplyStatus();
}

}  // namespace oak
