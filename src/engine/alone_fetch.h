#pragma once
// A record fetched with a request of its own (a big file, or one that cannot be named in a
// batch), which a cut connection does not send back to its first byte: the next try asks for the
// rest with "Range: bytes=N-" under the first answer's validator (If-Range), and the writer's
// decoder and digest go on from where they were. A big file's received bytes are also kept beside
// it (see KeptStream), so that the next run for the same manifest entry goes on from there.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/transfer_retry.h"
#include "engine/transfer_session.h"

namespace oak {

class RunReporter;
class StreamWriter;
struct File;

// What the head of an answer says about a range: its status, where the bytes of a 206 start,
// and its validators. Fed every header line of a transfer; a status line starts a new answer
// (a redirect, an interim answer).
struct AnswerHead {
  long status = 0;
  int64_t rangeStart = -1;  // the first byte of "Content-Range: bytes N-M/T"; -1 without one
  std::string etag;         // strong ETags only: a weak one cannot ask for a range
  std::string lastModified;

  void Line(std::string_view line);
  // The validator a range is asked under: the ETag, or else Last-Modified; empty without either.
  std::string Validator() const { return etag.empty() ? lastModified : etag; }
};

// Fetches the writer's current record from `url` until the writer has moved past it or a fault
// ends the tries. A try that brought the file further is followed by the next one at once, asking
// for the rest; one that did not waits as `retries` says. `keep` keeps the received bytes for a
// later run and uses what an earlier one kept. Returns the last try's outcome; the file was
// written when the writer moved on.
// Why a file transfer that brought the writer no further may succeed when tried again: what
// TransientCause says of the transfer, or an answer that ended before its file did (a connection
// closed early). A writer that stopped (a damaged stream, a file it could not write, one of its
// limits) is not helped by another try, nor is an answer that was not the file's data, unless
// its status says that the server is busy.
RetryCause FileTransferCause(const StreamWriter& writer, const TransferOutcome& outcome);

TransferOutcome FetchAlone(const File& record, const std::string& url, bool keep,
                           TransferSession& session, StreamWriter& writer, RunReporter& reporter,
                           Retries& retries);

}  // namespace oak
