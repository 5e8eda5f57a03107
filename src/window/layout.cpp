#include "window/layout.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/resources.h"

namespace oak {
namespace {

bool ReadPicture(const QJsonValue& value, const QString& folder, QByteArray& png, QString* error) {
  if (value.isObject()) {
    png = QByteArray::fromBase64(value.toObject().value("png").toString().toLatin1());
    return true;
  }
  if (!value.isString() || folder.isEmpty()) {
    if (error) *error = "a picture is neither inline nor a file in a pictures folder";
    return false;
  }
  QFile file(QDir(folder).filePath(value.toString()));
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.fileName() + ": " + file.errorString();
    return false;
  }
  png = file.readAll();
  return true;
}

}  // namespace

const LayoutControl* Layout::Find(const QString& name) const {
  for (const auto& control : controls)
    if (control.name == name) return &control;
  return nullptr;
}

std::optional<Layout> ParseLayout(const QByteArray& json, const QString& picturesFolder,
                                  QString* error) {
  QJsonParseError parseError;
  QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  if (!document.isObject()) {
    if (error) *error = "not a layout document: " + parseError.errorString();
    return std::nullopt;
  }
  QJsonObject root = document.object();
  Layout layout;
  layout.caption = root.value("caption").toString();
  layout.size = QSize(root.value("width").toInt(800), root.value("height").toInt(600));
  QJsonObject font = root.value("font").toObject();
  layout.fontFamily = font.value("family").toString("Tahoma");
  layout.fontHeight = font.value("height").toInt(-11);
  QJsonObject labelFont = root.value("labelFont").toObject();
  layout.labelFontFamily = labelFont.value("family").toString();
  layout.labelFontHeight = labelFont.value("height").toInt(-11);
  QJsonArray color = labelFont.value("color").toArray();
  layout.labelColor =
      QColor(color.at(0).toInt(212), color.at(1).toInt(212), color.at(2).toInt(212));

  for (const QJsonValue& value : root.value("controls").toArray()) {
    QJsonObject object = value.toObject();
    LayoutControl control;
    control.name = object.value("name").toString();
    control.className = object.value("class").toString();
    QJsonArray bounds = object.value("bounds").toArray();
    if (control.name.isEmpty() || bounds.size() != 4) {
      if (error) *error = "a control without a name or bounds";
      return std::nullopt;
    }
    control.bounds = QRect(bounds.at(0).toInt(), bounds.at(1).toInt(), bounds.at(2).toInt(),
                           bounds.at(3).toInt());
    control.tag = object.value("tag").toInt(0);
    control.enabled = object.value("enabled").toBool(true);
    control.visible = object.value("visible").toBool(true);
    control.onClick = object.value("onClick").toString();
    control.caption = object.value("caption").toString();
    control.alignment = object.value("alignment").toString("left");
    control.framesCount = object.value("framesCount").toInt(1);
    control.interval = object.value("interval").toInt(1000);
    control.max = static_cast<qint64>(object.value("max").toDouble(100));
    control.peakOffsetX = object.value("peakOffsetX").toInt(0);
    QJsonObject pictures = object.value("pictures").toObject();
    for (auto it = pictures.begin(); it != pictures.end(); ++it) {
      QByteArray png;
      if (!ReadPicture(it.value(), picturesFolder, png, error)) return std::nullopt;
      control.pictures.insert(it.key(), png);
    }
    layout.controls.push_back(control);
  }
  return layout;
}

std::optional<QByteArray> InlineLayoutPictures(const QByteArray& json,
                                               const QString& picturesFolder, QString* error) {
  QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isObject()) {
    if (error) *error = "not a layout document";
    return std::nullopt;
  }
  QJsonObject root = document.object();
  QJsonArray controls = root.value("controls").toArray();
  for (int i = 0; i < controls.size(); ++i) {
    QJsonObject control = controls.at(i).toObject();
    QJsonObject pictures = control.value("pictures").toObject();
    for (auto it = pictures.begin(); it != pictures.end(); ++it) {
      QByteArray png;
      if (!ReadPicture(it.value(), picturesFolder, png, error)) return std::nullopt;
      it.value() = QJsonObject{{"png", QString::fromLatin1(png.toBase64())}};
    }
    control.insert("pictures", pictures);
    controls.replace(i, control);
  }
  root.insert("controls", controls);
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<Layout> LoadLayoutResource() {
  auto bytes = platform::LoadResource(platform::ResourceType::Layout, "TMAINFORM");
  if (!bytes) return std::nullopt;
  return ParseLayout(
      QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<int>(bytes->size())));
}

}  // namespace oak
