#include "engine/download_files.h"

#include <bzlib.h>
#include <curl/curl.h>
#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "engine/file_writer.h"
#include "engine/paths.h"
#include "engine/text.h"
#include "engine/transfer.h"
#include "engine/update_run.h"
#include "platform/executable.h"
#include "platform/files.h"

namespace oak {
namespace {

// The end of a phase that failed at the record the writer is on.
// Why the transfer of the last request failed, for the box's second line: the writer's limit it
// went past, an answer that was not the file's data, or what the transfer library reported, with
// the address asked.
std::u16string FailureCause(UpdateRun& thread, CURLcode result, long httpStatus) {
  const StreamWriter& writer = thread.writer;
  if (!writer.StopReason().empty()) return writer.StopReason();
  if (writer.Result() == BZ_DATA_ERROR_MAGIC || (result == CURLE_OK && httpStatus >= 400)) {
    return ToWide(thread.requestUrl + ": " +
                  (httpStatus >= 400 ? AnsweredText(httpStatus)
                                     : "the server's answer is not the file's data"));
  }
  if (result == CURLE_OK)
    return ToWide(thread.requestUrl + ": the answer ended before the file was complete");
  if (result == CURLE_WRITE_ERROR) return {};  // the writer has shown why
  return DescribeTransferFailure(result, httpStatus, thread.requestUrl);
}

// The box says which file failed and, on a second line, why.
bool FailAtCurrent(UpdateRun& thread, const std::vector<File>& files, CURLcode result,
                   long httpStatus = 0) {
  const std::u16string problem = FailureCause(thread, result, httpStatus);
  thread.writer.Abandon();
  thread.ApplyStatusTag(kTagCouldNotUpdate);
  const size_t current = thread.writer.Position();
  const std::u16string path = current < files.size() ? files[current].path : u"";
  thread.Report({problem.empty() ? path : path + u"\n" + problem, u"Unable to download...",
                 ProblemLevel::kError});
  thread.status.SetStatusText(thread.Message(kMsgCouldNotUpdate));
  thread.ApplyStatus();
  thread.EndWith(RunOutcome::kFailed,
                 u"Unable to download " + path + (problem.empty() ? u"" : u": " + problem), result);
  return false;
}

bool Finish(UpdateRun& thread) {
  // A file whose digest differed has been reported; the phase must not count as a success, so
  // the timestamp stays and the next start checks again.
  if (thread.writer.DigestMismatches() > 0) {
    thread.ApplyStatusTag(kTagCouldNotUpdate);
    thread.status.SetStatusText(thread.Message(kMsgCouldNotUpdate));
    thread.ApplyStatus();
    thread.EndWith(RunOutcome::kFailed,
                   ToWide(std::to_string(thread.writer.DigestMismatches())) +
                       u" downloaded file(s) did not have the digest of the update list");
    return false;
  }
  thread.ApplyStatusTag(kTagMayStart);
  thread.status.SetStatusText(thread.Message(kMsgMayStart));
  thread.ApplyStatus();
  thread.EndWith(RunOutcome::kUpdated);
  return true;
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

bool CreateFolders(UpdateRun& thread, const std::vector<File>& files) {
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
      thread.Report({folder, ToWide(std::to_string(platform::LastError())), ProblemLevel::kPlain});
      return false;
    }
  }
  return true;
}

bool DownloadFiles(UpdateRun& thread, std::vector<File>& files) {
  if (!CreateFolders(thread, files)) {
    thread.ApplyStatusTag(kTagCouldNotUpdate);
    thread.status.SetStatusText(thread.Message(kMsgCouldNotUpdate));
    thread.ApplyStatus();
    thread.EndWith(RunOutcome::kFailed, u"Cannot create the folders of the game files");
    return false;
  }
  if (files.empty()) {
    thread.ApplyStatusTag(kTagUpToDate);
    thread.status.SetStatusText(thread.Message(kMsgUpToDate));
    thread.ApplyStatus();
    thread.EndWith(RunOutcome::kUpToDate);
    return true;
  }

  std::string gameFolder =
      platform::FolderPart(platform::LauncherFolder() + NativePath(thread.Settings().gamePath));
  if (!gameFolder.empty() && !platform::IsFolder(gameFolder) &&
      !platform::CreateFolders(gameFolder))
    thread.Report({u"Nie utworzono dla run_custom", u"", ProblemLevel::kError});

  thread.Link().Synchronize([&thread] {
    if (TaskbarView* bar = thread.taskbar ? *thread.taskbar : nullptr)
      bar->SetProgressState(TaskbarView::kNormal);
  });

  // The records fetched alone go first, the big ones (already first) ahead of the others.
  std::stable_partition(files.begin(), files.end() - 1, FetchedAlone);

  StreamWriter& writer = thread.writer;
  writer.Start(files);
  thread.progress.Begin(thread.progress.total);
  thread.status.SetTotalPosition(0).SetTotalMax(thread.progress.total);
  thread.ApplyStatus();

  const size_t last = files.size() - 1;  // the terminator

  // Records fetched alone, one request and one handle each.
  while (writer.Position() < last && FetchedAlone(files[writer.Position()])) {
    size_t before = writer.Position();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> single(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!single) return FailAtCurrent(thread, files, CURLE_FAILED_INIT);
    thread.requestUrl = SingleFileUrl(thread.Settings().updateUrl, files[writer.Position()].path);
    SetTransferOptions(single.get(), thread, FileWriteCallback);
    writer.RestartCurrent();
    CURLcode result = PerformFileTransfer(thread, single.get());
    const long status = ResponseStatus(single.get());
    single.reset();
    // A transfer that ends without the writer moving on (an empty or cut-off answer) failed too.
    if (result != CURLE_OK || writer.Position() == before)
      return FailAtCurrent(thread, files, result, status);
  }

  // Everything else in batches on the run's handle.
  thread.requestUrl = WideToUtf8(thread.Settings().updateUrl + u"download.php");
  curl_easy_reset(thread.handle);
  SetTransferOptions(thread.handle, thread, FileWriteCallback);
  curl_easy_setopt(thread.handle, CURLOPT_POST, 1L);

  std::u16string retryMarker;
  std::vector<std::u16string> batch;
  uint32_t sum = 0;
  size_t batchStart = writer.Position();
  for (size_t i = writer.Position(); i < last; ++i) {
    if (batch.empty()) batchStart = i;
    sum += static_cast<uint32_t>(files[i].size);
    batch.push_back(files[i].path);
    if (sum <= kBatchBudget && i != last - 1) continue;

    std::string body = BatchBody(batch);
    curl_easy_setopt(thread.handle, CURLOPT_POSTFIELDS, body.c_str());
    writer.RestartCurrent();
    size_t before = writer.Position();
    CURLcode result = PerformFileTransfer(thread, thread.handle);
    const long status = ResponseStatus(thread.handle);
    sum = 0;
    batch.clear();

    if (result != CURLE_OK) {
      // An answer that did not start a stream is asked again once per record, starting at the
      // record the writer is on.
      const size_t at = writer.Position();
      if (writer.Result() == BZ_DATA_ERROR_MAGIC && at < last && files[at].path != retryMarker) {
        retryMarker = files[at].path;
        i = at - 1;
        continue;
      }
      return FailAtCurrent(thread, files, result, status);
    }
    // An answer that lacked some of the listed files: the next batch starts where the writer
    // is, unless this one made no progress at all.
    if (writer.Position() <= i) {
      if (writer.Position() == before && before == batchStart)
        return FailAtCurrent(thread, files, result, status);
      i = writer.Position() - 1;
    }
  }
  return Finish(thread);
}

}  // namespace oak
