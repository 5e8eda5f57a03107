#pragma once
// A test fixture for whole update runs: a client folder made the working and launcher folder, a
// loopback server with the batch endpoint, a window thread and recording controls.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/loop_link.h"
#include "engine/update_run.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak::test {

class UpdateRunFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings for a run against the server (or another address), reporting to the controls.
  RunSettings Settings(std::string url = {});
  // Runs one update run to its end and waits until the window thread has applied everything.
  RunOutcome Run(const RunSettings& settings, RunPhases phases = DefaultRunPhases());
  // What the last Run reported.
  RunResult result;

  TempFolder serverRoot;
  TempFolder client;
  TestHttpServer server{serverRoot.Path()};
  LoopLink link;
  RecordingControls controls;
  MessageList messages{EnglishMessages()};
  AppliedManifest stored;

 private:
  std::unique_ptr<WorkingFolder> workingFolder_;
};

}  // namespace oak::test
