// The image button's state machine without a toolkit: a host that records what the control
// would show, and the mouse and timer fed in as a front-end feeds them.
#include "skin/image_button.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/png_codec.h"

namespace oak {
namespace {

using State = ImageButton::ButtonState;

class RecordingHost : public ImageButtonHost {
 public:
  int width = 0;
  int height = 0;
  std::u16string name = u"StartBtn";
  std::vector<uint32_t> intervals;
  std::vector<bool> enabledChanges;
  int paints = 0;
  int clicks = 0;
  std::function<void()> onClick;
  ImageButton* button = nullptr;

  int Width() const override { return width; }
  int Height() const override { return height; }
  void Resize(int w, int h) override {
    width = w;
    height = h;
  }
  std::u16string Name() const override { return name; }
  void PictureChanged() override { ++paints; }
  void SetTimerInterval(uint32_t milliseconds) override { intervals.push_back(milliseconds); }
  void EnabledChanged(bool enabled) override { enabledChanges.push_back(enabled); }
  void Clicked() override {
    ++clicks;
    if (onClick) onClick();
  }
  void ReportProblem(const Problem& problem) override {
    problems.push_back(problem.title + u": " + problem.text);
  }
  std::vector<std::u16string> problems;
};

// A picture as a PNG file of that form gives it (8-bit truecolour with alpha unless told).
DecodedPng Picture(int width, int height, Pixel fill, int colorType = 6) {
  return DecodedPng{RgbaImage(width, height, fill, colorType == 6 || colorType == 4), colorType, 8};
}

// The frames of an animation (every pixel differs from frame to frame) and their strip: block 0
// is frame 0, block i the XOR of frames i and i - 1 with an alpha that must never be read.
struct Animation {
  std::vector<RgbaImage> frames;
  DecodedPng strip;
};

Animation MakeAnimation(int w, int h, int count) {
  Animation animation;
  for (int i = 0; i < count; ++i) {
    RgbaImage frame(w, h, 0, true);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        frame.At(x, y) = MakePixel((x + 3 * i) & 0xFF, (y * 5 + 7 * i) & 0xFF,
                                   (x ^ (y * 3) ^ (i * 11)) & 0xFF, (x * 7 + y * 13) & 0xFF);
    animation.frames.push_back(frame);
  }
  RgbaImage strip(w, h * count, 0, true);
  for (int i = 0; i < count; ++i)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Pixel now = animation.frames[i].At(x, y);
        const Pixel block = i == 0 ? now
                                   : ((now ^ animation.frames[i - 1].At(x, y)) & 0x00FFFFFFu) |
                                         static_cast<Pixel>((x + 2 * y + i) & 0xFF) << 24;
        strip.At(x, i * h + y) = block;
      }
  animation.strip = DecodedPng{strip, 6, 8};
  return animation;
}

class ImageButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.width = 4;
    host.height = 3;
    button = std::make_unique<ImageButton>(host);
    host.button = button.get();
  }
  RecordingHost host;
  std::unique_ptr<ImageButton> button;
  std::vector<std::u16string>& boxes = host.problems;
};

// The state pictures follow the mouse; a click is a left press and its release inside the
// enabled button, told before the up picture is shown.
TEST_F(ImageButtonTest, StatesFollowTheMouse) {
  const DecodedPng up = Picture(4, 3, MakePixel(10, 0, 0));
  const DecodedPng over = Picture(4, 3, MakePixel(0, 10, 0));
  const DecodedPng down = Picture(4, 3, MakePixel(0, 0, 10));
  const DecodedPng disabled = Picture(4, 3, MakePixel(10, 10, 10));
  button->SetUpPict(up);
  button->SetOverPict(over);
  button->SetDownPict(down);
  button->SetDisPict(disabled);

  struct Step {
    const char* what;
    std::function<void()> act;
    State state;
    const DecodedPng* shown;
    int clicks;
  };
  const Step steps[] = {
      {"enter", [&] { button->MouseEnter(); }, State::kOver, &over, 0},
      {"right press", [&] { button->MouseDown(false); }, State::kOver, &over, 0},
      {"left press", [&] { button->MouseDown(true); }, State::kDown, &down, 0},
      {"leave while pressed", [&] { button->MouseLeave(); }, State::kDown, &down, 0},
      {"release outside", [&] { button->MouseUp(true, false); }, State::kUp, &up, 0},
      {"press again", [&] { button->MouseDown(true); }, State::kDown, &down, 0},
      {"right release", [&] { button->MouseUp(false, true); }, State::kDown, &down, 0},
      {"release inside", [&] { button->MouseUp(true, true); }, State::kUp, &up, 1},
      {"disable", [&] { button->SetEnabled(false); }, State::kDisabled, &disabled, 1},
      {"enter disabled", [&] { button->MouseEnter(); }, State::kDisabled, &disabled, 1},
      {"press disabled", [&] { button->MouseDown(true); }, State::kDisabled, &disabled, 1},
      {"release disabled", [&] { button->MouseUp(true, true); }, State::kDisabled, &disabled, 1},
      {"enable", [&] { button->SetEnabled(true); }, State::kUp, &up, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(button->State(), step.state);
    EXPECT_EQ(button->Picture().image, step.shown->image);
    EXPECT_EQ(host.clicks, step.clicks);
  }
  EXPECT_EQ(host.enabledChanges, (std::vector<bool>{false, true}));
}

// A press that began before the button was disabled clicks nothing when it ends; a click
// handler may disable the button (it keeps its disabled picture) or destroy it.
TEST_F(ImageButtonTest, ClickHandlersMayDisableOrDestroyTheButton) {
  const DecodedPng up = Picture(4, 3, MakePixel(10, 0, 0));
  const DecodedPng disabled = Picture(4, 3, MakePixel(10, 10, 10));
  button->SetUpPict(up);
  button->SetDisPict(disabled);

  button->MouseDown(true);
  button->SetEnabled(false);
  button->MouseUp(true, true);
  EXPECT_EQ(host.clicks, 0);
  EXPECT_FALSE(button->Pressed());

  button->SetEnabled(true);
  host.onClick = [&] { button->SetEnabled(false); };
  button->MouseDown(true);
  button->MouseUp(true, true);
  EXPECT_EQ(host.clicks, 1);
  EXPECT_EQ(button->State(), State::kDisabled);
  EXPECT_EQ(button->Picture().image, disabled.image);

  button->SetEnabled(true);
  host.onClick = [&] { button.reset(); };
  button->MouseDown(true);
  button->MouseUp(true, true);
  EXPECT_EQ(host.clicks, 2);
  EXPECT_EQ(button, nullptr);
}

// A strip of the frame count's frames is cut at the first tick and played frame by frame; a
// strip of another size is reported once, naming the button, and shown whole.
TEST_F(ImageButtonTest, StripsAreCutAndPlayedOrReported) {
  const Animation animation = MakeAnimation(4, 3, 5);
  button->SetFramesCount(5);
  button->SetUpPict(animation.strip);
  button->SetEnabled(true);
  // Before the first tick the strip shows its first block, at the frame's size.
  EXPECT_EQ(button->Picture().image, animation.frames[0]);
  button->OnTimer();
  ASSERT_EQ(button->Frames(State::kUp).size(), 5u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(button->Frames(State::kUp)[i].image, animation.frames[i]) << "frame " << i;
  EXPECT_EQ(button->Picture().image, animation.frames[0]);
  for (int tick = 1; tick < 7; ++tick) {
    button->OnTimer();
    EXPECT_EQ(button->Picture().image, animation.frames[tick % 5]) << "tick " << tick;
  }
  EXPECT_TRUE(boxes.empty());

  // One frame fewer than the strip holds.
  button->SetFramesCount(4);
  button->OnTimer();
  button->OnTimer();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"4x15; 4x12: Wymiarowo\u015Bci si\u0119 nie zgadzaj\u0105 w \"StartBtn\".");
  EXPECT_TRUE(button->Frames(State::kUp).empty());
  EXPECT_EQ(button->Picture().image, animation.strip.image);
}

// Pictures that are no 8-bit truecolour strips are shown whole and never cut.
TEST_F(ImageButtonTest, OnlyTruecolourStripsAreCut) {
  const Animation animation = MakeAnimation(4, 3, 3);
  struct Case {
    const char* what;
    int colorType;
    int bitDepth;
    size_t frames;
  };
  const Case cases[] = {
      {"truecolour with alpha", 6, 8, 3}, {"truecolour", 2, 8, 3}, {"palette", 3, 8, 0},
      {"grey with alpha", 4, 8, 0},       {"16-bit", 6, 16, 0},    {"not a PNG", -1, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageButton cut(host);
    cut.SetFramesCount(3);
    DecodedPng strip = animation.strip;
    strip.colorType = c.colorType;
    strip.bitDepth = c.bitDepth;
    cut.SetUpPict(strip);
    cut.OnTimer();
    EXPECT_EQ(cut.Frames(State::kUp).size(), c.frames);
  }
  EXPECT_TRUE(boxes.empty());
}

// Writes into a state picture are not cut until the frames are rebuilt; writing the frame count
// has them rebuilt at the next tick, from the first frame.
TEST_F(ImageButtonTest, DirectWritesWaitForTheRebuild) {
  const Animation first = MakeAnimation(4, 3, 3);
  const Animation second = MakeAnimation(4, 3, 3);
  button->SetFramesCount(3);
  button->SetUpPict(first.strip);
  button->OnTimer();
  button->UpPict() = Picture(4, 3, MakePixel(1, 2, 3));
  button->OnTimer();
  EXPECT_EQ(button->Picture().image, first.frames[1]);
  button->UpPict() = second.strip;
  button->SetFramesCount(3);
  EXPECT_EQ(button->Frame(), 0u);
  button->OnTimer();
  EXPECT_EQ(button->Picture().image, second.frames[0]);
  EXPECT_EQ(button->Frames(State::kUp).size(), 3u);
}

// AutoSize gives the control the shown picture's size; the white key makes pure white pixels of
// every shown picture transparent, which makes it a picture with an alpha channel.
TEST_F(ImageButtonTest, AutoSizeAndTheWhiteKey) {
  button->SetAutoSize(true);
  DecodedPng white = Picture(6, 5, MakePixel(255, 255, 255), 2);
  white.image.At(0, 0) = MakePixel(255, 255, 254);
  button->SetPicture(white);
  EXPECT_EQ(host.width, 6);
  EXPECT_EQ(host.height, 5);
  EXPECT_EQ(AlphaOf(button->Picture().image.At(1, 1)), 255u);
  button->SetTransparentWhite(true);
  EXPECT_EQ(AlphaOf(button->Picture().image.At(1, 1)), 0u);
  EXPECT_EQ(AlphaOf(button->Picture().image.At(0, 0)), 255u);
  EXPECT_EQ(button->Picture().colorType, 6);
  EXPECT_TRUE(button->Picture().image.HasAlpha());
}

// The interval goes to the host's timer; 0 stops it.
TEST_F(ImageButtonTest, TheIntervalDrivesTheTimer) {
  button->SetInterval(30);
  button->SetInterval(0);
  EXPECT_EQ(host.intervals, (std::vector<uint32_t>{30, 0}));
  EXPECT_EQ(button->Interval(), 0u);
}

}  // namespace
}  // namespace oak
