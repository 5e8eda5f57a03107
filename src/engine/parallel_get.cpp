#include "engine/parallel_get.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "engine/download_files.h"
#include "engine/run_reporter.h"
#include "engine/stream_writer.h"
#include "engine/transfer_retry.h"

namespace oak {

void BatchSink::Begin() {
  head_ = AnswerHead{};
  inner_.Begin();
}

void BatchSink::Header(std::string_view line) {
  head_.Line(line);
}

bool BatchSink::Write(const char* data, size_t size) {
  return !NoBatches() && inner_.Write(data, size);
}

CURLcode BatchSink::End(CURLcode result) {
  return NoBatches() ? result : inner_.End(result);
}

namespace {

using Clock = std::chrono::steady_clock;

// Pieces of a held answer as the writer is given them, about what the transfer library hands over.
constexpr size_t kFeedPiece = 65536;

// One record to fetch and, once it came, its answer until the writer has taken it.
struct Slot {
  enum class State { kWaiting, kRunning, kDone, kFailed };

  size_t record = 0;
  std::string url;
  int64_t size = 0;  // the record's compressed size, for the bytes fetched ahead
  size_t limit = 0;  // the answer's bytes held at most
  State state = State::kWaiting;
  Clock::time_point notBefore{};  // the end of a retry's pause
  std::string body;
  bool overLimit = false;
  TransferOutcome outcome;
  std::optional<Retries> retries;      // made at the first failed try
  std::chrono::milliseconds pause{0};  // the pause the last retry asked for
};

// The write callback of every transfer: the answer goes into its slot. Past the slot's limit the
// answer cannot be the record's stream; one byte more than the record's size is kept, so that the
// writer's own limit says what went wrong.
size_t Collect(char* data, size_t size, size_t count, void* object) {
  auto& slot = *static_cast<Slot*>(object);
  const size_t n = size * count;
  if (n > slot.limit - slot.body.size()) {
    slot.body.append(data, slot.limit - slot.body.size());
    slot.overLimit = true;
    return 0;
  }
  slot.body.append(data, n);
  return n;
}

class ParallelGet {
 public:
  ParallelGet(const ConnectionOptions& connection, const TransferLimits& limits,
              StreamWriter& writer, RunReporter& reporter)
      : connection_(connection),
        limits_(limits),
        writer_(writer),
        reporter_(reporter),
        sink_(writer) {}

  ~ParallelGet() {
    for (auto& handle : handles_) {
      if (handle.slot && multi_) curl_multi_remove_handle(multi_, handle.easy);
      if (handle.easy) curl_easy_cleanup(handle.easy);
    }
    if (multi_) curl_multi_cleanup(multi_);
  }

  ParallelGet(const ParallelGet&) = delete;
  ParallelGet& operator=(const ParallelGet&) = delete;

  ParallelGetResult Run(const std::u16string& updateUrl, const std::vector<File>& files);

 private:
  struct Handle {
    CURL* easy = nullptr;
    Slot* slot = nullptr;  // the transfer it carries, if any
  };

  bool SetUp();
  void Start(Handle& handle, Slot& slot);
  void StartTransfers();
  // The transfers that ended; false when none did.
  bool Collected();
  void Ended(Handle& handle, CURLcode code);
  // Hands the slot's answer to the writer; true when the writer moved on to the next record.
  bool Feed(Slot& slot);
  void TryAgain(Slot& slot, RetryCause cause, const TransferOutcome& outcome);
  std::chrono::milliseconds PollTimeout() const;

  const ConnectionOptions connection_;
  const TransferLimits limits_;
  StreamWriter& writer_;
  RunReporter& reporter_;
  StreamSink sink_;
  CURLM* multi_ = nullptr;
  Handle handles_[kParallelGets];
  std::vector<Slot> slots_;
  size_t head_ = 0;      // the slot the writer is on
  size_t next_ = 0;      // the first slot not yet asked for
  int64_t ahead_ = 0;    // sizes of the slots from head_ to next_
  bool failed_ = false;  // a slot failed for good: nothing more is asked for
};

bool ParallelGet::SetUp() {
  multi_ = curl_multi_init();
  if (!multi_) return false;
  // The transfers share the multi handle's connections; no more of them are opened than there are
  // transfers, and each stays open for the next GET.
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kParallelGets));
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kParallelGets));
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kParallelGets));
  for (auto& handle : handles_) {
    handle.easy = curl_easy_init();
    if (!handle.easy) return false;
  }
  return true;
}

void ParallelGet::Start(Handle& handle, Slot& slot) {
  TransferRequest request;
  request.url = slot.url;
  curl_easy_reset(handle.easy);
  SetUpTransfer(handle.easy, connection_, request);
  curl_easy_setopt(handle.easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(handle.easy, CURLOPT_WRITEDATA, &slot);
  slot.body.clear();
  slot.overLimit = false;
  slot.state = Slot::State::kRunning;
  handle.slot = &slot;
  curl_multi_add_handle(multi_, handle.easy);
}

void ParallelGet::StartTransfers() {
  const Clock::time_point now = Clock::now();
  for (auto& handle : handles_) {
    if (handle.slot) continue;
    // Files tried again go first: the writer may be waiting for one of them.
    Slot* chosen = nullptr;
    for (size_t i = head_; i < next_ && !chosen; ++i)
      if (slots_[i].state == Slot::State::kWaiting && slots_[i].notBefore <= now)
        chosen = &slots_[i];
    if (!chosen && !failed_ && next_ < slots_.size() &&
        (next_ == head_ || ahead_ + slots_[next_].size <= kFetchedAhead)) {
      ahead_ += slots_[next_].size;
      chosen = &slots_[next_++];
    }
    if (!chosen) return;
    Start(handle, *chosen);
  }
}

bool ParallelGet::Collected() {
  bool any = false;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    for (auto& handle : handles_)
      if (handle.slot && handle.easy == message->easy_handle) {
        Ended(handle, message->data.result);
        any = true;
        break;
      }
  }
  return any;
}

void ParallelGet::Ended(Handle& handle, CURLcode code) {
  Slot& slot = *std::exchange(handle.slot, nullptr);
  TransferOutcome outcome = OutcomeOf(handle.easy, code);
  curl_multi_remove_handle(multi_, handle.easy);
  // An answer longer than its record was stopped on purpose; the writer tells what it is.
  if (outcome.code == CURLE_WRITE_ERROR && slot.overLimit) outcome.code = CURLE_OK;
  slot.outcome = outcome;
  if (outcome.Succeeded() && outcome.httpStatus < 400) {
    slot.state = Slot::State::kDone;
    return;
  }
  slot.body = std::string();
  TryAgain(slot, TransientCause(outcome), outcome);
}

void ParallelGet::TryAgain(Slot& slot, RetryCause cause, const TransferOutcome& outcome) {
  if (!slot.retries) {
    // The pause is not waited here: the slot waits for it while the other transfers go on.
    slot.retries.emplace(
        limits_, [this](const RetryNotice& notice) { reporter_.ShowRetry(notice); },
        [&slot](std::chrono::milliseconds pause) { slot.pause = pause; });
  }
  slot.outcome = outcome;
  if (slot.retries->Again(cause, outcome)) {
    slot.state = Slot::State::kWaiting;
    slot.notBefore = Clock::now() + slot.pause;
    return;
  }
  slot.state = Slot::State::kFailed;
  failed_ = true;
}

bool ParallelGet::Feed(Slot& slot) {
  writer_.RestartCurrent();
  sink_.Begin();
  bool taken = true;
  for (size_t at = 0; taken && at < slot.body.size(); at += kFeedPiece)
    taken = sink_.Write(slot.body.data() + at, std::min(kFeedPiece, slot.body.size() - at));
  const CURLcode code = sink_.End(taken ? CURLE_OK : CURLE_WRITE_ERROR);
  slot.body = std::string();
  if (writer_.Position() != slot.record) return true;
  TransferOutcome outcome = slot.outcome;
  outcome.code = code;
  // An answer that ended before its stream did, although the transfer looked complete: a
  // connection closed early.
  if (code == CURLE_OK && !slot.overLimit) {
    TryAgain(slot, RetryCause::kConnectionLost, outcome);
  } else {
    slot.outcome = outcome;
    slot.state = Slot::State::kFailed;
    failed_ = true;
  }
  return false;
}

std::chrono::milliseconds ParallelGet::PollTimeout() const {
  using std::chrono::milliseconds;
  milliseconds timeout(1000);
  const Clock::time_point now = Clock::now();
  for (size_t i = head_; i < next_; ++i)
    if (slots_[i].state == Slot::State::kWaiting)
      timeout = std::min(
          timeout, std::max(milliseconds(0),
                            std::chrono::duration_cast<milliseconds>(slots_[i].notBefore - now)));
  return timeout;
}

ParallelGetResult ParallelGet::Run(const std::u16string& updateUrl,
                                   const std::vector<File>& files) {
  // The records as the writer goes through them: the verified ones are passed over.
  for (size_t i = writer_.Position(); i < files.size(); ++i) {
    if (files[i].size == kVerifiedSize) continue;
    Slot slot;
    slot.record = i;
    slot.url = SingleFileUrl(updateUrl, files[i].path);
    slot.size = std::max<int64_t>(files[i].size, 0);
    slot.limit = static_cast<size_t>(files[i].size > 0 ? files[i].size + 1 : kHeldAnswerMax);
    slots_.push_back(std::move(slot));
  }
  if (slots_.empty()) return {true, {CURLE_OK, 0, 0}, {}};
  if (!SetUp()) return {false, {}, slots_[0].url};

  for (;;) {
    while (head_ < slots_.size() && slots_[head_].state == Slot::State::kDone) {
      if (!Feed(slots_[head_])) break;
      ahead_ -= slots_[head_].size;
      ++head_;
    }
    if (head_ == slots_.size()) return {true, {CURLE_OK, 0, 0}, {}};
    if (slots_[head_].state == Slot::State::kFailed)
      return {false, slots_[head_].outcome, slots_[head_].url};
    StartTransfers();
    int running = 0;
    curl_multi_perform(multi_, &running);
    if (Collected()) continue;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(PollTimeout().count()), nullptr);
  }
}

}  // namespace

ParallelGetResult FetchInParallel(const ConnectionOptions& connection, const TransferLimits& limits,
                                  const std::u16string& updateUrl, StreamWriter& writer,
                                  RunReporter& reporter, const std::vector<File>& files) {
  ParallelGet fetch(connection, limits, writer, reporter);
  return fetch.Run(updateUrl, files);
}

}  // namespace oak
