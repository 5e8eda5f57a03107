#pragma once
// The compressed bytes received of a big file, kept beside it in the temporary name space while
// they arrive, so that a run that ends part-way (closed, asleep, out of retries) lets the next run
// go on from there instead of from the first byte. The file starts with a short head: a format
// line, the digest of the manifest entry the bytes are for, and the validator (ETag or
// Last-Modified) the server sent them under; the bytes follow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/file_record.h"
#include "platform/files.h"

namespace oak {

class KeptStream {
 public:
  static void Remove(const std::string& targetPath);
  // What an earlier run kept for a target, open for reading.
  struct Found {
    std::string validator;
    platform::ReadOnlyFile file;
    uint64_t first = 0;  // where the bytes start in the file
    uint64_t Bytes() const { return file.Size() - first; }
  };

  // The kept file of a target (a native path).
  static std::string PathFor(const std::string& targetPath);
  // What was kept for the target when it was kept for this digest under a validator; nothing
  // otherwise (no file, another entry, a damaged head).
  static std::optional<Found> Find(const std::string& targetPath, const Digest& digest);

  KeptStream() = default;
  KeptStream(const KeptStream&) = delete;
  KeptStream& operator=(const KeptStream&) = delete;

  // Starts keeping the target's bytes afresh, received under `validator`. Keeping is a help, not
  // a need: when the file cannot be written, nothing is kept and the transfer goes on.
  void Start(const std::string& targetPath, const Digest& digest, const std::string& validator);
  // Goes on keeping after what an earlier run kept.
  void Continue(const std::string& targetPath);
  void Append(const char* data, size_t size);
  // Closes the file and leaves it for a later run.
  void Close() { file_.Close(); }
  // Closes and removes the file: the target was written, or what was kept is of no use.
  void Discard();

 private:
  platform::WritableFile file_;
  std::string path_;
};

}  // namespace oak
