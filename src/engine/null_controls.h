#pragma once
// Controls that show nothing, for runs without a window (the headless front-end's bars,
// benchmarks, fuzzing): they keep what the run reads back and discard the rest.
#include <cstdint>
#include <string>

#include "engine/window_link.h"

namespace oak {

class NullBar : public ProgressBarView {
 public:
  void SetPosition(int64_t position) override { position_ = position; }
  void SetMax(int64_t max) override { max_ = max; }
  int64_t Position() const override { return position_; }
  int64_t Max() const override { return max_; }

 private:
  int64_t position_ = 0, max_ = 100;
};

class NullLabel : public LabelView {
 public:
  void SetCaption(const std::u16string& caption) override { caption_ = caption; }
  std::u16string Caption() const override { return caption_; }
  void SetVisible(bool) override {}
  void SetTag(int32_t tag) override { tag_ = tag; }
  int32_t Tag() const override { return tag_; }

 private:
  std::u16string caption_;
  int32_t tag_ = 0;
};

class NullButton : public ButtonView {
 public:
  void SetEnabled(bool) override {}
};

}  // namespace oak
