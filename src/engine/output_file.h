#pragma once
// A file being downloaded. The bytes go to a temporary file beside the target, which takes the
// target's name only when it is complete, so a run that is closed, killed or crashes in the middle
// of a file leaves the previous file (or none) under the real name.
#include <string>

#include "platform/files.h"

namespace oak {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates (or empties) the temporary file for the target. False on failure (platform::LastError()
  // tells why).
  bool Open(const std::string& targetPath);
  // All bytes or false.
  bool Write(const char* data, size_t length);
  // Empties the temporary file to start the target again.
  bool Restart();
  // Closes the temporary file and gives it the target's name. False on failure,
  // in which case the temporary file is removed.
  bool Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Abandon();

  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& TargetPath() const { return target_; }
  const std::string& TemporaryPath() const { return temporary_; }

  // The temporary name used for a target.
  static std::string TemporaryPathFor(const std::string& targetPath);

 private:
  platform::WritableFile file_;
  std::string target_;
  std::string temporary_;
};

}  // namespace oak
