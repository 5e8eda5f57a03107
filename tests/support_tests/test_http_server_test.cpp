/*
 * Drives a real TestHttpServer over loopback with libcurl and checks both ends of an exchange:
 * what the client received and what the server recorded. Client prepares a GET or a POST and
 * passes it to Perform, which runs the transfer and returns a Fetched. The fixture gives each test
 * a fresh server over a temporary root; the tests add files, handlers or faults to it before they
 * fetch. Several tests run a table of cases against that one server, so requests and faults left
 * by one case have to be cleared or used up before the next.
 */
#include "support/test_http_server.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace oak::test {
namespace {

using std::chrono::milliseconds;
using ::testing::AnyOf;
namespace fs = std::filesystem;

// What one transfer gave, failed or not: an error in `code` can come with a status and with the
// part of the body that arrived before the failure.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  curl_off_t content_length = -1;  // as announced; -1 when the answer had none
  milliseconds elapsed{0};
};

// One easy handle: consecutive requests reuse its connection, as the engine's batches do.
class Client {
 public:
  Client() : handle_(curl_easy_init()) {}
  // Also closes the connection the handle kept open, so a new Client means a new connection to the
  // server.
  ~Client() { curl_easy_cleanup(handle_); }
  // A copy would clean up the same handle a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // For options only one test needs; they stay set for the later requests of this client.
  CURL* handle() { return handle_; }

  Fetched Get(const std::string& url) {
    // Options outlive a transfer, so this also turns a handle back that was last used for a POST.
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    return Perform(url);
  }

  Fetched Post(const std::string& url, const std::string& body) {
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    // Without an explicit size curl would measure the body up to its first NUL, and Pattern's
    // bodies contain NULs.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // curl keeps the pointer and copies nothing, so `body` has to live until Perform returns.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
    return Perform(url);
  }

  // Without a size curl sends the body with chunked transfer coding.
  Fetched PostChunked(const std::string& url, const std::string& body) {
    // The part not sent yet. Read moves it forward through the pointer given as READDATA, and it
    // may live on the stack because the transfer ends inside Perform.
    std::string_view left = body;
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    // With no buffer set, curl takes the body from the read callback.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &Read);
    curl_easy_setopt(handle_, CURLOPT_READDATA, &left);
    return Perform(url);
  }

 private:
  Fetched Perform(const std::string& url) {
    Fetched fetched;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Write);
    // Filled as data arrives, so what came before a cut or a reset can still be compared.
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &fetched.body);
    // A hang is a failure of the server under test, not something to wait out.
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 60L);
    // ".." must reach the server as sent instead of being resolved by curl.
    curl_easy_setopt(handle_, CURLOPT_PATH_AS_IS, 1L);
    // Measured around the whole transfer, so that a wait before the first byte counts as well as
    // pauses between pieces.
    const auto start = std::chrono::steady_clock::now();
    fetched.code = curl_easy_perform(handle_);
    fetched.elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    // Asked for even after a failure: a cut transfer still reports the status from its head, while
    // 0 means that no status line arrived.
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &fetched.content_length);
    return fetched;
  }

  // curl's write callback; `body` is the string set as WRITEDATA. The data has no terminating NUL,
  // hence the explicit length, and returning any other count than the one received would abort the
  // transfer.
  static size_t Write(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  }

  // curl's read callback: copies as much as fits and returns 0 once nothing is left, which ends
  // the body. With 100000 bytes and a buffer of 65536, the calls return 65536, 34464 and 0.
  static size_t Read(char* buffer, size_t size, size_t count, void* source) {
    auto& left = *static_cast<std::string_view*>(source);
    const size_t n = std::min(left.size(), size * count);
    std::memcpy(buffer, left.data(), n);
    left.remove_prefix(n);
    return n;
  }

  CURL* handle_;
};

// Bytes of every value, so that a shifted or dropped byte shows.
std::string Pattern(size_t size, unsigned seed = 0) {
  std::string bytes(size, '\0');
  // Steps of 7 alone would repeat every 256 bytes, so `i / 251` adds one more at every 251st byte
  // and a shift by 256 shows too. With seed 0, byte 250 is 1750 & 0xff = 214 and byte 251 is (1757
  // + 1) & 0xff = 222, a step of 8.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xff);
  return bytes;
}

// Gives each test its own server. The root lies one level inside the temporary folder, which
// leaves room for files just outside of what is served.
class TestHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "oak-http-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable string; when it fails,
    // the test body is skipped.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    root_ = folder_ / "root";
    fs::create_directories(root_);
    server_ = std::make_unique<TestHttpServer>(root_);
  }

  void TearDown() override {
    // The server goes before the folder and the rest of the fixture: its threads may still be
    // reading files or running handlers that use the fixture's members, and resetting it joins
    // them.
    server_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Creates the folders above the file as needed. The stream is a temporary, so the file is closed
  // by the end of the statement and complete before a request asks for it.
  void WriteFile(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
  }

  // `path` is inserted as it stands, so a test encodes it where needed; BaseUrl already ends in
  // "/".
  std::string Url(const std::string& path) const { return server_->BaseUrl() + path; }

  fs::path folder_;
  fs::path root_;
  std::unique_ptr<TestHttpServer> server_;
};

TEST_F(TestHttpServerTest, ServesFilesWholeOverOneKeptAliveConnection) {
  const std::string big = Pattern(300000);
  WriteFile(root_ / "data" / "big.bin", big);
  WriteFile(root_ / "small.txt", "small");

  Client client;
  const Fetched first = client.Get(Url("data/big.bin"));
  const Fetched second = client.Get(Url("small.txt"));

  EXPECT_EQ(first.code, CURLE_OK);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_length, static_cast<curl_off_t>(big.size()));
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both bodies.
  EXPECT_TRUE(first.body == big);
  EXPECT_EQ(second.code, CURLE_OK);
  EXPECT_EQ(second.body, "small");
  // Reuse requires that the first body ended by its length, not by closing the connection.
  EXPECT_EQ(server_->ConnectionsAccepted(), 1);

  const std::vector<HttpRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "data/big.bin");
  EXPECT_EQ(requests[1].path, "small.txt");
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  // curl sends the name as "Host", so this also checks that case is ignored.
  EXPECT_EQ(requests[0].Header("host"), "127.0.0.1:" + std::to_string(server_->Port()));
}

TEST_F(TestHttpServerTest, MissingFileIsAnHtml404AndTheConnectionStaysUsable) {
  WriteFile(root_ / "there.txt", "there");

  Client client;
  const Fetched missing = client.Get(Url("not-there.txt"));
  const Fetched present = client.Get(Url("there.txt"));

  EXPECT_EQ(missing.code, CURLE_OK);
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("<html>"), std::string::npos);
  EXPECT_EQ(present.status, 200);
  EXPECT_EQ(present.body, "there");
  // An error page with a wrong length, or one followed by a close, would have forced a second
  // connection.
  EXPECT_EQ(server_->ConnectionsAccepted(), 1);
}

TEST_F(TestHttpServerTest, DecodesPathsAndNeverServesOutsideTheRoot) {
  WriteFile(root_ / "data" / "my file \xC5\xBC.dat", "unicode");
  WriteFile(root_ / "plain.txt", "plain");
  WriteFile(folder_ / "secret.txt", "secret");
  // Decoded, this begins with "/". Joining an absolute path to the root with std::filesystem's "/"
  // operator would discard the root and lead straight to the secret.
  std::string absolute_secret;  // the secret's absolute path with every "/" encoded
  for (char c : (folder_ / "secret.txt").string()) {
    absolute_secret += c == '/' ? std::string("%2F") : std::string(1, c);
  }

  struct Case {
    const char* name;
    std::string url_path;
    long status;
    std::string body;  // checked when the status is 200
    std::string decoded_path;
  };
  // Refused requests are recorded as well, so their decoded path is checked too; for the broken
  // escape it stays empty. The NUL case passes the length 14 (9 + 1 + 4), since a plain literal
  // would end at the NUL.
  const Case cases[] = {
      {"space and UTF-8", "data/my%20file%20%C5%BC.dat", 200, "unicode",
       "data/my file \xC5\xBC.dat"},
      {"lower-case escapes", "data/my%20file%20%c5%bc.dat", 200, "unicode",
       "data/my file \xC5\xBC.dat"},
      {"query is not part of the path", "plain.txt?v=2&x=%20", 200, "plain", "plain.txt"},
      {"parent folder", "../secret.txt", 403, "", "../secret.txt"},
      {"encoded parent folder", "%2E%2E/secret.txt", 403, "", "../secret.txt"},
      {"parent folder further in", "data/../../secret.txt", 403, "", "data/../../secret.txt"},
      {"encoded slash before parent", "data%2F..%2F..%2Fsecret.txt", 403, "",
       "data/../../secret.txt"},
      {"absolute path after decoding", absolute_secret, 404, "", (folder_ / "secret.txt").string()},
      {"NUL cuts no name short", "plain.txt%00.bz2", 403, "", std::string("plain.txt\0.bz2", 14)},
      {"broken escape", "plain%2.txt", 400, "", ""},
      {"folder", "data/", 404, "", "data/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves exactly one request to look at after the fetch.
    server_->ClearRequests();
    Client client;
    const Fetched fetched = client.Get(Url(c.url_path));
    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(fetched.body, c.body);
    } else {
      EXPECT_NE(fetched.body.find("<html>"), std::string::npos);
      // Holds for the file's contents and also for its name, so an error page that repeats the
      // requested path fails here.
      EXPECT_EQ(fetched.body.find("secret"), std::string::npos);
    }
    const std::vector<HttpRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.decoded_path);
  }
}

TEST_F(TestHttpServerTest, EachFaultShowsToCurlAsItShould) {
  const std::string file = Pattern(64 * 1024, 3);
  WriteFile(root_ / "f.bin", file);

  // How the received body is judged: the whole file, an HTML page, exactly the first `prefix`
  // bytes, or no more than those. The last is for a reset, which may discard bytes that were sent
  // but not yet read by the client.
  enum class Body { kWhole, kHtml, kPrefix, kPrefixAtMost };
  struct Case {
    const char* name;
    HttpFault fault;
    CURLcode code;
    long status;
    Body body;
    size_t prefix = 0;
    // -1 expects no announced length and -2 skips the comparison, as an error page is measured
    // against its own body instead. The default is the file's size, which an answer that is cut
    // short announces all the same.
    curl_off_t content_length = static_cast<curl_off_t>(64 * 1024);
    milliseconds at_least{0};
  };
  // For the slow case 65536 / 8192 gives 8 pieces, and their 7 pauses of 10 ms make the 70 ms.
  const Case cases[] = {
      {"error page with 500", HttpFault::HtmlError(500), CURLE_OK, 500, Body::kHtml, 0, -2},
      {"error page with 200", HttpFault::HtmlError(200), CURLE_OK, 200, Body::kHtml, 0, -2},
      {"no content length", HttpFault::NoContentLength(), CURLE_OK, 200, Body::kWhole, 0, -1},
      {"cut after 1000 bytes", HttpFault::CutAfter(1000), CURLE_PARTIAL_FILE, 200, Body::kPrefix,
       1000},
      {"cut before the body", HttpFault::CutAfter(0), CURLE_PARTIAL_FILE, 200, Body::kPrefix, 0},
      {"reset before the answer", HttpFault::Reset(), CURLE_RECV_ERROR, 0, Body::kPrefix, 0, -1},
      {"reset after 1000 bytes", HttpFault::ResetAfter(1000), CURLE_RECV_ERROR, 200,
       Body::kPrefixAtMost, 1000},
      // Eight pieces with a pause after each but the last.
      {"slow", HttpFault::Slow(8 * 1024, milliseconds(10)), CURLE_OK, 200, Body::kWhole, 0,
       64 * 1024, milliseconds(70)},
      {"delay", HttpFault::Delay(milliseconds(50)), CURLE_OK, 200, Body::kWhole, 0, 64 * 1024,
       milliseconds(50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetFault("f.bin", c.fault.Times(1));
    // A fresh connection for each case: on a reused one curl would quietly repeat a request whose
    // connection died before the first byte, and the early reset would not show.
    Client client;
    const Fetched spoilt = client.Get(Url("f.bin"));
    EXPECT_EQ(spoilt.code, c.code) << curl_easy_strerror(spoilt.code);
    EXPECT_EQ(spoilt.status, c.status);
    if (c.content_length != -2) {
      EXPECT_EQ(spoilt.content_length, c.content_length);
    }
    // Only a lower bound, since a busy machine can add any delay.
    EXPECT_GE(spoilt.elapsed, c.at_least);
    switch (c.body) {
      case Body::kWhole:
        EXPECT_TRUE(spoilt.body == file) << spoilt.body.size() << " bytes";
        break;
      case Body::kHtml:
        EXPECT_NE(spoilt.body.find("<html>"), std::string::npos);
        EXPECT_EQ(spoilt.content_length, static_cast<curl_off_t>(spoilt.body.size()));
        break;
      case Body::kPrefix:
        EXPECT_TRUE(spoilt.body == file.substr(0, c.prefix)) << spoilt.body.size() << " bytes";
        break;
      case Body::kPrefixAtMost:
        EXPECT_LE(spoilt.body.size(), c.prefix);
        EXPECT_TRUE(spoilt.body == file.substr(0, spoilt.body.size()));
        break;
    }

    // The fault was for one answer only: the retry gets the file.
    const Fetched retried = client.Get(Url("f.bin"));
    EXPECT_EQ(retried.code, CURLE_OK);
    EXPECT_TRUE(retried.body == file);
  }
}

TEST_F(TestHttpServerTest, FaultsApplyToTheirPathsAsOftenAsSet) {
  WriteFile(root_ / "f.bin", "f");
  WriteFile(root_ / "g.bin", "g");

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, HttpFault>> faults;
    std::vector<std::pair<std::string, long>> fetches;  // path and expected status
  };
  // Different statuses tell which fault answered. In the last case the first fetch uses up the
  // path's own 503, the second falls back to the fault for every path and uses up its 500, and
  // both later fetches get their files.
  const Case cases[] = {
      {"once", {{"f.bin", HttpFault::HtmlError(500).Times(1)}}, {{"f.bin", 500}, {"f.bin", 200}}},
      {"twice",
       {{"f.bin", HttpFault::HtmlError(500).Times(2)}},
       {{"f.bin", 500}, {"f.bin", 500}, {"f.bin", 200}}},
      {"always",
       {{"f.bin", HttpFault::HtmlError(500)}},
       {{"f.bin", 500}, {"f.bin", 500}, {"f.bin", 500}}},
      {"never when set zero times",
       {{"f.bin", HttpFault::HtmlError(500).Times(0)}},
       {{"f.bin", 200}}},
      {"only its own path",
       {{"f.bin", HttpFault::HtmlError(500)}},
       {{"g.bin", 200}, {"f.bin", 500}}},
      {"leading slash names the same path",
       {{"/f.bin", HttpFault::HtmlError(500)}},
       {{"f.bin", 500}}},
      {"every path", {{"", HttpFault::HtmlError(500)}}, {{"g.bin", 500}, {"f.bin", 500}}},
      {"own path before every path",
       {{"", HttpFault::HtmlError(500)}, {"f.bin", HttpFault::HtmlError(503)}},
       {{"f.bin", 503}, {"g.bin", 500}}},
      {"same kind replaces",
       {{"f.bin", HttpFault::HtmlError(500)}, {"f.bin", HttpFault::HtmlError(503)}},
       {{"f.bin", 503}, {"f.bin", 503}}},
      {"counted down per path",
       {{"", HttpFault::HtmlError(500).Times(1)}, {"f.bin", HttpFault::HtmlError(503).Times(1)}},
       {{"f.bin", 503}, {"f.bin", 500}, {"f.bin", 200}, {"g.bin", 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults without a count would otherwise last into the next case.
    server_->ClearFaults();
    for (const auto& [path, fault] : c.faults) server_->SetFault(path, fault);
    Client client;
    for (const auto& [path, status] : c.fetches) {
      const Fetched fetched = client.Get(Url(path));
      EXPECT_EQ(fetched.status, status) << path;
      if (status == 200) {
        // Each file holds the first letter of its name.
        EXPECT_EQ(fetched.body, path.substr(0, 1));
      }
    }
  }
}

TEST_F(TestHttpServerTest, FaultsCombine) {
  const std::string file = Pattern(10000);
  WriteFile(root_ / "f.bin", file);
  server_->SetFault("f.bin", HttpFault::Slow(1000, milliseconds(5)));
  // 2500 is no multiple of the piece size, so the pieces are 1000, 1000 and 500 bytes; the two
  // pauses of 5 ms between them give the 10 ms below.
  server_->SetFault("", HttpFault::CutAfter(2500));

  Client client;
  const Fetched fetched = client.Get(Url("f.bin"));

  EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE);
  EXPECT_TRUE(fetched.body == file.substr(0, 2500));
  EXPECT_GE(fetched.elapsed, milliseconds(10));  // three pieces, two pauses
}

TEST_F(TestHttpServerTest, PostBodiesReachTheHandlerAndAreRecorded) {
  // Reports the method and size as the handler saw them: the 3 MiB body has to come back as "POST
  // 3145728".
  server_->SetHandler("download.php", [](const HttpRequest& request) {
    HttpResponse response;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = request.method + " " + std::to_string(request.body.size());
    return response;
  });

  struct Case {
    const char* name;
    std::string body;
    bool chunked;
    bool asks_to_continue;  // big enough for curl to send "Expect: 100-continue" first
  };
  // The chunked body is much smaller than the 3 MiB one, but curl does not know its size and asks
  // to continue all the same. The form field has to be recorded with its escapes untouched.
  const Case cases[] = {
      {"form field", "files=BZh91AY%26SY%00%2E", false, false},
      {"empty", "", false, false},
      {"3 MiB", Pattern(3 * 1024 * 1024, 1), false, true},
      {"chunked", Pattern(100000, 2), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearRequests();
    Client client;
    // Longer than the transfer's time limit: without the server's "100 Continue" the transfer
    // fails instead of going on after a wait.
    curl_easy_setopt(client.handle(), CURLOPT_EXPECT_100_TIMEOUT_MS, 120000L);
    const Fetched fetched = c.chunked ? client.PostChunked(Url("download.php"), c.body)
                                      : client.Post(Url("download.php"), c.body);
    EXPECT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "POST " + std::to_string(c.body.size()));

    const std::vector<HttpRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "download.php");
    // The same bytes are expected for both codings, so chunk sizes must not end up in the recorded
    // body.
    EXPECT_TRUE(requests[0].body == c.body) << requests[0].body.size() << " bytes";
    // curl's own default for a POST; no option here sets it.
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Header("Expect").has_value(), c.asks_to_continue);
    EXPECT_EQ(requests[0].Header("Transfer-Encoding").has_value(), c.chunked);
  }
}

TEST_F(TestHttpServerTest, PostWithoutHandlerIsRefusedButRecorded) {
  Client client;
  const Fetched fetched = client.Post(Url("download.php"), "files=x");

  EXPECT_EQ(fetched.status, 405);
  const std::vector<HttpRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body has to be read even when the request is refused: on a kept-alive connection, leftover
  // bytes would be taken for the next request.
  EXPECT_EQ(requests[0].body, "files=x");
}

TEST_F(TestHttpServerTest, HandlerStreamsFilesBackToBackAndFaultsApplyToIt) {
  const std::string a = Pattern(200000, 5);
  const std::string b = Pattern(70000, 9);
  WriteFile(root_ / "a.bz2", a);
  WriteFile(root_ / "b.bz2", b);
  server_->SetHandler("download.php", [this](const HttpRequest&) {
    HttpResponse response;
    response.body = "<";
    // The last file is not created and adds nothing, so the announced length is 1 + 200000 + 70000
    // = 270001.
    response.body_files = {root_ / "a.bz2", root_ / "b.bz2", root_ / "missing.bz2"};
    return response;
  });

  Client client;
  const Fetched whole = client.Post(Url("download.php"), "files=ab");
  // Cuts at 200006 bytes, five into the second file, which shows that the count runs on across
  // `body` and the files.
  server_->SetFault("download.php", HttpFault::CutAfter(1 + a.size() + 5).Times(1));
  const Fetched cut = client.Post(Url("download.php"), "files=ab");

  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(whole.content_length, static_cast<curl_off_t>(1 + a.size() + b.size()));
  EXPECT_TRUE(whole.body == "<" + a + b);
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_TRUE(cut.body == "<" + a + b.substr(0, 5));
}

TEST_F(TestHttpServerTest, ServesSeveralConnectionsAtOnce) {
  WriteFile(root_ / "other.txt", "other");
  // The first answer waits until the second request has arrived, which it only can on a
  // connection served at the same time.
  server_->SetHandler("wait", [this](const HttpRequest&) {
    HttpResponse response;
    // Gives up after about 10 s with a 500, so a server that handles one connection at a time
    // fails the test instead of blocking it.
    for (int i = 0; i < 1000; ++i) {
      // Requests returns a copy, so a request recorded meanwhile does not disturb the loop.
      for (const HttpRequest& seen : server_->Requests()) {
        if (seen.path == "other.txt") {
          response.body = "met";
          return response;
        }
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    response.status = 500;
    return response;
  });

  // Written by the thread below and read only after the join.
  Fetched waiting;
  std::thread first([&] {
    Client client;
    waiting = client.Get(Url("wait"));
  });
  while (server_->Requests().empty()) std::this_thread::sleep_for(milliseconds(1));
  // Created once the first request is on record, so the order is certain; a client of its own
  // brings the second connection.
  Client client;
  const Fetched other = client.Get(Url("other.txt"));
  first.join();

  EXPECT_EQ(other.body, "other");
  EXPECT_EQ(waiting.status, 200);
  EXPECT_EQ(waiting.body, "met");
  EXPECT_EQ(server_->ConnectionsAccepted(), 2);
}

TEST_F(TestHttpServerTest, StopsWhileConnectionsAreIdleOrBusy) {
  WriteFile(root_ / "f.bin", Pattern(1000));
  Client idle;
  // Fetched before the fault is set, so it completes at once.
  ASSERT_EQ(idle.Get(Url("f.bin")).code, CURLE_OK);  // its connection stays open
  // At this pace the answer would take minutes.
  server_->SetFault("f.bin", HttpFault::Slow(1, milliseconds(200)));

  Fetched busy;
  std::thread reader([&] {
    Client client;
    busy = client.Get(Url("f.bin"));
  });
  while (server_->Requests().size() < 2) std::this_thread::sleep_for(milliseconds(1));
  // Built while the server exists, since Url asks it for the address; the last check needs it
  // afterwards.
  const std::string url = Url("f.bin");
  // Has to end both an idle connection and one with a slow answer under way; the destructor joins
  // their threads, so a thread that slept on would hold the test up here.
  server_.reset();
  reader.join();

  // Cut in the head or in the body, depending on how far the answer had come.
  EXPECT_THAT(busy.code, AnyOf(CURLE_GOT_NOTHING, CURLE_PARTIAL_FILE))
      << curl_easy_strerror(busy.code);
  EXPECT_LT(busy.body.size(), 1000u);
  // curl finds the kept connection closed and tries a new one, which is what fails.
  EXPECT_EQ(idle.Get(url).code, CURLE_COULDNT_CONNECT);  // nothing listens any more
}

}  // namespace
}  // namespace oak::test
