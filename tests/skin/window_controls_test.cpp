#include "skin/window_controls.h"

#include <gtest/gtest.h>

#include <string>

namespace oak {
namespace {

// The names a layout uses find their entries, and nothing else does: a name differing only in
// case, a prefix or an empty name finds none.
TEST(WindowControls, LookupsTakeExactNamesOnly) {
  const WindowControl* start = FindWindowControl("StartBtn");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->id, WindowControlId::StartBtn);
  EXPECT_EQ(start->controlClass, ControlClass::kImageButton);
  EXPECT_EQ(&WindowControlOf(WindowControlId::StartBtn), start);
  EXPECT_EQ(ControlOfHandler("StartBtnClick"), start);
  EXPECT_EQ(ClassNamed("TImgBtn"), ControlClass::kImageButton);
  EXPECT_EQ(ClassNamed(ClassName(ControlClass::kPanel)), ControlClass::kPanel);

  for (const char* name : {"startbtn", "Start", "", "StartBtn "})
    EXPECT_EQ(FindWindowControl(name), nullptr) << '"' << name << '"';
  EXPECT_EQ(ControlOfHandler("StartBtn"), nullptr);
  EXPECT_FALSE(ClassNamed("TButton"));
  // Controls without a click handler are found by name but by no handler name.
  EXPECT_EQ(FindWindowControl("lblStatus")->handler, nullptr);
  EXPECT_EQ(ControlOfHandler(""), nullptr);
}

}  // namespace
}  // namespace oak
