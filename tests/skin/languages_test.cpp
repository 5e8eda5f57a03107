#include "skin/languages.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace oak {
namespace {

// Two tables, the second with a gap: a table ends at its first empty text.
const std::map<uint32_t, std::u16string> kStrings = {
    {0, u"EmbeddedFont|Garamond"}, {1, u"Checking"},      {2, u"Downloading "},
    {100, u"no bar here"},         {101, u"Sprawdzanie"}, {103, u"never read"},
};

std::u16string Load(uint32_t id) {
  auto it = kStrings.find(id);
  return it == kStrings.end() ? std::u16string() : it->second;
}

TEST(Languages, ATableRunsFromItsBaseToItsFirstEmptyText) {
  EXPECT_EQ(LanguageTable(0, Load),
            (MessageList::Texts{u"EmbeddedFont|Garamond", u"Checking", u"Downloading "}));
  EXPECT_EQ(LanguageTable(100, Load), (MessageList::Texts{u"no bar here", u"Sprawdzanie"}));
  EXPECT_TRUE(LanguageTable(200, Load).empty());
}

TEST(Languages, TheFirstTextNamesTheFontAndTheFace) {
  EXPECT_EQ(LabelFace(LanguageTable(0, Load)), u"Garamond");
  EXPECT_EQ(LabelFace(LanguageTable(100, Load)), u"no bar here");
  EXPECT_EQ(LabelFace({}), u"");
  // One entry per table while the tables go on; an entry without "|" names no resource.
  EXPECT_EQ(FontResources(Load), (std::vector<std::u16string>{u"EmbeddedFont", u""}));
}

// A negative tag is a message followed by a path; the path stays over a language switch.
TEST(Languages, TheStatusKeepsItsPathOverASwitch) {
  MessageList first(LanguageTable(0, Load));
  EXPECT_EQ(StatusCaption(first, 1, u"ignored"), u"Checking");
  const std::u16string caption = StatusCaption(first, -2, u"system/l2.exe");
  EXPECT_EQ(caption, u"Downloading system/l2.exe");
  EXPECT_EQ(StatusSuffix(first, -2, caption), u"system/l2.exe");
  EXPECT_EQ(StatusSuffix(first, -2, u"Down"), u"") << "a caption shorter than its message";
  EXPECT_EQ(StatusSuffix(first, 1, caption), u"") << "a positive tag has no path";

  MessageList second(LanguageTable(100, Load));
  EXPECT_EQ(StatusCaption(second, -1, u"system/l2.exe"), u"Sprawdzaniesystem/l2.exe");
  EXPECT_THROW(StatusCaption(second, 2, u""), std::out_of_range);
}

}  // namespace
}  // namespace oak
