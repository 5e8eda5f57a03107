#include "engine/file_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "engine/downloader_thread.h"
#include "engine/paths.h"
#include "engine/text.h"
#include "engine/transfer.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/message_box.h"

namespace oak {
namespace {

#define WRITER_CHECK(condition)                                                    \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "Fatal: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

File& CurrentRecord(TDownloaderThread& thread) {
  return (*thread.list)[thread.current];
}

bool OnTerminator(TDownloaderThread& thread) {
  return thread.current >= thread.list->size() || CurrentRecord(thread).IsTerminator();
}

// Opens the current record's file and starts its digest and stream.
bool OpenCurrentFile(TDownloaderThread& thread, bool launcherRule) {
  const File& record = CurrentRecord(thread);
  std::string target =
      launcherRule
          ? WriterTargetPath(record, platform::FileNamePart(thread.Settings().launcherPath))
          : NativePath(record.path);
  if (!thread.outFile.Open(target)) return false;
  thread.md5.Restart();
  WRITER_CHECK(thread.decoder->Begin());
  return true;
}

// A file that cannot be opened or written stops the transfer as a failure of that file.
size_t StopForFile(TDownloaderThread& thread) {
  thread.outFile.Abandon();
  thread.decoder->End();
  thread.bzResult = kWriterFileError;
  return 0;
}

}  // namespace

std::string WriterTargetPath(const File& record, const std::string& launcherFileName) {
  std::string path = NativePath(record.path);
  if (ToUtf8(record.path) == launcherFileName) path += ".new";
  return path;
}

void MoveToNextRecord(TDownloaderThread& thread) {
  auto& files = *thread.list;
  ++thread.current;
  while (thread.current < files.size() && files[thread.current].size == kVerifiedSize &&
         !files[thread.current].path.empty())
    ++thread.current;
}

void RestartCurrentFile(TDownloaderThread& thread) {
  if (!thread.outFile.IsOpen() || thread.decoder->StreamInput() == 0) return;
  if (!thread.outFile.Restart()) {
    thread.outFile.Abandon();
    return;
  }
  thread.md5.Restart();
  WRITER_CHECK(thread.decoder->Begin());
}

namespace {

size_t WritePiece(TDownloaderThread& thread, char* data, const size_t n) {
  // The first piece of a transfer opens the current record's file, unless a transfer that was
  // stopped at a stream start left it open for this one.
  if (!thread.outFile.IsOpen() && !OnTerminator(thread)) {
    if (!OpenCurrentFile(thread, true)) return StopForFile(thread);
    const File& record = CurrentRecord(thread);
    thread.ApplyStatusTag(kTagDownloadingPath);
    thread.status.SetLabelsVisible(true)
        .SetStatusText(thread.Message(kMsgDownloading) + record.path)
        .SetFilePosition(0)
        .SetFileMax(record.size)
        .SetSpeedText(u"");
    thread.ApplyStatus();
    if (thread.progress.received == 0) thread.progress.receivedAtSample = 0;
  }

  static thread_local std::vector<char> buffer(kWriterBlock);
  const char* input = data;
  size_t left = n;
  while (left > 0) {
    size_t consumed = 0, produced = 0;
    thread.bzResult =
        thread.decoder->Step(input, left, buffer.data(), buffer.size(), consumed, produced);
    input += consumed;
    left -= consumed;

    if (thread.bzResult == BZ_OK) {
      thread.md5.Add(buffer.data(), produced);
      if (!thread.outFile.Write(buffer.data(), produced)) return StopForFile(thread);
      // No progress in either direction would loop for ever; the library reports that as an
      // error on the next step, so this only guards against a broken decoder.
      WRITER_CHECK(consumed > 0 || produced > 0);
      continue;
    }

    if (thread.bzResult == BZ_STREAM_END) {
      thread.md5.Add(buffer.data(), produced);
      std::vector<uint8_t> finished = thread.md5.Finish();
      WRITER_CHECK(finished.size() == Digest().size());
      Digest digest{};
      std::copy(finished.begin(), finished.end(), digest.begin());
      bool written = thread.outFile.Write(buffer.data(), produced);
      thread.decoder->End();
      if (!written) return StopForFile(thread);
      File& record = CurrentRecord(thread);
      const bool matched = digest == record.digest;
      if (!matched) {
        ++thread.digestMismatches;
        platform::ShowMessageBox(u"Hashes mismatch!", record.path, platform::MessageIcon::Error);
      }
      if (matched || !thread.installOnlyMatching) {
        if (!thread.outFile.Commit()) return StopForFile(thread);
      } else {
        thread.outFile.Abandon();
      }
      thread.lastDigestMatched = matched;
      MoveToNextRecord(thread);
      if (OnTerminator(thread)) continue;
      if (!OpenCurrentFile(thread, false)) {
        int error = platform::LastError();
        platform::ShowMessageBox(CurrentRecord(thread).path, ToWide(std::to_string(error)),
                                 platform::MessageIcon::None);
        return StopForFile(thread);
      }
      const File& next = CurrentRecord(thread);
      thread.status.SetStatusText(thread.Message(kMsgDownloading) + next.path)
          .SetFilePosition(0)
          .SetFileMax(next.size);
      continue;
    }

    if (thread.bzResult == BZ_DATA_ERROR_MAGIC) {
      // Not a stream where one should begin (an error page, a missing file): stop here and
      // keep the file open, so that a new transfer can resume at this record.
      thread.decoder->End();
      if (!thread.decoder->Begin()) throw std::runtime_error("301");
      thread.progress.received += static_cast<int64_t>(n - left - consumed);
      return 0;
    }

    // Any other result, among them input left after the last record.
    thread.outFile.Abandon();
    thread.decoder->End();
    platform::ShowMessageBox(ToWide(std::string_view(data, n)),
                             u"BZ_Error: " + ToWide(std::to_string(thread.bzResult)),
                             platform::MessageIcon::None);
    return 0;
  }

  thread.progress.received += static_cast<int64_t>(n);
  ReportFileProgress(thread);
  return n;
}

}  // namespace

size_t FileWriteCallback(char* data, size_t size, size_t count, void* object) {
  auto& thread = *static_cast<TDownloaderThread*>(object);
  try {
    return WritePiece(thread, data, size * count);
  } catch (...) {
    thread.KeepCallbackError(std::current_exception());
    return 0;
  }
}

}  // namespace oak
