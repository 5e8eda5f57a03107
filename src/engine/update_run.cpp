#include "engine/update_run.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/check.h"
#include "engine/check_files.h"
#include "engine/download_files.h"
#include "engine/manifest_signature.h"
#include "engine/paths.h"
#include "engine/self_update.h"
#include "engine/settings.h"
#include "engine/signed_timestamp_copies.h"
#include "engine/text.h"
#include "engine/timestamp_file.h"
#include "engine/transfer.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/process.h"

namespace oak {

UpdateRun::UpdateRun(const RunSettings& settings, AppliedManifest& applied, WindowLink& link,
                     RunPhases phases)
    : settings_([&settings] {
        RunSettings copy = settings;
        if (copy.launcherPath.empty()) copy.launcherPath = platform::ExecutablePath();
        return copy;
      }()),
      addresses_([this] {
        std::vector<std::u16string> addresses{settings_.updateUrl};
        addresses.insert(addresses.end(), settings_.mirrors.begin(), settings_.mirrors.end());
        return addresses;
      }()),
      applied_(applied),
      reporter_(settings_.views, settings_.messages, link, settings_.problems,
                settings_.requestQuit),
      writer_(platform::FileNamePart(settings_.launcherPath)),
      phases_(std::move(phases)),
      retries_(settings_.limits,
               [this](const RetryNotice& notice) { reporter_.ShowRetry(notice); }) {
  OAK_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == 0);
  // A write beyond the file-size limit then fails like any other write, instead of ending the
  // process without a word.
  platform::IgnoreFileSizeSignal();
  reporter_.Watch(writer_);
  writer_.SetLookahead(StreamLookaheadThreads());
}

UpdateRun::~UpdateRun() {
  curl_global_cleanup();
}

RunResult UpdateRun::Run() {
  // A text too long for the conversions is a warning of this run.
  TooLongWarnings warnings([this](const Problem& problem) { reporter_.Report(problem); });
  std::u16string failure;
  RunResult result;
  try {
    result = Steps();
    // A launcher being replaced leaves the window as it is until it quits.
    if (result.outcome != RunOutcome::kSelfUpdated) EndRun();
  } catch (const std::exception& error) {
    failure = ToWide(error.what());
  } catch (...) {
    failure = u"Unknown error";
  }
  if (!failure.empty()) {
    // What escaped a step is shown, and the end steps are taken all the same, so that the player
    // can start a full check and try again.
    result = {RunOutcome::kFailed, failure, 0};
    try {
      reporter_.Report({failure, u"Error", ProblemLevel::kError});
      reporter_.ApplyStatusTag(kTagCouldNotUpdate);
      reporter_.status.SetStatusText(reporter_.Message(kMsgCouldNotUpdate));
      EndRun();
    } catch (...) {
    }
  }
  session_.reset();
  Publish(result);
  finished_ = true;
  return result;
}

RunResult UpdateRun::Fail(std::u16string message, int code) {
  reporter_.ShowStatus(kTagCouldNotUpdate, kMsgCouldNotUpdate);
  return {RunOutcome::kFailed, std::move(message), code};
}

RunResult UpdateRun::Steps() {
  RunReporter& reporter = reporter_;
  session_.emplace(settings_.Connection());

  reporter.status.SetLabelsVisible(true);
  reporter.ApplyButtons(false);
  reporter.ShowStatus(kTagDownloadingList, kMsgDownloadingList);
  reporter.status.SetSpeedVisible(true).SetSpeedText(u"");
  reporter.ApplyStatus();

  int64_t timestamp = 0;
  int64_t signedTimestamp = 0;
  if (std::optional<RunResult> failed = TakeManifest(timestamp, signedTimestamp)) return *failed;
  const RunSettings& settings = settings_;
  // What the self-update and the download phase work from: the address in use, and the ones
  // after it to fall back on.
  UpdateConfig inUse = settings;
  inUse.updateUrl = Address();
  inUse.mirrors.assign(addresses_.begin() + static_cast<std::ptrdiff_t>(inUse_) + 1,
                       addresses_.end());

  reporter.status.SetStatusText(u"").SetSpeedText(u"").SetLabelsVisible(false);
  reporter.ApplyStatus();

  ManifestReader& manifest = *manifest_;
  if (!manifest.ParseError().empty())
    reporter.Report({ToWide(manifest.ParseError()), u"Error in XML file!", ProblemLevel::kError});

  if (auto self = manifest.Self(); self && phases_.selfUpdate) {
    RunResult selfUpdate = phases_.selfUpdate(inUse, *session_, writer_, reporter, *self);
    if (selfUpdate.outcome != RunOutcome::kNotEnded) return selfUpdate;
  }

  ManifestEntries entries = manifest.Entries();
  for (const ManifestRejection& rejection : entries.rejections)
    reporter.Report({rejection.reason, u"Error in XML file!", ProblemLevel::kError});
  std::vector<File> files = std::move(entries.files);

  const bool deepCheck = settings.fullCheck || timestamp > applied_.timestamp;
  if (deepCheck && settings.backup) {
    std::string backupFolder = platform::LauncherFolder() + "backup";
    DeleteFolder(backupFolder);
    platform::CreateFolder(backupFolder);
  }
  if (phases_.checkFiles) phases_.checkFiles(reporter, files, deepCheck);

  PutBigFilesFirst(files);

  const RunResult download = phases_.downloadFiles
                                 ? phases_.downloadFiles(inUse, *session_, writer_, reporter, files)
                                 : RunResult{RunOutcome::kFailed, {}, 0};
  const bool downloaded = download.outcome != RunOutcome::kFailed;
  // The installed files reach the disk before data.dat says they are there, and before the run
  // reports them: after a power cut, the quick check only looks whether files exist.
  if (!writer_.SyncInstalled())
    throw std::runtime_error(std::string("Cannot write the downloaded files to the disk: ") +
                             platform::ErrorText(platform::LastError()));
  const bool signedRun = !settings.publicKey.empty();
  const int64_t lastSigned = applied_.signedTimestamp;
  if (downloaded &&
      (timestamp > applied_.timestamp || (signedRun && signedTimestamp > lastSigned))) {
    // With nothing to download the game's folder may not exist yet; data.dat goes there all the
    // same. A folder that cannot be made shows as the write's own error.
    std::string dataFile = TimestampFilePath(settings.gamePath);
    platform::CreateFolders(platform::FolderPart(dataFile));
    // A newer signature over a manifest that is not newer keeps the stored manifest timestamp.
    const int64_t newest = timestamp > applied_.timestamp ? timestamp : applied_.timestamp;
    if (signedRun) {
      WriteTimestampFile(dataFile, newest, signedTimestamp);
      KeepSignedTimestamp(SignedTimestampCopyPaths(), signedTimestamp);
      applied_.signedTimestamp = signedTimestamp;
    } else {
      WriteTimestampFile(dataFile, newest);
    }
    applied_.timestamp = newest;
  }
  return download;
}

std::optional<RunResult> UpdateRun::TakeManifest(int64_t& timestamp, int64_t& signedTimestamp) {
  for (inUse_ = 0;; ++inUse_) {
    const bool last = inUse_ + 1 == addresses_.size();
    if (inUse_ > 0) reporter_.ShowMirror(kMsgUsingMirror, Address());
    std::optional<AddressFailure> failure = TryAddress(last, timestamp, signedTimestamp);
    if (!failure) return std::nullopt;
    if (last) {
      // Told as a launcher with one address tells it, of the last address tried.
      reporter_.Report(failure->problem);
      return Fail(failure->message, failure->code);
    }
    if (failure->older) reporter_.ShowMirror(kMsgMirrorOlder, Address());
  }
}

std::optional<UpdateRun::AddressFailure> UpdateRun::TryAddress(bool last, int64_t& timestamp,
                                                               int64_t& signedTimestamp) {
  manifest_.reset();
  const TransferOutcome fetch = FetchManifest();
  if (!fetch.Succeeded())
    return AddressFailure{
        {DescribeTransferFailure(fetch.code, manifestStatus_, WideToUtf8(Address()) + "files.xml"),
         u"Unable to download...", ProblemLevel::kError},
        u"Unable to download " + Address() + u"files.xml",
        fetch.code};
  const bool signedRun = !settings_.publicKey.empty();
  signedTimestamp = 0;
  if (signedRun) {
    SignatureCheck check = CheckSignature();
    if (!check.accepted)
      return AddressFailure{{ToWide(check.reason + " Nothing was downloaded or changed; please "
                                                   "tell the update server's operator."),
                             u"Update list refused", ProblemLevel::kError},
                            ToWide(check.reason),
                            0,
                            check.older};
    signedTimestamp = check.signedTimestamp;
  }
  manifest_.emplace(manifestText_);
  std::optional<int64_t> readTimestamp;
  std::string notAList;
  try {
    readTimestamp = manifest_->Timestamp();
  } catch (const ConversionError& error) {
    notAList = manifest_->ParseError().empty() ? error.what() : manifest_->ParseError();
  }
  if (!readTimestamp) {
    // A wrong address, or a web server answering with its own page: nothing to read on from.
    return AddressFailure{
        {ToWide(notAList) + u"\n" + NotAListText(), u"Error in XML file!", ProblemLevel::kError},
        NotAListText(),
        0};
  }
  // Without a key only the manifest's own timestamp tells a server that lags behind; the last
  // address is used whatever it serves, as a single one is.
  if (!signedRun && !last && *readTimestamp < applied_.timestamp)
    return AddressFailure{{}, {}, 0, true};
  timestamp = *readTimestamp;
  return std::nullopt;
}

TransferOutcome UpdateRun::FetchManifest() {
  ManifestSink sink(settings_.limits.manifestMaxBytes, reporter_);
  TransferRequest request;
  request.url = WideToUtf8(Address() + u"files.xml");
  // An announced length over the limit fails before the body; an answer without one is stopped
  // by the sink.
  request.maxBytes = static_cast<int64_t>(settings_.limits.manifestMaxBytes);
  reporter_.progress.sampleTick = TransferProgress::Tick();
  TransferOutcome outcome = FetchWithRetries(request, sink);
  manifestText_ = sink.TakeText();
  manifestStatus_ = outcome.httpStatus;
  return outcome;
}

TransferOutcome UpdateRun::FetchWithRetries(const TransferRequest& request, TransferSink& sink) {
  return retries_.Run([&] {
    const TransferOutcome outcome = session_->Fetch(request, sink);
    return Retries::Attempt{outcome, TransientCause(outcome)};
  });
}

std::u16string UpdateRun::NotAListText() const {
  // A web page is what a wrong address most often gives.
  size_t first = manifestText_.find_first_not_of(" \t\r\n");
  std::string start = first == std::string::npos ? "" : manifestText_.substr(first, 14);
  for (char& c : start)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool page = start.rfind("<!doctype html", 0) == 0 || start.rfind("<html", 0) == 0;
  std::string what = page ? "the server sent a web page (HTML) instead of the file list"
                          : "the server's answer is not the file list";
  if (manifestStatus_ >= 400) what += " (it answered " + std::to_string(manifestStatus_) + ")";
  return ToWide(WideToUtf8(Address()) + "files.xml: " + what + "; is the update address right?");
}

SignatureCheck UpdateRun::FetchAndCheckSignature(int64_t lastSignedTimestamp) {
  MemorySink sink(kSignatureMaxBytes);
  TransferRequest request;
  request.url = WideToUtf8(Address() + u"files.xml.minisig");
  request.maxBytes = static_cast<int64_t>(kSignatureMaxBytes);
  // A missing file must not read as a malformed one.
  request.failOnError = true;
  std::optional<std::string> signatureFile;
  if (FetchWithRetries(request, sink).Succeeded()) signatureFile = sink.TakeText();
  return CheckManifestSignature(ToUtf8(settings_.publicKey), manifestText_, signatureFile,
                                lastSignedTimestamp);
}

std::vector<std::string> UpdateRun::SignedTimestampCopyPaths() const {
  return SignedTimestampCopies(platform::FolderPart(settings_.launcherPath),
                               platform::UserDataFolder(), ToUtf8(settings_.publicKey));
}

SignatureCheck UpdateRun::CheckSignature() {
  // data.dat may have been deleted with the game folder: the copies elsewhere count as well.
  const int64_t lastSigned =
      std::max(applied_.signedTimestamp, ReadNewestSignedTimestamp(SignedTimestampCopyPaths()));
  SignatureCheck check = FetchAndCheckSignature(lastSigned);
  if (!check.accepted && check.mayBeSwitch) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settings_.limits.refetchPauseMs));
    if (FetchManifest().Succeeded()) check = FetchAndCheckSignature(lastSigned);
  }
  return check;
}

void UpdateRun::EndRun() {
  session_.reset();
  RunReporter& reporter = reporter_;
  reporter.status.SetLabelsVisible(false);
  reporter.status.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
  reporter.status.SetDownloadText(u"").SetSpeedText(u"");
  reporter.ApplyStatus();
  reporter.SetTaskbarState(TaskbarView::kNoProgress);
  reporter.ApplyButtons(true);
}

void UpdateRun::Publish(RunResult result) {
  std::lock_guard<std::mutex> guard(resultLock_);
  result_ = std::move(result);
}

RunResult UpdateRun::Result() const {
  std::lock_guard<std::mutex> guard(resultLock_);
  return result_;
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
