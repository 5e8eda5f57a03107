#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fixtures.h"

namespace oak::platform {
namespace {

// Waits (bounded) until the count reaches at least the wanted value.
bool Reaches(const std::atomic<int>& count, int wanted) {
  for (int i = 0; i < 500 && count.load() < wanted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return count.load() >= wanted;
}

// Each launcher file is one lock: a second claim of the same file (under any spelling) is
// refused and calls the holder to the front; another file is not blocked; a released lock is
// free again.
TEST(SingleInstance, ASecondClaimOfTheSameLauncherRaisesTheFirst) {
  test::TempFolder folder;
  folder.Write("game one/launcher.exe", "one");
  folder.Write("game two/launcher.exe", "two");
  const std::string first = (folder / "game one/launcher.exe").string();
  const std::string other = (folder / "game two/launcher.exe").string();
  const std::string sameFile = (folder / "game two/../game one/launcher.exe").string();

  InstanceClaim held = ClaimInstance(first);
  ASSERT_TRUE(held.lock);
  std::atomic<int> raised{0};
  held.lock->OnRaise([&] { ++raised; });

  struct Case {
    const char* what;
    std::string path;
    bool refused;
  };
  const Case cases[] = {
      {"the same path", first, true},
      {"the same file by another path", sameFile, true},
      {"the launcher of another folder", other, false},
  };
  int expectedRaises = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstanceClaim second = ClaimInstance(c.path);
    EXPECT_EQ(!second.lock, c.refused);
    EXPECT_EQ(second.raised, c.refused);
    if (c.refused) ++expectedRaises;
    EXPECT_TRUE(Reaches(raised, expectedRaises));
    EXPECT_EQ(raised.load(), expectedRaises);
  }
  EXPECT_NE(InstanceName(first), InstanceName(other));
  EXPECT_EQ(InstanceName(first), InstanceName(sameFile));

  held.lock.reset();
  InstanceClaim after = ClaimInstance(first);
  EXPECT_TRUE(after.lock);
}

// A second start that comes before the running launcher listens for it is not lost: it reaches
// the window once the launcher is ready for it.
TEST(SingleInstance, ARequestBeforeTheHandlerIsKeptForIt) {
  test::TempFolder folder;
  folder.Write("launcher.exe", "x");
  const std::string path = (folder / "launcher.exe").string();
  InstanceClaim held = ClaimInstance(path);
  ASSERT_TRUE(held.lock);
  InstanceClaim second = ClaimInstance(path);
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.raised);
  std::atomic<int> raised{0};
  held.lock->OnRaise([&] { ++raised; });
  EXPECT_TRUE(Reaches(raised, 1));
}

}  // namespace
}  // namespace oak::platform
