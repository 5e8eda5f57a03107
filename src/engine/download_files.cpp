#include "engine/download_files.h"

#include <bzlib.h>
#include <curl/curl.h>
#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "engine/alone_fetch.h"
#include "engine/kept_stream.h"
#include "engine/parallel_get.h"
#include "engine/paths.h"
#include "engine/run_reporter.h"
#include "engine/stream_sink.h"
#include "engine/text.h"
#include "engine/transfer.h"
#include "engine/transfer_retry.h"
#include "engine/transfer_session.h"
#include "engine/update_config.h"
#include "platform/executable.h"
#include "platform/files.h"

namespace oak {
namespace {

// Why the transfer of the last request failed, for the box's second line: the writer's limit it
// went past, an answer that was not the file's data, or what the transfer library reported, with
// the address asked.
std::u16string FailureCause(const StreamWriter& writer, const std::string& url,
                            const TransferOutcome& outcome) {
  const CURLcode result = outcome.code;
  const long httpStatus = outcome.httpStatus;
  if (!writer.StopReason().empty()) return writer.StopReason();
  if (writer.Result() == BZ_DATA_ERROR_MAGIC || (result == CURLE_OK && httpStatus >= 400)) {
    return ToWide(url + ": " +
                  (httpStatus >= 400 ? AnsweredText(httpStatus)
                                     : "the server's answer is not the file's data"));
  }
  if (result == CURLE_OK) return ToWide(url + ": the answer ended before the file was complete");
  if (result == CURLE_WRITE_ERROR) return {};  // the writer has shown why
  return DescribeTransferFailure(result, httpStatus, url);
}

// The end of a phase that failed at the record the writer is on. The box says which file failed
// and, on a second line, why.
RunResult FailAtCurrent(StreamWriter& writer, RunReporter& reporter, const std::vector<File>& files,
                        const std::string& url, const TransferOutcome& outcome) {
  const std::u16string problem = FailureCause(writer, url, outcome);
  writer.Abandon();
  const size_t current = writer.Position();
  const std::u16string path = current < files.size() ? files[current].path : u"";
  reporter.ApplyStatusTag(kTagCouldNotUpdate);
  reporter.Report({problem.empty() ? path : path + u"\n" + problem, u"Unable to download...",
                   ProblemLevel::kError});
  reporter.ShowStatus(kTagCouldNotUpdate, kMsgCouldNotUpdate);
  return {RunOutcome::kFailed,
          u"Unable to download " + path + (problem.empty() ? u"" : u": " + problem), outcome.code};
}

RunResult Finish(const StreamWriter& writer, RunReporter& reporter) {
  // A file whose digest differed has been reported; the phase must not count as a success, so
  // the timestamp stays and the next start checks again.
  if (writer.DigestMismatches() > 0) {
    reporter.ShowStatus(kTagCouldNotUpdate, kMsgCouldNotUpdate);
    return {RunOutcome::kFailed,
            ToWide(std::to_string(writer.DigestMismatches())) +
                u" downloaded file(s) did not have the digest of the update list",
            0};
  }
  reporter.ShowStatus(kTagMayStart, kMsgMayStart);
  return {RunOutcome::kUpdated, {}, 0};
}

}  // namespace

bool FetchedAlone(const File& record) {
  return record.size > kBigFileSize || record.path.find(u';') != std::u16string::npos;
}

std::string PercentEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string CompressBz2(const char* data, size_t length) {
  auto bound = static_cast<unsigned int>(1.01 * static_cast<double>(length) + 1) + 600;
  std::string out(bound, '\0');
  unsigned int outLength = bound;
  int result = BZ2_bzBuffToBuffCompress(out.data(), &outLength, const_cast<char*>(data),
                                        static_cast<unsigned int>(length), 9, 0, 0);
  if (result != BZ_OK)
    throw std::runtime_error("BZ2_bzBuffToBuffCompress: " + std::to_string(result));
  out.resize(outLength);
  return out;
}

std::string BatchBody(const std::vector<std::u16string>& paths) {
  std::string list;
  for (const auto& path : paths) list += WideToUtf8(path) + ".bz2;";
  if (!list.empty()) list.pop_back();
  std::string compressed = CompressBz2(list.data(), list.size());
  return "files=" + PercentEncode(compressed);
}

std::string SingleFileUrl(const std::u16string& updateUrl, const std::u16string& path) {
  std::u16string slashed = path;
  for (auto& c : slashed)
    if (c == u'\\') c = u'/';
  std::string encoded = PercentEncode(WideToUtf8(slashed));
  for (size_t at = encoded.find("%2F"); at != std::string::npos; at = encoded.find("%2F", at))
    encoded.replace(at, 3, "/");
  return ToUtf8(updateUrl) + encoded + ".bz2";
}

bool CreateFolders(RunReporter& reporter, const std::vector<File>& files) {
  // Ordinal order of the UTF-16 texts puts every folder before its subfolders.
  std::set<std::u16string> folders;
  for (const auto& file : files) {
    std::u16string folder = file.path.substr(0, file.path.rfind(u'\\') + 1);
    for (size_t at = folder.find(u'\\'); at != std::u16string::npos;
         at = folder.find(u'\\', at + 1))
      folders.insert(folder.substr(0, at));
  }
  for (const auto& folder : folders) {
    std::string path = NativePath(folder);
    if (platform::IsFolder(path)) continue;
    if (!platform::CreateFolder(path)) {
      reporter.Report(
          {folder, ToWide(std::to_string(platform::LastError())), ProblemLevel::kPlain});
      return false;
    }
  }
  return true;
}

RunResult DownloadFiles(const UpdateConfig& config, TransferSession& session, StreamWriter& writer,
                        RunReporter& reporter, std::vector<File>& files) {
  if (!CreateFolders(reporter, files)) {
    reporter.ShowStatus(kTagCouldNotUpdate, kMsgCouldNotUpdate);
    return {RunOutcome::kFailed, u"Cannot create the folders of the game files", 0};
  }
  if (files.empty()) {
    reporter.ShowStatus(kTagUpToDate, kMsgUpToDate);
    return {RunOutcome::kUpToDate, {}, 0};
  }

  std::string gameFolder =
      platform::FolderPart(platform::LauncherFolder() + NativePath(config.gamePath));
  if (!gameFolder.empty() && !platform::IsFolder(gameFolder) &&
      !platform::CreateFolders(gameFolder))
    reporter.Report({u"Nie utworzono dla run_custom", u"", ProblemLevel::kError});

  reporter.SetTaskbarState(TaskbarView::kNormal);

  // The records fetched alone go first, the big ones (already first) ahead of the others.
  std::stable_partition(files.begin(), files.end(), FetchedAlone);

  writer.Start(files);
  reporter.progress.Begin(reporter.progress.total);
  reporter.status.SetTotalPosition(0).SetTotalMax(reporter.progress.total);
  reporter.ApplyStatus();

  const size_t count = files.size();
  StreamSink sink(writer);
  Retries retries(config.limits,
                  [&reporter](const RetryNotice& notice) { reporter.ShowRetry(notice); });
  // When a transfer keeps failing for a passing cause after its retries, the next mirror takes
  // over for the rest of the run.
  std::u16string base = config.updateUrl;
  size_t nextMirror = 0;
  auto takeOver = [&](RetryCause cause) {
    if (cause == RetryCause::kNone || nextMirror >= config.mirrors.size()) return false;
    base = config.mirrors[nextMirror++];
    reporter.ShowMirror(kMsgUsingMirror, base);
    retries.Reset();
    return true;
  };

  // Records fetched alone, one request and one connection each; a cut transfer goes on with the
  // rest of the file. What is received of a big file is kept for a later run.
  std::set<std::string> kept;
  for (const File& record : files)
    if (record.size > kBigFileSize) kept.insert(KeptStream::PathFor(writer.TargetPath(record)));
  writer.SetKept(std::move(kept));
  while (writer.Position() < count && FetchedAlone(files[writer.Position()])) {
    const size_t before = writer.Position();
    const File& record = files[before];
    const std::string url = SingleFileUrl(base, record.path);
    const TransferOutcome outcome =
        FetchAlone(record, url, record.size > kBigFileSize, session, writer, reporter, retries);
    if (outcome.Succeeded() && writer.Position() != before) continue;
    // The next mirror starts the file again, from what was kept of it.
    if (writer.Position() == before && takeOver(FileTransferCause(writer, outcome))) {
      writer.Abandon();
      continue;
    }
    // A transfer that ends without the writer moving on (an empty or cut-off answer) failed too.
    return FailAtCurrent(writer, reporter, files, url, outcome);
  }

  // Everything else in batches on the session's connection. A batch that ends early continues
  // with a new batch from the record the writer is on: what was written is not asked again.
  TransferRequest batchRequest;

  retries.Reset();
  BatchSink batchSink(writer);
  std::u16string retryMarker;
  std::vector<std::u16string> batch;
  uint32_t sum = 0;
  for (size_t i = writer.Position(); i < count; ++i) {
    sum += static_cast<uint32_t>(files[i].size);
    batch.push_back(files[i].path);
    if (sum <= kBatchBudget && i != count - 1) continue;

    batchRequest.url = WideToUtf8(base + u"download.php");
    batchRequest.postBody = BatchBody(batch);
    writer.RestartCurrent();
    const size_t before = writer.Position();
    const TransferOutcome outcome = session.Fetch(batchRequest, batchSink);
    sum = 0;
    batch.clear();

    // A server without download.php (static hosting) gives the rest by a GET per file; no batch is
    // asked of it again.
    if (batchSink.NoBatches() && writer.Position() == before) {
      const ParallelGetResult fetched =
          FetchInParallel(config.Connection(), config.limits, base, writer, reporter, files);
      if (!fetched.written)
        return FailAtCurrent(writer, reporter, files, fetched.url, fetched.outcome);
      return Finish(writer, reporter);
    }

    const size_t at = writer.Position();
    const RetryCause cause = FileTransferCause(writer, outcome);
    // The tries count for the record the writer is on.
    if (at != before) retries.Reset();
    // An answer that lacked some of the listed files, or was cut after some of them: the next
    // batch starts at once where the writer is.
    if (at != before &&
        (outcome.Succeeded() || (cause != RetryCause::kNone && retries.Enabled()))) {
      i = at - 1;
      continue;
    }
    if (retries.Again(cause, outcome) || takeOver(cause)) {
      i = at - 1;
      continue;
    }
    // An answer that did not start a stream is asked again once per record, starting at the
    // record the writer is on.
    if (cause == RetryCause::kNone && writer.Result() == BZ_DATA_ERROR_MAGIC && at < count &&
        files[at].path != retryMarker) {
      retryMarker = files[at].path;
      i = at - 1;
      continue;
    }
    return FailAtCurrent(writer, reporter, files, batchRequest.url, outcome);
  }
  return Finish(writer, reporter);
}

}  // namespace oak
