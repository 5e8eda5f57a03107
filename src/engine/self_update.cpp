#include "engine/self_update.h"

#include <curl/curl.h>

#include <stdexcept>

#include "engine/download_files.h"
#include "engine/file_digest.h"
#include "engine/paths.h"
#include "engine/run_reporter.h"
#include "engine/stream_sink.h"
#include "engine/text.h"
#include "engine/transfer.h"
#include "engine/update_config.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/update_script.h"

namespace oak {
namespace {

RunResult Refuse(RunReporter& reporter, std::u16string why, int code = 0) {
  reporter.ShowStatus(kTagCouldNotUpdate, kMsgCouldNotUpdate);
  return {RunOutcome::kFailed, std::move(why), code};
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

RunResult SelfUpdate(const UpdateConfig& config, TransferSession& session, StreamWriter& writer,
                     RunReporter& reporter, const SelfEntry& self) {
  const std::string& launcherPath = config.launcherPath;
  Problem unreadable;
  if (LauncherIsCurrent(launcherPath, self.hash, &unreadable)) return {};
  if (!unreadable.text.empty()) reporter.Report(unreadable);

  // The name becomes part of the script's command lines: only a plain file name is taken.
  const std::u16string path = Utf8ToWide(self.path);
  if (!IsPlainFileName(path))
    return Refuse(reporter, u"Refused the launcher's name in the update list: \"" + path + u"\"");

  // The new executable is written and the script run in the folder the run works in. Only when
  // that is the executable's own folder does the script replace the executable that was compared;
  // otherwise every start would find it changed again and never reach the game files.
  const std::string folder = platform::LauncherFolder();
  if (!platform::SameFolder(platform::FolderPart(launcherPath), folder)) {
    reporter.Report({u"Cannot replace the launcher \"" + ToWide(launcherPath) +
                         u"\": it is not in the folder being updated, \"" + ToWide(folder) +
                         u"\". Start it from its own folder.",
                     u"Error", ProblemLevel::kError});
    return Refuse(reporter, u"Cannot replace the launcher \"" + ToWide(launcherPath) +
                                u"\": it is not in the folder being updated");
  }

  reporter.ApplyStatusTag(kTagDownloadingPath);
  reporter.status.SetStatusText(reporter.Message(kMsgDownloading) + path);
  reporter.ApplyStatus();

  std::vector<File> list{File(false, true, path, self.hash, self.size)};
  list[0].unpackedSize = self.unpackedSize;
  writer.Start(list);
  reporter.progress.Begin(self.size);
  reporter.status.SetTotalPosition(0).SetTotalMax(self.size);
  reporter.ApplyStatus();

  TransferRequest request;
  request.url = WideToUtf8(config.updateUrl) + PercentEncode(WideToUtf8(path) + ".bz2");
  reporter.progress.sampleTick = TransferProgress::Tick();
  // A download whose digest differs never takes a name (the writer gives it up): not the ".new"
  // one, and not that of another file of the folder that the entry may name.
  StreamSink sink(writer);
  const CURLcode result = session.Fetch(request, sink).code;

  const std::string launcherName = platform::FileNamePart(launcherPath);
  const std::string target = WriterTargetPath(list[0], launcherName);
  const bool complete = result == CURLE_OK && writer.Position() == 1 && writer.LastDigestMatched();
  const std::u16string problem = writer.StopReason();
  writer.Stop();
  if (!complete) {
    // Only the download's own temporary file goes; whatever had the target's name stays.
    writer.Abandon();
    if (result != CURLE_OK)
      reporter.Report({problem.empty() ? path : path + u"\n" + problem, u"Unable to download...",
                       ProblemLevel::kError});
    return Refuse(reporter,
                  result != CURLE_OK
                      ? u"Unable to download " + path + (problem.empty() ? u"" : u": " + problem)
                      : u"The launcher's new version was incomplete or had another digest",
                  result);
  }
  // The script gives the new executable the launcher's place: it must be on the disk by then.
  if (!writer.SyncInstalled())
    throw std::runtime_error("Cannot write \"" + target +
                             "\": " + platform::ErrorText(platform::LastError()));

  session.Close();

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
  reporter.RequestQuit();
  return {RunOutcome::kSelfUpdated, {}, 0};
}

}  // namespace oak
