/*
 * Finds out which listed files must be downloaded by letting several threads compare the local
 * files with the list. CheckFiles moves critical records to the front, runs the workers to their
 * end, then drops the records they marked. The workers share the list, the next index and one
 * mutex. The index is handed out under the mutex, so a taken record belongs to one worker, which
 * marks it without the lock.
 */
#include "engine/check_files.h"

#include <utility>

#include "engine/file_digest.h"
#include "engine/paths.h"
#include "engine/run_reporter.h"
#include "platform/files.h"

namespace oak {
namespace {

// An existing file, following links; a folder does not count.
bool FileExists(const std::string& path) {
  platform::PathKind kind = platform::KindOf(path);
  return kind != platform::PathKind::kMissing && kind != platform::PathKind::kFolder;
}

}  // namespace

// The thread starts inside the initialiser list, so `thread_` must stay the last member: Execute
// uses the others at once.
FileCheckWorker::FileCheckWorker(ProgressBarView* progressBar, std::mutex* lock, size_t* nextIndex,
                                 std::vector<File>* files, bool hashAll, WindowLink& link,
                                 ProblemSink problems)
    : hashAll_(hashAll),
      files_(files),
      nextIndex_(nextIndex),
      lock_(lock),
      progressBar_(progressBar),
      link_(link),
      problems_(std::move(problems)),
      thread_([this] { Execute(); }) {}

// The join comes first, since a running worker could queue another update after Discard, and that
// update would call into a destroyed object.
FileCheckWorker::~FileCheckWorker() {
  Wait();
  link_.Discard(this);
}

void FileCheckWorker::Wait() {
  if (thread_.joinable()) thread_.join();
}

void FileCheckWorker::ShowCheckPosition() {
  progressBar_->SetPosition(position_);
}

void FileCheckWorker::Execute() {
  for (;;) {
    File* record;
    {
      std::lock_guard<std::mutex> guard(*lock_);
      const size_t index = *nextIndex_;
      position_ = static_cast<int64_t>(index);
      link_.Queue(this, [this] { ShowCheckPosition(); });
      // A worker at the list's end, or at a record already marked as needing no download (size
      // -1), leaves the index there for the others and stops.
      if (index >= files_->size() || (*files_)[index].size == kVerifiedSize) return;
      record = &(*files_)[index];
      ++*nextIndex_;
    }

    std::string path = NativePath(record->path);
    // A missing file keeps its listed size, which is what leaves its record in the download list.
    if (!FileExists(path)) continue;
    if (record->once) {
      record->size = kVerifiedSize;
    } else if (hashAll_ || record->critical) {
      link_.Synchronize([this] { ShowCheckPosition(); });
      Digest digest;
      Problem problem;
      // A different digest or a failed hash also leaves the size alone, so the file is downloaded.
      if (FileDigest(path, digest, &problem)) {
        if (digest == record->digest) record->size = kVerifiedSize;
      } else if (!problem.text.empty() && problems_) {
        problems_(problem);
      }
    } else {
      record->size = kVerifiedSize;
    }
  }
}

void CheckFiles(RunReporter& reporter, std::vector<File>& files, bool hashAll) {
  size_t k = 0;
  while (k < files.size() && files[k].critical) ++k;
  // `k` is the first place not yet holding a critical record. For plain A, critical B, plain C,
  // critical D the swaps give B, D, C, A, so plain records may change order.
  for (size_t j = k + 1; j < files.size(); ++j) {
    if (files[j].critical) {
      std::swap(files[k], files[j]);
      ++k;
    }
  }

  reporter.ApplyStatusTag(kTagCheckingFiles);
  reporter.status.SetStatusText(reporter.Message(kMsgCheckingFiles))
      .SetTotalMax(static_cast<int64_t>(files.size()))
      .SetTotalPosition(0);
  reporter.ApplyStatus();

  std::mutex lock;
  size_t nextIndex = 0;
  unsigned workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  {
    std::vector<std::unique_ptr<FileCheckWorker>> checkers;
    for (unsigned i = 0; i < workers; ++i)
      checkers.push_back(std::make_unique<FileCheckWorker>(
          reporter.Views().totalBar, &lock, &nextIndex, &files, hashAll, reporter.Link(),
          [&reporter](const Problem& problem) { reporter.Report(problem); }));
    // Joined and freed from the last created to the first, before the list is touched again.
    while (!checkers.empty()) checkers.pop_back();
  }

  int64_t total = 0;
  std::vector<File> remaining;
  remaining.reserve(files.size());
  // Sizes 10, -1 and 30 leave two records and a total of 40.
  for (auto& file : files) {
    if (file.size == kVerifiedSize) continue;
    total += file.size;
    remaining.push_back(std::move(file));
  }
  files = std::move(remaining);
  reporter.progress.total = total;

  reporter.status.SetStatusText(u"");
  reporter.ApplyStatus();
}

}  // namespace oak
