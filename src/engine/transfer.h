#pragma once
// The bounds, byte counts and texts shared by every transfer of an update run.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/transfer_session.h"

namespace oak {

// files.xml is collected in memory; a longer answer fails the run like an unreachable server. A
// manifest of a few hundred thousand entries takes a few tens of megabytes.
constexpr size_t kManifestMaxBytes = 64 * 1024 * 1024;

// The bounds of an update run's transfers; tests shorten them.
struct TransferLimits {
  long stallSeconds = kStallSeconds;
  size_t manifestMaxBytes = kManifestMaxBytes;
  // files.xml and its signature are two requests: a publication switched between them looks like
  // a changed manifest, so a refused pair is fetched once more after this pause.
  long refetchPauseMs = 2000;
  // A transfer that failed for a passing cause (see TransientCause) is tried again up to this many
  // times, after pauses that start at retryPauseMs and double, or what the server's Retry-After
  // asks for up to retryAfterMaxMs; at most retryTotalMs of pauses in all for one file or request.
  int retries = 5;
  long retryPauseMs = 1000;
  long retryAfterMaxMs = 30000;
  long retryTotalMs = 60000;
};

// The byte counts and the clock of a run's transfers, from which its bars, its "x MB of y MB" text
// and its speed are shown.
struct TransferProgress {
  // Reads the high-resolution counter.
  static int64_t Tick();
  // Counter ticks per second.
  static int64_t TickFrequency();

  // Starts counting a download of `totalBytes` compressed bytes: nothing received yet, and the
  // speed's interval starting now.
  void Begin(int64_t totalBytes);

  int64_t received = 0;          // compressed bytes the writer has taken
  int64_t total = 0;             // compressed bytes to download
  int64_t receivedAtSample = 0;  // received at the start of the speed's interval
  int64_t sampleTick = 0;        // the start of the speed's interval
  int64_t nowTick = 0;           // the tick of the latest report
  int64_t tickFrequency = TickFrequency();
};

// "999 B/s", "1 KB/s", "1.0 MB/s": decimal units.
std::u16string SpeedText(double bytesPerSecond);

// printf-style formatting into an 8-bit text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What went wrong with a transfer of `url`, in plain words for the player: "<url>: the server
// refused the connection", "...: the server answered 404 (not found)" and the like. `httpStatus`
// is the answer's status, 0 when none came.
std::u16string DescribeTransferFailure(CURLcode code, long httpStatus, const std::string& url);

// "the server answered 404 (not found)": an HTTP status in the same words.
std::string AnsweredText(long status);

// "1000 MB of 1.5 GB (66%)": received and total compressed bytes of the file transfers.
std::u16string FileProgressText(int64_t received, int64_t total);

}  // namespace oak
