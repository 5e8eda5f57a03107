// download.php run for real under PHP's built-in server on loopback: a batch comes back as the
// exact run of the named .bz2 files, and every refused request carries no file data at all.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <bzlib.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "engine/download_files.h"
#include "engine/update_run.h"
#include "support/fixtures.h"
#include "support/php_server.h"

#ifndef OAK_SERVER_DIR
#error "OAK_SERVER_DIR must name the repository's server folder"
#endif

namespace oak {
namespace {

namespace fs = std::filesystem;
using test::PhpServer;

// The launcher's list compression: one stream, block size 9, verbosity 0, default work factor.
std::string CompressBz2(const std::string& text) {
  std::string out(text.size() + text.size() / 100 + 601, '\0');
  unsigned int length = static_cast<unsigned int>(out.size());
  int rc = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(text.data()),
                                    static_cast<unsigned int>(text.size()), 9, 0, 0);
  if (rc != BZ_OK) throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
  out.resize(length);
  return out;
}

// One bzip2 stream of `count` copies of `byte`, built without holding them: the shape of a list
// that is tiny on the wire and huge once decompressed.
std::string CompressRun(char byte, size_t count) {
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) throw std::runtime_error("init failed");
  std::string piece(1 << 20, byte);
  std::string out;
  char buffer[65536];
  size_t left = count;
  int rc;
  do {
    size_t take = std::min(left, piece.size());
    stream.next_in = piece.data();
    stream.avail_in = static_cast<unsigned int>(take);
    left -= take;
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      rc = BZ2_bzCompress(&stream, left == 0 ? BZ_FINISH : BZ_RUN);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (left == 0 ? rc != BZ_STREAM_END : stream.avail_in > 0);
  } while (left > 0);
  BZ2_bzCompressEnd(&stream);
  return out;
}

// Every byte but ASCII letters, digits and -._~ as %XX with upper-case hex, as libcurl escapes.
std::string PercentEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string BatchBody(const std::string& list) {
  return "files=" + PercentEncode(CompressBz2(list));
}

std::string JoinList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ";") + name;
  return list;
}

// Splits a run of bzip2 streams into their contents; false when the run is not exactly that.
bool DecompressStreams(const std::string& data, std::vector<std::string>* streams) {
  size_t offset = 0;
  while (offset < data.size()) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
    stream.next_in = const_cast<char*>(data.data() + offset);
    stream.avail_in = static_cast<unsigned int>(data.size() - offset);
    std::string content;
    char buffer[65536];
    int rc;
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      rc = BZ2_bzDecompress(&stream);
      content.append(buffer, sizeof buffer - stream.avail_out);
    } while (rc == BZ_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    offset = data.size() - stream.avail_in;
    BZ2_bzDecompressEnd(&stream);
    if (rc != BZ_STREAM_END) return false;
    streams->push_back(content);
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A manifest name as the file system below the data folder knows it.
fs::path OnDisk(const fs::path& folder, std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return folder / name;
}

struct Answer {
  CURLcode result = CURLE_FAILED_INIT;
  long status = 0;
  std::string body;
  std::string contentType;
  curl_off_t contentLength = -1;
};

size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// `method` empty: a POST of `body` as application/x-www-form-urlencoded, as the launcher sends it.
Answer Request(const std::string& url, const std::string& body, const std::string& method = "") {
  Answer answer;
  CURL* handle = curl_easy_init();
  if (!handle) return answer;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 120L);
  if (method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (!method.empty()) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  answer.result = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  char* type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
  if (type) answer.contentType = type;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &answer.contentLength);
  curl_easy_cleanup(handle);
  return answer;
}

// A refusal is a short text that never carries any stream.
void ExpectRefusal(const Answer& answer, long status, const std::string& what) {
  EXPECT_EQ(answer.result, CURLE_OK) << what;
  EXPECT_EQ(answer.status, status) << what << "\n" << answer.body.substr(0, 300);
  EXPECT_EQ(answer.body.find("BZh"), std::string::npos) << what;
  EXPECT_FALSE(answer.body.empty()) << what;
  EXPECT_LT(answer.body.size(), 1000u) << what;
  EXPECT_EQ(answer.contentType.rfind("text/plain", 0), 0u) << what << ": " << answer.contentType;
}

// The published tree: real .bz2 files beside a copy of download.php, so the script finds them
// through its default data folder, plus decoys that must never be served.
class DownloadPhpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    data_ = new test::TempFolder();
    outside_ = new test::TempFolder();
    originals_ = new std::map<std::string, std::string>();
    const fs::path root = data_->Path();
    fs::copy_file(fs::path(OAK_SERVER_DIR) / "download.php", root / "download.php");

    std::mt19937 random(7);
    std::string noise(5 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::map<std::string, std::string> contents = {
        {"readme.txt.bz2", "Read me first.\n"},
        {"system\\l2.ini.bz2", "[Engine]\nGameName=L2\n"},
        {"maps\\Öl und Wasser.unr.bz2", std::string(3000, 'w') + "map"},
        {"abcdefghijkl.bz2", "sixteen"},
        {"abcdefghijklm.bz2", "seventeen"},
        {"big.bz2", noise},
    };
    for (const auto& [name, original] : contents) {
      WriteFile(OnDisk(root, name), CompressBz2(original));
      (*originals_)[name] = original;
    }
    WriteFile(root / "a.txt", "a plain file that exists");
    WriteFile(root / "folder.bz2" / "inner.bz2", CompressBz2("inner"));
    WriteFile(outside_->Path() / "secret.bz2", CompressBz2("secret"));
    fs::create_symlink(root / "readme.txt.bz2", root / "same-readme.bz2");
    (*originals_)["same-readme.bz2"] = contents.at("readme.txt.bz2");
    fs::create_symlink(outside_->Path() / "secret.bz2", root / "outside.bz2");
    fs::create_symlink(outside_->Path(), root / "elsewhere");
    fs::create_symlink(root / "download.php", root / "script.bz2");

    server_ = new PhpServer(root);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete originals_;
    delete outside_;
    delete data_;
    curl_global_cleanup();
  }

  static std::string Served(const std::string& name) {
    return ReadFile(OnDisk(data_->Path(), name));
  }

  static test::TempFolder* data_;
  static test::TempFolder* outside_;
  static std::map<std::string, std::string>* originals_;
  static PhpServer* server_;
};

test::TempFolder* DownloadPhpTest::data_ = nullptr;
test::TempFolder* DownloadPhpTest::outside_ = nullptr;
std::map<std::string, std::string>* DownloadPhpTest::originals_ = nullptr;
PhpServer* DownloadPhpTest::server_ = nullptr;

TEST_F(DownloadPhpTest, AnswersABatchWithTheFilesBackToBackInListOrder) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"three files, one in a folder, one with a space and a non-ASCII name",
       {"readme.txt.bz2", "system\\l2.ini.bz2", "maps\\Öl und Wasser.unr.bz2"}},
      {"list order, not folder order",
       {"maps\\Öl und Wasser.unr.bz2", "readme.txt.bz2", "system\\l2.ini.bz2"}},
      {"a single file", {"system\\l2.ini.bz2"}},
      {"a link that stays inside the data folder", {"same-readme.bz2", "readme.txt.bz2"}},
      {"several MiB between small files", {"readme.txt.bz2", "big.bz2", "system\\l2.ini.bz2"}},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (const std::string& name : c.names) expected += Served(name);
    Answer answer = Request(server_->Url("download.php"), BatchBody(JoinList(c.names)));
    EXPECT_EQ(answer.result, CURLE_OK) << c.label;
    EXPECT_EQ(answer.status, 200) << c.label << "\n" << answer.body.substr(0, 300);
    EXPECT_EQ(answer.contentType, "application/octet-stream") << c.label;
    EXPECT_EQ(answer.contentLength, static_cast<curl_off_t>(expected.size())) << c.label;
    EXPECT_TRUE(answer.body == expected)
        << c.label << ": " << answer.body.size() << " bytes, " << expected.size() << " expected";
    std::vector<std::string> streams;
    ASSERT_TRUE(DecompressStreams(answer.body, &streams)) << c.label;
    ASSERT_EQ(streams.size(), c.names.size()) << c.label;
    for (size_t i = 0; i < streams.size(); ++i) {
      EXPECT_TRUE(streams[i] == originals_->at(c.names[i])) << c.label << ": stream " << i;
    }
  }
}

TEST_F(DownloadPhpTest, RefusesABadNameWhereverItStandsInTheList) {
  struct Case {
    const char* label;
    std::string name;
    long status;
  };
  const Case cases[] = {
      {"parent folder", "..\\readme.txt.bz2", 400},
      {"parent folder inside the tree", "system\\..\\readme.txt.bz2", 400},
      {"parent folder with slashes", "system/../../x.bz2", 400},
      {"current folder", ".\\readme.txt.bz2", 400},
      {"absolute path", "/etc/passwd.bz2", 400},
      {"absolute with a backslash", "\\readme.txt.bz2", 400},
      {"drive letter", "C:\\x.bz2", 400},
      {"empty folder name", "system\\\\l2.ini.bz2", 400},
      {"empty name", "", 400},
      {"NUL byte", std::string("readme.txt.bz2\0.bz2", 19), 400},
      {"line break", "readme.txt.bz2\n.bz2", 400},
      {"not UTF-8", "\xFF\xFE.bz2", 400},
      {"existing file without .bz2", "a.txt", 400},
      {"nothing before .bz2", "system\\.bz2", 400},
      {"missing file", "missing.bz2", 404},
      {"missing folder", "nowhere\\readme.txt.bz2", 404},
      {"folder named .bz2", "folder.bz2", 404},
      {"link to a file outside", "outside.bz2", 403},
      {"linked folder outside", "elsewhere\\secret.bz2", 403},
      {"link to a file that is not .bz2", "script.bz2", 403},
  };
  const std::string good = "readme.txt.bz2;system\\l2.ini.bz2";
  for (const Case& c : cases) {
    const std::string lists[] = {c.name, good + ";" + c.name, c.name + ";" + good,
                                 "readme.txt.bz2;" + c.name + ";system\\l2.ini.bz2"};
    for (const std::string& list : lists) {
      SCOPED_TRACE(std::string(c.label) + " in \"" + list + "\"");
      ExpectRefusal(Request(server_->Url("download.php"), BatchBody(list)), c.status, c.label);
    }
  }
}

// A list that repeats a name would make a few hundred bytes of request cost terabytes of answer.
TEST_F(DownloadPhpTest, RefusesAListThatNamesAFileTwice) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"the same name twice", {"readme.txt.bz2", "readme.txt.bz2"}},
      {"apart from each other", {"readme.txt.bz2", "system\\l2.ini.bz2", "readme.txt.bz2"}},
      {"spelt with either separator", {"system\\l2.ini.bz2", "system/l2.ini.bz2"}},
      {"thousands of times", std::vector<std::string>(87381, "big.bz2")},
  };
  for (const Case& c : cases) {
    ExpectRefusal(Request(server_->Url("download.php"), BatchBody(JoinList(c.names))), 400,
                  c.label);
  }
  // Two names of one file through a link inside the tree are two files of the manifest.
  Answer linked =
      Request(server_->Url("download.php"), BatchBody("same-readme.bz2;readme.txt.bz2"));
  EXPECT_EQ(linked.status, 200) << linked.body.substr(0, 300);
}

TEST_F(DownloadPhpTest, RefusesABodyThatCarriesNoList) {
  const std::string list = CompressBz2("readme.txt.bz2");
  struct Case {
    const char* label;
    std::string body;
  };
  const Case cases[] = {
      {"no body", ""},
      {"no files field", "list=" + PercentEncode(list)},
      {"empty files field", "files="},
      {"plain text instead of bzip2", "files=readme.txt.bz2"},
      {"a cut bzip2 stream", "files=" + PercentEncode(list.substr(0, list.size() - 8))},
      {"a list of nothing", BatchBody("")},
  };
  for (const Case& c : cases) {
    ExpectRefusal(Request(server_->Url("download.php"), c.body), 400, c.label);
  }
}

TEST_F(DownloadPhpTest, AcceptsAListOfOneMebibyteAndRefusesOneByteMore) {
  // Since no name may come twice, the list is made of distinct long names: 1038 names of 1009 or
  // 1010 bytes below three folders of 250-byte names, and the separators between them, make
  // exactly 1048576 bytes. Each names a hard link to the same stream.
  const std::string folderName = "n\\" + std::string(250, 'a') + "\\" + std::string(250, 'b') +
                                 "\\" + std::string(250, 'c') + "\\";
  const size_t count = 1038;
  const size_t withSeparators = 1048576 + 1;
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    size_t length = withSeparators / count - 1 + (i < withSeparators % count ? 1 : 0);
    std::string number = std::to_string(i);
    std::string name = std::string(length - folderName.size() - 4 - number.size(), '0') + number;
    names.push_back(folderName + name + ".bz2");
    fs::path onDisk = OnDisk(data_->Path(), names.back());
    fs::create_directories(onDisk.parent_path());
    fs::create_hard_link(data_->Path() / "abcdefghijkl.bz2", onDisk);
  }
  std::string list = JoinList(names);
  ASSERT_EQ(list.size(), 1048576u);
  Answer answer = Request(server_->Url("download.php"), BatchBody(list));
  EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
  std::string expected;
  for (size_t i = 0; i < names.size(); ++i) expected += Served("abcdefghijkl.bz2");
  EXPECT_TRUE(answer.body == expected) << answer.body.size() << " bytes";

  names.back().insert(folderName.size(), "1");
  ExpectRefusal(Request(server_->Url("download.php"), BatchBody(JoinList(names))), 413,
                "one byte too long");
  fs::remove_all(data_->Path() / "n");
}

// The launcher's largest batch: its budget of 20 MiB reached by a sum just within it, then one
// file of the largest size it batches. Sparse files keep the test's disk use small.
TEST_F(DownloadPhpTest, AnswersTheLaunchersLargestBatchAndRefusesALargerAnswer) {
  const fs::path folder = data_->Path() / "cap";
  fs::create_directories(folder);
  const struct {
    const char* name;
    int64_t size;
  } files[] = {{"budget.bz2", kBatchBudget}, {"big.bz2", kBigFileSize}, {"one.bz2", 1}};
  for (const auto& file : files) {
    std::ofstream(folder / file.name).close();
    fs::resize_file(folder / file.name, static_cast<uintmax_t>(file.size));
  }
  Answer largest = Request(server_->Url("download.php"), BatchBody("cap\\budget.bz2;cap\\big.bz2"));
  EXPECT_EQ(largest.status, 200) << largest.body.substr(0, 300);
  EXPECT_EQ(largest.contentLength, kBatchBudget + kBigFileSize);
  EXPECT_EQ(largest.body.size(), static_cast<size_t>(kBatchBudget + kBigFileSize));

  ExpectRefusal(
      Request(server_->Url("download.php"), BatchBody("cap\\budget.bz2;cap\\big.bz2;cap\\one.bz2")),
      413, "one byte beyond the largest batch");
  fs::remove_all(folder);
}

TEST_F(DownloadPhpTest, RefusesAListThatExpandsFarBeyondTheBound) {
  // A few hundred bytes that would fill more than PHP's memory limit if decompressed whole.
  std::string bomb = CompressRun('a', size_t{160} << 20);
  ASSERT_LT(bomb.size(), 4096u);
  ExpectRefusal(Request(server_->Url("download.php"), "files=" + PercentEncode(bomb)), 413,
                "160 MiB list");
}

TEST_F(DownloadPhpTest, RefusesEveryMethodButPost) {
  const std::string body = BatchBody("readme.txt.bz2");
  for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
    ExpectRefusal(Request(server_->Url("download.php?") + body, body, method), 405, method);
  }
}

// Where the script looks for the tree: OAK_DATA_DIR, else config.php beside it, else its own
// folder. Each placement holds a different where.bz2, so the answer tells which folder was used.
TEST(DownloadPhpConfigTest, FindsTheDataFolderByEnvironmentThenConfigThenItsOwnFolder) {
  struct Case {
    const char* label;
    bool environment;
    bool config;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing configured", false, false, "script folder"},
      {"config.php with a relative folder", false, true, "config folder"},
      {"environment variable", true, false, "environment folder"},
      {"environment variable over config.php", true, true, "environment folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempFolder base;
    const fs::path script = base.Path() / "script";
    const fs::path fromEnvironment = base.Path() / "data";
    fs::create_directories(script);
    fs::copy_file(fs::path(OAK_SERVER_DIR) / "download.php", script / "download.php");
    WriteFile(script / "where.bz2", CompressBz2("script folder"));
    WriteFile(script / "published" / "where.bz2", CompressBz2("config folder"));
    WriteFile(fromEnvironment / "where.bz2", CompressBz2("environment folder"));
    if (c.config) WriteFile(script / "config.php", "<?php\nreturn ['data_dir' => 'published'];\n");
    std::vector<std::string> environment;
    if (c.environment) environment.push_back("OAK_DATA_DIR=" + fromEnvironment.string());

    PhpServer server(script, environment);
    Answer answer = Request(server.Url("download.php"), BatchBody("where.bz2"));
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    std::vector<std::string> streams;
    ASSERT_TRUE(DecompressStreams(answer.body, &streams));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], c.expected);
  }
}

// The largest answer comes from the environment, else config.php, else the launcher's largest
// batch; a setting that is not a positive number is the operator's mistake, not the client's.
TEST(DownloadPhpConfigTest, TakesTheLargestAnswerFromEnvironmentThenConfig) {
  struct Case {
    const char* label;
    const char* environment;  // nullptr: not set
    const char* config;       // the PHP value of max_answer_bytes; nullptr: no config.php
    int64_t limit;            // 0: the setting is refused with 500
  };
  const Case cases[] = {
      {"environment variable", "300", nullptr, 300},
      {"config.php", nullptr, "500", 500},
      {"config.php as text", nullptr, "'700'", 700},
      {"environment variable over config.php", "300", "500", 300},
      {"zero", "0", nullptr, 0},
      {"not a number", nullptr, "'lots'", 0},
      {"negative", nullptr, "-5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempFolder base;
    fs::copy_file(fs::path(OAK_SERVER_DIR) / "download.php", base.Path() / "download.php");
    // Files of 100 bytes: the answer grows in steps of 100 until it passes the limit.
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
      names.push_back("f" + std::to_string(i) + ".bz2");
      WriteFile(base.Path() / names.back(), std::string(100, static_cast<char>('a' + i)));
    }
    if (c.config) {
      WriteFile(base.Path() / "config.php",
                std::string("<?php\nreturn ['max_answer_bytes' => ") + c.config + "];\n");
    }
    std::vector<std::string> environment;
    if (c.environment) environment.push_back(std::string("OAK_MAX_ANSWER_BYTES=") + c.environment);
    PhpServer server(base.Path(), environment);
    if (c.limit == 0) {
      ExpectRefusal(Request(server.Url("download.php"), BatchBody(names.front())), 500, c.label);
      continue;
    }
    const std::vector<std::string> within(names.begin(), names.begin() + c.limit / 100);
    Answer answer = Request(server.Url("download.php"), BatchBody(JoinList(within)));
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    EXPECT_EQ(answer.body.size(), static_cast<size_t>(c.limit));
    std::vector<std::string> beyond = within;
    beyond.push_back(names[within.size()]);
    ExpectRefusal(Request(server.Url("download.php"), BatchBody(JoinList(beyond))), 413, c.label);
  }
}

// Publications switch the data folder by replacing a symbolic link. A long-lived PHP process must
// follow the link at once: serving the old tree's streams beside the new files.xml would fail
// every client until PHP's realpath cache expires.
TEST(DownloadPhpConfigTest, FollowsTheDataFolderLinkAsSoonAsItIsReplaced) {
  test::TempFolder base;
  const fs::path script = base.Path() / "script";
  fs::create_directories(script);
  fs::copy_file(fs::path(OAK_SERVER_DIR) / "download.php", script / "download.php");
  for (const char* publication : {"pub-1", "pub-2", "pub-3"})
    WriteFile(base.Path() / publication / "which.bz2", CompressBz2(publication));
  fs::create_symlink("pub-1", base.Path() / "current");
  PhpServer server(script, {"OAK_DATA_DIR=" + (base.Path() / "current").string()});
  for (const char* publication : {"pub-1", "pub-2", "pub-3", "pub-1"}) {
    SCOPED_TRACE(publication);
    fs::create_symlink(publication, base.Path() / "next");
    fs::rename(base.Path() / "next", base.Path() / "current");
    Answer answer = Request(server.Url("download.php"), BatchBody("which.bz2"));
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    std::vector<std::string> streams;
    ASSERT_TRUE(DecompressStreams(answer.body, &streams));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], publication);
  }
}

TEST(DownloadPhpConfigTest, AnswersAMissingDataFolderWithAServerError) {
  test::TempFolder base;
  fs::copy_file(fs::path(OAK_SERVER_DIR) / "download.php", base.Path() / "download.php");
  PhpServer server(base.Path(), {"OAK_DATA_DIR=" + (base.Path() / "gone").string()});
  ExpectRefusal(Request(server.Url("download.php"), BatchBody("where.bz2")), 500,
                "missing data folder");
}

}  // namespace
}  // namespace oak
