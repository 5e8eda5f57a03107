#include "engine/alone_fetch.h"

#include <bzlib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "engine/file_record.h"
#include "engine/kept_stream.h"
#include "engine/run_reporter.h"
#include "engine/stream_sink.h"
#include "engine/stream_writer.h"
#include "engine/transfer_retry.h"

namespace oak {
namespace {

bool StartsWithName(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The bytes of the record that a try hands on to the writer, and what it decides from the
// answer's head before the first of them: whether a ranged answer continues the file, starts it
// again, or cannot be used.
class RangeSink final : public TransferSink {
 public:
  RangeSink(StreamWriter& writer, KeptStream* kept, const File& record,
            const std::string& targetPath)
      : inner_(writer), writer_(writer), kept_(kept), record_(record), target_(targetPath) {}

  // The try asks for the bytes from `from` on under `validator` (from 0: the whole file).
  void Ask(int64_t from, std::string validator) {
    askedFrom_ = from;
    validator_ = std::move(validator);
  }
  int64_t Received() const { return received_; }
  const std::string& Validator() const { return validator_; }
  // The answer could not continue the file: the next try asks for all of it.
  bool Unusable() const { return unusable_; }

  void Begin() override {
    head_ = AnswerHead{};
    decided_ = swallowing_ = unusable_ = false;
    inner_.Begin();
  }
  void Header(std::string_view line) override { head_.Line(line); }
  bool Write(const char* data, size_t size) override {
    if (!decided_) Decide();
    if (swallowing_) return true;
    if (unusable_ || !inner_.Write(data, size)) return false;
    received_ += static_cast<int64_t>(size);
    if (kept_) kept_->Append(data, size);
    return true;
  }
  CURLcode End(CURLcode result) override { return inner_.End(result); }

 private:
  void Decide() {
    decided_ = true;
    // An error page is not the file's data: the status tells what happened, and the writer,
    // which may be in the middle of the stream, must not see it.
    if (head_.status >= 400) {
      swallowing_ = true;
      return;
    }
    const std::string validator = head_.Validator();
    if (askedFrom_ > 0) {
      if (head_.status == 206 && head_.rangeStart == askedFrom_ &&
          (validator.empty() || validator == validator_))
        return;
      if (head_.status != 200) {
        unusable_ = true;
        return;
      }
      // The whole file instead of the rest (the file changed, or the server has no ranges).
      writer_.RestartCurrent();
    } else if (head_.status == 206) {
      unusable_ = true;  // a range that was not asked for
      return;
    }
    received_ = 0;
    validator_ = validator;
    if (kept_) kept_->Start(target_, record_.digest, validator_);
  }

  StreamSink inner_;
  StreamWriter& writer_;
  KeptStream* kept_;
  const File& record_;
  const std::string& target_;
  AnswerHead head_;
  int64_t askedFrom_ = 0;
  int64_t received_ = 0;
  std::string validator_;
  bool decided_ = false;
  bool swallowing_ = false;
  bool unusable_ = false;
};

// Forwards what the writer reports while it decodes what an earlier run kept, except problems:
// kept bytes that do not decode are dropped without a word, and the file is fetched whole.
class QuietObserver final : public StreamWriter::Observer {
 public:
  explicit QuietObserver(StreamWriter::Observer* inner) : inner_(inner) {}
  void TransferOpened(const File& record) override {
    if (inner_) inner_->TransferOpened(record);
  }
  void NextOpened(const File& record) override {
    if (inner_) inner_->NextOpened(record);
  }
  void Taken(int64_t bytes, bool pieceDone) override {
    if (inner_) inner_->Taken(bytes, pieceDone);
  }
  void ProblemMet(const Problem&) override { met = true; }
  StreamWriter::Observer* Inner() const { return inner_; }

  bool met = false;

 private:
  StreamWriter::Observer* inner_;
};

// Decodes what an earlier run kept of the current record. Returns the bytes taken, 0 when there
// was nothing of use (the writer is then back at the record's start).
int64_t Replay(KeptStream::Found& found, StreamWriter& writer, RunReporter& reporter) {
  const size_t before = writer.Position();
  QuietObserver quiet(writer.GetObserver());
  writer.SetObserver(&quiet);
  writer.BeginInput();
  std::vector<char> piece(1 << 20);
  bool taken = true;
  for (uint64_t at = 0; taken && at < found.Bytes();) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(piece.size(), found.Bytes() - at));
    taken = found.file.ReadAt(found.first + at, piece.data(), size) &&
            writer.Write(piece.data(), size) == size;
    at += size;
  }
  // Everything the kept bytes hold is decoded now, errors included, while nobody is told of them.
  if (taken) taken = writer.EndInput();
  writer.SetObserver(quiet.Inner());
  // The kept bytes were counted as received; the speed is that of the transfer that follows.
  reporter.progress.receivedAtSample = reporter.progress.received;
  reporter.progress.sampleTick = TransferProgress::Tick();
  if (writer.Position() != before) return static_cast<int64_t>(found.Bytes());
  if (!taken || quiet.met) {
    writer.Abandon();
    return 0;
  }
  return static_cast<int64_t>(found.Bytes());
}

}  // namespace

void AnswerHead::Line(std::string_view line) {
  if (line.compare(0, 5, "HTTP/") == 0) {
    *this = AnswerHead{};
    const size_t space = line.find(' ');
    if (space != std::string_view::npos)
      status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return;
  }
  if (StartsWithName(line, "etag")) {
    std::string_view value = Trimmed(line.substr(5));
    etag = value.size() >= 2 && value.front() == '"' ? std::string(value) : std::string();
  } else if (StartsWithName(line, "last-modified")) {
    lastModified = std::string(Trimmed(line.substr(14)));
  } else if (StartsWithName(line, "content-range")) {
    std::string_view value = Trimmed(line.substr(14));
    rangeStart = -1;
    if (value.compare(0, 6, "bytes ") == 0) {
      value.remove_prefix(6);
      const size_t dash = value.find('-');
      if (dash != std::string_view::npos && dash > 0 && dash <= 18 &&
          std::all_of(value.begin(), value.begin() + dash,
                      [](char c) { return c >= '0' && c <= '9'; }))
        rangeStart = std::stoll(std::string(value.substr(0, dash)));
    }
  }
}

RetryCause FileTransferCause(const StreamWriter& writer, const TransferOutcome& outcome) {
  if (!writer.StopReason().empty()) return RetryCause::kNone;
  const RetryCause cause = TransientCause(outcome);
  if (cause == RetryCause::kServerBusy) return cause;
  if (outcome.code == CURLE_WRITE_ERROR || writer.Result() == BZ_DATA_ERROR_MAGIC ||
      outcome.httpStatus >= 400)
    return RetryCause::kNone;
  return outcome.code == CURLE_OK ? RetryCause::kConnectionLost : cause;
}

TransferOutcome FetchAlone(const File& record, const std::string& url, bool keep,
                           TransferSession& session, StreamWriter& writer, RunReporter& reporter,
                           Retries& retries) {
  const size_t before = writer.Position();
  const std::string target = writer.TargetPath(record);
  KeptStream kept;
  RangeSink sink(writer, keep ? &kept : nullptr, record, target);
  TransferRequest request;
  request.url = url;
  request.ownConnection = true;

  int64_t from = 0;
  std::string validator;
  if (keep) {
    if (std::optional<KeptStream::Found> found = KeptStream::Find(target, record.digest)) {
      from = Replay(*found, writer, reporter);
      validator = found->validator;
      found->file.Close();
      if (writer.Position() != before) {
        KeptStream::Remove(target);
        return {CURLE_OK, 200, 0};
      }
      if (from > 0) kept.Continue(target);
    }
  }

  retries.Reset();
  for (;;) {
    if (from == 0) writer.RestartCurrent();
    sink.Ask(from, validator);
    request.rangeFrom = from;
    request.ifRange = validator;
    const TransferOutcome outcome = session.Fetch(request, sink);
    // Once the writer has moved on, the file is written whatever the transfer said.
    if (writer.Position() != before) {
      if (keep) kept.Discard();
      return outcome;
    }
    const bool further = sink.Received() > from;
    from = sink.Received();
    validator = sink.Validator();
    if (sink.Unusable()) {
      // The next try asks for the whole file, at once.
      if (from == 0 && request.rangeFrom == 0) return outcome;
      from = 0;
      continue;
    }
    const RetryCause cause = FileTransferCause(writer, outcome);
    // Without a validator the rest cannot be asked for safely: the next try starts again.
    if (validator.empty()) from = 0;
    if (cause != RetryCause::kNone && further && from > 0 && retries.Enabled()) {
      retries.Reset();
      continue;
    }
    if (!retries.Again(cause, outcome)) {
      if (keep && (cause == RetryCause::kNone || from == 0)) kept.Discard();
      kept.Close();
      return outcome;
    }
  }
}

}  // namespace oak
