/*
 * Drives NewsRules with browser events in sequence and checks both its return values and what it
 * sends out through three callbacks. The fixture's callbacks only record: URLs to open, a count of
 * show requests, and problems flattened into boxes. No browser or window is needed.
 */
#include "skin/news_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/launcher_front_end.h"

namespace oak {
namespace {

struct Box {
  std::u16string text, title;
  platform::MessageIcon icon;
};

class NewsRulesTest : public testing::Test {
 protected:
  std::vector<Box> boxes_;
  std::vector<std::u16string> opened_;
  int shown_ = 0;
  // Declared last because the lambdas capture this and write to the members above, which are
  // therefore built before it and destroyed after it.
  NewsRules rules_{[this](const std::u16string& url) { opened_.push_back(url); },
                   [this] { ++shown_; },
                   [this](const Problem& problem) {
                     boxes_.push_back({problem.text, problem.title, BoxIcon(problem.level)});
                   }};
};

// Until the first page is complete the browser goes where it is sent, a new window included,
// and the panel stays hidden; from then on it keeps that page.
TEST_F(NewsRulesTest, OnlyTheFirstCompletePageIsShownInThePanel) {
  EXPECT_FALSE(rules_.BeforeNavigate(u"http://news.example/"));
  EXPECT_FALSE(rules_.BeforeNavigate(u"http://news.example/frame.html"));
  EXPECT_FALSE(rules_.NewWindow(u"http://news.example/"));
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(shown_, 0);
  EXPECT_FALSE(rules_.PageLoaded());

  rules_.DocumentComplete();
  EXPECT_TRUE(rules_.PageLoaded());
  EXPECT_EQ(shown_, 1);
  rules_.DocumentComplete();
  EXPECT_EQ(shown_, 1) << "shown once";

  // After completion, true goes with the URL being handed to the open callback, with no problem
  // reported.
  EXPECT_TRUE(rules_.BeforeNavigate(u"http://elsewhere.example/a"));
  EXPECT_EQ(opened_, std::vector<std::u16string>{u"http://elsewhere.example/a"});
  EXPECT_TRUE(boxes_.empty());

  EXPECT_TRUE(rules_.NewWindow(u"http://news.example/"));
  // ASSERT stops the test here if no box was recorded, since indexing boxes_[0] would then be
  // undefined.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"http://news.example/");
  EXPECT_EQ(boxes_[0].title, u"NewWindow2");
  EXPECT_EQ(boxes_[0].icon, platform::MessageIcon::Information);
  // The one entry is still the elsewhere.example URL from the navigation above.
  EXPECT_EQ(opened_.size(), 1u) << "a refused window opens nothing";
}

TEST_F(NewsRulesTest, AWindowAskedForEarlyOpensOutside) {
  // No DocumentComplete comes first: the URL passes straight through, and the loaded state and
  // show count stay untouched.
  rules_.OpenOutside(u"http://popup.example/");
  EXPECT_EQ(opened_, std::vector<std::u16string>{u"http://popup.example/"});
  EXPECT_FALSE(rules_.PageLoaded());
  EXPECT_EQ(shown_, 0);
}

}  // namespace
}  // namespace oak
