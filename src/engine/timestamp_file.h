#pragma once
// data.dat: the timestamp of the last manifest applied in full, 8 bytes, signed little-endian.
// A launcher that checks signatures appends the signed timestamp of that manifest's signature as
// 8 more bytes of the same form; readers of the first value never look past its 8 bytes.
#include <cstdint>
#include <string>

namespace oak {

// The manifest the launcher applied last: its timestamp and, with a public key, its signature's.
// data.dat keeps it; the front-end holds it while the launcher runs, and each run reads it and
// advances it.
struct AppliedManifest {
  int64_t timestamp = 0;
  int64_t signedTimestamp = 0;
};

// 0 when the file does not exist or a folder has its name; the value of the bytes it has when it
// is shorter than 8 bytes (missing high-order bytes are zero); bytes after the eighth are not
// read. Throws std::runtime_error when the file exists but cannot be read.
int64_t ReadTimestampFile(const std::string& nativePath);

// Replaces the file with the 8 bytes of the value. The bytes go to a temporary file beside it
// that is flushed to the disk and then renamed over it, so neither a crash nor a power cut leaves
// a short file. Throws std::runtime_error
// naming the file on failure.
void WriteTimestampFile(const std::string& nativePath, int64_t timestamp);

// The second value: 0 when the file has no more than 8 bytes, the value of the bytes it has after
// the eighth otherwise (missing high-order bytes are zero). Throws like ReadTimestampFile.
int64_t ReadSignedTimestamp(const std::string& nativePath);

// Replaces the file with the 16 bytes of both values, the same way.
void WriteTimestampFile(const std::string& nativePath, int64_t timestamp, int64_t signedTimestamp);

}  // namespace oak
