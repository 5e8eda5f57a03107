#pragma once
// One update run: fetch the manifest, turn it into File records, verify them, download what is
// missing or changed, and remember the manifest's timestamp.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/download_files.h"
#include "engine/file_record.h"
#include "engine/manifest.h"
#include "engine/manifest_signature.h"
#include "engine/problem.h"
#include "engine/run_reporter.h"
#include "engine/run_result.h"
#include "engine/status.h"
#include "engine/stream_writer.h"
#include "engine/timestamp_file.h"
#include "engine/transfer_retry.h"
#include "engine/transfer_session.h"
#include "engine/update_config.h"
#include "engine/window_link.h"

namespace oak {

// What a front-end hands to an update run, which copies it: the values, the views the run
// reports to (owned by the front-end, which outlives every run; the taskbar pointer may be null
// and may change between runs), and the front-end's hooks.
struct RunSettings : UpdateConfig {
  RunSettings() = default;
  explicit RunSettings(UpdateConfig config) : UpdateConfig(std::move(config)) {}

  StatusTargets views;
  const MessageList* messages = nullptr;
  // Asks the application to quit, on the window thread (after a self-update).
  std::function<void()> requestQuit;
  // Where the run's problems go: the front-end shows them.
  ProblemSink problems;
};

// The steps of a run that live in units of their own; tests put their own in their place. Each
// takes what it uses. Each may be left empty: no verification leaves the list as the manifest gave
// it; no download phase reports failure; no self-update skips the self entry.
struct RunPhases {
  std::function<void(RunReporter&, std::vector<File>&, bool fullCheck)> checkFiles;
  // How the download ended: updated, up to date, or failed (with the message and code).
  std::function<RunResult(const UpdateConfig&, TransferSession&, StreamWriter&, RunReporter&,
                          std::vector<File>&)>
      downloadFiles;
  // How the run ends, or kNotEnded when the launcher is current and the run goes on.
  std::function<RunResult(const UpdateConfig&, TransferSession&, StreamWriter&, RunReporter&,
                          const SelfEntry&)>
      selfUpdate;
};

// The self-update, verification and the download phase.
RunPhases DefaultRunPhases();

class UpdateRun final {
  // First: the members below are made from it.
  const RunSettings settings_;

 public:
  // The settings' updateUrl ends with "/" (MakeUpdateConfig sees to it). `applied` is the
  // front-end's: the run reads it and advances it.
  UpdateRun(const RunSettings& settings, AppliedManifest& applied, WindowLink& link,
            RunPhases phases = DefaultRunPhases());
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Runs the update to its end on the calling thread, which the front-end provides: not the
  // window thread, which the run hands its changes to and waits for. An error that escapes a step
  // is shown, and the run still takes its end steps, so that the player can start a full check
  // and try again. Once only.
  RunResult Run();
  bool Finished() const { return finished_; }
  // Set once the run has ended.
  RunResult Result() const;
  RunOutcome Outcome() const { return Result().outcome; }

  // The run's settings, fixed when it was created; launcherPath names the executable a
  // self-update replaces (the running one when the window gave none).
  const RunSettings& Settings() const { return settings_; }
  RunReporter& Reporter() { return reporter_; }
  // Writes the files of the transfers; reports through the reporter.
  StreamWriter& Writer() { return writer_; }

 private:
  RunResult Steps();
  // What every run does at its end, however it ended: the labels hidden, the bars full, the
  // buttons enabled.
  void EndRun();
  void Publish(RunResult result);
  // The run ends failed with `message`; the status says it could not update.
  RunResult Fail(std::u16string message, int code = 0);
  // Why an update address gave no usable update list: the problem and the failed run's message
  // and code a launcher with that address alone ends with, and whether the address serves an
  // older publication than the one last applied.
  struct AddressFailure {
    Problem problem;
    std::u16string message;
    int code = 0;
    bool older = false;
  };
  // Takes the update list (and with a key its signature) from the first address that gives a
  // usable one, in order: the main address, then the mirrors. The run's failure when none does,
  // told of the last address tried.
  std::optional<RunResult> TakeManifest(int64_t& timestamp, int64_t& signedTimestamp);
  // The address in use's update list, read (manifest_) and with a key checked; its timestamps.
  // An unsigned list older than the last applied fails unless the address is the `last` one.
  std::optional<AddressFailure> TryAddress(bool last, int64_t& timestamp, int64_t& signedTimestamp);
  // The address the run works with now; every request for the update list goes there.
  const std::u16string& Address() const { return addresses_[inUse_]; }
  // Fetches files.xml from the address in use, trying again after passing faults.
  TransferOutcome FetchManifest();
  // Fetches with the run's retries, trying again after passing faults (TransientCause).
  TransferOutcome FetchWithRetries(const TransferRequest& request, TransferSink& sink);
  // Says, with the address, what files.xml was when it was not the file list.
  std::u16string NotAListText() const;
  // Fetches files.xml.minisig from the address in use and checks the manifest against it, and
  // when that may be a publication switched between the two requests, both once more.
  SignatureCheck CheckSignature();
  SignatureCheck FetchAndCheckSignature(int64_t lastSignedTimestamp);
  // The copies of the newest signed timestamp outside data.dat.
  std::vector<std::string> SignedTimestampCopyPaths() const;

  // The update address, then the mirrors; the one in use.
  const std::vector<std::u16string> addresses_;
  size_t inUse_ = 0;
  AppliedManifest& applied_;
  RunReporter reporter_;
  StreamWriter writer_;
  RunPhases phases_;
  Retries retries_;
  std::optional<TransferSession> session_;  // during the steps
  std::string manifestText_;
  std::optional<ManifestReader> manifest_;  // manifestText_ read, once it is the update list
  long manifestStatus_ = 0;                 // the HTTP status files.xml came with
  std::atomic<bool> finished_{false};
  mutable std::mutex resultLock_;
  RunResult result_;
};

// Moves the records bigger than 10 MiB to the front, keeping their order; the others may be
// permuted.
void PutBigFilesFirst(std::vector<File>& files);

// Deletes a folder with everything in it; false when it did not exist or could not be deleted.
bool DeleteFolder(const std::string& nativePath);

}  // namespace oak
