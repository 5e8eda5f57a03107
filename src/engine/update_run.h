#pragma once
// One update run on a thread of its own: fetch the manifest, turn it into File records, verify
// them, download what is missing or changed, and remember the manifest's timestamp.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_record.h"
#include "engine/manifest.h"
#include "engine/manifest_signature.h"
#include "engine/problem.h"
#include "engine/self_update.h"
#include "engine/status.h"
#include "engine/stream_writer.h"
#include "engine/timestamp_file.h"
#include "engine/transfer.h"
#include "engine/window_link.h"

#include <curl/curl.h>

namespace oak {

// The values a run works from: where to update from, the game, the switches, the limits and the
// key. Nothing in it points anywhere.
struct UpdateConfig {
  std::u16string updateUrl;  // ends with "/"
  std::u16string gamePath;   // the game executable, relative to the launcher's folder
  bool backup = false;       // empty the folder "backup" before a deep check
  bool fullCheck = false;    // hash every file whatever the timestamps say
  bool skipPeerVerify = false;
  bool skipHostVerify = false;
  TransferLimits limits;
  // The operator's minisign public key line. When it is set, a manifest is used only with a valid
  // signature by that key no older than the last one applied, which the run then advances.
  std::u16string publicKey;
  // The launcher's executable, which a self-update replaces; empty for the running one.
  std::string launcherPath;
};

// What a front-end hands to an update run, which copies it: the values, the views the run
// reports to (owned by the front-end, which outlives every run), and the front-end's hooks.
struct RunSettings : UpdateConfig {
  RunSettings() = default;
  explicit RunSettings(UpdateConfig config) : UpdateConfig(std::move(config)) {}

  LabelView* statusLabel = nullptr;
  LabelView* downloadLabel = nullptr;
  LabelView* speedLabel = nullptr;
  ProgressBarView* fileBar = nullptr;
  ProgressBarView* totalBar = nullptr;
  ButtonView* startButton = nullptr;
  ButtonView* fullCheckButton = nullptr;
  const MessageList* messages = nullptr;
  // Asks the application to quit, on the window thread (after a self-update).
  std::function<void()> requestQuit;
  // Where the run's problems go: the front-end shows them.
  ProblemSink problems;
};

class UpdateRun;

// The steps of a run that live in units of their own; tests put their own in their place. Each
// may be left empty: no verification leaves the list as the manifest gave it; no download phase
// reports failure; no self-update skips the self entry.
struct RunPhases {
  std::function<void(UpdateRun&, std::vector<File>&, bool fullCheck)> checkFiles;
  std::function<bool(UpdateRun&, std::vector<File>&)> downloadFiles;
  std::function<SelfUpdateResult(UpdateRun&, const SelfEntry&)> selfUpdate;
};

// The self-update, verification and the download phase.
RunPhases DefaultRunPhases();

// How a run ended, for front-ends that report it.
enum class RunOutcome {
  kNotEnded,     // still running, or not started
  kUpdated,      // every file is as the manifest says, after downloading what was not
  kUpToDate,     // every file already was as the manifest says
  kSelfUpdated,  // the launcher is being replaced by its new version, which goes on
  kFailed,       // the files may not be as the manifest says; message and code tell why
};

struct RunResult {
  RunOutcome outcome = RunOutcome::kNotEnded;
  std::u16string message;  // for kFailed: what went wrong, as the user was told
  int code = 0;            // for kFailed: the transfer library's code of a failed transfer, or 0
};

// Records bigger than this are fetched one per request and ordered first.
constexpr int64_t kBigFileSize = 10485760;

class UpdateRun final : private StreamWriter::Observer {
  // First: the members below are made from it.
  const RunSettings settings_;

 public:
  // The window's taskbar pointer may be null and may change between runs; every use tests it.
  // The settings' updateUrl ends with "/" (MakeUpdateConfig sees to it). `applied` is the
  // front-end's: the run reads it and advances it. The run starts with Start.
  UpdateRun(const RunSettings& settings, TaskbarView* const* taskbar, AppliedManifest& applied,
            WindowLink& link, RunPhases phases = DefaultRunPhases());
  // Waits for the run to end.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  void Start();
  void Wait();
  // Asks the run to stop early; the file check looks at it.
  void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }
  bool Finished() const { return finished_; }
  // Set once the run has ended; read it after Wait.
  RunResult Result() const;
  RunOutcome Outcome() const { return Result().outcome; }
  // Records how the run ends; the run reports it once its end steps are done (an error that
  // stops the run before them reports itself instead). Without a record, a run that reaches its
  // end steps failed.
  void EndWith(RunOutcome outcome, std::u16string message = {}, int code = 0);

  // Hand-overs to the window thread.
  void ApplyStatus();
  void ApplyButtons();
  void RequestQuit();
  void ApplyStatusTag(int32_t tag) { status.SetStatusTag(tag); }
  std::u16string Message(size_t index) const { return MessageText(*settings_.messages, index); }
  // Hands a problem to the front-end, and returns once it has been shown.
  void Report(const Problem& problem);
  WindowLink& Link() { return link_; }
  const StatusTargets& Targets() const { return targets_; }

  // Runs a transfer. An error raised inside a callback stops the transfer there (it must not
  // cross the library's C frames) and is raised again here, once the library has returned.
  CURLcode Perform(CURL* transfer);
  // Called by the callbacks for the error they caught; they then return 0.
  void KeepCallbackError(std::exception_ptr error) { callbackError_ = std::move(error); }

  // The run's settings, fixed when it was created; launcherPath names the executable a
  // self-update replaces (the running one when the window gave none).
  const RunSettings& Settings() const { return settings_; }

  TaskbarView* const* taskbar;
  AppliedManifest& applied;
  bool buttonsEnabled = false;
  // Writes the files of the transfers; reports to the status through this thread.
  StreamWriter writer;
  std::string requestUrl;
  std::string manifestText;
  std::string signatureText;  // files.xml.minisig as received
  TransferProgress progress;
  StatusUpdate status;
  CURL* handle = nullptr;  // the run's transfer handle

 private:
  // On the run's thread: the steps, and the handler that shows what escapes them.
  void Run();
  void Steps();
  void EndRun(std::vector<File>& files);
  void Publish(RunResult result);
  // Fetches files.xml into manifestText.
  CURLcode FetchManifest();
  // Says, with the address, what files.xml was when it was not the file list.
  std::u16string NotAListText() const;
  // Fetches files.xml.minisig and checks manifestText against it, and when that may be a
  // publication switched between the two requests, both once more; a refusal is shown and ends
  // the run with message 3.
  bool CheckSignature(int64_t* signedTimestamp);
  SignatureCheck FetchAndCheckSignature(int64_t lastSignedTimestamp);
  // The copies of the newest signed timestamp outside data.dat.
  std::vector<std::string> SignedTimestampCopyPaths() const;

  // What the writer reports, shown on the status line and the bars.
  void TransferOpened(const File& record) override;
  void NextOpened(const File& record) override;
  void Taken(int64_t bytes, bool pieceDone) override;
  void ProblemMet(const Problem& problem) override { Report(problem); }

  WindowLink& link_;
  RunPhases phases_;
  std::exception_ptr callbackError_;
  StatusTargets targets_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  std::optional<RunResult> ending_;  // the run's thread only
  long manifestStatus_ = 0;          // the HTTP status files.xml came with
  mutable std::mutex resultLock_;
  RunResult result_;
  std::thread thread_;
};

// Moves the records bigger than 10 MiB to the front, keeping their order; the others may be
// permuted and the terminator, never big, stays last.
void PutBigFilesFirst(std::vector<File>& files);

// Deletes a folder with everything in it; false when it did not exist or could not be deleted.
bool DeleteFolder(const std::string& nativePath);

}  // namespace oak
