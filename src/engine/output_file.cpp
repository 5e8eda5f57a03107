#include "engine/output_file.h"

#include "platform/files.h"

namespace oak {

std::string OutputFile::TemporaryPathFor(const std::string& targetPath) {
  return targetPath + ".oakpart";
}

bool OutputFile::Open(const std::string& targetPath) {
  Abandon();
  // A folder under the target's name would only show at the rename, after the whole download,
  // and without the report that a target which cannot be opened gets.
  const platform::PathKind existing = platform::KindOf(targetPath);
  if (existing == platform::PathKind::kFolder) {
    platform::RestoreError(platform::FolderInTheWayError());
    return false;
  }
  std::string temporary = TemporaryPathFor(targetPath);
  if (!file_.Create(temporary)) return false;
  // A file emptied in place would keep its permissions; its replacement takes them over.
  if (existing == platform::PathKind::kFile) platform::CopyPermissions(targetPath, temporary);
  target_ = targetPath;
  temporary_ = std::move(temporary);
  return true;
}

bool OutputFile::Write(const char* data, size_t length) {
  return file_.Write(data, length);
}

bool OutputFile::Restart() {
  return file_.IsOpen() && file_.Truncate();
}

bool OutputFile::Commit() {
  if (!file_.IsOpen()) return false;
  bool ok = file_.Close() && platform::RenameOver(temporary_, target_);
  if (!ok) {
    int error = platform::LastError();
    platform::RemoveFile(temporary_);
    platform::RestoreError(error);
  }
  return ok;
}

void OutputFile::Abandon() {
  if (!file_.IsOpen()) return;
  file_.Close();
  platform::RemoveFile(temporary_);
}

}  // namespace oak
