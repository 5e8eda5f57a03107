/*
 * Points the process at the test's client folder and adds the batch endpoint before a test, undoes
 * the folder afterwards, and runs single updates in between.
 */
#include "support/update_run_fixture.h"

#include "engine/text.h"
#include "platform/executable.h"

namespace oak::test {

void UpdateRunFixture::SetUp() {
  workingFolder_ = std::make_unique<WorkingFolder>(client.Path());
  platform::SetLauncherFolder(client.Path().string());
  ServeBatches(server);
}

void UpdateRunFixture::TearDown() {
  platform::SetLauncherFolder("");
  workingFolder_.reset();
}

RunSettings UpdateRunFixture::Settings(std::string url) {
  // An empty `url` means the fixture's own server.
  return RecordingSettings(controls.Targets(), messages,
                           ToWide(url.empty() ? server.BaseUrl() : url));
}

RunOutcome UpdateRunFixture::Run(const RunSettings& settings, RunPhases phases) {
  UpdateRun run(settings, stored, link, std::move(phases));
  result = run.Run();
  // Drained first, so a test can look at the controls right after Run.
  link.Drain();
  return result.outcome;
}

}  // namespace oak::test
