/*
 * Checks how SpeedText words a speed given in bytes per second.
 */
#include "engine/transfer.h"

#include <gtest/gtest.h>

#include "engine/text.h"

namespace oak {
namespace {

TEST(SpeedText, ThreeFormsInDecimalUnits) {
  // The unit is chosen before rounding, so 999999 stays in KB/s and reads 1000.
  const std::pair<double, const char*> cases[] = {
      {0, "0 B/s"},          {999, "999 B/s"},      {1000, "1 KB/s"},
      {999999, "1000 KB/s"}, {1000000, "1.0 MB/s"}, {34567890, "34.6 MB/s"},
  };
  for (const auto& [speed, text] : cases) EXPECT_EQ(ToUtf8(SpeedText(speed)), text) << speed;
}

}  // namespace
}  // namespace oak
