#pragma once
// Update runs against several loopback servers at once, each one update address: a fixture that
// runs them with the real phases and records what the download phase was handed.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/download_files.h"
#include "engine/text.h"
#include "engine/update_run.h"
#include "support/batch_endpoint.h"
#include "support/test_http_server.h"
#include "support/update_run_fixture.h"

namespace oak::test {

// One update server: a folder with a publication, served with the batch endpoint.
struct Mirror {
  Mirror() { test::ServeBatches(server); }

  std::string Url() const { return server.BaseUrl(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
  // A publication of two files whose contents say which release it is.
  void Publish(const std::string& timestamp, const std::string& release) {
    root.Write(
        "files.xml",
        test::ManifestText(timestamp,
                           test::PublishFile(root, "system/l2.exe", "game " + release, "critical") +
                               test::PublishFile(root, "maps/a.unr", "map " + release)));
  }
  // The paths this server was asked for, in order.
  std::vector<std::string> Asked() const {
    std::vector<std::string> paths;
    for (const HttpRequest& request : server.Requests()) paths.push_back(request.path);
    return paths;
  }

  TempFolder root;
  TestHttpServer server{root.Path()};
};

// An address where nothing listens.
inline std::string RefusingAddress() {
  TempFolder empty;
  TestHttpServer gone(empty.Path());
  return gone.BaseUrl();
}

// What the run handed the download phase.
struct Handed {
  std::u16string updateUrl;
  std::vector<std::u16string> mirrors;
};

class MirrorTest : public test::UpdateRunFixture {
 protected:
  void SetUp() override {
    UpdateRunFixture::SetUp();
    for (auto& mirror : mirrors) mirror = std::make_unique<Mirror>();
  }

  // The first address, then the others as mirrors; one try after a passing fault.
  RunSettings MirrorSettings(const std::vector<std::string>& addresses) {
    RunSettings settings = Settings(addresses.front());
    for (size_t i = 1; i < addresses.size(); ++i) settings.mirrors.push_back(ToWide(addresses[i]));
    settings.limits.retries = 1;
    settings.limits.refetchPauseMs = 1;
    settings.launcherPath = (client / "launcher").string();
    return settings;
  }
  std::vector<std::string> Urls() const {
    return {mirrors[0]->Url(), mirrors[1]->Url(), mirrors[2]->Url()};
  }

  struct RunRecord {
    RunResult result;
    std::vector<test::RecordedBox> boxes;
  };
  // The real phases, the download phase recording the config it was handed.
  RunRecord RunRecorded(const RunSettings& settings) {
    RunPhases phases = DefaultRunPhases();
    phases.downloadFiles = [this](const UpdateConfig& config, TransferSession& session,
                                  StreamWriter& writer, RunReporter& reporter,
                                  std::vector<File>& files) {
      handed = Handed{config.updateUrl, config.mirrors};
      return DownloadFiles(config, session, writer, reporter, files);
    };
    test::MessageBoxRecorder recorder;
    Run(settings, std::move(phases));
    return {result, recorder.Boxes()};
  }
  // The speed label's notices about the servers, in order.
  std::vector<std::string> ServerNotices() const {
    std::vector<std::string> notices;
    for (const auto& call : controls.log.CallsOf("speedStatus")) {
      const std::string text = ToUtf8(call.text);
      if (call.what == "caption" && (text.find("mirror") != std::string::npos ||
                                     text.find("older publication") != std::string::npos))
        notices.push_back(text);
    }
    return notices;
  }

  void ExpectInstalled(const std::string& release) {
    EXPECT_EQ(client.Read("system/l2.exe"), "game " + release);
    EXPECT_EQ(client.Read("maps/a.unr"), "map " + release);
  }

  std::unique_ptr<Mirror> mirrors[3];
  std::optional<Handed> handed;
};

}  // namespace oak::test
