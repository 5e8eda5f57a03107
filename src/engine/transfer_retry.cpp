/*
 * Decides whether a failed transfer is worth another try and waits between tries. Run calls the
 * attempt, hands its cause to Again, and loops until Again refuses. Again keeps two budgets, the
 * number of retries and the total time paused, which Reset clears for the next file or request.
 */
#include "engine/transfer_retry.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace oak {

RetryCause TransientCause(const TransferOutcome& outcome) {
  // The status is looked at before the code, so a 503 whose body broke off counts as a busy
  // server, not a lost connection.
  switch (outcome.httpStatus) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return RetryCause::kServerBusy;
    default:
      break;
  }
  switch (outcome.code) {
    case CURLE_COULDNT_CONNECT:
      return RetryCause::kUnreachable;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return RetryCause::kConnectionLost;
    case CURLE_OPERATION_TIMEDOUT:
      return RetryCause::kNoAnswer;
    default:
      return RetryCause::kNone;
  }
}

Retries::Retries(const TransferLimits& limits, Notify notify, Sleep sleep)
    : limits_(limits), notify_(std::move(notify)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

void Retries::Reset() {
  done_ = 0;
  paused_ = std::chrono::milliseconds(0);
}

bool Retries::Again(RetryCause cause, const TransferOutcome& outcome) {
  using std::chrono::milliseconds;
  if (cause == RetryCause::kNone || done_ >= limits_.retries) return false;
  const milliseconds left = milliseconds(limits_.retryTotalMs) - paused_;
  if (left <= milliseconds(0)) return false;
  // With the default limits the pauses are 1, 2, 4, 8 and 16 seconds, and the sixth call returns
  // false.
  milliseconds pause(limits_.retryPauseMs << std::min(done_, 30));
  // The server's wish replaces the doubled pause even when it is shorter. If it asks for 25
  // seconds each time, the default total of 60 gives pauses of 25, 25 and 10, then no more.
  if (outcome.retryAfterSeconds > 0)
    pause = std::min(milliseconds(outcome.retryAfterSeconds * 1000),
                     milliseconds(limits_.retryAfterMaxMs));
  pause = std::min(pause, left);
  // Counted before the notice goes out, so the first retry is announced as number 1.
  ++done_;
  paused_ += pause;
  if (notify_) notify_({cause, outcome.httpStatus, done_, limits_.retries, pause});
  sleep_(pause);
  return true;
}

TransferOutcome Retries::Run(const std::function<Attempt()>& attempt) {
  Reset();
  for (;;) {
    Attempt done = attempt();
    if (!Again(done.cause, done.outcome)) return done.outcome;
  }
}

}  // namespace oak
