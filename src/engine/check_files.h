#pragma once
// Verification of the local files: which records of the list need a download.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/file_record.h"
#include "engine/problem.h"

namespace oak {

class ProgressBarView;
class RunReporter;
class WindowLink;

// One worker of a verification. It takes records one at a time in list order until the list ends
// or it meets a record whose size is -1, and marks the records whose files need no download (size
// -1).
class FileCheckWorker {
 public:
  // Starts running at once. A file that cannot be read goes to `problems`.
  FileCheckWorker(ProgressBarView* progressBar, std::mutex* lock, size_t* nextIndex,
                  std::vector<File>* files, bool hashAll, WindowLink& link, ProblemSink problems);
  // Waits for the worker and drops its bar updates that have not been shown yet.
  ~FileCheckWorker();
  FileCheckWorker(const FileCheckWorker&) = delete;
  FileCheckWorker& operator=(const FileCheckWorker&) = delete;

  void Wait();

 private:
  void Execute();
  // Window thread: shows the index this worker took last.
  void ShowCheckPosition();

  bool hashAll_;
  std::vector<File>* files_;
  size_t* nextIndex_;
  std::mutex* lock_;
  ProgressBarView* progressBar_;
  WindowLink& link_;
  ProblemSink problems_;
  std::atomic<int64_t> position_{0};
  std::thread thread_;
};

// Leaves in the list only the records to download (critical ones first), and sets the reporter's
// total to the sum of their sizes. Full mode hashes every file but those flagged once; quick mode
// hashes only critical files. The total bar counts the records checked.
void CheckFiles(RunReporter& reporter, std::vector<File>& files, bool hashAll);

}  // namespace oak
