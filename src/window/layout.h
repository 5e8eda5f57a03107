#pragma once
// The window layout TMAINFORM: the form and its controls, in paint order, with their pictures.
// Stored as a JSON document (a layout resource), whose pictures are PNG files in base64, so that
// packsmith can replace it without a compiler.
#include <QByteArray>
#include <QColor>
#include <QMap>
#include <QRect>
#include <QString>
#include <QVector>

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
  QString alignment;  // "left" or "right"
  int framesCount = 1;
  int interval = 1000;
  qint64 max = 100;
  int peakOffsetX = 0;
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
// None when the document is not a layout.
std::optional<Layout> ParseLayout(const QByteArray& json, const QString& picturesFolder = {},
                                  QString* error = nullptr);

// The source document with every picture file inlined, as the resource holds it.
std::optional<QByteArray> InlineLayoutPictures(const QByteArray& json,
                                               const QString& picturesFolder, QString* error);

// The layout of the running launcher (resource TMAINFORM).
std::optional<Layout> LoadLayoutResource();

}  // namespace oak
