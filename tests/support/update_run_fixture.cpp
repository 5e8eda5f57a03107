#include "support/update_run_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "engine/text.h"
#include "platform/executable.h"

namespace oak::test {

void UpdateRunFixture::SetUp() {
  char* previous = getcwd(nullptr, 0);
  previousFolder_ = previous;
  free(previous);
  ASSERT_EQ(chdir(client.Path().c_str()), 0);
  platform::SetLauncherFolder(client.Path().string());
  ServeBatches(server);
}

void UpdateRunFixture::TearDown() {
  platform::SetLauncherFolder("");
  ASSERT_EQ(chdir(previousFolder_.c_str()), 0);
}

DownloadSettings UpdateRunFixture::Settings(std::string url) {
  DownloadSettings settings;
  settings.updateUrl = ToWide(url.empty() ? server.BaseUrl() : url);
  settings.gamePath = u"system\\l2.exe";
  settings.lblStatus = &controls.lblStatus;
  settings.downloadStatus = &controls.downloadStatus;
  settings.speedStatus = &controls.speedStatus;
  settings.file_progress = &controls.fileBar;
  settings.total_progress = &controls.totalBar;
  settings.StartBtn = &controls.start;
  settings.FullCheckBtn = &controls.fullCheck;
  settings.messages = &messages;
  return settings;
}

RunOutcome UpdateRunFixture::Run(const DownloadSettings& settings, RunPhases phases) {
  TDownloaderThread run(true, settings, &controls.taskbar, &stored, link, std::move(phases));
  run.Start();
  run.WaitFor();
  link.Drain();
  return run.Outcome();
}

}  // namespace oak::test
