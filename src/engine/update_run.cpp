#include "engine/update_run.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "engine/check.h"
#include "engine/check_files.h"
#include "engine/download_files.h"
#include "engine/manifest_signature.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/signed_timestamp_copies.h"
#include "engine/text.h"
#include "engine/timestamp_file.h"
#include "engine/transfer.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/process.h"

namespace oak {

UpdateRun::UpdateRun(const RunSettings& settings, TaskbarView* const* taskbarPointer,
                     AppliedManifest& appliedManifest, WindowLink& link, RunPhases phases)
    : settings_([&settings] {
        RunSettings copy = settings;
        if (copy.launcherPath.empty()) copy.launcherPath = platform::ExecutablePath();
        return copy;
      }()),
      taskbar(taskbarPointer),
      applied(appliedManifest),
      writer(platform::FileNamePart(settings_.launcherPath)),
      link_(link),
      phases_(std::move(phases)) {
  targets_ = {
      settings_.statusLabel, settings_.downloadLabel, settings_.speedLabel,      settings_.fileBar,
      settings_.totalBar,    settings_.startButton,   settings_.fullCheckButton, taskbar};
  OAK_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == 0);
  // A write beyond the file-size limit then fails like any other write, instead of ending the
  // process without a word.
  platform::IgnoreFileSizeSignal();
  writer.SetObserver(this);
  writer.SetLookahead(StreamLookaheadThreads());
}

UpdateRun::~UpdateRun() {
  Wait();
  curl_global_cleanup();
}

void UpdateRun::Start() {
  if (!thread_.joinable() && !finished_) thread_ = std::thread([this] { Run(); });
}

void UpdateRun::Wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void UpdateRun::ApplyStatus() {
  link_.Synchronize([this] { oak::ApplyStatus(status, targets_); });
}

void UpdateRun::ApplyButtons() {
  link_.Synchronize([this] { oak::ApplyButtons(buttonsEnabled, targets_); });
}

CURLcode UpdateRun::Perform(CURL* transfer) {
  callbackError_ = nullptr;
  CURLcode result = curl_easy_perform(transfer);
  if (callbackError_) std::rethrow_exception(std::exchange(callbackError_, nullptr));
  return result;
}

void UpdateRun::Report(const Problem& problem) {
  if (settings_.problems) settings_.problems(problem);
}

void UpdateRun::RequestQuit() {
  if (settings_.requestQuit) link_.Synchronize(settings_.requestQuit);
}

void UpdateRun::Run() {
  // A text too long for the conversions is a warning of this run.
  TooLongWarnings warnings([this](const Problem& problem) { Report(problem); });
  // One handler around the whole run. An error is shown, and the run still takes its end steps,
  // so that the player can start a full check and try again.
  std::u16string failure;
  try {
    Steps();
  } catch (const std::exception& error) {
    failure = ToWide(error.what());
  } catch (...) {
    failure = u"Unknown error";
  }
  if (!failure.empty()) {
    Report({failure, u"Error", ProblemLevel::kError});
    EndWith(RunOutcome::kFailed, failure);
    try {
      ApplyStatusTag(kTagCouldNotUpdate);
      status.SetStatusText(Message(kMsgCouldNotUpdate));
      std::vector<File> none;
      EndRun(none);
    } catch (...) {
      Publish({RunOutcome::kFailed, failure, 0});
    }
  }
  if (handle) {
    curl_easy_cleanup(handle);
    handle = nullptr;
  }
  finished_ = true;
}

void UpdateRun::Steps() {
  std::vector<File> files;
  handle = curl_easy_init();

  bool manifestReceived = false;
  CURLcode manifestResult = CURLE_FAILED_INIT;
  if (handle) {
    status.SetLabelsVisible(true);
    buttonsEnabled = false;
    ApplyButtons();

    ApplyStatusTag(kTagDownloadingList);
    status.SetStatusText(Message(kMsgDownloadingList));
    ApplyStatus();

    status.SetSpeedVisible(true).SetSpeedText(u"");
    ApplyStatus();

    manifestResult = FetchManifest();
    manifestReceived = manifestResult == CURLE_OK;
  }
  if (!manifestReceived) {
    ApplyStatusTag(kTagCouldNotUpdate);
    Report({DescribeTransferFailure(manifestResult, manifestStatus_,
                                    WideToUtf8(settings_.updateUrl) + "files.xml"),
            u"Unable to download...", ProblemLevel::kError});
    status.SetStatusText(Message(kMsgCouldNotUpdate));
    ApplyStatus();
    EndWith(RunOutcome::kFailed, u"Unable to download " + settings_.updateUrl + u"files.xml",
            manifestResult);
    EndRun(files);
    return;
  }

  int64_t signedTimestamp = 0;
  const RunSettings& settings = settings_;
  if (!settings.publicKey.empty() && !CheckSignature(&signedTimestamp)) {
    EndRun(files);
    return;
  }

  status.SetStatusText(u"").SetSpeedText(u"").SetLabelsVisible(false);
  ApplyStatus();

  ManifestReader manifest(manifestText);
  std::optional<int64_t> readTimestamp;
  std::string notAList;
  try {
    readTimestamp = manifest.Timestamp();
  } catch (const ConversionError& error) {
    notAList = manifest.ParseError().empty() ? error.what() : manifest.ParseError();
  }
  if (!readTimestamp) {
    // A wrong address, or a web server answering with its own page: nothing to read on from.
    ApplyStatusTag(kTagCouldNotUpdate);
    Report(
        {ToWide(notAList) + u"\n" + NotAListText(), u"Error in XML file!", ProblemLevel::kError});
    status.SetStatusText(Message(kMsgCouldNotUpdate));
    ApplyStatus();
    EndWith(RunOutcome::kFailed, NotAListText());
    EndRun(files);
    return;
  }
  if (!manifest.ParseError().empty())
    Report({ToWide(manifest.ParseError()), u"Error in XML file!", ProblemLevel::kError});
  const int64_t timestamp = *readTimestamp;

  if (auto self = manifest.Self(); self && phases_.selfUpdate) {
    switch (phases_.selfUpdate(*this, *self)) {
      case SelfUpdateResult::kReplaced:
        Publish({RunOutcome::kSelfUpdated, {}, 0});
        return;
      case SelfUpdateResult::kFailed:
        EndRun(files);
        return;
      case SelfUpdateResult::kCurrent:
        break;
    }
  }

  ManifestEntries entries = manifest.Entries();
  for (const ManifestRejection& rejection : entries.rejections)
    Report({rejection.reason, u"Error in XML file!", ProblemLevel::kError});
  files = std::move(entries.files);

  const bool deepCheck = settings.fullCheck || timestamp > applied.timestamp;
  if (deepCheck && settings.backup) {
    std::string backupFolder = platform::LauncherFolder() + "backup";
    DeleteFolder(backupFolder);
    platform::CreateFolder(backupFolder);
  }
  if (phases_.checkFiles) phases_.checkFiles(*this, files, deepCheck);

  PutBigFilesFirst(files);

  bool downloaded = phases_.downloadFiles && phases_.downloadFiles(*this, files);
  // A phase that reports nothing of its own (a test's) still says whether it succeeded.
  if (!ending_) EndWith(downloaded ? RunOutcome::kUpdated : RunOutcome::kFailed);
  // The installed files reach the disk before data.dat says they are there, and before the run
  // reports them: after a power cut, the quick check only looks whether files exist.
  if (!writer.SyncInstalled())
    throw std::runtime_error(std::string("Cannot write the downloaded files to the disk: ") +
                             platform::ErrorText(platform::LastError()));
  const bool signedRun = !settings.publicKey.empty();
  const int64_t lastSigned = applied.signedTimestamp;
  if (downloaded &&
      (timestamp > applied.timestamp || (signedRun && signedTimestamp > lastSigned))) {
    // With nothing to download the game's folder may not exist yet; data.dat goes there all the
    // same. A folder that cannot be made shows as the write's own error.
    std::string dataFile = TimestampFilePath(settings.gamePath);
    platform::CreateFolders(platform::FolderPart(dataFile));
    // A newer signature over a manifest that is not newer keeps the stored manifest timestamp.
    const int64_t newest = timestamp > applied.timestamp ? timestamp : applied.timestamp;
    if (signedRun) {
      WriteTimestampFile(dataFile, newest, signedTimestamp);
      KeepSignedTimestamp(SignedTimestampCopyPaths(), signedTimestamp);
      applied.signedTimestamp = signedTimestamp;
    } else {
      WriteTimestampFile(dataFile, newest);
    }
    applied.timestamp = newest;
  }
  EndRun(files);
}

CURLcode UpdateRun::FetchManifest() {
  requestUrl = WideToUtf8(settings_.updateUrl + u"files.xml");
  manifestText.clear();
  SetManifestTransferOptions(handle, *this);
  progress.sampleTick = TransferProgress::Tick();
  CURLcode result = Perform(handle);
  manifestStatus_ = ResponseStatus(handle);
  curl_easy_reset(handle);
  return result;
}

std::u16string UpdateRun::NotAListText() const {
  // A web page is what a wrong address most often gives.
  size_t first = manifestText.find_first_not_of(" \t\r\n");
  std::string start = first == std::string::npos ? "" : manifestText.substr(first, 14);
  for (char& c : start)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool page = start.rfind("<!doctype html", 0) == 0 || start.rfind("<html", 0) == 0;
  std::string what = page ? "the server sent a web page (HTML) instead of the file list"
                          : "the server's answer is not the file list";
  if (manifestStatus_ >= 400) what += " (it answered " + std::to_string(manifestStatus_) + ")";
  return ToWide(WideToUtf8(settings_.updateUrl) + "files.xml: " + what +
                "; is the update address right?");
}

SignatureCheck UpdateRun::FetchAndCheckSignature(int64_t lastSignedTimestamp) {
  requestUrl = WideToUtf8(settings_.updateUrl + u"files.xml.minisig");
  signatureText.clear();
  SetSignatureTransferOptions(handle, *this);
  CURLcode result = Perform(handle);
  curl_easy_reset(handle);
  std::optional<std::string> signatureFile;
  if (result == CURLE_OK) signatureFile = signatureText;
  return CheckManifestSignature(ToUtf8(settings_.publicKey), manifestText, signatureFile,
                                lastSignedTimestamp);
}

std::vector<std::string> UpdateRun::SignedTimestampCopyPaths() const {
  return SignedTimestampCopies(platform::FolderPart(settings_.launcherPath),
                               platform::UserDataFolder(), ToUtf8(settings_.publicKey));
}

bool UpdateRun::CheckSignature(int64_t* signedTimestamp) {
  // data.dat may have been deleted with the game folder: the copies elsewhere count as well.
  const int64_t lastSigned =
      std::max(applied.signedTimestamp, ReadNewestSignedTimestamp(SignedTimestampCopyPaths()));
  SignatureCheck check = FetchAndCheckSignature(lastSigned);
  if (!check.accepted && check.mayBeSwitch) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settings_.limits.refetchPauseMs));
    if (FetchManifest() == CURLE_OK) check = FetchAndCheckSignature(lastSigned);
  }
  if (check.accepted) {
    *signedTimestamp = check.signedTimestamp;
    return true;
  }
  ApplyStatusTag(kTagCouldNotUpdate);
  Report({ToWide(check.reason + " Nothing was downloaded or changed; please tell the update "
                                "server's operator."),
          u"Update list refused", ProblemLevel::kError});
  status.SetStatusText(Message(kMsgCouldNotUpdate));
  ApplyStatus();
  EndWith(RunOutcome::kFailed, ToWide(check.reason));
  return false;
}

void UpdateRun::EndRun(std::vector<File>& files) {
  if (handle) {
    curl_easy_cleanup(handle);
    handle = nullptr;
  }
  status.SetLabelsVisible(false);
  status.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
  status.SetDownloadText(u"").SetSpeedText(u"");
  ApplyStatus();
  link_.Synchronize([this] {
    if (TaskbarView* bar = taskbar ? *taskbar : nullptr)
      bar->SetProgressState(TaskbarView::kNoProgress);
  });
  buttonsEnabled = true;
  ApplyButtons();
  files.clear();
  Publish(ending_ ? *ending_ : RunResult{RunOutcome::kFailed, {}, 0});
}

void UpdateRun::EndWith(RunOutcome outcome, std::u16string message, int code) {
  ending_ = RunResult{outcome, std::move(message), code};
}

void UpdateRun::Publish(RunResult result) {
  std::lock_guard<std::mutex> guard(resultLock_);
  result_ = std::move(result);
}

RunResult UpdateRun::Result() const {
  std::lock_guard<std::mutex> guard(resultLock_);
  return result_;
}

void UpdateRun::TransferOpened(const File& record) {
  ApplyStatusTag(kTagDownloadingPath);
  status.SetLabelsVisible(true)
      .SetStatusText(Message(kMsgDownloading) + record.path)
      .SetFilePosition(0)
      .SetFileMax(record.size)
      .SetSpeedText(u"");
  ApplyStatus();
  // The speed's first interval starts with the first transfer's first byte: the time before it
  // (the request, the server's first answer) is no part of the rate the link gives.
  if (progress.received == 0) {
    progress.receivedAtSample = 0;
    progress.sampleTick = TransferProgress::Tick();
  }
}

void UpdateRun::NextOpened(const File& record) {
  // Shown with the progress at the end of the piece.
  status.SetStatusText(Message(kMsgDownloading) + record.path)
      .SetFilePosition(0)
      .SetFileMax(record.size);
}

void UpdateRun::Taken(int64_t bytes, bool pieceDone) {
  progress.received += bytes;
  if (pieceDone) ReportFileProgress(*this);
}

RunPhases DefaultRunPhases() {
  RunPhases phases;
  phases.selfUpdate = SelfUpdate;
  phases.checkFiles = CheckFiles;
  phases.downloadFiles = DownloadFiles;
  return phases;
}

void PutBigFilesFirst(std::vector<File>& files) {
  size_t k = 0;
  while (k < files.size() && files[k].size > kBigFileSize) ++k;
  for (size_t j = k + 1; j < files.size(); ++j) {
    if (files[j].size > kBigFileSize) {
      std::swap(files[k], files[j]);
      ++k;
    }
  }
}

bool DeleteFolder(const std::string& nativePath) {
  return platform::RemoveTree(nativePath);
}

}  // namespace oak
