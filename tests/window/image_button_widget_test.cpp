#include "frontends/qt/image_button_widget.h"

#include <gtest/gtest.h>

#include "support/qt_application.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"

namespace oak {
namespace {

using State = ImageButtonWidget::ButtonState;

const std::u16string kMismatchText = u"Wymiarowości się nie zgadzają w \"StartBtn\".";

QByteArray EncodePng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes;
}

// A picture as the launcher gets it: written to a PNG file and read back with its colour type.
ButtonPicture Png(const QImage& image) {
  return ImageButtonWidget::LoadPng(EncodePng(image));
}

QImage Solid(QSize size, QRgb color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(QColor::fromRgba(color));
  return image;
}

// The frames of an animation: every pixel differs from frame to frame and across the frame.
QRgb FrameColor(int frame, int x, int y) {
  return qRgb((x + 3 * frame) & 0xFF, (y * 5 + 7 * frame) & 0xFF,
              (x ^ (y * 3) ^ (frame * 11)) & 0xFF);
}
int FrameAlpha(int x, int y) {
  return (x * 7 + y * 13) & 0xFF;
}

struct Animation {
  std::vector<std::vector<QRgb>> frames;  // colour bytes of each frame, row by row
  QImage strip;
};

// A strip of `count` frames of `size`: block 0 is frame 0 with its alpha, block i the XOR of
// frames i and i - 1, with an alpha that must never be read. Frames listed in `repeats` equal
// the one before them, so their blocks are all zeros.
Animation MakeAnimation(QSize size, uint32_t count, QImage::Format format,
                        const std::set<uint32_t>& repeats = {}) {
  const int w = size.width();
  const int h = size.height();
  Animation animation;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<QRgb> frame(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        frame[static_cast<size_t>(y) * w + x] =
            repeats.count(i) ? animation.frames.back()[static_cast<size_t>(y) * w + x]
                             : FrameColor(static_cast<int>(i), x, y);
      }
    }
    animation.frames.push_back(std::move(frame));
  }
  animation.strip = QImage(w, static_cast<int>(count) * h, format);
  for (uint32_t i = 0; i < count; ++i) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t at = static_cast<size_t>(y) * w + x;
        const QRgb color = i == 0 ? animation.frames[0][at]
                                  : animation.frames[i][at] ^ animation.frames[i - 1][at];
        const int alpha = i == 0 ? FrameAlpha(x, y) : static_cast<int>((x + 2 * y + i) & 0xFF);
        animation.strip.setPixel(x, static_cast<int>(i) * h + y,
                                 qRgba(qRed(color), qGreen(color), qBlue(color), alpha));
      }
    }
  }
  return animation;
}

// Empty when the frame holds the expected colour bytes and alpha.
std::string CompareFrame(const QImage& actual, const std::vector<QRgb>& colors, QSize size,
                         bool withAlpha) {
  if (actual.size() != size) return "frame has the wrong size";
  const QImage image = actual.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const QRgb color = colors[static_cast<size_t>(y) * size.width() + x];
      const QRgb want =
          qRgba(qRed(color), qGreen(color), qBlue(color), withAlpha ? FrameAlpha(x, y) : 255);
      if (image.pixel(x, y) != want) {
        std::ostringstream out;
        out << "pixel (" << x << "," << y << ") is " << std::hex << image.pixel(x, y)
            << " instead of " << want;
        return out.str();
      }
    }
  }
  return "";
}

struct Message {
  std::u16string text;
  std::u16string title;
  platform::MessageIcon icon;
};

class ImgBtnTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxHandler([this](const std::u16string& text, const std::u16string& title,
                                          platform::MessageIcon icon) {
      messages_.push_back({text, title, icon});
      if (onMessage_) onMessage_();
    });
    button_ = std::make_unique<ImageButtonWidget>();
    button_->setObjectName("StartBtn");
  }
  void TearDown() override {
    button_.reset();
    platform::SetMessageBoxHandler(nullptr);
  }

  std::vector<Message> messages_;
  std::function<void()> onMessage_;
  std::unique_ptr<ImageButtonWidget> button_;
};

// --- PNG colour types -------------------------------------------------------------------------

TEST(ImgBtnPngColorType, ReadFromTheHeader) {
  struct Case {
    const char* name;
    QByteArray bytes;
    int colorType;
  };
  QImage palette(4, 4, QImage::Format_Indexed8);
  palette.setColorTable({qRgb(1, 2, 3), qRgb(4, 5, 6)});
  palette.fill(1);
  const QByteArray truecolour =
      EncodePng(Solid(QSize(4, 4), qRgb(9, 8, 7)).convertToFormat(QImage::Format_RGB32));
  const Case cases[] = {
      {"truecolour", truecolour, 2},
      {"truecolour with alpha", EncodePng(Solid(QSize(4, 4), qRgba(9, 8, 7, 6))), 6},
      {"palette", EncodePng(palette), 3},
      {"grey",
       EncodePng(Solid(QSize(4, 4), qRgb(5, 5, 5)).convertToFormat(QImage::Format_Grayscale8)), 0},
      {"header cut short", truecolour.left(25), ButtonPicture::kNotPng},
      {"not a PNG", QByteArray("GIF89a and some more bytes to pass the length"),
       ButtonPicture::kNotPng},
      {"empty", QByteArray(), ButtonPicture::kNotPng},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageButtonWidget::ReadPngColorType(c.bytes), c.colorType) << c.name;
  }
}

// --- Cutting strips into frames ---------------------------------------------------------------

struct StripCase {
  const char* name;
  QImage::Format format;
  int colorType;
  uint32_t frames;
  QSize frameSize;
  std::set<uint32_t> repeats;
};

std::ostream& operator<<(std::ostream& out, const StripCase& c) {
  return out << c.name;
}

class ImgBtnStrip : public ImgBtnTest, public testing::WithParamInterface<StripCase> {};

TEST_P(ImgBtnStrip, CutsFramesAndPlaysThem) {
  const StripCase& c = GetParam();
  const Animation animation = MakeAnimation(c.frameSize, c.frames, c.format, c.repeats);
  const ButtonPicture strip = Png(animation.strip);
  ASSERT_EQ(strip.colorType, c.colorType);
  const bool withAlpha = c.colorType == 6;

  button_->resize(c.frameSize);
  button_->SetFramesCount(c.frames);
  button_->SetUpPict(strip);

  const std::vector<ButtonPicture>& frames = button_->Frames(State::kUp);
  ASSERT_EQ(frames.size(), c.frames);
  for (uint32_t i = 0; i < c.frames; ++i) {
    ASSERT_EQ(CompareFrame(frames[i].image, animation.frames[i], c.frameSize, withAlpha), "")
        << "frame " << i;
    EXPECT_EQ(frames[i].colorType, c.colorType);
  }
  EXPECT_TRUE(button_->Frames(State::kOver).empty());

  // Each tick shows the current frame and steps on, back to frame 0 after the last.
  for (uint32_t tick = 0; tick <= c.frames; ++tick) {
    button_->OnTimer();
    const uint32_t shown = tick % c.frames;
    ASSERT_EQ(
        CompareFrame(button_->Picture().image, animation.frames[shown], c.frameSize, withAlpha), "")
        << "tick " << tick;
  }
  EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImgBtnStrip,
    testing::Values(
        StripCase{"SixtyFramesWithAlpha", QImage::Format_ARGB32, 6, 60, QSize(201, 40), {}},
        StripCase{"SixtyFramesTruecolour", QImage::Format_RGB32, 2, 60, QSize(201, 40), {}},
        StripCase{"ZeroBlocksRepeatTheFrame", QImage::Format_ARGB32, 6, 6, QSize(17, 9), {1, 2, 5}},
        StripCase{"TwoFramesOneRowHigh", QImage::Format_RGB32, 2, 2, QSize(3, 1), {}}),
    [](const testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

TEST_F(ImgBtnTest, PicturesOfTheControlSizeNeedNoFrames) {
  button_->resize(20, 10);
  const ButtonPicture up = Png(Solid(QSize(20, 10), qRgb(200, 0, 0)));
  const ButtonPicture over = Png(Solid(QSize(20, 10), qRgb(0, 200, 0)));
  button_->SetUpPict(up);
  button_->SetOverPict(over);
  button_->OnTimer();
  for (State state : {State::kDisabled, State::kDown, State::kOver, State::kUp})
    EXPECT_TRUE(button_->Frames(state).empty());
  EXPECT_EQ(button_->Picture().image, up.image);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(button_.get(), &enter);
  EXPECT_EQ(button_->Picture().image, over.image);
  EXPECT_TRUE(messages_.empty());
}

// Only 8-bit truecolour strips are cut; the others are shown whole and never reported.
TEST_F(ImgBtnTest, StripsInOtherFormatsAreShownWhole) {
  const QSize frame(10, 6);
  const uint32_t count = 3;
  const QImage rgb = MakeAnimation(frame, count, QImage::Format_ARGB32).strip;
  QImage palette(rgb.size(), QImage::Format_Indexed8);
  palette.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50), qRgb(0, 255, 0)});
  for (int y = 0; y < palette.height(); ++y) {
    for (int x = 0; x < palette.width(); ++x) palette.setPixel(x, y, (x + y) % 3);
  }
  struct Case {
    const char* name;
    ButtonPicture picture;
    int colorType;
  };
  const Case cases[] = {
      {"palette", Png(palette), 3},
      {"grey", Png(rgb.convertToFormat(QImage::Format_Grayscale8)), 0},
      {"16-bit truecolour with alpha", Png(rgb.convertToFormat(QImage::Format_RGBA64)), 6},
      {"not a PNG", ButtonPicture{rgb, ButtonPicture::kNotPng}, ButtonPicture::kNotPng},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.picture.colorType, c.colorType);
    ASSERT_EQ(c.picture.image.size(), QSize(10, 18));
    ImageButtonWidget button;
    button.resize(frame);
    button.SetFramesCount(count);
    button.SetUpPict(c.picture);
    button.OnTimer();
    EXPECT_TRUE(button.Frames(State::kUp).empty());
    EXPECT_EQ(button.Picture().image, c.picture.image);
  }
  EXPECT_TRUE(messages_.empty());
}

// A PNG state picture that is neither one frame nor the whole strip is reported with its own
// size and the expected strip size, and shown whole.
TEST_F(ImgBtnTest, MismatchedStripIsReported) {
  QImage paletteStrip(201, 2399, QImage::Format_Indexed8);
  paletteStrip.setColorTable({qRgb(10, 20, 30)});
  paletteStrip.fill(0);
  struct Case {
    const char* name;
    ButtonPicture picture;
    std::u16string caption;
  };
  const Case cases[] = {
      {"one row short", Png(Solid(QSize(201, 2399), qRgba(1, 2, 3, 4))), u"201x2399; 201x2400"},
      {"one column narrow", Png(Solid(QSize(200, 2400), qRgba(1, 2, 3, 4))), u"200x2400; 201x2400"},
      {"one frame too many", Png(Solid(QSize(201, 2440), qRgba(1, 2, 3, 4))),
       u"201x2440; 201x2400"},
      {"palette", Png(paletteStrip), u"201x2399; 201x2400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    button_->resize(201, 40);
    button_->SetFramesCount(60);
    button_->SetDownPict(c.picture);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, kMismatchText);
    EXPECT_EQ(messages_[0].title, c.caption);
    EXPECT_EQ(messages_[0].icon, platform::MessageIcon::None);
    EXPECT_TRUE(button_->Frames(State::kDown).empty());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button_.get(), &press);
    EXPECT_EQ(button_->Picture().image, c.picture.image);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button_.get(), &release);
  }
}

// Pictures that are not PNG files are never measured against the strip size.
TEST_F(ImgBtnTest, NonPngPictureOfAnotherSizeIsNotReported) {
  button_->resize(201, 40);
  button_->SetFramesCount(60);
  button_->SetUpPict(ButtonPicture{Solid(QSize(201, 2399), qRgb(1, 2, 3)), ButtonPicture::kNotPng});
  button_->OnTimer();
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(button_->Frames(State::kUp).empty());
}

// --- Frame count, ticks and rebuilding ----------------------------------------------------------

class ImgBtnAnimated : public ImgBtnTest {
 protected:
  void SetUp() override {
    ImgBtnTest::SetUp();
    animation_ = MakeAnimation(kFrame, 60, QImage::Format_ARGB32);
    button_->resize(kFrame);
    button_->SetFramesCount(60);
    const ButtonPicture strip = Png(animation_.strip);
    button_->SetOverPict(strip);
    button_->SetDownPict(strip);
    button_->SetUpPict(strip);
    button_->SetDisPict(strip);
  }

  std::string ShownFrame(uint32_t frame) const {
    return CompareFrame(button_->Picture().image, animation_.frames[frame], kFrame, true);
  }

  const QSize kFrame{201, 40};
  Animation animation_;
};

TEST_F(ImgBtnAnimated, WritingFramesCountRestartsAtTheFirstFrame) {
  for (int i = 0; i < 5; ++i) button_->OnTimer();
  EXPECT_EQ(button_->Frame(), 5u);
  button_->SetFramesCount(60);
  EXPECT_EQ(button_->Frame(), 0u);
  button_->OnTimer();
  EXPECT_EQ(ShownFrame(0), "");
  EXPECT_EQ(button_->Frames(State::kUp).size(), 60u);
}

// 0 is stored as 1 without marking the lists for rebuilding: the 60 frames cut before stay,
// and only the first is shown from then on. A rebuild with one frame would report the strip.
TEST_F(ImgBtnAnimated, FramesCountZeroKeepsTheFramesAndShowsTheFirst) {
  for (int i = 0; i < 5; ++i) button_->OnTimer();
  button_->SetFramesCount(0);
  EXPECT_EQ(button_->FramesCount(), 1u);
  EXPECT_EQ(button_->Frame(), 0u);
  for (int i = 0; i < 3; ++i) {
    button_->OnTimer();
    EXPECT_EQ(ShownFrame(0), "") << "tick " << i;
  }
  EXPECT_EQ(button_->Frames(State::kUp).size(), 60u);
  EXPECT_TRUE(messages_.empty());
}

// A new frame count rebuilds all four lists at the next tick. The mismatch box runs a modal
// loop in which the timer keeps ticking; those ticks must not rebuild and report again.
TEST_F(ImgBtnAnimated, RebuildAtTheNextTickReportsEachPictureOnce) {
  button_->OnTimer();
  button_->SetFramesCount(30);
  EXPECT_TRUE(messages_.empty());
  // One tick inside the first box stands for the timer running in its modal loop.
  onMessage_ = [this, nested = false]() mutable {
    if (nested) return;
    nested = true;
    button_->OnTimer();
  };
  button_->OnTimer();
  ASSERT_EQ(messages_.size(), 4u);
  for (const Message& message : messages_) EXPECT_EQ(message.title, u"201x2400; 201x1200");
  for (State state : {State::kDisabled, State::kDown, State::kOver, State::kUp})
    EXPECT_TRUE(button_->Frames(state).empty());
  onMessage_ = nullptr;
  button_->OnTimer();
  EXPECT_EQ(messages_.size(), 4u);
}

// Writing into a state picture object bypasses the setter: frames cut earlier are still
// shown for that state, while a state without frames shows the new picture at once.
TEST_F(ImgBtnAnimated, DirectWritesAreNotCut) {
  button_->OnTimer();
  button_->SetOverPict(Png(Solid(kFrame, qRgb(0, 0, 250))));
  EXPECT_TRUE(button_->Frames(State::kOver).empty());
  button_->AssignUpPict(Png(Solid(kFrame, qRgb(250, 0, 0))));
  button_->AssignOverPict(Png(Solid(kFrame, qRgb(0, 250, 0))));
  button_->OnTimer();
  EXPECT_EQ(ShownFrame(1), "");
  EXPECT_EQ(button_->Frames(State::kUp).size(), 60u);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(button_.get(), &enter);
  EXPECT_EQ(button_->Picture().image, button_->OverPict().image);
}

// With AutoSize the control takes the shown picture's size. Enabling or disabling shows a
// state's strip by its first frame, so that the control keeps the frame size (a strip shown whole
// would stretch it to the strip's height); the next tick goes on with the current frame.
TEST_F(ImgBtnAnimated, EnablingShowsAStripByItsFirstFrame) {
  button_->OnTimer();
  button_->SetAutoSize(true);
  EXPECT_EQ(button_->size(), kFrame);
  button_->SetEnabled(false);
  EXPECT_EQ(button_->size(), kFrame);
  EXPECT_EQ(ShownFrame(0), "");
  button_->OnTimer();
  EXPECT_EQ(ShownFrame(1), "");
  button_->SetEnabled(true);
  EXPECT_EQ(button_->size(), kFrame);
  EXPECT_EQ(ShownFrame(0), "");
  button_->OnTimer();
  EXPECT_EQ(ShownFrame(2), "");
  EXPECT_TRUE(messages_.empty());
}

// What a language switch does to an enabled, animated button: new strips written straight into
// the state pictures, the up strip shown, the lists marked for rebuilding. The new strips are cut
// to the frame size and the animation goes on, without a box.
TEST_F(ImgBtnAnimated, NewStripsOfAnEnabledButtonAreCutToTheFrame) {
  button_->SetAutoSize(true);
  button_->SetEnabled(true);
  for (int i = 0; i < 3; ++i) button_->OnTimer();
  const Animation other = MakeAnimation(kFrame, 60, QImage::Format_ARGB32, {5});
  const ButtonPicture strip = Png(other.strip);
  button_->AssignUpPict(strip);
  button_->AssignDownPict(strip);
  button_->AssignOverPict(strip);
  button_->ShowStatePicture(strip);
  button_->SetFramesCount(button_->FramesCount());
  EXPECT_EQ(button_->size(), kFrame);
  for (int i = 0; i < 7; ++i) button_->OnTimer();
  EXPECT_TRUE(messages_.empty());
  ASSERT_EQ(button_->Frames(State::kUp).size(), 60u);
  EXPECT_EQ(CompareFrame(button_->Frames(State::kUp)[5].image, other.frames[5], kFrame, true), "");
  EXPECT_EQ(CompareFrame(button_->Picture().image, other.frames[6], kFrame, true), "");
  EXPECT_EQ(button_->size(), kFrame);
}

// A strip shown by ShowStatePicture is measured against the control as it is: another height is
// no strip of this control, and is shown whole.
TEST_F(ImgBtnAnimated, ShowStatePictureTakesOnlyStripsOfTheControlsFrame) {
  button_->SetAutoSize(true);
  const QImage tall = Solid(QSize(201, 41 * 60), qRgb(1, 2, 3));
  button_->ShowStatePicture(Png(tall));
  EXPECT_EQ(button_->size(), tall.size());
}

// --- The foreground window's transparent colour ------------------------------------------------

// Pure white pixels of whatever the button shows become fully transparent, in a picture without
// an alpha channel too, which then counts as one with alpha. A strip is keyed frame by frame as
// it is shown, not before it is cut: a white pixel of one frame is no white pixel of the next.
TEST_F(ImgBtnTest, TransparentWhiteKeysEveryShownPicture) {
  QImage single(4, 3, QImage::Format_RGB32);
  single.fill(qRgb(10, 20, 30));
  single.setPixel(1, 1, qRgb(255, 255, 255));
  single.setPixel(2, 1, qRgb(254, 255, 255));
  const ButtonPicture picture = Png(single);
  ASSERT_EQ(picture.colorType, 2);
  button_->SetPicture(picture);
  EXPECT_EQ(qAlpha(button_->Picture().image.pixel(1, 1)), 255);
  button_->SetTransparentWhite(true);
  EXPECT_EQ(qAlpha(button_->Picture().image.pixel(1, 1)), 0);
  EXPECT_EQ(qAlpha(button_->Picture().image.pixel(2, 1)), 255);
  EXPECT_EQ(qAlpha(button_->Picture().image.pixel(0, 0)), 255);
  EXPECT_EQ(button_->Picture().colorType, 6);

  // Two frames of 2 x 1: white moves from the left pixel to the right one.
  const QRgb white = qRgb(255, 255, 255);
  const QRgb red = qRgb(200, 0, 0);
  QImage strip(2, 2, QImage::Format_RGB32);
  strip.setPixel(0, 0, white);
  strip.setPixel(1, 0, red);
  strip.setPixel(0, 1, (white ^ red) | 0xFF000000u);
  strip.setPixel(1, 1, (red ^ white) | 0xFF000000u);
  button_->resize(2, 1);
  button_->SetFramesCount(2);
  button_->SetUpPict(Png(strip));
  button_->SetEnabled(true);
  struct Shown {
    int leftAlpha, rightAlpha;
  } expected[] = {{0, 255}, {255, 0}, {0, 255}};
  for (const Shown& e : expected) {
    button_->OnTimer();
    EXPECT_EQ(qAlpha(button_->Picture().image.pixel(0, 0)), e.leftAlpha);
    EXPECT_EQ(qAlpha(button_->Picture().image.pixel(1, 0)), e.rightAlpha);
  }
  EXPECT_TRUE(messages_.empty());
}

// --- States, mouse events and clicks --------------------------------------------------------

enum class Step {
  kEnter,
  kLeave,
  kPressLeft,
  kReleaseLeft,
  kReleaseLeftOutside,
  kPressRight,
  kReleaseRight,
  kDisable,
  kEnable,
  kTick,
};

struct Expect {
  Step step;
  State state;
  bool pressed;
  char shown;  // 'u', 'o', 'd', 'x': the up, over, down or disabled picture
  int clicks;
};

struct StateCase {
  const char* name;
  std::vector<Expect> steps;
};

std::ostream& operator<<(std::ostream& out, const StateCase& c) {
  return out << c.name;
}

class ImgBtnStates : public ImgBtnTest, public testing::WithParamInterface<StateCase> {
 protected:
  void Apply(Step step) {
    ImageButtonWidget& button = *button_;
    const QPointF inside(5, 5);
    const QPointF outside(50, 5);
    const auto mouse = [&](QEvent::Type type, Qt::MouseButton which, QPointF at) {
      const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? which : Qt::NoButton;
      QMouseEvent event(type, at, button.mapToGlobal(at), which, held, Qt::NoModifier);
      QCoreApplication::sendEvent(&button, &event);
    };
    switch (step) {
      case Step::kEnter: {
        QEnterEvent event(inside, inside, button.mapToGlobal(inside));
        QCoreApplication::sendEvent(&button, &event);
        break;
      }
      case Step::kLeave: {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &event);
        break;
      }
      case Step::kPressLeft:
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, inside);
        break;
      case Step::kReleaseLeft:
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, inside);
        break;
      case Step::kReleaseLeftOutside:
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, outside);
        break;
      case Step::kPressRight:
        mouse(QEvent::MouseButtonPress, Qt::RightButton, inside);
        break;
      case Step::kReleaseRight:
        mouse(QEvent::MouseButtonRelease, Qt::RightButton, inside);
        break;
      case Step::kDisable:
        button.SetEnabled(false);
        break;
      case Step::kEnable:
        button.SetEnabled(true);
        break;
      case Step::kTick:
        button.OnTimer();
        break;
    }
  }
};

TEST_P(ImgBtnStates, FollowsTheMouse) {
  const QSize size(20, 10);
  const std::pair<char, ButtonPicture> pictures[] = {
      {'u', Png(Solid(size, qRgb(200, 0, 0)))},
      {'o', Png(Solid(size, qRgb(0, 200, 0)))},
      {'d', Png(Solid(size, qRgb(0, 0, 200)))},
      {'x', Png(Solid(size, qRgb(90, 90, 90)))},
  };
  button_->resize(size);
  button_->SetUpPict(pictures[0].second);
  button_->SetOverPict(pictures[1].second);
  button_->SetDownPict(pictures[2].second);
  button_->SetDisPict(pictures[3].second);
  int clicks = 0;
  QObject::connect(button_.get(), &ImageButtonWidget::clicked, [&clicks] { ++clicks; });

  EXPECT_EQ(button_->State(), State::kUp);
  EXPECT_TRUE(button_->Picture().IsEmpty());
  button_->SetEnabled(true);

  int index = 0;
  for (const Expect& expect : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    Apply(expect.step);
    EXPECT_EQ(button_->State(), expect.state);
    EXPECT_EQ(button_->Pressed(), expect.pressed);
    char shown = '?';
    for (const auto& [name, picture] : pictures) {
      if (button_->Picture().image == picture.image) shown = name;
    }
    EXPECT_EQ(shown, expect.shown);
    EXPECT_EQ(clicks, expect.clicks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImgBtnStates,
    testing::Values(
        StateCase{"HoverInAndOut",
                  {{Step::kEnter, State::kOver, false, 'o', 0},
                   {Step::kLeave, State::kUp, false, 'u', 0}}},
        // After a click the up picture stays under the cursor until it leaves and comes back.
        StateCase{"ClickInside",
                  {{Step::kEnter, State::kOver, false, 'o', 0},
                   {Step::kPressLeft, State::kDown, true, 'd', 0},
                   {Step::kReleaseLeft, State::kUp, false, 'u', 1},
                   {Step::kLeave, State::kUp, false, 'u', 1},
                   {Step::kEnter, State::kOver, false, 'o', 1}}},
        StateCase{"TwoClicks",
                  {{Step::kPressLeft, State::kDown, true, 'd', 0},
                   {Step::kReleaseLeft, State::kUp, false, 'u', 1},
                   {Step::kPressLeft, State::kDown, true, 'd', 1},
                   {Step::kReleaseLeft, State::kUp, false, 'u', 2}}},
        // While the button is held, leaving and entering change nothing; a release outside
        // is no click.
        StateCase{"HeldWhileLeavingAndEntering",
                  {{Step::kPressLeft, State::kDown, true, 'd', 0},
                   {Step::kLeave, State::kDown, true, 'd', 0},
                   {Step::kEnter, State::kDown, true, 'd', 0},
                   {Step::kLeave, State::kDown, true, 'd', 0},
                   {Step::kReleaseLeftOutside, State::kUp, false, 'u', 0}}},
        StateCase{"ReleaseWithoutPressIsNoClick",
                  {{Step::kReleaseLeft, State::kUp, false, 'u', 0}}},
        StateCase{"RightButtonChangesNothing",
                  {{Step::kEnter, State::kOver, false, 'o', 0},
                   {Step::kPressRight, State::kOver, false, 'o', 0},
                   {Step::kReleaseRight, State::kOver, false, 'o', 0}}},
        // Any button's release ends the press; the left button's own release still clicks.
        StateCase{"OtherButtonUpClearsPressed",
                  {{Step::kPressLeft, State::kDown, true, 'd', 0},
                   {Step::kReleaseRight, State::kDown, false, 'd', 0},
                   {Step::kLeave, State::kUp, false, 'u', 0},
                   {Step::kReleaseLeft, State::kUp, false, 'u', 1}}},
        StateCase{"DisabledIgnoresTheMouse",
                  {{Step::kDisable, State::kDisabled, false, 'x', 0},
                   {Step::kEnter, State::kDisabled, false, 'x', 0},
                   {Step::kPressLeft, State::kDisabled, false, 'x', 0},
                   {Step::kReleaseLeft, State::kDisabled, false, 'x', 0},
                   {Step::kLeave, State::kDisabled, false, 'x', 0},
                   {Step::kTick, State::kDisabled, false, 'x', 0},
                   {Step::kEnable, State::kUp, false, 'u', 0}}},
        // Disabled while held (the update run starts): the release clears the press, keeps
        // the disabled picture and does not click.
        StateCase{"DisabledWhileHeld",
                  {{Step::kPressLeft, State::kDown, true, 'd', 0},
                   {Step::kDisable, State::kDisabled, true, 'x', 0},
                   {Step::kReleaseLeft, State::kDisabled, false, 'x', 0},
                   {Step::kEnable, State::kUp, false, 'u', 0},
                   {Step::kEnter, State::kOver, false, 'o', 0}}},
        StateCase{"TickShowsTheCurrentState",
                  {{Step::kEnter, State::kOver, false, 'o', 0},
                   {Step::kTick, State::kOver, false, 'o', 0},
                   {Step::kPressLeft, State::kDown, true, 'd', 0},
                   {Step::kTick, State::kDown, true, 'd', 0}}}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(ImgBtnTest, ClickHandlerMayDisableTheButton) {
  const QSize size(20, 10);
  const ButtonPicture disabled = Png(Solid(size, qRgb(90, 90, 90)));
  button_->resize(size);
  button_->SetUpPict(Png(Solid(size, qRgb(200, 0, 0))));
  button_->SetDisPict(disabled);
  button_->SetEnabled(true);
  QObject::connect(button_.get(), &ImageButtonWidget::clicked,
                   [this] { button_->SetEnabled(false); });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(button_.get(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(button_.get(), &release);
  EXPECT_EQ(button_->State(), State::kDisabled);
  EXPECT_EQ(button_->Picture().image, disabled.image);
  EXPECT_FALSE(button_->Enabled());
}

TEST_F(ImgBtnTest, PaintsTheShownPicture) {
  const QSize size(20, 10);
  button_->resize(size);
  button_->SetUpPict(Png(Solid(size, qRgba(200, 10, 20, 255))));
  button_->SetEnabled(true);
  QImage screen(size, QImage::Format_ARGB32);
  screen.fill(Qt::transparent);
  button_->render(&screen);
  EXPECT_EQ(screen.pixel(0, 0), qRgba(200, 10, 20, 255));
  EXPECT_EQ(screen.pixel(19, 9), qRgba(200, 10, 20, 255));
}

TEST_F(ImgBtnTest, IntervalZeroStopsTheTimer) {
  button_->SetInterval(30);
  EXPECT_EQ(button_->Interval(), 30u);
  const QTimer* timer = button_->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 30);
  button_->SetInterval(0);
  EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace oak
