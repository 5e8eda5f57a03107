/*
 * Checks the order in which collected display changes reach the controls, and that each is
 * delivered once. A StatusUpdate gathers values through chained setters; ApplyStatus passes those
 * that were set to the recording controls and clears their flags, so the same object can be filled
 * again. The controls share one call log, which lets a test compare the order across controls. The
 * button states and the replaceable message table are checked separately at the end.
 */
#include "engine/status.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace oak {
namespace {

using test::CallLog;

using Controls = test::RecordingControls;

std::vector<std::string> Sequence(const CallLog& log) {
  std::vector<std::string> sequence;
  for (auto& call : log.Calls()) sequence.push_back(call.control + "." + call.what);
  return sequence;
}

TEST(ApplyStatus, AppliesPositionsBeforeMaximaInAFixedOrder) {
  Controls controls;
  StatusUpdate status;
  // The setters run in exactly the reverse of the expected order, so the calls below can't owe
  // their order to the order of setting.
  status.SetSpeedText(u"s")
      .SetDownloadText(u"d")
      .SetStatusText(u"t")
      .SetTotalMax(9)
      .SetTotalPosition(3)
      .SetFileMax(8)
      .SetFilePosition(2);
  ApplyStatus(status, controls.Targets());
  EXPECT_EQ(Sequence(controls.log),
            (std::vector<std::string>{"file_progress.position", "file_progress.max",
                                      "total_progress.position", "taskbar.value", "taskbar.total",
                                      "total_progress.max", "lblStatus.caption",
                                      "downloadStatus.caption", "speedStatus.caption"}));
  // The taskbar saw the total bar as it stood after its position changed: 3 of the old maximum.
  auto taskbar = controls.log.CallsOf("taskbar");
  EXPECT_EQ(taskbar[0].value, 3);
  // The recording bar's maximum is still 100 here, because the taskbar is told before the new
  // maximum of 9 is applied.
  EXPECT_EQ(taskbar[1].value, 100);
}

TEST(ApplyStatus, AValueSetTwiceReachesTheControlOnceAndFlagsClear) {
  Controls controls;
  StatusUpdate status;
  // The second value replaces the first while both wait: 5 is never shown, and one call with 7
  // remains.
  status.SetFilePosition(5).SetFilePosition(7);
  ApplyStatus(status, controls.Targets());
  auto calls = controls.log.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value, 7);
  controls.log.Clear();
  ApplyStatus(status, controls.Targets());  // nothing set since
  EXPECT_TRUE(controls.log.Calls().empty());
}

TEST(ApplyStatus, TaskbarFollowsOnlyPositionChanges) {
  Controls controls;
  StatusUpdate status;
  status.SetTotalMax(50);
  ApplyStatus(status, controls.Targets());
  EXPECT_TRUE(controls.log.CallsOf("taskbar").empty());
  status.SetTotalPosition(10);
  ApplyStatus(status, controls.Targets());
  auto taskbar = controls.log.CallsOf("taskbar");
  ASSERT_EQ(taskbar.size(), 2u);
  EXPECT_EQ(taskbar[0].value, 10);
  // The 50 comes from the bar, where the earlier ApplyStatus put it; this update carries only the
  // position.
  EXPECT_EQ(taskbar[1].value, 50);
}

TEST(ApplyStatus, WithoutTaskbarTheControlsStillChange) {
  Controls controls;
  // A null taskbar is allowed; the position change then reaches the bar alone.
  controls.taskbar = nullptr;
  StatusUpdate status;
  status.SetTotalPosition(4).SetStatusText(u"x");
  ApplyStatus(status, controls.Targets());
  EXPECT_EQ(controls.totalBar.Position(), 4);
  EXPECT_EQ(controls.statusLabel.Caption(), u"x");
  EXPECT_TRUE(controls.log.CallsOf("taskbar").empty());
}

TEST(ApplyStatus, TagAndVisibilityRideAlongBeforeTheTexts) {
  Controls controls;
  StatusUpdate status;
  // Visibility covers the download and speed labels only; the status label gets its tag and
  // caption.
  status.SetStatusTag(-4).SetLabelsVisible(false).SetStatusText(u"Downloading a");
  ApplyStatus(status, controls.Targets());
  EXPECT_EQ(Sequence(controls.log),
            (std::vector<std::string>{"lblStatus.tag", "downloadStatus.visible",
                                      "speedStatus.visible", "lblStatus.caption"}));
  EXPECT_EQ(controls.statusLabel.Tag(), -4);
  controls.log.Clear();
  ApplyStatus(status, controls.Targets());
  EXPECT_TRUE(controls.log.Calls().empty());
}

TEST(ApplyButtons, EnablesStartThenFullCheck) {
  Controls controls;
  ApplyButtons(false, controls.Targets());
  EXPECT_EQ(Sequence(controls.log),
            (std::vector<std::string>{"StartBtn.enabled", "FullCheckBtn.enabled"}));
  EXPECT_FALSE(controls.start.Enabled());
  EXPECT_FALSE(controls.fullCheck.Enabled());
}

TEST(MessageText, ReadsByIndexAndFailsPastTheEnd) {
  MessageList list({u"zero", u"one"});
  EXPECT_EQ(MessageText(list, 1), u"one");
  // With two entries, index 2 is the first one past the end.
  EXPECT_THROW(MessageText(list, 2), std::out_of_range);
  // Taken before Replace, which must leave this table unchanged for whoever still holds it.
  auto before = list.Snapshot();
  list.Replace({u"null", u"um"});
  EXPECT_EQ((*before)[1], u"one");  // a reader keeps the table it took
  EXPECT_EQ(MessageText(list, 1), u"um");
}

}  // namespace
}  // namespace oak
