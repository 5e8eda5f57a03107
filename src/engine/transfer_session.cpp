/*
 * Runs one HTTP request at a time on a reusable libcurl handle and passes the answer to a sink.
 * Fetch resets the handle, sets the request's options, and lets the static callbacks find the
 * current sink through the session object. A sink can stop a transfer by refusing data or by
 * throwing; afterwards its End may still change the result code.
 */
#include "engine/transfer_session.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/server_certificate.h"

namespace oak {

bool MemorySink::Write(const char* data, size_t size) {
  // Subtracting cannot wrap, because the text never grows past the limit, whereas adding the sizes
  // could. With a limit of 10 and 8 bytes held, 2 more are taken and 3 are refused whole.
  if (size > limit_ - text_.size()) return false;
  text_.append(data, size);
  return true;
}

TransferSession::TransferSession(ConnectionOptions options)
    : options_(options), handle_(curl_easy_init()) {}

TransferSession::~TransferSession() {
  Close();
}

void TransferSession::Close() {
  // The handle is cleared as it is freed, so the destructor may follow an explicit Close.
  if (handle_) curl_easy_cleanup(std::exchange(handle_, nullptr));
}

void SetUpTransfer(CURL* handle, const ConnectionOptions& options, const TransferRequest& request) {
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // Less than one byte a second for the whole limit is a server that has stopped sending.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.stallSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
  // Time-outs must not use signals in a program with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Verification is only ever switched off here; the library's default of on comes from a fresh or
  // reset handle, so a handle must not be reused without a reset.
  if (options.skipPeerVerify) curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  if (options.skipHostVerify) curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  platform::CheckServerCertificate(handle, options.skipPeerVerify, options.skipHostVerify);
  if (request.maxBytes > 0)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
  if (request.failOnError) curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // An offset of 500 is sent as "500-", meaning from byte 500 to the end; 0 sends no range and
  // asks for the whole file.
  if (request.rangeFrom > 0) {
    const std::string range = std::to_string(request.rangeFrom) + "-";
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());  // the library copies it
  }
  if (!request.postBody.empty()) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The library keeps this pointer without copying the body, so the request must stay alive and
    // unchanged until the transfer has ended.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.postBody.c_str());
    // The explicit size keeps a body with zero bytes in it from being cut at the first one.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.postBody.size()));
  }
}

// Must run before the handle is reset, closed or used again, as the status and the pause are read
// from its last transfer.
TransferOutcome OutcomeOf(CURL* handle, CURLcode code) {
  TransferOutcome outcome;
  outcome.code = code;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.httpStatus) != CURLE_OK)
    outcome.httpStatus = 0;
  curl_off_t retryAfter = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
    outcome.retryAfterSeconds = static_cast<long>(std::min<curl_off_t>(retryAfter, 86400));
  return outcome;
}

void TransferSession::Prepare(CURL* handle, const TransferRequest& request) {
  SetUpTransfer(handle, options_, request);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
}

TransferOutcome TransferSession::Fetch(const TransferRequest& request, TransferSink& sink) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> own(nullptr, &curl_easy_cleanup);
  CURL* handle = handle_;
  // A closed session gets no separate handle either, so Close also stops requests that ask for
  // their own connection.
  if (request.ownConnection && handle_) {
    own.reset(curl_easy_init());
    handle = own.get();
  }
  if (!handle) return {};
  // The options of the last request go; the connections stay for the next one.
  curl_easy_reset(handle);
  Prepare(handle, request);
  // The library does not copy the header list, so it has to outlive the perform call. The
  // session's handle keeps the old pointer after the list is freed, until the reset in the next
  // Fetch drops it.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                      &curl_slist_free_all);
  if (request.rangeFrom > 0 && !request.ifRange.empty()) {
    headers.reset(curl_slist_append(nullptr, ("If-Range: " + request.ifRange).c_str()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  }
  sink_ = &sink;
  sinkError_ = nullptr;
  sink.Begin();
  TransferOutcome outcome = OutcomeOf(handle, curl_easy_perform(handle));
  sink_ = nullptr;
  // Checked before End: a throwing sink shows up in the library's code only as an aborted
  // transfer, and the exchange leaves no old error behind for the next Fetch.
  if (sinkError_) std::rethrow_exception(std::exchange(sinkError_, nullptr));
  // End can replace the code alone; the status and the Retry-After pause stay as the server gave
  // them.
  outcome.code = sink.End(outcome.code);
  return outcome;
}

size_t TransferSession::WriteCallback(char* data, size_t size, size_t count, void* object) {
  auto& session = *static_cast<TransferSession*>(object);
  try {
    // Returning a count other than the one offered makes the library abort with CURLE_WRITE_ERROR.
    return session.sink_->Write(data, size * count) ? size * count : 0;
  } catch (...) {
    session.sinkError_ = std::current_exception();
    return 0;
  }
}

size_t TransferSession::HeaderCallback(char* data, size_t size, size_t count, void* object) {
  auto& session = *static_cast<TransferSession*>(object);
  try {
    session.sink_->Header(std::string_view(data, size * count));
    return size * count;
  } catch (...) {
    session.sinkError_ = std::current_exception();
    return 0;
  }
}

}  // namespace oak
