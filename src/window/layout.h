#pragma once
// The window layout TMAINFORM: the form and its controls, in paint order, with their pictures.
// Stored as a JSON document (a layout resource), whose pictures are PNG files in base64, so that
// packsmith can replace it without a compiler. docs/layout.md describes every key.
#include <QByteArray>
#include <QColor>
#include <QMap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <optional>

namespace oak {

struct LayoutControl {
  QString name;
  QString className;  // TImage, TALProgressBar, TImgBtn, TLabel, TPanel
  QRect bounds;
  int tag = 0;
  bool enabled = true;
  bool visible = true;
  QString onClick;
  QString caption;
  QString alignment = "left";  // "left" or "right"
  // Image buttons.
  bool autoSize = true;
  uint32_t framesCount = 1;
  uint32_t interval = 1000;
  // Progress bars. direction is the TProgressDirection value (0 left to right, 1 right to left,
  // 2 bottom to top, 3 top to bottom).
  int direction = 0;
  int64_t min = 0;
  int64_t max = 100;
  int peakOffsetX = 0;
  int peakOffsetY = 0;
  int decorationOffsetX = 0;
  int decorationOffsetY = 0;
  QMap<QString, QByteArray> pictures;  // kind (Picture, UpPict, Bar, ...) -> PNG bytes
};

struct Layout {
  QString caption;
  QSize size;
  QString fontFamily;
  int fontHeight = -11;
  QString labelFontFamily;
  int labelFontHeight = -11;
  QColor labelColor;
  QVector<LayoutControl> controls;

  const LayoutControl* Find(const QString& name) const;
};

// Parses a layout document. Pictures given as {"png": "<base64>"} are decoded; a picture given
// as a file name (the form of the source file) is read from picturesFolder when one is given.
// None when the document is not a layout: a key the format does not have, a value of the wrong
// kind or out of range; *error then names the control and the key.
std::optional<Layout> ParseLayout(const QByteArray& json, const QString& picturesFolder = {},
                                  QString* error = nullptr);

// The source document with every picture file inlined, as the resource holds it.
std::optional<QByteArray> InlineLayoutPictures(const QByteArray& json,
                                               const QString& picturesFolder, QString* error);

// What keeps the window from using a parsed layout, one line per problem, each naming the
// control: the window's controls (skin/window_controls.h) missing, doubled or of another class, a
// click handler the window does not have, a picture that is not a PNG that decodes. Empty when
// the window can use it.
QStringList CheckLayout(const Layout& layout);

// The layout of the running launcher (resource TMAINFORM), parsed and checked; none with *error
// saying why when it is missing, damaged or not one the window can use.
std::optional<Layout> LoadLayoutResource(QString* error = nullptr);

}  // namespace oak
