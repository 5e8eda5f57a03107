// Whole update runs with the real verification and download phase against the loopback server,
// whose download.php answers batches the way the real endpoint does. Every case looks at what
// ended up on disk: the files, the temporary files of the writer and data.dat.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/download_files.h"
#include "engine/loop_link.h"
#include "engine/parallel_get.h"
#include "engine/text.h"
#include "engine/update_run.h"
#include "platform/executable.h"
#include "support/batch_endpoint.h"
#include "support/bz2_drive.h"
#include "support/test_http_server.h"
#include "support/update_run_fixture.h"

namespace oak {
namespace {

using test::HttpFault;
using test::HttpRequest;
using test::HttpResponse;
using test::TestHttpServer;

constexpr int64_t kFirstRelease = 0x100;
constexpr int64_t kSecondRelease = 0x200;
constexpr size_t kMiB = 1024 * 1024;

std::string HexTimestamp(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// Text that bzip2 can shrink, different for every seed.
std::string Text(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string text(size, ' ');
  for (auto& c : text) c = static_cast<char>('a' + random() % 20);
  return text;
}

// Bytes that bzip2 cannot shrink, so that the compressed size, which decides between single and
// batch transfers, is just above the content's size.
std::string Noise(uint32_t seed, size_t size) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word = random();
    for (size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

// Compressing megabytes of noise takes a while; several cases publish the same big files.
const std::string& Compressed(const std::string& content) {
  static std::map<std::string, std::string> cache;
  auto [it, fresh] = cache.try_emplace(test::Md5Hex(content));
  if (fresh) it->second = CompressBz2(content.data(), content.size());
  return it->second;
}

std::string ManifestPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Equality of file contents without printing megabytes on failure.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at byte " << at;
}

struct ServerFile {
  ServerFile(std::string path, std::string content, std::string element = "file",
             std::string extra = "")
      : path(std::move(path)),
        content(std::move(content)),
        element(std::move(element)),
        extra(std::move(extra)) {}
  std::string path;  // "/" between folders
  std::string content;
  std::string element;
  std::string extra;  // further attributes, e.g. once="1"
};

struct RunRecord {
  RunOutcome outcome = RunOutcome::kNotEnded;
  std::vector<test::RecordedBox> boxes;
  std::vector<HttpRequest> requests;

  // The targets of the single-file requests, as sent (still percent-encoded).
  std::vector<std::string> Gets() const {
    std::vector<std::string> targets;
    for (auto& request : requests)
      if (request.method == "GET" && request.path != "files.xml") targets.push_back(request.target);
    return targets;
  }
  // The names each batch asked for, in the order of the requests.
  std::vector<std::vector<std::string>> Batches() const {
    std::vector<std::vector<std::string>> batches;
    for (auto& request : requests)
      if (request.path == "download.php") batches.push_back(test::BatchNames(request.body));
    return batches;
  }
};

class UpdateE2eTest : public test::UpdateRunFixture {
 protected:
  // Writes the files' streams and files.xml as a publisher would, and remembers the contents.
  void Release(int64_t timestamp, const std::vector<ServerFile>& files) {
    std::string entries;
    released.clear();
    for (const auto& file : files) {
      entries += Publish(file.path, file.content, file.element, file.extra);
      released[file.path] = file.content;
    }
    serverRoot.Write("files.xml", test::ManifestText(HexTimestamp(timestamp), entries));
  }

  std::string Publish(const std::string& path, const std::string& content,
                      const std::string& element = "file", const std::string& extra = "") {
    const std::string& stream = Compressed(content);
    serverRoot.Write(path + ".bz2", stream);
    return "<" + element + " path=\"" + ManifestPath(path) + "\" hash=\"" + test::Md5Hex(content) +
           "\" size=\"" + std::to_string(stream.size()) + "\"" + (extra.empty() ? "" : " ") +
           extra + "/>";
  }

  // The client as an earlier run left it: the released files, and data.dat when given.
  void InstallDirectly(std::optional<int64_t> timestamp) {
    for (const auto& [path, content] : released) client.Write(path, content);
    if (timestamp) WriteDataDat(*timestamp);
    stored.timestamp = timestamp.value_or(0);
  }

  void WriteDataDat(int64_t timestamp) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<char>(static_cast<uint64_t>(timestamp) >> (8 * i));
    client.Write("system/data.dat", bytes);
  }

  std::optional<int64_t> DataDatOnDisk() const {
    if (!std::filesystem::exists(client / "system/data.dat")) return std::nullopt;
    std::string bytes = client.Read("system/data.dat");
    EXPECT_EQ(bytes.size(), 8u);
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
      value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return static_cast<int64_t>(value);
  }

  RunSettings Settings(bool fullCheck) {
    RunSettings settings = UpdateRunFixture::Settings();
    settings.fullCheck = fullCheck;
    return settings;
  }

  RunRecord Run(bool fullCheck = false) { return Run(Settings(fullCheck)); }

  RunRecord Run(const RunSettings& settings) {
    server.ClearRequests();
    RunRecord result;
    test::MessageBoxRecorder boxes;
    {
      UpdateRun run(settings, stored, link);
      run.Run();
      link.Drain();
      result.outcome = run.Outcome();
    }
    result.boxes = boxes.Boxes();
    result.requests = server.Requests();
    return result;
  }

  // The ordinary end of a run with the given status message.
  void ExpectEnded(const RunRecord& result, int32_t tag, const std::u16string& text) {
    const RunOutcome outcome = tag == kTagMayStart   ? RunOutcome::kUpdated
                               : tag == kTagUpToDate ? RunOutcome::kUpToDate
                                                     : RunOutcome::kFailed;
    EXPECT_EQ(result.outcome, outcome);
    EXPECT_EQ(controls.statusLabel.Tag(), tag);
    EXPECT_EQ(controls.statusLabel.Caption(), text);
    EXPECT_TRUE(controls.start.Enabled());
    EXPECT_TRUE(controls.fullCheck.Enabled());
    EXPECT_FALSE(controls.downloadLabel.Visible());
    EXPECT_FALSE(controls.speedLabel.Visible());
  }
  void ExpectSucceeded(const RunRecord& result) {
    ExpectEnded(result, 6, u"You may start the game");
    for (const auto& box : result.boxes)
      ADD_FAILURE() << "box: " << ToUtf8(box.text) << " / " << ToUtf8(box.title);
  }
  void ExpectFailedAt(const RunRecord& result, const std::string& path) {
    ExpectEnded(result, 3, u"Could not update files");
    ASSERT_EQ(result.boxes.size(), 1u);
    // The file's path, and on a second line, when the run knows it, the address and the cause.
    // files.xml's box has only the second line.
    const std::u16string& text = result.boxes[0].text;
    if (path.empty())
      EXPECT_NE(ToUtf8(text).find("/files.xml: "), std::string::npos) << ToUtf8(text);
    else
      EXPECT_EQ(text.substr(0, text.find(u'\n')), ToWide(ManifestPath(path)));
    if (text.find(u'\n') != std::u16string::npos) {
      EXPECT_GT(text.size(), text.find(u'\n') + 1) << ToUtf8(text);
    }
    EXPECT_EQ(result.boxes[0].title, u"Unable to download...");
    EXPECT_EQ(result.boxes[0].icon, platform::MessageIcon::Error);
  }

  // A run that installed the release whose timestamp is given, and nothing else.
  void ExpectInstalled(const RunRecord& result, int64_t timestamp) {
    ExpectSucceeded(result);
    ExpectReleasedFiles();
    ExpectNoPartFiles();
    EXPECT_EQ(DataDatOnDisk(), timestamp);
  }
  void ExpectFile(const std::string& path, const std::string& content) {
    ASSERT_TRUE(std::filesystem::is_regular_file(client / path)) << path;
    EXPECT_TRUE(SameBytes(client.Read(path), content)) << path;
  }
  void ExpectReleasedFiles() {
    for (const auto& [path, content] : released) ExpectFile(path, content);
  }
  // The writer's temporary files never outlive a run, whatever happened to the transfer.
  void ExpectNoPartFiles() {
    for (const auto& path : test::TemporaryFilesBelow(client.Path())) ADD_FAILURE() << path;
  }

  std::vector<std::string> BatchNames(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(ManifestPath(path) + ".bz2");
    return names;
  }

  std::map<std::string, std::string> released;
};

// A small client: the game executable (critical), a user file written only once, and plain files
// in nested folders.
std::vector<ServerFile> SmallClient() {
  return {
      {"system/l2.exe", "game executable " + Text(1, 3000), "critical"},
      {"system/l2.ini", "[Engine]\nSize=800x600\n"},
      {"system/user.ini", "[User]\nName=player\n", "file", "once=\"1\""},
      {"maps/21_22.map", Text(2, 20000)},
      {"textures/nature/tree.utx", Text(3, 9000)},
      {"readme.txt", "Welcome"},
  };
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(UpdateE2eTest, FreshInstallIntoAnEmptyFolder) {
  auto files = SmallClient();
  Release(kFirstRelease, files);
  RunRecord result = Run();
  ExpectInstalled(result, kFirstRelease);
  EXPECT_EQ(stored.timestamp, kFirstRelease);

  // The manifest, then every file in one batch: nothing here is big.
  ASSERT_EQ(result.requests.size(), 2u);
  EXPECT_EQ(result.requests[0].path, "files.xml");
  EXPECT_EQ(result.requests[1].method, "POST");
  EXPECT_TRUE(result.Gets().empty());
  ASSERT_EQ(result.Batches().size(), 1u);
  std::vector<std::string> all;
  for (const auto& file : files) all.push_back(file.path);
  EXPECT_EQ(Sorted(result.Batches()[0]), Sorted(BatchNames(all)));
  // The critical file goes first.
  EXPECT_EQ(result.Batches()[0][0], "system\\l2.exe.bz2");
}

// Names that end like another writer's temporary files are files like any other; the run that
// installs both a file and its namesake with such an ending installs both.
TEST_F(UpdateE2eTest, AFileAndItsNamesakeWithATemporaryEndingBothInstall) {
  Release(kFirstRelease, {{"system/x.oakpart", "first x.oakpart"},
                          {"system/x", "first x"},
                          {"system/y", "first y"},
                          {"system/y.oakpart", "first y.oakpart"}});
  ExpectSucceeded(Run());
  ExpectReleasedFiles();
  Release(kSecondRelease, {{"system/x.oakpart", "second x.oakpart"},
                           {"system/x", "second x"},
                           {"system/y", "second y"},
                           {"system/y.oakpart", "second y.oakpart"}});
  ExpectSucceeded(Run());
  ExpectReleasedFiles();
  ExpectNoPartFiles();
  EXPECT_EQ(DataDatOnDisk(), kSecondRelease);
}

TEST_F(UpdateE2eTest, UpdateFetchesOnlyWhatChanged) {
  auto files = SmallClient();
  Release(kFirstRelease, files);
  ExpectSucceeded(Run());

  const std::string userSettings = files[2].content;
  files[1].content = "[Engine]\nSize=1024x768\n";      // system/l2.ini
  files[2].content = "[User]\nName=someone else\n";    // once: the player's copy stays
  files[4].content = Text(33, 9000);                   // textures/nature/tree.utx
  files.push_back({"maps/22_22.map", Text(4, 5000)});  // new
  Release(kSecondRelease, files);

  RunRecord result = Run();
  ExpectSucceeded(result);
  EXPECT_TRUE(result.Gets().empty());
  ASSERT_EQ(result.Batches().size(), 1u);
  EXPECT_EQ(Sorted(result.Batches()[0]),
            Sorted(BatchNames({"system/l2.ini", "textures/nature/tree.utx", "maps/22_22.map"})));
  for (const auto& file : files)
    ExpectFile(file.path, file.path == "system/user.ini" ? userSettings : file.content);
  ExpectNoPartFiles();
  EXPECT_EQ(DataDatOnDisk(), kSecondRelease);
  EXPECT_EQ(stored.timestamp, kSecondRelease);
}

TEST_F(UpdateE2eTest, NonAsciiAndSpacesInPaths) {
  std::vector<ServerFile> files = {
      {"system/l2.exe", "game", "critical"},
      {"Música e sons/ação final.ogg", Text(5, 4000)},
      {"文字/日本語 ファイル.dat", Text(6, 4000)},
      {"with space/a b  c.txt", "two spaces"},
  };
  Release(kFirstRelease, files);
  RunRecord result = Run();
  ExpectInstalled(result, kFirstRelease);
  // The batch list carries the paths in UTF-8 with their backslashes.
  ASSERT_EQ(result.Batches().size(), 1u);
  EXPECT_EQ(Sorted(result.Batches()[0]),
            Sorted(BatchNames({"system/l2.exe", "Música e sons/ação final.ogg",
                               "文字/日本語 ファイル.dat", "with space/a b  c.txt"})));
}

// Damage done to an installed client and what each kind of check repairs.
struct RepairCase {
  const char* name;
  bool fullCheck;
  int64_t manifestTimestamp;  // the client holds the first release
  std::vector<std::string> damaged;
  std::vector<std::string> removed;
  std::vector<std::string> repaired;     // the only files asked for
  std::vector<std::string> leftDamaged;  // damaged and not asked for
};

void PrintTo(const RepairCase& c, std::ostream* out) {
  *out << c.name;
}

class RepairTest : public UpdateE2eTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairTest, RepairsWhatTheCheckFinds) {
  const RepairCase& c = GetParam();
  Release(c.manifestTimestamp, SmallClient());
  // No data.dat: it appears only when the manifest is newer than the stored timestamp.
  InstallDirectly(std::nullopt);
  stored.timestamp = kFirstRelease;
  // Damage keeps the size, so only a digest can tell.
  std::map<std::string, std::string> damage;
  for (const auto& path : c.damaged) {
    std::string bytes = released[path];
    bytes[bytes.size() / 2] ^= 1;
    client.Write(path, bytes);
    damage[path] = bytes;
  }
  for (const auto& path : c.removed) std::filesystem::remove(client / path);

  RunRecord result = Run(c.fullCheck);
  if (c.repaired.empty()) {
    ExpectEnded(result, 7, u"All files are up to date");
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_TRUE(result.Batches().empty());
  } else {
    ExpectSucceeded(result);
    ASSERT_EQ(result.Batches().size(), 1u);
    EXPECT_EQ(Sorted(result.Batches()[0]), Sorted(BatchNames(c.repaired)));
  }
  EXPECT_TRUE(result.Gets().empty());
  for (const auto& [path, content] : released) {
    bool left = std::count(c.leftDamaged.begin(), c.leftDamaged.end(), path) > 0;
    ExpectFile(path, left ? damage[path] : content);
  }
  ExpectNoPartFiles();
  if (c.manifestTimestamp > kFirstRelease) {
    EXPECT_EQ(DataDatOnDisk(), c.manifestTimestamp);
  } else {
    EXPECT_EQ(DataDatOnDisk(), std::nullopt);
  }
  EXPECT_EQ(stored.timestamp, std::max(kFirstRelease, c.manifestTimestamp));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RepairTest,
    ::testing::Values(RepairCase{"FullCheckRepairsAPlainFile",
                                 true,
                                 kFirstRelease,
                                 {"maps/21_22.map"},
                                 {},
                                 {"maps/21_22.map"},
                                 {}},
                      RepairCase{"QuickCheckRepairsOnlyTheCriticalFile",
                                 false,
                                 kFirstRelease,
                                 {"system/l2.exe", "maps/21_22.map"},
                                 {},
                                 {"system/l2.exe"},
                                 {"maps/21_22.map"}},
                      RepairCase{"QuickCheckBringsBackAMissingPlainFile",
                                 false,
                                 kFirstRelease,
                                 {},
                                 {"readme.txt"},
                                 {"readme.txt"},
                                 {}},
                      RepairCase{"NewerManifestChecksEveryDigest",
                                 false,
                                 kSecondRelease,
                                 {"maps/21_22.map"},
                                 {},
                                 {"maps/21_22.map"},
                                 {}},
                      RepairCase{"FullCheckLeavesAFileWrittenOnce",
                                 true,
                                 kFirstRelease,
                                 {"system/user.ini"},
                                 {},
                                 {},
                                 {"system/user.ini"}},
                      RepairCase{"FullCheckOfAnIntactClient", true, kFirstRelease, {}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateE2eTest, NothingToDownloadMakesNoTransfer) {
  for (int64_t storedBefore : {kSecondRelease, kFirstRelease}) {
    SCOPED_TRACE(storedBefore);
    std::filesystem::remove(client / "system/data.dat");
    Release(kSecondRelease, SmallClient());
    InstallDirectly(std::nullopt);
    stored.timestamp = storedBefore;
    RunRecord result = Run();
    ExpectEnded(result, 7, u"All files are up to date");
    EXPECT_TRUE(result.boxes.empty());
    ASSERT_EQ(result.requests.size(), 1u);
    EXPECT_EQ(result.requests[0].path, "files.xml");
    ExpectReleasedFiles();
    ExpectNoPartFiles();
    // Having nothing to fetch is a successful phase: a newer manifest is remembered.
    if (storedBefore < kSecondRelease) {
      EXPECT_EQ(DataDatOnDisk(), kSecondRelease);
    } else {
      EXPECT_EQ(DataDatOnDisk(), std::nullopt);
    }
    EXPECT_EQ(stored.timestamp, kSecondRelease);
  }
}

// Noise of a given size; the compressed stream is slightly bigger.
const std::string& BigNoise(uint32_t seed, size_t size) {
  static std::map<std::pair<uint32_t, size_t>, std::string> cache;
  auto& bytes = cache[{seed, size}];
  if (bytes.empty()) bytes = Noise(seed, size);
  return bytes;
}

// Just above the single-transfer threshold once compressed.
const std::string& BigFile() {
  return BigNoise(1, 10 * kMiB + 1);
}

TEST_F(UpdateE2eTest, BigFilesAloneAndTheRestInBatches) {
  // Three files of 6.7 MiB pass the 20 MiB budget only together, so they close the first batch;
  // the two big files, one of them listed after small ones, are fetched first and in order.
  // They share their content, which spares compressing it twice.
  std::vector<ServerFile> files = {
      {"readme.txt", "Welcome"},
      {"data/my file.dat", BigFile()},
      {"mid/one.bin", BigNoise(3, 67 * kMiB / 10)},
      {"mid/two.bin", BigNoise(4, 67 * kMiB / 10)},
      {"mid/three.bin", BigNoise(5, 67 * kMiB / 10)},
      {"Größe/ü 100%.bin", BigFile()},
      {"system/l2.ini", Text(7, 3000)},
      {"system/l2.exe", Text(8, 3000)},
  };
  Release(kFirstRelease, files);
  auto size = [this](const std::string& path) {
    return static_cast<int64_t>(std::filesystem::file_size(serverRoot / (path + ".bz2")));
  };
  ASSERT_GT(size("data/my file.dat"), kBigFileSize);
  ASSERT_GT(size("Größe/ü 100%.bin"), kBigFileSize);
  ASSERT_LE(size("mid/one.bin") + size("mid/two.bin"), kBatchBudget);
  ASSERT_GT(size("mid/one.bin") + size("mid/two.bin") + size("mid/three.bin"), kBatchBudget);

  RunRecord result = Run();
  ExpectInstalled(result, kFirstRelease);

  // "/" stays between folders, everything else that is not plain ASCII is percent-encoded.
  EXPECT_EQ(result.Gets(), (std::vector<std::string>{
                               "/data/my%20file.dat.bz2",
                               "/Gr%C3%B6%C3%9Fe/%C3%BC%20100%25.bin.bz2",
                           }));
  EXPECT_EQ(result.Batches(), (std::vector<std::vector<std::string>>{
                                  BatchNames({"mid/one.bin", "mid/two.bin", "mid/three.bin"}),
                                  BatchNames({"readme.txt", "system/l2.ini", "system/l2.exe"}),
                              }));
}

TEST_F(UpdateE2eTest, OnlyBigFilesNeedNoBatch) {
  Release(kFirstRelease, {{"data/my file.dat", BigFile()}});
  RunRecord result = Run();
  ExpectSucceeded(result);
  EXPECT_EQ(result.Gets(), std::vector<std::string>{"/data/my%20file.dat.bz2"});
  EXPECT_TRUE(result.Batches().empty());
  ExpectReleasedFiles();
  ExpectNoPartFiles();
  // The download phase made the game executable's folder for data.dat.
  EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
}

// A try and every retry a run makes of one file or request by default.
constexpr int kTries = 1 + TransferLimits{}.retries;

// A big file's own transfer that does not deliver the whole stream, every time.
struct SingleFailureCase {
  const char* name;
  std::function<void(TestHttpServer&, const std::string& path)> spoil;
  // A passing fault is tried again until the tries run out; the others fail at once.
  bool passing;
};

void PrintTo(const SingleFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class SingleTransferFailureTest : public UpdateE2eTest,
                                  public ::testing::WithParamInterface<SingleFailureCase> {};

TEST_P(SingleTransferFailureTest, KeepsThePreviousFile) {
  const std::string big = "data/my file.dat";
  Release(kFirstRelease, {{big, "previous version"}, {"readme.txt", "old"}});
  InstallDirectly(kFirstRelease);
  Release(kSecondRelease, {{big, BigFile()}, {"readme.txt", "new"}});
  GetParam().spoil(server, big + ".bz2");

  RunRecord result = Run();
  ExpectFailedAt(result, big);
  EXPECT_EQ(result.Gets(),
            std::vector<std::string>(GetParam().passing ? kTries : 1, "/data/my%20file.dat.bz2"));
  EXPECT_TRUE(result.Batches().empty());
  ExpectFile(big, "previous version");
  ExpectFile("readme.txt", "old");
  ExpectNoPartFiles();
  EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
  EXPECT_EQ(stored.timestamp, kFirstRelease);
}

INSTANTIATE_TEST_SUITE_P(Faults, SingleTransferFailureTest,
                         ::testing::Values(
                             // A server that resets before the first byte of every answer.
                             SingleFailureCase{"ResetAtOnce",
                                               [](TestHttpServer& server, const std::string& path) {
                                                 server.SetFault(path, HttpFault::Reset());
                                               },
                                               true},
                             SingleFailureCase{"ErrorPage",
                                               [](TestHttpServer& server, const std::string& path) {
                                                 server.SetFault(path, HttpFault::HtmlError(200));
                                               },
                                               false},
                             SingleFailureCase{"NotFound",
                                               [](TestHttpServer& server, const std::string& path) {
                                                 server.SetFault(path, HttpFault::HtmlError(404));
                                               },
                                               false},
                             SingleFailureCase{"ServerBusy",
                                               [](TestHttpServer& server, const std::string& path) {
                                                 server.SetFault(path, HttpFault::HtmlError(503));
                                               },
                                               true},
                             // An answer that ends before its stream has begun is one cut short.
                             SingleFailureCase{"EmptyAnswer",
                                               [](TestHttpServer& server, const std::string& path) {
                                                 server.SetHandler(path, [](const HttpRequest&) {
                                                   return HttpResponse{};
                                                 });
                                               },
                                               true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Batch answers that go wrong. The client holds old versions of three files; the second release
// changes all of them, so one batch lists them in manifest order.
struct BatchCase {
  const char* name;
  // Gets the server and the three compressed streams in list order.
  std::function<void(TestHttpServer&, const std::vector<std::string>& streams)> spoil;
  std::vector<std::vector<int>> batches;  // the records each request listed
  int failAt;                             // the record named in the failure box; -1: success
};

void PrintTo(const BatchCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<std::string> kBatchFiles = {"data/a.txt", "data/b b.txt", "maps/c.map"};

// The client holds old versions of the three files (after a big file, when asked for); the second
// release changes all of them, with contents made from `seed` on.
class ChangedFilesTest : public UpdateE2eTest {
 protected:
  void ReleaseChangedFiles(uint32_t seed = 10, bool bigFile = false) {
    if (bigFile) {
      before.push_back({"big/my file.dat", "previous version"});
      after.push_back({"big/my file.dat", BigFile()});
    }
    for (size_t i = 0; i < kBatchFiles.size(); ++i) {
      before.push_back({kBatchFiles[i], "old " + kBatchFiles[i]});
      after.push_back({kBatchFiles[i], Text(seed + static_cast<uint32_t>(i), 30000)});
    }
    Release(kFirstRelease, before);
    InstallDirectly(kFirstRelease);
    Release(kSecondRelease, after);
  }

  std::vector<ServerFile> before, after;
};

class BatchFailureTest : public ChangedFilesTest,
                         public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchFailureTest, ResumesOrFailsAtTheRightRecord) {
  const BatchCase& c = GetParam();
  ReleaseChangedFiles();
  std::vector<std::string> streams;
  for (const auto& path : kBatchFiles) streams.push_back(serverRoot.Read(path + ".bz2"));
  c.spoil(server, streams);

  RunRecord result = Run();
  std::vector<std::vector<std::string>> batches;
  for (const auto& records : c.batches) {
    std::vector<std::string> paths;
    for (int record : records) paths.push_back(kBatchFiles[record]);
    batches.push_back(BatchNames(paths));
  }
  EXPECT_EQ(result.Batches(), batches);
  EXPECT_TRUE(result.Gets().empty());
  if (c.failAt < 0) {
    ExpectSucceeded(result);
    ExpectReleasedFiles();
    EXPECT_EQ(DataDatOnDisk(), kSecondRelease);
    EXPECT_EQ(stored.timestamp, kSecondRelease);
  } else {
    ExpectFailedAt(result, kBatchFiles[c.failAt]);
    // Files completed before the failure stay; the others keep their previous version.
    for (int i = 0; i < static_cast<int>(kBatchFiles.size()); ++i)
      ExpectFile(kBatchFiles[i], i < c.failAt ? after[i].content : before[i].content);
    EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
    EXPECT_EQ(stored.timestamp, kFirstRelease);
  }
  ExpectNoPartFiles();
}

// An error page that a spoiled answer sends in place of a stream.
std::filesystem::path ErrorPageFile(const TestHttpServer& server) {
  std::filesystem::path file = server.Root() / "error.html";
  std::ofstream(file, std::ios::binary) << TestHttpServer::ErrorPage(200).body;
  return file;
}

// download.php answering the listed files' streams up to, not including, the one named
// `missing` (none: all of them) and at most `count` of them, followed by the file `tail`.
HttpResponse Streams(const HttpRequest& request, const std::filesystem::path& root,
                     size_t count = SIZE_MAX, const std::string& missing = "",
                     const std::filesystem::path& tail = {}) {
  HttpResponse response;
  auto names = test::BatchNames(request.body);
  for (size_t i = 0; i < names.size() && i < count && names[i] != missing; ++i) {
    std::replace(names[i].begin(), names[i].end(), '\\', '/');
    response.body_files.push_back(root / names[i]);
  }
  if (!tail.empty()) response.body_files.push_back(tail);
  return response;
}

// A handler for download.php that spoils the first `times` answers (all when negative) and
// answers the others in full.
void SpoilAnswers(TestHttpServer& server, int times,
                  std::function<HttpResponse(const HttpRequest&)> spoiled) {
  auto answered = std::make_shared<std::atomic<int>>(0);
  server.SetHandler("download.php",
                    [&server, times, spoiled, answered](const HttpRequest& request) {
                      if (times < 0 || (*answered)++ < times) return spoiled(request);
                      return Streams(request, server.Root());
                    });
}

// A server that lacks the second file and says so in an error page where its stream belongs.
void SecondFileMissing(TestHttpServer& server, int times) {
  std::filesystem::path page = ErrorPageFile(server);
  SpoilAnswers(server, times, [&server, page](const HttpRequest& request) {
    return Streams(request, server.Root(), SIZE_MAX, "data\\b b.txt.bz2", page);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BatchFailureTest,
    ::testing::Values(
        // A page with the status 200 is not a busy server: it is asked again once, not retried.
        BatchCase{"ErrorPageOnceIsAskedAgain",
                  [](TestHttpServer& server, auto&) {
                    server.SetFault("download.php", HttpFault::HtmlError(200).Times(1));
                  },
                  {{0, 1, 2}, {0, 1, 2}},
                  -1},
        BatchCase{"ErrorPageEveryTime",
                  [](TestHttpServer& server, auto&) {
                    server.SetFault("download.php", HttpFault::HtmlError(200));
                  },
                  {{0, 1, 2}, {0, 1, 2}},
                  0},
        BatchCase{"MissingFileOnceIsAskedAgainFromThere",
                  [](TestHttpServer& server, auto&) { SecondFileMissing(server, 1); },
                  {{0, 1, 2}, {1, 2}},
                  -1},
        BatchCase{"MissingFileEveryTime",
                  [](TestHttpServer& server, auto&) { SecondFileMissing(server, -1); },
                  {{0, 1, 2}, {1, 2}},
                  1},
        BatchCase{"AnswerLackingFilesOnce",
                  [](TestHttpServer& server, auto&) {
                    SpoilAnswers(server, 1, [&server](const HttpRequest& request) {
                      return Streams(request, server.Root(), 1);
                    });
                  },
                  {{0, 1, 2}, {1, 2}},
                  -1},
        // Each answer brings one file: every batch makes progress, so the phase goes on.
        BatchCase{"AnswerLackingFilesEveryTime",
                  [](TestHttpServer& server, auto&) {
                    SpoilAnswers(server, -1, [&server](const HttpRequest& request) {
                      return Streams(request, server.Root(), 1);
                    });
                  },
                  {{0, 1, 2}, {1, 2}, {2}},
                  -1},
        // An empty answer is one cut short: it is tried again until the tries run out.
        BatchCase{"EmptyAnswerMakesNoProgress",
                  [](TestHttpServer& server, auto&) {
                    SpoilAnswers(server, -1, [](const HttpRequest&) { return HttpResponse{}; });
                  },
                  std::vector<std::vector<int>>(kTries, {0, 1, 2}), 0},
        BatchCase{"EndedEarlyWithoutLengthOnce",
                  [](TestHttpServer& server, const std::vector<std::string>& streams) {
                    server.SetFault("download.php", HttpFault::NoContentLength().Times(1));
                    server.SetFault(
                        "download.php",
                        HttpFault::CutAfter(streams[0].size() + streams[1].size() / 2).Times(1));
                  },
                  {{0, 1, 2}, {1, 2}},
                  -1},
        // Every answer is cut at the same length, past one whole stream: each batch brings the
        // files the last one lacked.
        BatchCase{"CutOffInTheSecondFileEveryTime",
                  [](TestHttpServer& server, const std::vector<std::string>& streams) {
                    server.SetFault("download.php",
                                    HttpFault::CutAfter(streams[0].size() + streams[1].size() / 2));
                  },
                  {{0, 1, 2}, {1, 2}, {2}},
                  -1},
        // Cut inside the first file every time: its tries run out.
        BatchCase{"CutOffInTheFirstFileEveryTime",
                  [](TestHttpServer& server, const std::vector<std::string>& streams) {
                    server.SetFault("download.php", HttpFault::CutAfter(streams[0].size() / 2));
                  },
                  std::vector<std::vector<int>>(kTries, {0, 1, 2}), 0},
        // Paced, so that the first file has surely arrived before the connection breaks.
        BatchCase{"ResetInTheSecondFileEveryTime",
                  [](TestHttpServer& server, const std::vector<std::string>& streams) {
                    server.SetFault("download.php",
                                    HttpFault::Slow(1024, std::chrono::milliseconds(5)));
                    server.SetFault("download.php", HttpFault::ResetAfter(streams[0].size() +
                                                                          streams[1].size() / 2));
                  },
                  {{0, 1, 2}, {1, 2}, {2}},
                  -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The speed label's retry notices of the last run, in their order.
std::vector<std::string> RetryNotices(const test::CallLog& log) {
  std::vector<std::string> notices;
  for (const auto& call : log.CallsOf("speedStatus"))
    if (call.what == "caption" && call.text.find(u"retrying") != std::u16string::npos)
      notices.push_back(ToUtf8(call.text));
  return notices;
}

// "<words>, retrying in 1 s (k of 5)" for k from `first` to `last`: the tests' pauses are shorter
// than a second, and show as one.
std::vector<std::string> Notices(const std::string& words, int first, int last) {
  std::vector<std::string> notices;
  for (int k = first; k <= last; ++k)
    notices.push_back(words + ", retrying in 1 s (" + std::to_string(k) + " of " +
                      std::to_string(kTries - 1) + ")");
  return notices;
}

// How many requests asked for each path.
std::map<std::string, int> RequestCounts(const RunRecord& record) {
  std::map<std::string, int> counts;
  for (const auto& request : record.requests) ++counts[request.path];
  return counts;
}

// A big file and three small ones, installed from nothing: the requests of every kind a run
// makes (the list, a file alone, a batch).
std::vector<ServerFile> BigAndSmallFiles() {
  std::vector<ServerFile> files = {{"big/my file.dat", BigFile()}};
  for (size_t i = 0; i < kBatchFiles.size(); ++i)
    files.push_back({kBatchFiles[i], Text(static_cast<uint32_t>(70 + i), 30000)});
  return files;
}

// A passing fault of one request that clears after `spoiled` answers.
struct PassingFaultCase {
  const char* name;
  const char* path;  // the request the fault spoils
  HttpFault fault;
  int spoiled;
  const char* words;      // what the speed label says of it
  long stallSeconds = 0;  // a shorter stall limit than the default, when not 0
};

void PrintTo(const PassingFaultCase& c, std::ostream* out) {
  *out << c.name;
}

class PassingFaultTest : public UpdateE2eTest,
                         public ::testing::WithParamInterface<PassingFaultCase> {};

TEST_P(PassingFaultTest, IsRetriedAndTheRunEndsUpdated) {
  const PassingFaultCase& c = GetParam();
  Release(kFirstRelease, BigAndSmallFiles());
  server.SetFault(c.path, c.fault);
  RunSettings settings = Settings(false);
  if (c.stallSeconds) settings.limits.stallSeconds = c.stallSeconds;

  RunRecord result = Run(settings);
  ExpectInstalled(result, kFirstRelease);
  // Once more for every spoiled answer, and every other request once: a batch asks for the
  // files the writer has not written.
  std::map<std::string, int> expected = {
      {"files.xml", 1}, {"big/my file.dat.bz2", 1}, {"download.php", 1}};
  expected[c.path] += c.spoiled;
  EXPECT_EQ(RequestCounts(result), expected);
  for (const auto& batch : result.Batches()) EXPECT_EQ(batch, BatchNames(kBatchFiles));
  EXPECT_EQ(RetryNotices(controls.log), Notices(c.words, 1, c.spoiled));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PassingFaultTest,
    ::testing::Values(PassingFaultCase{"ListReset", "files.xml", HttpFault::Reset().Times(2), 2,
                                       "Connection lost"},
                      PassingFaultCase{"ListRequestTimeout", "files.xml",
                                       HttpFault::HtmlError(408).Times(1), 1, "Server busy (408)"},
                      PassingFaultCase{"ListTooManyRequests", "files.xml",
                                       HttpFault::HtmlError(429).Times(2), 2, "Server busy (429)"},
                      PassingFaultCase{"ListServerError", "files.xml",
                                       HttpFault::HtmlError(500).Times(1), 1, "Server busy (500)"},
                      PassingFaultCase{"ListStalled", "files.xml",
                                       HttpFault::Stall(0, std::chrono::seconds(60)).Times(1), 1,
                                       "No answer from the server", 1},
                      PassingFaultCase{"BigFileBadGateway", "big/my file.dat.bz2",
                                       HttpFault::HtmlError(502).Times(3), 3, "Server busy (502)"},
                      PassingFaultCase{"BatchCutInItsFirstFile", "download.php",
                                       HttpFault::CutAfter(1000).Times(2), 2, "Connection lost"},
                      PassingFaultCase{"BatchUnavailable", "download.php",
                                       HttpFault::HtmlError(503).Times(4), 4, "Server busy (503)"},
                      PassingFaultCase{"BatchGatewayTimeout", "download.php",
                                       HttpFault::HtmlError(504).Times(1), 1, "Server busy (504)"},
                      PassingFaultCase{"BatchReset", "download.php",
                                       HttpFault::ResetAfter(1000).Times(1), 1, "Connection lost"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ranges the GETs of one file asked for, in their order: "" for the whole file.
std::vector<std::string> RangesAsked(const RunRecord& record, const std::string& path) {
  std::vector<std::string> ranges;
  for (const auto& request : record.requests)
    if (request.method == "GET" && request.path == path)
      ranges.push_back(request.Header("Range").value_or(""));
  return ranges;
}

std::string RangeFrom(size_t offset) {
  return "bytes=" + std::to_string(offset) + "-";
}

// A big file whose transfers are cut: each try that brought bytes is followed at once by one that
// asks for the rest under the first answer's validator, and the file is decoded and hashed on
// from where it was. An answer that cannot continue the file (the whole file, a range that starts
// elsewhere, another version) starts it again from its first byte.
struct ResumeCase {
  const char* name;
  // Gets the server and the published stream's path below its root.
  std::function<void(TestHttpServer&, const std::string& path)> spoil;
  std::vector<std::string> ranges;  // what the file's GETs asked for
  bool retried = false;             // a pause with its notice came between two tries
};

void PrintTo(const ResumeCase& c, std::ostream* out) {
  *out << c.name;
}

class ResumedTransferTest : public UpdateE2eTest,
                            public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumedTransferTest, EndsWithTheFileWhole) {
  const ResumeCase& c = GetParam();
  Release(kFirstRelease, BigAndSmallFiles());
  c.spoil(server, "big/my file.dat.bz2");

  RunRecord result = Run();
  ExpectSucceeded(result);
  ExpectReleasedFiles();
  ExpectNoPartFiles();
  EXPECT_EQ(RangesAsked(result, "big/my file.dat.bz2"), c.ranges);
  EXPECT_EQ(RetryNotices(controls.log).empty(), !c.retried);
  for (const auto& request : result.requests)
    if (request.Header("Range")) {
      EXPECT_TRUE(request.Header("If-Range").has_value()) << request.target;
    }
}

// A handler that answers the stream's requests in turn, the last one for every later request.
test::HttpHandler InTurn(std::vector<test::HttpHandler> answers) {
  auto count = std::make_shared<std::atomic<size_t>>(0);
  return [answers, count](const HttpRequest& request) {
    return answers[std::min((*count)++, answers.size() - 1)](request);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ResumedTransferTest,
    ::testing::Values(
        ResumeCase{"CutEveryThreeMiB",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetFault(path, HttpFault::CutAfter(3 * kMiB));
                   },
                   {"", RangeFrom(3 * kMiB), RangeFrom(6 * kMiB), RangeFrom(9 * kMiB)}},
        // Without a length the early close looks like a complete answer to the transfer; only the
        // writer, which has not reached the end of the stream, knows better.
        ResumeCase{"CutWithoutLength",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetFault(path, HttpFault::NoContentLength().Times(2));
                     server.SetFault(path, HttpFault::CutAfter(4 * kMiB).Times(2));
                   },
                   {"", RangeFrom(4 * kMiB), RangeFrom(8 * kMiB)}},
        ResumeCase{"ResetAfterOneByte",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetFault(path, HttpFault::ResetAfter(1).Times(1));
                   },
                   {"", RangeFrom(1)}},
        // A server without ranges answers the whole file again.
        ResumeCase{"RangeAnsweredWhole",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetHandler(path, [&server](const HttpRequest& request) {
                       return server.FileResponse(request.path);
                     });
                     server.SetFault(path, HttpFault::CutAfter(3 * kMiB).Times(1));
                   },
                   {"", RangeFrom(3 * kMiB)}},
        // The file changed on the server between the tries: If-Range brings all of it.
        ResumeCase{"ValidatorChanged",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetHandler(path, InTurn({[&server](const HttpRequest& request) {
                                                       return server.FileResponse(request);
                                                     },
                                                     [&server](const HttpRequest& request) {
                                                       HttpResponse response =
                                                           server.FileResponse(request.path);
                                                       for (auto& [name, value] : response.headers)
                                                         if (name == "ETag") value = "\"another\"";
                                                       return response;
                                                     }}));
                     server.SetFault(path, HttpFault::CutAfter(3 * kMiB).Times(1));
                   },
                   {"", RangeFrom(3 * kMiB)}},
        // A server that ignores If-Range sends the rest of another version: not used, and the
        // next try asks for the whole file.
        ResumeCase{"RangeOfAnotherVersion",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetHandler(path,
                                       InTurn({[&server](const HttpRequest& request) {
                                                 return server.FileResponse(request);
                                               },
                                               [&server](const HttpRequest& request) {
                                                 HttpRequest plain = request;
                                                 plain.headers.clear();
                                                 plain.headers.emplace_back(
                                                     "Range", request.Header("Range").value_or(""));
                                                 HttpResponse response = server.FileResponse(plain);
                                                 for (auto& [name, value] : response.headers)
                                                   if (name == "ETag") value = "\"another\"";
                                                 return response;
                                               },
                                               [&server](const HttpRequest& request) {
                                                 return server.FileResponse(request);
                                               }}));
                     server.SetFault(path, HttpFault::CutAfter(3 * kMiB).Times(1));
                   },
                   {"", RangeFrom(3 * kMiB), ""}},
        // A range that does not start where the file was cut is not used either.
        ResumeCase{"RangeStartingElsewhere",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetHandler(path, InTurn({[&server](const HttpRequest& request) {
                                                       return server.FileResponse(request);
                                                     },
                                                     [&server](const HttpRequest& request) {
                                                       HttpRequest shifted = request;
                                                       shifted.headers.clear();
                                                       shifted.headers.emplace_back(
                                                           "Range", RangeFrom(kMiB));
                                                       return server.FileResponse(shifted);
                                                     },
                                                     [&server](const HttpRequest& request) {
                                                       return server.FileResponse(request);
                                                     }}));
                     server.SetFault(path, HttpFault::CutAfter(3 * kMiB).Times(1));
                   },
                   {"", RangeFrom(3 * kMiB), ""}},
        // Without a validator the rest cannot be asked for safely: the file starts again after
        // the usual pause.
        ResumeCase{"NoValidator",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetHandler(path, [&server](const HttpRequest& request) {
                       HttpResponse response = server.FileResponse(request.path);
                       response.headers.resize(1);  // the content type only
                       return response;
                     });
                     server.SetFault(path, HttpFault::CutAfter(3 * kMiB).Times(1));
                   },
                   {"", ""},
                   true},
        // A busy server between two parts: the pause is waited, and the rest is asked for.
        ResumeCase{"BusyBetweenTwoParts",
                   [](TestHttpServer& server, const std::string& path) {
                     server.SetHandler(
                         path,
                         InTurn({[&server](const HttpRequest& request) {
                                   return server.FileResponse(request);
                                 },
                                 [](const HttpRequest&) { return TestHttpServer::ErrorPage(503); },
                                 [&server](const HttpRequest& request) {
                                   return server.FileResponse(request);
                                 }}));
                     server.SetFault(path, HttpFault::CutAfter(3 * kMiB).Times(1));
                   },
                   {"", RangeFrom(3 * kMiB), RangeFrom(3 * kMiB)},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that ends part-way through a big file keeps what it received beside the file; the next
// run for the same entry decodes the kept bytes and asks only for the rest. Kept bytes that are
// of no use (another entry, damaged) go, and the file comes whole.
TEST_F(UpdateE2eTest, KeptBytesCarryABigFileIntoTheNextRun) {
  struct Case {
    const char* name;
    // Changes the publication or the kept file between the runs; true when the second run is to
    // go on from the kept bytes.
    std::function<bool(const std::filesystem::path& kept)> between;
  };
  const std::string big = "big/my file.dat";
  const Case cases[] = {
      {"same entry", [](const std::filesystem::path&) { return true; }},
      {"another entry",
       [this, &big](const std::filesystem::path&) {
         std::vector<ServerFile> files = BigAndSmallFiles();
         files[0] = {big, BigNoise(9, 10 * kMiB + 1)};
         Release(kSecondRelease, files);
         return false;
       }},
      {"damaged",
       [](const std::filesystem::path& kept) {
         std::fstream file(kept, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(2 * kMiB));
         file.write("damage", 6);
         return false;
       }},
      {"no longer listed",
       [this, &big](const std::filesystem::path&) {
         std::vector<ServerFile> files = BigAndSmallFiles();
         files[0] = {big, "small now"};
         Release(kSecondRelease, files);
         return false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(client.Path()))
      std::filesystem::remove_all(entry.path());
    stored = {};
    Release(kFirstRelease, BigAndSmallFiles());
    // The first run gets 3 MiB of the big file, then a server that stays busy.
    server.SetHandler(
        big + ".bz2",
        InTurn({[this](const HttpRequest& request) { return server.FileResponse(request); },
                [](const HttpRequest&) { return TestHttpServer::ErrorPage(503); }}));
    server.SetFault(big + ".bz2", HttpFault::CutAfter(3 * kMiB).Times(1));
    RunSettings settings = Settings(false);
    settings.limits.retries = 0;
    RunRecord first = Run(settings);
    ExpectFailedAt(first, big);
    const std::vector<std::filesystem::path> kept = test::TemporaryFilesBelow(client / "big");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(kept[0]), 3 * kMiB);

    server.RemoveHandler(big + ".bz2");
    server.ClearFaults();
    const bool goesOn = c.between(kept[0]);
    RunRecord second = Run();
    ExpectSucceeded(second);
    ExpectReleasedFiles();
    ExpectNoPartFiles();
    const std::vector<std::string> ranges = RangesAsked(second, big + ".bz2");
    if (released[big].size() < kMiB)
      EXPECT_TRUE(ranges.empty());
    else
      EXPECT_EQ(ranges, std::vector<std::string>{goesOn ? RangeFrom(3 * kMiB) : ""});
  }
}

// A server that never recovers: the run tries as often as its limits allow, telling the player
// each time, and then fails as it would have without retries.
TEST_F(UpdateE2eTest, ServerThatNeverRecoversFailsAfterTheTries) {
  Release(kFirstRelease, BigAndSmallFiles());
  struct Case {
    const char* name;
    std::string url;
    const char* words;
    int requests;  // that reached this server
  };
  std::string down;
  {
    test::TempFolder empty;
    TestHttpServer gone(empty.Path());
    down = gone.BaseUrl();
  }
  const Case cases[] = {
      {"reset every time", server.BaseUrl(), "Connection lost", kTries},
      {"refused every time", down, "Server unreachable", 0},
  };
  server.SetFault("files.xml", HttpFault::Reset());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controls.log.Clear();
    RunSettings settings = UpdateRunFixture::Settings(c.url);
    RunRecord result = Run(settings);
    ExpectFailedAt(result, "");
    EXPECT_EQ(static_cast<int>(result.requests.size()), c.requests);
    EXPECT_EQ(RetryNotices(controls.log), Notices(c.words, 1, kTries - 1));
    EXPECT_FALSE(std::filesystem::exists(client / "system/data.dat"));
  }
}

// Retries of a batch count for the file the writer is on, and a batch that ends early goes on
// from there: an answer ending inside the first file is tried again, one ending inside the
// second goes on with a batch of the files not written, whose own early end is tried again with
// a fresh count; the first file is never asked for again.
TEST_F(UpdateE2eTest, BatchEndedEarlyGoesOnWithTheFilesNotWritten) {
  Release(kFirstRelease, BigAndSmallFiles());
  std::vector<std::string> streams;
  for (const auto& path : kBatchFiles) streams.push_back(serverRoot.Read(path + ".bz2"));
  // The lengths of the first three answers; the fourth is whole.
  const std::vector<size_t> lengths = {
      streams[0].size() / 2, streams[0].size() + streams[1].size() / 2, streams[1].size() / 2};
  auto answered = std::make_shared<std::atomic<size_t>>(0);
  server.SetHandler("download.php", [this, answered, lengths](const HttpRequest& request) {
    HttpResponse response;
    for (std::string name : test::BatchNames(request.body)) {
      std::replace(name.begin(), name.end(), '\\', '/');
      response.body += serverRoot.Read(name);
    }
    const size_t answer = (*answered)++;
    if (answer < lengths.size()) response.body.resize(lengths[answer]);
    return response;
  });

  RunRecord result = Run();
  ExpectSucceeded(result);
  ExpectReleasedFiles();
  ExpectNoPartFiles();
  const std::vector<std::string> all = BatchNames(kBatchFiles);
  const std::vector<std::string> rest(all.begin() + 1, all.end());
  EXPECT_EQ(result.Batches(), (std::vector<std::vector<std::string>>{all, all, rest, rest}));
  EXPECT_EQ(RetryNotices(controls.log),
            std::vector<std::string>(2, Notices("Connection lost", 1, 1)[0]));
}

// A path holding the batch list's separator would split the list; such a file comes with a GET
// of its own, after the big files and before the batches.
TEST_F(UpdateE2eTest, SemicolonInAPathIsFetchedAlone) {
  std::vector<ServerFile> files = {
      {"system/l2.exe", Text(20, 2000), "critical"},
      {"data/a;b.txt", "semicolon in the name"},
      {"data/plain.txt", Text(21, 2000)},
      {"big/my file.dat", BigFile()},
      {";/;.ini", "only separators"},
  };
  Release(kFirstRelease, files);
  RunRecord result = Run();
  ExpectInstalled(result, kFirstRelease);
  // The big file first, then the others that cannot be batched, their ";" encoded.
  std::vector<std::string> gets = result.Gets();
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0], "/big/my%20file.dat.bz2");
  EXPECT_EQ(Sorted({gets[1], gets[2]}),
            (std::vector<std::string>{"/%3B/%3B.ini.bz2", "/data/a%3Bb.txt.bz2"}));
  ASSERT_EQ(result.Batches().size(), 1u);
  EXPECT_EQ(Sorted(result.Batches()[0]), Sorted(BatchNames({"system/l2.exe", "data/plain.txt"})));
}

// The transfers' stall limit, shortened for the tests; a stalled server below stays silent much
// longer, so a run that ends in time gave up by itself.
constexpr long kShortStall = 1;
constexpr auto kLongSilence = std::chrono::seconds(60);

// A transfer whose server stops sending while the connection stays open.
struct StallCase {
  const char* name;
  // Gets the server and the published streams of kBatchFiles, in that order.
  std::function<void(TestHttpServer&, const std::vector<std::string>& streams)> stall;
  const char* failAt;    // the path in the failure box: "" for files.xml
  bool bigFile = false;  // whether the release holds a file fetched on its own
};

void PrintTo(const StallCase& c, std::ostream* out) {
  *out << c.name;
}

class StalledServerTest : public ChangedFilesTest,
                          public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledServerTest, FailsLikeAFailedTransfer) {
  const StallCase& c = GetParam();
  ReleaseChangedFiles(50, c.bigFile);
  std::vector<std::string> streams;
  for (const auto& path : kBatchFiles) streams.push_back(serverRoot.Read(path + ".bz2"));
  c.stall(server, streams);

  RunSettings settings = Settings(false);
  settings.limits.stallSeconds = kShortStall;
  // One try: the stall alone ends it (a stall that clears is among the passing faults).
  settings.limits.retries = 0;
  const auto start = std::chrono::steady_clock::now();
  RunRecord result = Run(settings);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_LT(elapsed, kLongSilence / 2) << "the run waited for the server to hang up";
  ExpectFailedAt(result, c.failAt);
  EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
  EXPECT_EQ(stored.timestamp, kFirstRelease);
  if (c.bigFile && std::string(c.failAt) == "big/my file.dat") {
    // What came of the big file is kept for the next run, and nothing else stays.
    const auto left = test::TemporaryFilesBelow(client.Path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].parent_path().filename(), "big");
    EXPECT_EQ(left[0].filename().string().substr(0, 6), ".oak~k");
  } else {
    ExpectNoPartFiles();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, StalledServerTest,
    ::testing::Values(StallCase{"ManifestAfterItsHeaders",
                                [](TestHttpServer& server, auto&) {
                                  server.SetFault("files.xml", HttpFault::Stall(0, kLongSilence));
                                },
                                ""},
                      StallCase{"BigFileInTheMiddle",
                                [](TestHttpServer& server, auto&) {
                                  server.SetFault("big/my file.dat.bz2",
                                                  HttpFault::Stall(kMiB, kLongSilence));
                                },
                                "big/my file.dat", true},
                      StallCase{
                          "BatchAfterItsFirstFile",
                          [](TestHttpServer& server, const std::vector<std::string>& streams) {
                            server.SetFault("download.php",
                                            HttpFault::Stall(streams[0].size(), kLongSilence));
                          },
                          "data/b b.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that keeps sending a few bytes at a time is slow, not stalled: each of its answers
// takes longer than the stall limit and still arrives whole.
TEST_F(UpdateE2eTest, SlowButSteadyServerIsNeverCutOff) {
  Release(kFirstRelease, {{"system/l2.exe", Text(60, 600), "critical"}, {"readme.txt", "Hi"}});
  server.SetFault("", HttpFault::Slow(48, std::chrono::milliseconds(250)));
  RunSettings settings = Settings(false);
  settings.limits.stallSeconds = kShortStall;
  const auto start = std::chrono::steady_clock::now();
  RunRecord result = Run(settings);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ExpectSucceeded(result);
  ExpectReleasedFiles();
  EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
  ASSERT_EQ(result.Batches().size(), 1u);
  // Two answers, each paced over more than the limit.
  EXPECT_GT(elapsed, std::chrono::seconds(2 * kShortStall));
}

// On a slow link the bars and the speed move with the bytes as they arrive, whichever decoder
// decodes them: a stream decoded ahead or a block decoded on a thread must not hold them back.
TEST_F(UpdateE2eTest, ProgressMovesWithTheBytesOnASlowLink) {
  // About 600 KB of stream, one block, fetched alone (a ";" in its path keeps it out of batches)
  // at 200 KB/s.
  Release(kFirstRelease, {{"maps/slow;link.unr", Text(61, 1100000)}});
  const double rate = 200000;
  server.SetFault("", HttpFault::Slow(20000, std::chrono::milliseconds(100)));

  using Clock = std::chrono::steady_clock;
  // The labels and the bar the run reports to, with the time of each change.
  struct TimedLabel : test::RecordingLabel {
    using RecordingLabel::RecordingLabel;
    void SetCaption(const std::u16string& caption) override {
      RecordingLabel::SetCaption(caption);
      captions.push_back({Clock::now(), caption});
    }
    std::vector<std::pair<Clock::time_point, std::u16string>> captions;
  };
  struct TimedBar : test::RecordingBar {
    using RecordingBar::RecordingBar;
    void SetPosition(int64_t position) override {
      if (position != Position()) positions.push_back({Clock::now(), position});
      RecordingBar::SetPosition(position);
    }
    std::vector<std::pair<Clock::time_point, int64_t>> positions;
  };

  for (const char* decoder : {"", "libbz2"}) {
    SCOPED_TRACE(*decoder ? decoder : "parallel");
    test::ChooseBz2Decoder(decoder);
    std::filesystem::remove_all("maps");
    TimedLabel speed{"speedStatus", controls.log};
    TimedBar total{"total_progress", controls.log};
    RunSettings settings = Settings(false);
    settings.views.speedLabel = &speed;
    settings.views.totalBar = &total;
    RunRecord result = Run(settings);
    EXPECT_EQ(result.outcome, RunOutcome::kUpdated);
    ExpectReleasedFiles();

    // From the first byte of the file to its last, no second without a step of the bar. The bar
    // showed files.xml first, then went back to 0 for the file.
    std::vector<std::pair<Clock::time_point, int64_t>> steps;
    for (const auto& step : total.positions) {
      if (step.second == 0) steps.clear();
      if (step.second > 0) steps.push_back(step);
    }
    ASSERT_FALSE(steps.empty());
    steps.pop_back();  // the end of the run sets it to its maximum
    ASSERT_GE(steps.size(), 10u);
    for (size_t i = 1; i < steps.size(); ++i)
      EXPECT_LT(steps[i].first - steps[i - 1].first, std::chrono::seconds(1))
          << "between " << steps[i - 1].second << " and " << steps[i].second << " bytes";
    // Every speed shown for the file is the link's within a factor of two.
    int speeds = 0;
    for (const auto& [when, caption] : speed.captions) {
      if (when < steps.front().first) continue;  // files.xml's
      const std::string text = ToUtf8(caption);
      double value = 0;
      char unit[8] = {};
      if (std::sscanf(text.c_str(), "%lf %7s", &value, unit) != 2) continue;
      const double bytes = value * (std::string(unit) == "MB/s"   ? 1e6
                                    : std::string(unit) == "KB/s" ? 1e3
                                                                  : 1);
      ++speeds;
      EXPECT_GT(bytes, rate / 2) << text;
      EXPECT_LT(bytes, rate * 2) << text;
    }
    EXPECT_GE(speeds, 2);
  }
  test::ChooseBz2Decoder("");
}

// files.xml is held in memory whole, up to a limit; a longer answer fails the run as an
// unreachable server does.
struct ManifestSizeCase {
  const char* name;
  // Gets the server and the published manifest's size; returns the limit for the run.
  std::function<size_t(TestHttpServer&, size_t manifestSize)> serve;
  bool received;
};

void PrintTo(const ManifestSizeCase& c, std::ostream* out) {
  *out << c.name;
}

class ManifestSizeTest : public UpdateE2eTest,
                         public ::testing::WithParamInterface<ManifestSizeCase> {};

TEST_P(ManifestSizeTest, LimitsWhatIsHeldInMemory) {
  const ManifestSizeCase& c = GetParam();
  Release(kFirstRelease, {{"readme.txt", "Welcome"}});
  RunSettings settings = Settings(false);
  settings.limits.manifestMaxBytes =
      c.serve(server, static_cast<size_t>(std::filesystem::file_size(serverRoot / "files.xml")));
  RunRecord result = Run(settings);
  if (c.received) {
    ExpectSucceeded(result);
    ExpectReleasedFiles();
    EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
    return;
  }
  ExpectEnded(result, 3, u"Could not update files");
  ASSERT_EQ(result.boxes.size(), 1u);
  EXPECT_NE(ToUtf8(result.boxes[0].text).find("/files.xml: "), std::string::npos)
      << ToUtf8(result.boxes[0].text);
  EXPECT_EQ(result.boxes[0].title, u"Unable to download...");
  EXPECT_EQ(result.requests.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(client / "readme.txt"));
  EXPECT_EQ(DataDatOnDisk(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ManifestSizeTest,
    ::testing::Values(ManifestSizeCase{"ExactlyTheLimit",
                                       [](TestHttpServer&, size_t size) { return size; }, true},
                      ManifestSizeCase{"ExactlyTheLimitWithoutLength",
                                       [](TestHttpServer& server, size_t size) {
                                         server.SetFault("files.xml", HttpFault::NoContentLength());
                                         return size;
                                       },
                                       true},
                      // Refused as soon as the length is announced.
                      ManifestSizeCase{"OneByteOverTheLimit",
                                       [](TestHttpServer&, size_t size) { return size - 1; },
                                       false},
                      ManifestSizeCase{"OneByteOverTheLimitWithoutLength",
                                       [](TestHttpServer& server, size_t size) {
                                         server.SetFault("files.xml", HttpFault::NoContentLength());
                                         return size - 1;
                                       },
                                       false},
                      // The launcher's own limit against an answer that goes on and on
                      // (for twice the limit here, so that a client without one ends too).
                      ManifestSizeCase{"EndlessAnswer",
                                       [](TestHttpServer& server, size_t) {
                                         server.SetFault("files.xml",
                                                         HttpFault::Endless(2 * kManifestMaxBytes));
                                         return kManifestMaxBytes;
                                       },
                                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateE2eTest, ServerThatIsDown) {
  std::string url;
  {
    test::TempFolder empty;
    TestHttpServer gone(empty.Path());
    url = gone.BaseUrl();
  }
  client.Write("system/l2.exe", "installed");
  RunSettings settings = Settings(false);
  settings.updateUrl = ToWide(url);
  RunRecord result = Run(settings);
  ExpectEnded(result, 3, u"Could not update files");
  ASSERT_EQ(result.boxes.size(), 1u);
  EXPECT_EQ(ToUtf8(result.boxes[0].text),
            url + "files.xml: the server refused the connection, or is not running");
  EXPECT_EQ(result.boxes[0].title, u"Unable to download...");
  ExpectFile("system/l2.exe", "installed");
  ExpectNoPartFiles();
  EXPECT_EQ(DataDatOnDisk(), std::nullopt);
}

TEST_F(UpdateE2eTest, FolderThatCannotBeCreatedFailsTheRun) {
  auto files = SmallClient();
  Release(kFirstRelease, files);
  // A file stands where the folder of textures/nature/tree.utx must go.
  client.Write("textures", "not a folder");
  RunRecord result = Run();
  ExpectEnded(result, 3, u"Could not update files");
  ASSERT_EQ(result.boxes.size(), 1u);
  EXPECT_EQ(result.boxes[0].text, u"textures");
  // The system's own number: a file is already there.
#ifdef _WIN32
  const int alreadyExists = 183;  // ERROR_ALREADY_EXISTS
#else
  const int alreadyExists = EEXIST;
#endif
  EXPECT_EQ(result.boxes[0].title, ToWide(std::to_string(alreadyExists)));
  // Nothing was fetched, so nothing was written, neither there nor anywhere else.
  EXPECT_TRUE(result.Batches().empty());
  ExpectFile("textures", "not a folder");
  EXPECT_FALSE(std::filesystem::exists(client / "readme.txt"));
  ExpectNoPartFiles();
  EXPECT_EQ(DataDatOnDisk(), std::nullopt);
  EXPECT_EQ(stored.timestamp, 0);
}

TEST_F(UpdateE2eTest, FolderWhereAFileGoesFailsAtThatFile) {
  std::vector<ServerFile> before, after;
  for (size_t i = 0; i < kBatchFiles.size(); ++i) {
    before.push_back({kBatchFiles[i], "old " + kBatchFiles[i]});
    after.push_back({kBatchFiles[i], Text(static_cast<uint32_t>(40 + i), 3000)});
  }
  Release(kFirstRelease, before);
  InstallDirectly(kFirstRelease);
  Release(kSecondRelease, after);
  // A folder with something in it stands where the second file goes.
  std::filesystem::remove(client / kBatchFiles[1]);
  client.Write(kBatchFiles[1] + "/inside.txt", "kept");

  RunRecord result = Run();
  ExpectEnded(result, 3, u"Could not update files");
  // The writer may name the file with the system's error first; the phase's report ends it.
  ASSERT_FALSE(result.boxes.empty());
  for (const auto& box : result.boxes) EXPECT_EQ(box.text, u"data\\b b.txt");
  EXPECT_EQ(result.boxes.back().title, u"Unable to download...");
  ExpectFile(kBatchFiles[0], after[0].content);
  ExpectFile(kBatchFiles[1] + "/inside.txt", "kept");
  ExpectFile(kBatchFiles[2], before[2].content);
  ExpectNoPartFiles();
  EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
  EXPECT_EQ(stored.timestamp, kFirstRelease);
}

TEST_F(UpdateE2eTest, DigestMismatchFailsAndIsCheckedAgainNextTime) {
  auto files = SmallClient();
  Release(kFirstRelease, files);
  InstallDirectly(kFirstRelease);
  const std::string installed = files[3].content;
  files[3].content = Text(20, 20000);  // maps/21_22.map
  Release(kSecondRelease, files);
  // The server's stream holds other bytes than the manifest's digest describes, in no more than
  // the manifest's compressed size.
  const std::string wrong = Text(21, 10000);
  serverRoot.Write("maps/21_22.map.bz2", Compressed(wrong));

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    RunRecord result = Run();
    ExpectEnded(result, 3, u"Could not update files");
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text, u"Hashes mismatch!");
    EXPECT_EQ(result.boxes[0].title, u"maps\\21_22.map");
    // Each run verifies again, since the timestamp did not advance, and asks for the file.
    EXPECT_EQ(result.Batches(), (std::vector<std::vector<std::string>>{{"maps\\21_22.map.bz2"}}));
    // The file keeps what it held: bytes of another digest never take its name.
    ExpectFile("maps/21_22.map", installed);
    ExpectNoPartFiles();
    EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
    EXPECT_EQ(stored.timestamp, kFirstRelease);
  }

  // Once the server is right, the next run repairs the file and remembers the manifest.
  Release(kSecondRelease, files);
  RunRecord result = Run();
  ExpectSucceeded(result);
  EXPECT_EQ(result.Batches(), (std::vector<std::vector<std::string>>{{"maps\\21_22.map.bz2"}}));
  ExpectReleasedFiles();
  ExpectNoPartFiles();
  EXPECT_EQ(DataDatOnDisk(), kSecondRelease);
}

// A stream whose end marker is damaged, at the end of a transfer. libbz2 refuses the piece that
// holds it; our decoder may take that piece and learn of the damage only once the transfer ended.
// Either way the run shows the decoder's error, then fails at that file.
TEST_F(UpdateE2eTest, ADamagedStreamEndAtTheEndOfATransferIsADecodeError) {
  auto files = SmallClient();
  Release(kFirstRelease, files);
  InstallDirectly(kFirstRelease);
  // maps/21_22.map, the batch's only file; two blocks, so that the first goes to another thread.
  files[3].content = Noise(20, kMiB);
  Release(kSecondRelease, files);
  std::string stream = serverRoot.Read("maps/21_22.map.bz2");
  stream[stream.size() - 7] ^= 0x10;  // inside the end marker, wherever its bits start
  serverRoot.Write("maps/21_22.map.bz2", stream);

  for (const char* decoder : {"libbz2", "parallel"}) {
    SCOPED_TRACE(decoder);
    test::ChooseBz2Decoder(decoder);
    RunRecord result = Run();
    test::ChooseBz2Decoder("");
    ExpectEnded(result, 3, u"Could not update files");
    ASSERT_EQ(result.boxes.size(), 2u);
    EXPECT_EQ(result.boxes[0].title, u"BZ_Error: -4");
    EXPECT_EQ(result.boxes[1].text, u"maps\\21_22.map");
    EXPECT_EQ(result.boxes[1].title, u"Unable to download...");
    EXPECT_EQ(result.Batches(), (std::vector<std::vector<std::string>>{{"maps\\21_22.map.bz2"}}));
    ExpectFile("maps/21_22.map", Text(2, 20000));
    ExpectNoPartFiles();
    EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
  }
}

// A server with no download.php (static hosting: a CDN, an object store) answers the batch POST
// with 404, 405 or 501. The run asks for a batch once, then fetches every small file by a GET of
// its own stream, several at once.
struct NoBatchCase {
  const char* name;
  std::function<void(TestHttpServer&)> answer;  // how the server answers the batch POST
  long status;
};

void PrintTo(const NoBatchCase& c, std::ostream* out) {
  *out << c.name;
}

class NoBatchServerTest : public UpdateE2eTest,
                          public ::testing::WithParamInterface<NoBatchCase> {};

TEST_P(NoBatchServerTest, InstallsEverythingByGetsAfterOnePost) {
  Release(kFirstRelease, BigAndSmallFiles());
  GetParam().answer(server);

  RunRecord result = Run();
  ExpectInstalled(result, kFirstRelease);
  std::map<std::string, int> expected = {
      {"files.xml", 1}, {"big/my file.dat.bz2", 1}, {"download.php", 1}};
  for (const auto& path : kBatchFiles) expected[path + ".bz2"] = 1;
  EXPECT_EQ(RequestCounts(result), expected);
  // The GETs of the small files come after the one batch, which listed them all.
  EXPECT_EQ(result.Batches(), (std::vector<std::vector<std::string>>{BatchNames(kBatchFiles)}));
  EXPECT_EQ(result.Gets().size(), 1 + kBatchFiles.size());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NoBatchServerTest,
    ::testing::Values(
        // The test server, like nginx, answers a POST to a path it has no handler for with 405.
        NoBatchCase{"NoEndpoint",
                    [](TestHttpServer& server) { server.RemoveHandler("download.php"); }, 405},
        NoBatchCase{"NotFound",
                    [](TestHttpServer& server) {
                      server.SetHandler("download.php", [](const HttpRequest&) {
                        return TestHttpServer::ErrorPage(404);
                      });
                    },
                    404},
        NoBatchCase{"NotImplemented",
                    [](TestHttpServer& server) {
                      server.SetHandler("download.php", [](const HttpRequest&) {
                        return TestHttpServer::ErrorPage(501);
                      });
                    },
                    501}),
    [](const auto& info) { return std::string(info.param.name); });

// Many small files over a few connections: the first one comes last, so the others are held
// and written after it, each into its own file.
TEST_F(UpdateE2eTest, ManySmallFilesWithoutBatchesComeOverAFewConnections) {
  std::vector<ServerFile> files;
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/f%02d.txt", i);
    files.push_back({name, Text(static_cast<uint32_t>(200 + i), 2000 + 300 * i)});
  }
  Release(kFirstRelease, files);
  server.RemoveHandler("download.php");
  server.SetFault("many/f00.txt.bz2", HttpFault::Delay(std::chrono::milliseconds(300)));
  const int connectionsBefore = server.ConnectionsAccepted();

  RunRecord result = Run();
  ExpectInstalled(result, kFirstRelease);

  // Each file asked for once, over connections that carried several GETs each.
  std::map<int, int> perConnection;
  std::map<std::string, int> counts = RequestCounts(result);
  for (const auto& file : files) EXPECT_EQ(counts[file.path + ".bz2"], 1) << file.path;
  for (const auto& request : result.requests)
    if (request.method == "GET" && request.path != "files.xml") ++perConnection[request.connection];
  EXPECT_GE(perConnection.size(), 2u);
  EXPECT_LE(perConnection.size(), static_cast<size_t>(kParallelGets));
  // files.xml and the POST share one connection; the GETs open no more than four beside it.
  EXPECT_LE(server.ConnectionsAccepted() - connectionsBefore, 1 + kParallelGets);
}

// A small file's GET that goes wrong, without batches. The client holds old versions of three
// files; the second file's stream is spoiled.
struct NoBatchFaultCase {
  const char* name;
  std::vector<HttpFault> faults;
  int requests;       // GETs of the spoiled file
  bool fails;         // the run fails at the spoiled file
  const char* words;  // the retry notices' words, or what the box's second line holds
};

void PrintTo(const NoBatchFaultCase& c, std::ostream* out) {
  *out << c.name;
}

class NoBatchFaultTest : public ChangedFilesTest,
                         public ::testing::WithParamInterface<NoBatchFaultCase> {};

TEST_P(NoBatchFaultTest, IsRetriedOrFailsAtThatFile) {
  const NoBatchFaultCase& c = GetParam();
  ReleaseChangedFiles();
  server.RemoveHandler("download.php");
  const std::string spoiled = kBatchFiles[1] + ".bz2";
  for (const auto& fault : c.faults) server.SetFault(spoiled, fault);

  RunRecord result = Run();
  std::map<std::string, int> counts = RequestCounts(result);
  EXPECT_EQ(counts["download.php"], 1);
  EXPECT_EQ(counts[spoiled], c.requests);
  EXPECT_EQ(counts[kBatchFiles[0] + ".bz2"], 1);
  if (!c.fails) {
    ExpectSucceeded(result);
    ExpectReleasedFiles();
    EXPECT_EQ(DataDatOnDisk(), kSecondRelease);
    EXPECT_EQ(RetryNotices(controls.log), Notices(c.words, 1, c.requests - 1));
  } else {
    ExpectFailedAt(result, kBatchFiles[1]);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_NE(ToUtf8(result.boxes[0].text).find(c.words), std::string::npos)
        << ToUtf8(result.boxes[0].text);
    // The file before it is written; the spoiled one and the one after keep their old version.
    ExpectFile(kBatchFiles[0], after[0].content);
    ExpectFile(kBatchFiles[1], before[1].content);
    ExpectFile(kBatchFiles[2], before[2].content);
    EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
    EXPECT_EQ(stored.timestamp, kFirstRelease);
  }
  ExpectNoPartFiles();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoBatchFaultTest,
    ::testing::Values(
        NoBatchFaultCase{
            "CutOnce", {HttpFault::CutAfter(100).Times(1)}, 2, false, "Connection lost"},
        NoBatchFaultCase{
            "ResetTwice", {HttpFault::ResetAfter(100).Times(2)}, 3, false, "Connection lost"},
        // Without a length the early close looks like a complete answer; only the writer knows.
        NoBatchFaultCase{"CutWithoutLengthOnce",
                         {HttpFault::NoContentLength().Times(1), HttpFault::CutAfter(100).Times(1)},
                         2,
                         false,
                         "Connection lost"},
        NoBatchFaultCase{
            "BusyTwice", {HttpFault::HtmlError(503).Times(2)}, 3, false, "Server busy (503)"},
        NoBatchFaultCase{
            "CutEveryTime", {HttpFault::CutAfter(100)}, kTries, true, "the connection was lost"},
        NoBatchFaultCase{"NotFound",
                         {HttpFault::HtmlError(404)},
                         1,
                         true,
                         "data/b%20b.txt.bz2: the server answered 404 (not found)"},
        NoBatchFaultCase{"ErrorPage",
                         {HttpFault::HtmlError(200)},
                         1,
                         true,
                         "the server's answer is not the file's data"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of other bytes than the manifest's digest, without batches: reported as in a batch,
// the other files are written, and the run fails.
TEST_F(UpdateE2eTest, DigestMismatchWithoutBatches) {
  auto files = SmallClient();
  Release(kFirstRelease, files);
  InstallDirectly(kFirstRelease);
  const std::string installed = files[3].content;
  files[3].content = Text(20, 20000);  // maps/21_22.map
  files[5].content = "Welcome back";   // readme.txt
  Release(kSecondRelease, files);
  serverRoot.Write("maps/21_22.map.bz2", Compressed(Text(21, 10000)));
  server.RemoveHandler("download.php");

  RunRecord result = Run();
  ExpectEnded(result, 3, u"Could not update files");
  ASSERT_EQ(result.boxes.size(), 1u);
  EXPECT_EQ(result.boxes[0].text, u"Hashes mismatch!");
  EXPECT_EQ(result.boxes[0].title, u"maps\\21_22.map");
  ExpectFile("maps/21_22.map", installed);
  ExpectFile("readme.txt", "Welcome back");
  ExpectNoPartFiles();
  EXPECT_EQ(DataDatOnDisk(), kFirstRelease);
  EXPECT_EQ(RequestCounts(result)["download.php"], 1);
}

}  // namespace
}  // namespace oak
