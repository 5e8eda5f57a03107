#include "engine/self_update.h"

#include <curl/curl.h>

#include <stdexcept>

#include "engine/download_files.h"
#include "engine/file_digest.h"
#include "engine/file_writer.h"
#include "engine/paths.h"
#include "engine/text.h"
#include "engine/transfer.h"
#include "engine/update_run.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/update_script.h"

namespace oak {
namespace {

SelfUpdateResult Refuse(UpdateRun& thread, std::u16string why, int code = 0) {
  thread.ApplyStatusTag(kTagCouldNotUpdate);
  thread.status.SetStatusText(thread.Message(kMsgCouldNotUpdate));
  thread.ApplyStatus();
  thread.EndWith(RunOutcome::kFailed, std::move(why), code);
  return SelfUpdateResult::kFailed;
}

bool Exists(const std::string& path) {
  return platform::KindOf(path) != platform::PathKind::kMissing;
}

void SaveScript(const std::string& path, const std::string& text) {
  platform::WritableFile out;
  bool ok = out.Create(path) && out.Write(text.data(), text.size());
  if (!out.Close() || !ok) throw std::runtime_error("Cannot create \"" + path + "\"");
}

}  // namespace

bool LauncherIsCurrent(const std::string& launcherPath, const std::string& hash, Problem* problem) {
  Digest digest{};
  FileDigest(launcherPath, digest, problem);  // a failure leaves zeros, which never match
  std::string lowered = hash;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return DigestHex(digest) == lowered;
}

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty() || NamesTemporaryFile(name)) return false;
  return name.find_first_of(u"\\/:\"%&|<>^") == std::u16string_view::npos;
}

SelfUpdateResult SelfUpdate(UpdateRun& thread, const SelfEntry& self) {
  const std::string& launcherPath = thread.Settings().launcherPath;
  Problem unreadable;
  if (LauncherIsCurrent(launcherPath, self.hash, &unreadable)) return SelfUpdateResult::kCurrent;
  if (!unreadable.text.empty()) thread.Report(unreadable);

  // The name becomes part of the script's command lines: only a plain file name is taken.
  const std::u16string path = Utf8ToWide(self.path);
  if (!IsPlainFileName(path))
    return Refuse(thread, u"Refused the launcher's name in the update list: \"" + path + u"\"");

  // The new executable is written and the script run in the folder the run works in. Only when
  // that is the executable's own folder does the script replace the executable that was compared;
  // otherwise every start would find it changed again and never reach the game files.
  const std::string folder = platform::LauncherFolder();
  if (!platform::SameFolder(platform::FolderPart(launcherPath), folder)) {
    thread.Report({u"Cannot replace the launcher \"" + ToWide(launcherPath) +
                       u"\": it is not in the folder being updated, \"" + ToWide(folder) +
                       u"\". Start it from its own folder.",
                   u"Error", ProblemLevel::kError});
    return Refuse(thread, u"Cannot replace the launcher \"" + ToWide(launcherPath) +
                              u"\": it is not in the folder being updated");
  }

  thread.ApplyStatusTag(kTagDownloadingPath);
  thread.status.SetStatusText(thread.Message(kMsgDownloading) + path);
  thread.ApplyStatus();

  std::vector<File> list{File(false, true, path, self.hash, self.size), File::Terminator()};
  list[0].unpackedSize = self.unpackedSize;
  StreamWriter& writer = thread.writer;
  writer.Start(list);
  thread.progress.Begin(self.size);
  thread.status.SetTotalPosition(0).SetTotalMax(self.size);
  thread.ApplyStatus();

  thread.requestUrl =
      WideToUtf8(thread.Settings().updateUrl) + PercentEncode(WideToUtf8(path) + ".bz2");
  curl_easy_reset(thread.handle);
  SetTransferOptions(thread.handle, thread, FileWriteCallback);
  thread.progress.sampleTick = TransferProgress::Tick();
  // A download whose digest differs never takes a name (the writer gives it up): not the ".new"
  // one, and not that of another file of the folder that the entry may name.
  CURLcode result = PerformFileTransfer(thread, thread.handle);

  const std::string launcherName = platform::FileNamePart(launcherPath);
  const std::string target = WriterTargetPath(list[0], launcherName);
  const bool complete = result == CURLE_OK && writer.Position() == 1 && writer.LastDigestMatched();
  const std::u16string problem = writer.StopReason();
  writer.Stop();
  if (!complete) {
    // Only the download's own temporary file goes; whatever had the target's name stays.
    writer.Abandon();
    if (result != CURLE_OK)
      thread.Report({problem.empty() ? path : path + u"\n" + problem, u"Unable to download...",
                     ProblemLevel::kError});
    return Refuse(thread,
                  result != CURLE_OK
                      ? u"Unable to download " + path + (problem.empty() ? u"" : u": " + problem)
                      : u"The launcher's new version was incomplete or had another digest",
                  result);
  }
  // The script gives the new executable the launcher's place: it must be on the disk by then.
  if (!writer.SyncInstalled())
    throw std::runtime_error("Cannot write \"" + target +
                             "\": " + platform::ErrorText(platform::LastError()));

  curl_easy_cleanup(thread.handle);
  thread.handle = nullptr;

  const bool newFileExists = Exists(folder + self.path + ".new");
  const int processId = platform::ProcessId();
  std::string script;
  if (platform::kBatchScripts) {
    script = platform::UpdateBatText(platform::UpdateBatLines(
        self.path, WideToUtf8(ToWide(launcherName)), processId, newFileExists));
  } else {
    // The new executable keeps the run bit of the one it replaces.
    platform::CopyPermissions(launcherPath, target);
    script = platform::UpdateShText(self.path, launcherName, processId, newFileExists);
  }
  const std::string scriptPath = folder + platform::UpdateScriptName();
  SaveScript(scriptPath, script);
  platform::StartUpdateScript(scriptPath, folder);
  thread.RequestQuit();
  return SelfUpdateResult::kReplaced;
}

}  // namespace oak
