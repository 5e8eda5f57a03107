#include "engine/self_update.h"

#include <curl/curl.h>

#include <stdexcept>

#include "engine/download_files.h"
#include "engine/downloader_thread.h"
#include "engine/file_digest.h"
#include "engine/file_writer.h"
#include "engine/paths.h"
#include "engine/text.h"
#include "engine/transfer.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/update_script.h"

namespace oak {
namespace {

SelfUpdateResult Refuse(TDownloaderThread& thread) {
  thread.ApplyStatusTag(kTagCouldNotUpdate);
  thread.status.SetStatusText(thread.Message(kMsgCouldNotUpdate));
  thread.ApplyStatus();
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

bool LauncherIsCurrent(const std::string& launcherPath, const std::string& hash) {
  Digest digest{};
  FileDigest(launcherPath, digest);  // a failure leaves zeros, which never match
  std::string lowered = hash;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return DigestHex(digest) == lowered;
}

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty()) return false;
  return name.find_first_of(u"\\/:\"%&|<>^") == std::u16string_view::npos;
}

SelfUpdateResult SelfUpdate(TDownloaderThread& thread, const SelfEntry& self) {
  const std::string launcherPath = platform::ExecutablePath();
  if (LauncherIsCurrent(launcherPath, self.hash)) return SelfUpdateResult::kCurrent;

  // The name becomes part of the script's command lines: only a plain file name is taken.
  const std::u16string path = Utf8ToWide(self.path);
  if (!IsPlainFileName(path)) return Refuse(thread);

  thread.ApplyStatusTag(kTagDownloadingPath);
  thread.status.SetStatusText(thread.Message(kMsgDownloading) + path);
  thread.ApplyStatus();

  std::vector<File> list{File(false, true, path, self.hash, self.size), File::Terminator()};
  thread.list = &list;
  thread.current = 0;
  thread.received = 0;
  thread.total = self.size;
  thread.lastDigestMatched = false;
  thread.status.SetTotalPosition(0).SetTotalMax(self.size);
  thread.ApplyStatus();

  thread.requestUrl = WideToUtf8(thread.updateUrl) + PercentEncode(WideToUtf8(path) + ".bz2");
  curl_easy_reset(thread.handle);
  SetTransferOptions(thread.handle, thread, FileWriteCallback);
  thread.sampleTick = TDownloaderThread::Tick();
  CURLcode result = thread.Perform(thread.handle);

  const std::string launcherName = platform::FileNamePart(launcherPath);
  const std::string target = WriterTargetPath(list[0], launcherName);
  const bool complete = result == CURLE_OK && thread.current == 1 && thread.lastDigestMatched;
  thread.list = nullptr;
  if (!complete) {
    thread.outFile.Abandon();
    thread.decoder->End();
    if (result != CURLE_OK) {
      platform::ShowMessageBox(path, u"Unable to download...", platform::MessageIcon::Error);
    } else if (Exists(target)) {
      // A download whose digest was rejected is never used: remove it.
      platform::RemoveFile(target);
    }
    return Refuse(thread);
  }

  curl_easy_cleanup(thread.handle);
  thread.handle = nullptr;

  const std::string folder = platform::LauncherFolder();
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
