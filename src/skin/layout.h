#pragma once
// The window layout TMAINFORM: the form and its controls, in paint order, with their pictures.
// Stored as a JSON document (a layout resource), whose pictures are PNG files in base64, so that
// packsmith can replace it without a compiler. docs/layout.md describes every key. Texts are
// UTF-8, as the document holds them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/png_codec.h"
#include "skin/rgba_image.h"

namespace oak {

struct LayoutSize {
  int width = 0;
  int height = 0;
  bool operator==(const LayoutSize& other) const {
    return width == other.width && height == other.height;
  }
};

struct LayoutControl {
  std::string name;
  std::string className;  // TImage, ProgressBarWidget, ImageButtonWidget, LabelWidget, TPanel
  PixelRect bounds;
  int tag = 0;
  bool enabled = true;
  bool visible = true;
  std::string onClick;
  std::string caption;
  std::string alignment = "left";  // "left" or "right"
  // Image buttons.
  bool autoSize = true;
  uint32_t framesCount = 1;
  uint32_t interval = 1000;
  // Progress bars. direction is the ProgressDirection value (0 left to right, 1 right to left,
  // 2 bottom to top, 3 top to bottom).
  int direction = 0;
  int64_t min = 0;
  int64_t max = 100;
  int peakOffsetX = 0;
  int peakOffsetY = 0;
  int decorationOffsetX = 0;
  int decorationOffsetY = 0;
  // kind (Picture, UpPict, Bar, ...) -> PNG bytes
  std::map<std::string, std::vector<uint8_t>> pictures;

  bool HasPicture(const std::string& kind) const { return pictures.count(kind) != 0; }
  // The PNG bytes of that kind; empty when the control has none.
  const std::vector<uint8_t>& PictureBytes(const std::string& kind) const;

  // The pictures by kind as LoadLayoutResource decoded them to check them, shared by the copies
  // of the layout; null in a layout loaded otherwise.
  std::shared_ptr<const std::map<std::string, DecodedPng>> decoded;
  // The picture of that kind decoded: taken from `decoded`, else decoded now. None when the
  // control has none or its bytes are no PNG that decodes.
  std::optional<DecodedPng> DecodedPicture(const std::string& kind) const;
};

struct Layout {
  std::string caption;
  LayoutSize size;
  std::string fontFamily;
  int fontHeight = -11;
  std::string labelFontFamily;
  int labelFontHeight = -11;
  Pixel labelColor = MakePixel(212, 212, 212);
  std::vector<LayoutControl> controls;

  const LayoutControl* Find(std::string_view name) const;
};

// Parses a layout document. Pictures given as {"png": "<base64>"} are decoded; a picture given
// as a file name (the form of the source file) is read from picturesFolder when one is given.
// None when the document is not a layout: a key the format does not have, a value of the wrong
// kind or out of range; *error then names the control and the key.
std::optional<Layout> ParseLayout(std::string_view json, const std::string& picturesFolder = {},
                                  std::string* error = nullptr);

// The source document with every picture file inlined, as the resource holds it.
std::optional<std::string> InlineLayoutPictures(std::string_view json,
                                                const std::string& picturesFolder,
                                                std::string* error);

// What keeps the window from using a parsed layout, one line per problem, each naming the
// control: the window's controls (skin/window_controls.h) missing, doubled or of another class, a
// click handler the window does not have, a picture that is not a PNG that decodes. Empty when
// the window can use it.
// `decoded`, when given, receives each control's pictures by kind, decoded for the check.
std::vector<std::string> CheckLayout(
    const Layout& layout, std::vector<std::map<std::string, DecodedPng>>* decoded = nullptr);

// The layout of the running launcher (resource TMAINFORM), parsed and checked; none with *error
// saying why when it is missing, damaged or not one the window can use.
std::optional<Layout> LoadLayoutResource(std::string* error = nullptr);

}  // namespace oak
