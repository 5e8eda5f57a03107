#pragma once
// Transient faults of a transfer (a refused or broken connection, a stall, a busy server) and the
// pauses between the tries of one file or request.
#include <chrono>
#include <functional>

#include "engine/transfer.h"
#include "engine/transfer_session.h"

namespace oak {

// Why a transfer may succeed when tried again; kNone for a fault that another try would repeat.
enum class RetryCause { kNone, kConnectionLost, kUnreachable, kNoAnswer, kServerBusy };

// The cause of a failed transfer as the library and the answer's status tell it: a refused
// connection, one lost on the way (also a sending or receiving error), a time-out or a stall, and
// the statuses 408, 429, 500, 502, 503 and 504 whatever the body was. Everything else is kNone.
RetryCause TransientCause(const TransferOutcome& outcome);

// What the player is told before a pause: the cause, the answer's status, the try that follows
// (counting the retries from 1) out of how many, and the pause.
struct RetryNotice {
  RetryCause cause = RetryCause::kNone;
  long httpStatus = 0;
  int attempt = 0;
  int attempts = 0;
  std::chrono::milliseconds pause{0};
};

// The tries of one file or request: pauses of the limits' first pause, doubling, or what the
// server's Retry-After asks for up to its cap, for at most the limits' retries and total pause.
class Retries {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  using Notify = std::function<void(const RetryNotice&)>;

  // Without `sleep` the pauses are waited on the calling thread.
  Retries(const TransferLimits& limits, Notify notify, Sleep sleep = {});

  // After a failed try with `cause`: false when the cause is not transient or the tries or the
  // time for this file have run out. Otherwise the player has been told and the pause has been
  // waited, and the caller tries again.
  bool Again(RetryCause cause, const TransferOutcome& outcome);
  // The next file or request starts with the full count.
  void Reset();
  // False when the limits allow no retries at all: then not even a transfer that was cut after
  // bringing bytes goes on.
  bool Enabled() const { return limits_.retries > 0; }

  // Calls `attempt` (which gives the try's outcome and its cause, kNone once it succeeded) until
  // its fault is not to be tried again, and returns the last outcome. The count starts afresh.
  struct Attempt {
    TransferOutcome outcome;
    RetryCause cause = RetryCause::kNone;
  };
  TransferOutcome Run(const std::function<Attempt()>& attempt);

 private:
  TransferLimits limits_;
  Notify notify_;
  Sleep sleep_;
  int done_ = 0;  // retries of the current file so far
  std::chrono::milliseconds paused_{0};
};

}  // namespace oak
