// (c) 10,000 small files (1-4 KB) from a server that waits 20 ms before every answer, as a
// distant server does: the engine's update run (a few batch POSTs to download.php), the same run
// against a static-only server (no download.php: a GET per file over four kept-alive
// connections), and one GET per file on one kept-alive connection (a libcurl handle reused for
// every file, writing each answer to its file as `curl -o` would).
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "bench_support.h"
#include "engine/loop_link.h"
#include "engine/text.h"
#include "engine/update_run.h"
#include "platform/executable.h"
#include "platform/message_box.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak::bench {
namespace {

constexpr auto kLatency = std::chrono::milliseconds(20);

// One whole update run of the engine into `folder`, as the launcher runs it.
double TimeEngineRun(const std::string& baseUrl, const fs::path& folder) {
  if (chdir(folder.c_str()) != 0) Fail("cannot enter " + folder.string());
  platform::SetLauncherFolder(folder.string());
  LoopLink link;
  NullControls controls;
  MessageList messages(test::EnglishMessages());
  RunSettings settings = test::RecordingSettings(controls.Targets(), messages, ToWide(baseUrl));
  AppliedManifest stored;

  const auto start = std::chrono::steady_clock::now();
  RunResult result;
  {
    UpdateRun run(settings, stored, link);
    result = run.Run();
  }
  link.Drain();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  if (result.outcome != RunOutcome::kUpdated)
    Fail("the update run did not install the files: " + ToUtf8(result.message) + " (code " +
         std::to_string(result.code) + ")");
  return seconds;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

// GETs the first `count` files one after another on one handle, so that the connection stays
// open; every answer goes to its file.
double TimeGetLoop(const std::string& baseUrl, const std::vector<ClientFile>& plan, size_t count,
                   const fs::path& folder) {
  for (size_t i = 0; i < count; ++i)
    fs::create_directories(folder / fs::path(plan[i].path).parent_path());
  CURL* handle = curl_easy_init();
  if (!handle) Fail("curl_easy_init");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToFile);
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) {
    const std::string url = baseUrl + plan[i].path + ".bz2";
    const fs::path target = folder / (plan[i].path + ".bz2");
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (!file) Fail("cannot write " + target.string());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
    CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    std::fclose(file);
    if (result != CURLE_OK || status != 200) Fail("GET " + url + " failed");
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  curl_easy_cleanup(handle);
  return seconds;
}

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  using namespace oak;
  using namespace oak::bench;
  Options options = ParseOptions(argc, argv, OAK_BENCH_DATA);
  const fs::path root = options.data / "batches";
  const fs::path server = root / "server";
  const long fileCount = options.Number("files", 10000);
  // Fewer GETs make a quick try possible; the figure for all files is then extrapolated and
  // says so.
  const size_t getCount =
      static_cast<size_t>(std::min(options.Number("get-files", fileCount), fileCount));
  const auto plan =
      PlanClient(3003, {{static_cast<int>(fileCount), 1 << 10, 4 << 10, Content::kText}});
  const uint64_t bytes = TotalSize(plan);
  EnsureGenerated(root, "batches v1 " + std::to_string(plan.size()) + " " + std::to_string(bytes),
                  [&] { WriteManifest(server, PublishClient(server, plan)); });
  Note("(c) batches: " + std::to_string(plan.size()) + " files of 1-4 KB, " +
       std::to_string(static_cast<double>(bytes) / 1e6) + " MB; the server waits " +
       std::to_string(kLatency.count()) + " ms before every answer");

  platform::SetMessageBoxHandler(
      [](const std::u16string& text, const std::u16string& title, platform::MessageIcon) {
        Fail("message box \"" + ToUtf8(title) + "\": " + ToUtf8(text));
      });
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test::TestHttpServer http(server);
  test::ServeBatches(http);
  http.SetFault("", test::HttpFault::Delay(kLatency));
  const fs::path engineFolder = root / "out-engine";
  const fs::path getFolder = root / "out-get";

  double bestEngine = 1e9, bestStatic = 1e9, bestGet = 1e9;
  for (int round = 1; round <= options.rounds; ++round) {
    const std::string r = " #" + std::to_string(round);
    ResetFolder(engineFolder);
    http.ClearRequests();
    const double engine = TimeEngineRun(http.BaseUrl(), engineFolder);
    const TreeSize installed = MeasureTree(engineFolder);
    if (installed.files < plan.size() || installed.bytes < bytes) Fail("the engine left files out");
    int posts = 0;
    for (const auto& request : http.Requests()) posts += request.method == "POST";

    ResetFolder(getFolder);
    http.ClearRequests();
    const int connectionsBefore = http.ConnectionsAccepted();
    const double get = TimeGetLoop(http.BaseUrl(), plan, getCount, getFolder);
    const double getAll = get * static_cast<double>(plan.size()) / static_cast<double>(getCount);
    const std::string getLabel = getCount == plan.size() ? "one GET per file, one connection"
                                                         : "one GET per file, extrapolated from " +
                                                               std::to_string(getCount) + " files";
    // The same run against a server without download.php, right after it.
    ResetFolder(engineFolder);
    http.RemoveHandler("download.php");
    http.ClearRequests();
    const int staticConnectionsBefore = http.ConnectionsAccepted();
    const double staticOnly = TimeEngineRun(http.BaseUrl(), engineFolder);
    const TreeSize staticInstalled = MeasureTree(engineFolder);
    if (staticInstalled.files < plan.size() || staticInstalled.bytes < bytes)
      Fail("the static-only run left files out");
    const int staticConnections = http.ConnectionsAccepted() - staticConnectionsBefore;
    test::ServeBatches(http);

    Report("c batches", "engine update run, download.php" + r, engine, "s");
    Report("c batches", "engine requests to download.php" + r, posts, "POSTs");
    Report("c batches", "engine update run, static-only server" + r, staticOnly, "s");
    Report("c batches", "connections of the static-only run" + r, staticConnections, "");
    Report("c batches", "ratio static-only / download.php" + r, staticOnly / engine, "x");
    Report("c batches", getLabel + r, getAll, "s");
    Report("c batches", "connections the GET loop opened" + r,
           http.ConnectionsAccepted() - connectionsBefore, "");
    Report("c batches", "ratio GET loop / engine (goal >= 10)" + r, getAll / engine, "x");
    bestEngine = std::min(bestEngine, engine);
    bestStatic = std::min(bestStatic, staticOnly);
    bestGet = std::min(bestGet, getAll);
  }
  Report("c batches", "ratio best GET loop / best engine (goal >= 10)", bestGet / bestEngine, "x");
  Report("c batches", "ratio best static-only / best download.php", bestStatic / bestEngine, "x");
  fs::remove_all(engineFolder);
  fs::remove_all(getFolder);
  curl_global_cleanup();
  return 0;
}
