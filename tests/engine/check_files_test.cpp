#include "engine/check_files.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "engine/loop_link.h"
#include "engine/run_reporter.h"
#include "engine/text.h"
#include "support/fixtures.h"

namespace oak {
namespace {

namespace fs = std::filesystem;

std::string Content(const std::u16string& path) {
  return "content of " + ToUtf8(path);
}

Digest Md5(const std::string& bytes) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// What lies on disk where a record points.
enum class Disk { kMissing, kCorrect, kWrong, kFolder, kLinkToCorrect, kDanglingLink };

struct Entry {
  std::u16string path;
  bool critical;
  bool once;
  int64_t size;
  Disk disk;
};

// The record of an entry (its digest is that of the correct content) and the file for it.
File Prepare(const Entry& entry) {
  File record;
  record.critical = entry.critical;
  record.once = entry.once;
  record.path = entry.path;
  record.digest = Md5(Content(entry.path));
  record.size = entry.size;
  std::string native = ToUtf8(entry.path);
  auto write = [](const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  };
  switch (entry.disk) {
    case Disk::kMissing:
      break;
    case Disk::kCorrect:
      write(native, Content(entry.path));
      break;
    case Disk::kWrong:
      write(native, "changed " + Content(entry.path));
      break;
    case Disk::kFolder:
      fs::create_directory(native);
      break;
    case Disk::kLinkToCorrect:
      write(native + ".target", Content(entry.path));
      fs::create_symlink(native + ".target", native);
      break;
    case Disk::kDanglingLink:
      fs::create_symlink(native + ".gone", native);
      break;
  }
  return record;
}

class CheckFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { workingFolder_ = std::make_unique<test::WorkingFolder>(folder.Path()); }
  void TearDown() override { workingFolder_.reset(); }

  std::unique_ptr<RunReporter> NewRun() {
    return std::make_unique<RunReporter>(controls.Targets(), &messages, link, test::ShowAsBox,
                                         nullptr);
  }

  static void ClearFolder() {
    for (auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
  }

  static std::vector<std::u16string> Paths(const std::vector<File>& files) {
    std::vector<std::u16string> paths;
    for (auto& file : files) paths.push_back(file.path);
    return paths;
  }

  // Holds the window thread inside a call from another thread until Release.
  class BusyWindow {
   public:
    explicit BusyWindow(LoopLink& link) {
      caller_ = std::thread([this, &link] {
        link.Synchronize([this] {
          inside_.set_value();
          released_.wait();
        });
      });
      inside_.get_future().wait();
    }
    ~BusyWindow() { Release(); }
    void Release() {
      if (!caller_.joinable()) return;
      release_.set_value();
      caller_.join();
    }

   private:
    std::promise<void> inside_;
    std::promise<void> release_;
    std::shared_future<void> released_{release_.get_future().share()};
    std::thread caller_;
  };

  test::TempFolder folder;
  LoopLink link;
  test::RecordingControls controls;
  MessageList messages{test::EnglishMessages()};

 private:
  std::unique_ptr<test::WorkingFolder> workingFolder_;
};

TEST_F(CheckFilesTest, KeepsExactlyTheRecordsToDownload) {
  struct Case {
    const char* name;
    bool hashAll;
    std::vector<Entry> entries;
    std::vector<std::u16string> remaining;
    int64_t total;
  };
  const Case cases[] = {
      {"empty list, quick", false, {}, {}, 0},
      {"empty list, full", true, {}, {}, 0},
      {"all present and correct, quick",
       false,
       {{u"n", false, false, 1, Disk::kCorrect},
        {u"c", true, false, 2, Disk::kCorrect},
        {u"o", false, true, 3, Disk::kCorrect}},
       {},
       0},
      {"all present and correct, full",
       true,
       {{u"n", false, false, 1, Disk::kCorrect},
        {u"c", true, false, 2, Disk::kCorrect},
        {u"o", false, true, 3, Disk::kCorrect}},
       {},
       0},
      {"quick: only critical files are hashed",
       false,
       {{u"n", false, false, 10, Disk::kWrong},
        {u"c", true, false, 20, Disk::kWrong},
        {u"o", false, true, 30, Disk::kWrong}},
       {u"c"},
       20},
      {"full: every file is hashed but once",
       true,
       {{u"n", false, false, 10, Disk::kWrong},
        {u"c", true, false, 20, Disk::kWrong},
        {u"o", false, true, 30, Disk::kWrong},
        {u"k", false, false, 40, Disk::kCorrect}},
       {u"c", u"n"},
       30},
      {"quick: once only when missing",
       false,
       {{u"o1", false, true, 5, Disk::kMissing}, {u"o2", false, true, 6, Disk::kWrong}},
       {u"o1"},
       5},
      {"full: once only when missing",
       true,
       {{u"o1", false, true, 5, Disk::kMissing}, {u"o2", true, true, 6, Disk::kWrong}},
       {u"o1"},
       5},
      {"folders and dangling links are no files; links to files are followed",
       true,
       {{u"folder", false, false, 3, Disk::kFolder},
        {u"dangling", false, false, 4, Disk::kDanglingLink},
        {u"link", true, false, 5, Disk::kLinkToCorrect},
        {u"critical folder", true, false, 6, Disk::kFolder}},
       {u"critical folder", u"folder", u"dangling"},
       13},
      {"5, 7 and 11 bytes, only the second passes",
       true,
       {{u"first", false, false, 5, Disk::kWrong},
        {u"second", false, false, 7, Disk::kCorrect},
        {u"third", false, false, 11, Disk::kMissing}},
       {u"first", u"third"},
       16},
      {"a record already verified stops the workers",
       false,
       {{u"a", false, false, 1, Disk::kCorrect},
        {u"v", false, false, kVerifiedSize, Disk::kCorrect},
        {u"b", false, false, 2, Disk::kCorrect},
        {u"c", false, false, 3, Disk::kMissing}},
       {u"b", u"c"},
       5},
      {"only critical records keep their order",
       false,
       {{u"c1", true, false, 1, Disk::kMissing},
        {u"c2", true, false, 2, Disk::kWrong},
        {u"c3", true, false, 3, Disk::kMissing}},
       {u"c1", u"c2", u"c3"},
       6},
      {"only ordinary records keep their order",
       true,
       {{u"n1", false, false, 1, Disk::kMissing},
        {u"n2", false, false, 2, Disk::kWrong},
        {u"n3", false, false, 3, Disk::kMissing}},
       {u"n1", u"n2", u"n3"},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearFolder();
    controls.log.Clear();
    std::vector<File> files;
    for (const auto& entry : c.entries) files.push_back(Prepare(entry));
    auto run = NewRun();
    run->progress.total = 999;
    test::MessageBoxRecorder boxes;

    CheckFiles(*run, files, c.hashAll);
    link.Drain();

    ASSERT_EQ(files.size(), c.remaining.size());
    const bool anyCritical = std::any_of(c.entries.begin(), c.entries.end(),
                                         [](const Entry& entry) { return entry.critical; });
    if (!anyCritical) {
      EXPECT_EQ(Paths(files), c.remaining);
    } else {
      // Critical records first in their order; the others may have been permuted.
      auto isCritical = [&c](const std::u16string& path) {
        return std::any_of(c.entries.begin(), c.entries.end(), [&](const Entry& entry) {
          return entry.path == path && entry.critical;
        });
      };
      auto split = [&](std::vector<std::u16string> paths) {
        auto middle = std::stable_partition(paths.begin(), paths.end(), isCritical);
        std::sort(middle, paths.end());
        return paths;
      };
      auto got = Paths(files);
      EXPECT_TRUE(std::is_partitioned(got.begin(), got.end(), isCritical));
      EXPECT_EQ(split(got), split(c.remaining));
    }
    for (size_t i = 0; i + 1 < files.size(); ++i) EXPECT_NE(files[i].size, kVerifiedSize);
    EXPECT_EQ(run->progress.total, c.total);
    EXPECT_TRUE(boxes.Boxes().empty());

    // The status line names the check, then is emptied; the bar runs from 0 to n.
    const auto n = static_cast<int64_t>(c.entries.size());
    EXPECT_EQ(controls.statusLabel.Tag(), kTagCheckingFiles);
    auto captions = controls.log.CallsOf("lblStatus");
    ASSERT_GE(captions.size(), 3u);
    EXPECT_EQ(captions[1].text, u"Checking files, please wait...");
    EXPECT_EQ(captions.back().text, u"");
    int maxima = 0;
    for (auto& call : controls.log.CallsOf("total_progress")) {
      if (call.what == "max") {
        ++maxima;
        EXPECT_EQ(call.value, n);
      } else {
        EXPECT_GE(call.value, 0);
        EXPECT_LE(call.value, n);
      }
    }
    EXPECT_EQ(maxima, 1);
    for (auto& call : controls.log.Calls()) EXPECT_EQ(call.thread, link.ThreadId()) << call.control;
  }
}

TEST_F(CheckFilesTest, CriticalRecordsComeFirstInTheirOrder) {
  std::vector<File> files;
  for (const Entry& entry : std::vector<Entry>{{u"n1", false, false, 1, Disk::kMissing},
                                               {u"c1", true, false, 2, Disk::kMissing},
                                               {u"n2", false, false, 4, Disk::kMissing},
                                               {u"c2", true, false, 8, Disk::kMissing},
                                               {u"n3", false, false, 16, Disk::kMissing},
                                               {u"c3", true, false, 32, Disk::kMissing}})
    files.push_back(Prepare(entry));
  auto run = NewRun();
  CheckFiles(*run, files, false);
  auto paths = Paths(files);
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(std::vector<std::u16string>(paths.begin(), paths.begin() + 3),
            (std::vector<std::u16string>{u"c1", u"c2", u"c3"}));
  // The others may come in any order.
  EXPECT_EQ(std::set<std::u16string>(paths.begin() + 3, paths.begin() + 6),
            (std::set<std::u16string>{u"n1", u"n2", u"n3"}));
  EXPECT_EQ(run->progress.total, 63);
}

TEST_F(CheckFilesTest, AFileThatCannotBeReadIsReportedAndDownloaded) {
  // A socket exists as a file but cannot be opened (ENXIO), even for root.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "socket.dat");
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  std::vector<File> files{Prepare({u"socket.dat", true, false, 9, Disk::kMissing}),
                          Prepare({u"ok.dat", true, false, 1, Disk::kCorrect})};
  auto run = NewRun();
  test::MessageBoxRecorder boxes;
  CheckFiles(*run, files, false);
  close(fd);

  EXPECT_EQ(Paths(files), (std::vector<std::u16string>{u"socket.dat"}));
  EXPECT_EQ(run->progress.total, 9);
  auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, u"socket.dat");
  EXPECT_EQ(shown[0].title, u"6");
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::None);
  // The worker shows it itself.
  EXPECT_NE(shown[0].thread, std::this_thread::get_id());
  EXPECT_NE(shown[0].thread, link.ThreadId());
}

TEST_F(CheckFilesTest, OneWorkerTakesTheRecordsInListOrder) {
  std::vector<File> files;
  for (const Entry& entry : std::vector<Entry>{{u"a", true, false, 1, Disk::kCorrect},
                                               {u"b", false, false, 2, Disk::kMissing},
                                               {u"c", false, false, 3, Disk::kWrong},
                                               {u"d", false, true, 4, Disk::kWrong},
                                               {u"e", false, false, 5, Disk::kCorrect}})
    files.push_back(Prepare(entry));
  std::mutex lock;
  size_t next = 0;
  {
    FileCheckWorker worker(&controls.totalBar, &lock, &next, &files, true, link, test::ShowAsBox);
    worker.Wait();
    link.Drain();
  }
  EXPECT_EQ(next, 5u);  // left at the end
  const int64_t sizes[] = {kVerifiedSize, 2, 3, kVerifiedSize, kVerifiedSize};
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].size, sizes[i]) << i;

  auto positions = controls.log.CallsOf("total_progress");
  ASSERT_FALSE(positions.empty());
  for (size_t i = 1; i < positions.size(); ++i)
    EXPECT_LE(positions[i - 1].value, positions[i].value) << i;
  EXPECT_EQ(positions.back().value, 5);
  for (auto& call : positions) EXPECT_EQ(call.thread, link.ThreadId());
}

TEST_F(CheckFilesTest, BarUpdatesOfAFreedWorkerNeverRun) {
  // Missing files only: the worker posts without ever waiting for the window thread.
  std::vector<File> files{Prepare({u"a", false, false, 1, Disk::kMissing}),
                          Prepare({u"b", false, false, 2, Disk::kMissing})};
  std::mutex lock;
  size_t next = 0;
  BusyWindow busy(link);
  {
    FileCheckWorker worker(&controls.totalBar, &lock, &next, &files, false, link, test::ShowAsBox);
    worker.Wait();
  }
  busy.Release();
  link.Drain();
  EXPECT_EQ(next, 2);
  EXPECT_TRUE(controls.log.CallsOf("total_progress").empty());
}

TEST_F(CheckFilesTest, DiscardDropsOnlyTheOwnersPendingPosts) {
  int owner = 0, other = 0;
  bool ownerRan = false, otherRan = false;
  BusyWindow busy(link);
  link.Queue(&owner, [&] { ownerRan = true; });
  link.Queue(&other, [&] { otherRan = true; });
  link.Queue(&owner, [&] { ownerRan = true; });
  link.Discard(&owner);
  busy.Release();
  link.Drain();
  EXPECT_FALSE(ownerRan);
  EXPECT_TRUE(otherRan);
}

}  // namespace
}  // namespace oak
