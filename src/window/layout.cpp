/*
 * Turns the JSON text of a window layout into a Layout and checks it against the window's control
 * table. ParseLayout reads the form's own keys, then hands each entry of "controls" to
 * ParseControl. Both read through Reader, which keeps the first problem and skips the reads after
 * it, so a run of reads needs one test at its end. CheckLayout works on the parsed result and
 * gathers its problems instead of stopping at the first. LoadLayoutResource runs both on the
 * built-in layout, while InlineLayoutPictures edits the raw JSON, replacing picture file names
 * with base64 data.
 */
#include "window/layout.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <climits>
#include <cmath>

#include "platform/resources.h"
#include "skin/window_controls.h"

namespace oak {
namespace {

// JSON numbers are doubles: whole numbers are exact up to 2^53.
constexpr double kLargestExact = 9007199254740992.0;

// The position in this array is the value stored in a control's direction, so the order matters:
// "bottomToTop" is stored as 2.
const char* const kDirections[] = {"leftToRight", "rightToLeft", "bottomToTop", "topToBottom"};

// The keys each class takes besides name, class, bounds, tag, enabled and visible, and the
// picture kinds it takes.
struct ClassKeys {
  ControlClass controlClass;
  QStringList keys;
  // Names allowed inside the "pictures" object. A class with none also lacks "pictures" among its
  // keys, so the whole object is refused there.
  QStringList pictures;
};

const ClassKeys& KeysOf(ControlClass controlClass) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const ClassKeys kKeys[] = {
      {ControlClass::kImage, {}, {}},
      {ControlClass::kProgressBar,
       {"pictures", "min", "max", "direction", "peakOffsetX", "peakOffsetY", "decorationOffsetX",
        "decorationOffsetY"},
       {"Background", "Bar", "Decoration", "Peak"}},
      {ControlClass::kImageButton,
       {"pictures", "onClick", "autoSize", "framesCount", "interval"},
       {"Picture", "UpPict", "OverPict", "DownPict", "DisPict"}},
      {ControlClass::kLabel, {"caption", "alignment"}, {}},
      {ControlClass::kPanel, {"caption"}, {}},
  };
  for (const ClassKeys& keys : kKeys)
    if (keys.controlClass == controlClass) return keys;
  // Reached only by a class without an entry above; it then takes just the common keys, like an
  // image.
  return kKeys[0];
}

// A key that ParseControl reads must stand here or in the class's own list, otherwise OnlyKeys
// refuses the control before the key is read.
const QStringList kCommonControlKeys = {"name", "class", "bounds", "tag", "enabled", "visible"};
const QStringList kRootKeys = {"name", "caption",   "width",   "height",
                               "font", "labelFont", "controls"};
const QStringList kFontKeys = {"family", "height"};
const QStringList kLabelFontKeys = {"family", "height", "color"};

// Reads the values of one JSON object, each check naming where the value is ("control
// \"StartBtn\"", "the form"). The first problem stops the reading.
class Reader {
 public:
  // The reader keeps its own copy of the object, so it does not depend on the caller's.
  Reader(const QJsonObject& object, QString where) : object_(object), where_(std::move(where)) {}

  // An empty problem means success. Fail always puts the place and a colon in front, so even an
  // empty message counts as a failure.
  bool Ok() const { return problem_.isEmpty(); }
  const QString& Problem() const { return problem_; }

  void OnlyKeys(const QStringList& allowed, const QString& whose) {
    for (auto it = object_.begin(); Ok() && it != object_.end(); ++it)
      if (!allowed.contains(it.key()))
        Fail(QStringLiteral("\"%1\" is not a key %2 takes (it takes: %3)")
                 .arg(it.key(), whose, allowed.join(", ")));
  }

  // An absent key leaves out untouched, so whatever the caller put there is the default. Flag,
  // Whole and OneOf work the same way.
  void Text(const char* key, QString& out) {
    if (!Ok() || !object_.contains(key)) return;
    QJsonValue value = object_.value(key);
    if (!value.isString()) return Fail(QStringLiteral("\"%1\" must be a text").arg(key));
    out = value.toString();
  }

  void Flag(const char* key, bool& out) {
    if (!Ok() || !object_.contains(key)) return;
    QJsonValue value = object_.value(key);
    // Only the JSON literals pass; 1 or "true" is refused.
    if (!value.isBool()) return Fail(QStringLiteral("\"%1\" must be true or false").arg(key));
    out = value.toBool();
  }

  template <typename T>
  void Whole(const char* key, T& out, double lowest, double highest) {
    // The limits are doubles so that one check serves both int fields and fields as wide as 2^53.
    // They must lie within what T can hold.
    if (!Ok() || !object_.contains(key)) return;
    std::optional<double> value = WholeNumber(object_.value(key), lowest, highest);
    if (!value)
      return Fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                      .arg(key)
                      .arg(lowest, 0, 'f', 0)
                      .arg(highest, 0, 'f', 0));
    // The range was checked first because converting an out-of-range double to an integer is
    // undefined behaviour.
    out = static_cast<T>(*value);
  }

  void OneOf(const char* key, const QStringList& names, int& out) {
    QString name;
    Text(key, name);
    // The second look for the key tells an absent one, which keeps the default, from one holding
    // an empty text, which is looked up in names like any other.
    if (!Ok() || !object_.contains(key)) return;
    int index = names.indexOf(name);
    if (index < 0)
      return Fail(QStringLiteral("\"%1\" must be one of %2").arg(key, names.join(", ")));
    out = index;
  }

  // An array of count whole numbers in lowest..highest.
  std::optional<QVector<int>> Numbers(const char* key, int count, double lowest, double highest,
                                      const QString& meaning) {
    // Unlike the other reads, this one treats an absent key as a problem; a caller with an
    // optional array must test for the key first.
    if (!Ok()) return std::nullopt;
    QJsonArray array = object_.value(key).toArray();
    QVector<int> numbers;
    for (const QJsonValue& value : array) {
      std::optional<double> number = WholeNumber(value, lowest, highest);
      // Stopping early leaves numbers shorter than count, which the test below catches: [10, 20,
      // 30.5, 40] has four elements but yields only two numbers.
      if (!number) break;
      numbers.push_back(static_cast<int>(*number));
    }
    if (!object_.value(key).isArray() || array.size() != count || numbers.size() != count) {
      Fail(QStringLiteral("\"%1\" must be %2").arg(key, meaning));
      return std::nullopt;
    }
    return numbers;
  }

  QJsonObject Object(const char* key) {
    // An absent object reads as an empty one, so a Reader over it finds no keys and the defaults
    // stay.
    if (!Ok() || !object_.contains(key)) return {};
    QJsonValue value = object_.value(key);
    if (!value.isObject()) Fail(QStringLiteral("\"%1\" must be an object { ... }").arg(key));
    return value.toObject();
  }

  void Fail(const QString& problem) {
    // Only the first problem is kept, since later ones may merely follow from it.
    if (Ok()) problem_ = where_ + ": " + problem;
  }

 private:
  static std::optional<double> WholeNumber(const QJsonValue& value, double lowest, double highest) {
    if (!value.isDouble()) return std::nullopt;
    double number = value.toDouble();
    // A number written as 20.0 counts as whole, 20.5 does not; both limits are themselves allowed.
    if (std::trunc(number) != number || number < lowest || number > highest) return std::nullopt;
    return number;
  }

  QJsonObject object_;
  QString where_;
  QString problem_;
};

// Fetches a picture's bytes from inline base64 or from a file in the folder. It does not test that
// they are a PNG; CheckLayout does that.
bool ReadPicture(const QJsonValue& value, const QString& folder, QByteArray& png, QString* error) {
  if (value.isObject()) {
    QJsonValue data = value.toObject().value("png");
    if (!data.isString()) {
      if (error) *error = "an inline picture must be {\"png\": \"<base64>\"}";
      return false;
    }
    png = QByteArray::fromBase64(data.toString().toLatin1());
    return true;
  }
  // An empty folder means that file names are not accepted at all, so nothing is read from disk.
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

std::optional<LayoutControl> ParseControl(const QJsonValue& value, int index,
                                          const QString& picturesFolder, QString* error) {
  // Lets each failing path set the message, if the caller wants one, and return the empty result
  // in one statement.
  auto fail = [&](const QString& problem) -> std::optional<LayoutControl> {
    if (error) *error = problem;
    return std::nullopt;
  };
  if (!value.isObject())
    return fail(
        QStringLiteral("control %1 of \"controls\" is not an object { ... }").arg(index + 1));
  const QJsonObject object = value.toObject();
  LayoutControl control;
  // Until the name is known, problems are reported by position, counted from 1. The second reader
  // below reports them by name.
  Reader names(object, QStringLiteral("control %1 of \"controls\"").arg(index + 1));
  names.Text("name", control.name);
  names.Text("class", control.className);
  if (names.Ok() && control.name.isEmpty()) names.Fail("it has no \"name\"");
  if (!names.Ok()) return fail(names.Problem());

  Reader read(object, QStringLiteral("control \"%1\"").arg(control.name));
  std::optional<ControlClass> controlClass = ClassNamed(control.className.toStdString());
  if (!controlClass) {
    QStringList known;
    for (ControlClass c : {ControlClass::kImage, ControlClass::kProgressBar,
                           ControlClass::kImageButton, ControlClass::kLabel, ControlClass::kPanel})
      known << ClassName(c);
    read.Fail(QStringLiteral("\"class\" must be one of %1").arg(known.join(", ")));
    return fail(read.Problem());
  }
  const ClassKeys& keys = KeysOf(*controlClass);
  // Refusing foreign keys here is what lets the reads below run for every class: a label with
  // "min" has already failed, and a label without it keeps the default.
  read.OnlyKeys(kCommonControlKeys + keys.keys, QStringLiteral("a %1").arg(control.className));
  // Halving the int range keeps left + width from overflowing: at most 1073741823 + 1073741823 =
  // 2147483646, still below INT_MAX.
  std::optional<QVector<int>> bounds =
      read.Numbers("bounds", 4, INT_MIN / 2, INT_MAX / 2,
                   "[left, top, width, height], four whole numbers, width and height not negative");
  if (bounds && ((*bounds)[2] < 0 || (*bounds)[3] < 0))
    read.Fail("\"bounds\" must not have a negative width or height");
  // Must come before the bounds are used, because they are empty when reading them failed.
  if (!read.Ok()) return fail(read.Problem());
  control.bounds = QRect((*bounds)[0], (*bounds)[1], (*bounds)[2], (*bounds)[3]);
  read.Whole("tag", control.tag, INT_MIN, INT_MAX);
  read.Flag("enabled", control.enabled);
  read.Flag("visible", control.visible);
  read.Text("onClick", control.onClick);
  read.Text("caption", control.caption);
  // Index 0 is "left", so a control without the key is aligned left.
  int alignment = 0;
  read.OneOf("alignment", {"left", "right"}, alignment);
  control.alignment = alignment == 0 ? "left" : "right";
  read.Flag("autoSize", control.autoSize);
  // 0 is a legal value for both: TImgBtn treats a frame count of 0 as one frame and an interval of
  // 0 as a stopped timer.
  read.Whole("framesCount", control.framesCount, 0, INT_MAX);
  read.Whole("interval", control.interval, 0, INT_MAX);
  QStringList directions;
  for (const char* direction : kDirections) directions << direction;
  read.OneOf("direction", directions, control.direction);
  read.Whole("min", control.min, -kLargestExact, kLargestExact);
  read.Whole("max", control.max, -kLargestExact, kLargestExact);
  read.Whole("peakOffsetX", control.peakOffsetX, INT_MIN, INT_MAX);
  read.Whole("peakOffsetY", control.peakOffsetY, INT_MIN, INT_MAX);
  read.Whole("decorationOffsetX", control.decorationOffsetX, INT_MIN, INT_MAX);
  read.Whole("decorationOffsetY", control.decorationOffsetY, INT_MIN, INT_MAX);
  const QJsonObject pictures = read.Object("pictures");
  for (auto it = pictures.begin(); read.Ok() && it != pictures.end(); ++it) {
    if (!keys.pictures.contains(it.key())) {
      read.Fail(QStringLiteral("\"%1\" is not a picture a %2 takes (it takes: %3)")
                    .arg(it.key(), control.className, keys.pictures.join(", ")));
      break;
    }
    QByteArray png;
    QString problem;
    if (!ReadPicture(it.value(), picturesFolder, png, &problem)) {
      // Nests the messages, so that the reader's place comes first: control "StartBtn": picture
      // UpPict: and then the reason.
      read.Fail(QStringLiteral("picture %1: %2").arg(it.key(), problem));
      break;
    }
    control.pictures.insert(it.key(), png);
  }
  // Covers all the reads since the bounds, as the first failure among them is still held.
  if (!read.Ok()) return fail(read.Problem());
  return control;
}

}  // namespace

const LayoutControl* Layout::Find(const QString& name) const {
  // With duplicate names the first one wins. The pointer goes into this layout's own list, so it
  // must not outlive the layout or a change to that list.
  for (const auto& control : controls)
    if (control.name == name) return &control;
  return nullptr;
}

// Gives a whole layout or nothing. It judges only the form of the document; whether the controls
// suit the window is left to CheckLayout.
std::optional<Layout> ParseLayout(const QByteArray& json, const QString& picturesFolder,
                                  QString* error) {
  QJsonParseError parseError;
  QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  // Broken JSON gives a null document, so this one test covers both a syntax error and a root that
  // is not an object.
  if (!document.isObject()) {
    if (error) *error = "not a layout document: " + parseError.errorString();
    return std::nullopt;
  }
  const QJsonObject root = document.object();
  Layout layout;
  // Values set before the reads are the defaults: a form that gives only "width": 1024 comes out
  // as 1024 by 600.
  int width = 800, height = 600;
  QColor labelColor(212, 212, 212);
  layout.fontFamily = "Tahoma";
  Reader form(root, "the form");
  form.OnlyKeys(kRootKeys, "the form");
  // The form's name is not kept, but reading it still refuses one that is not a text.
  QString ignoredName;
  form.Text("name", ignoredName);
  form.Text("caption", layout.caption);
  form.Whole("width", width, 1, 16384);
  form.Whole("height", height, 1, 16384);
  const QJsonObject font = form.Object("font");
  const QJsonObject labelFont = form.Object("labelFont");
  // Object and Numbers cannot express a plain required array, so the test is made by hand and
  // reported through the form's reader.
  if (!root.value("controls").isArray()) form.Fail("\"controls\" must be an array [ ... ]");
  // A "font" or "labelFont" of the wrong type has failed by now, so the readers below get either a
  // real object or an empty one.
  if (!form.Ok()) {
    if (error) *error = form.Problem();
    return std::nullopt;
  }
  layout.size = QSize(width, height);

  Reader formFont(font, "\"font\"");
  formFont.OnlyKeys(kFontKeys, "\"font\"");
  formFont.Text("family", layout.fontFamily);
  formFont.Whole("height", layout.fontHeight, -1000, 1000);
  Reader labels(labelFont, "\"labelFont\"");
  labels.OnlyKeys(kLabelFontKeys, "\"labelFont\"");
  labels.Text("family", layout.labelFontFamily);
  labels.Whole("height", layout.labelFontHeight, -1000, 1000);
  // The colour is optional while Numbers insists on its key, hence the test first.
  if (labelFont.contains("color")) {
    if (auto rgb = labels.Numbers("color", 3, 0, 255, "[red, green, blue], each 0 to 255"))
      labelColor = QColor((*rgb)[0], (*rgb)[1], (*rgb)[2]);
  }
  // Both readers have finished by now; if both failed, the form font's problem is the one
  // reported.
  for (const Reader* reader : {&formFont, &labels}) {
    if (!reader->Ok()) {
      if (error) *error = reader->Problem();
      return std::nullopt;
    }
  }
  layout.labelColor = labelColor;

  const QJsonArray controls = root.value("controls").toArray();
  for (int i = 0; i < controls.size(); ++i) {
    std::optional<LayoutControl> control = ParseControl(controls.at(i), i, picturesFolder, error);
    // One bad control drops the whole layout. ParseControl has already filled in the error.
    if (!control) return std::nullopt;
    layout.controls.push_back(*control);
  }
  return layout;
}

// The result needs no pictures folder any more. Apart from the pictures, keys and values are
// passed on unjudged, so mistakes in them surface only in ParseLayout.
std::optional<QByteArray> InlineLayoutPictures(const QByteArray& json,
                                               const QString& picturesFolder, QString* error) {
  QJsonParseError parseError;
  QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  if (!document.isObject()) {
    if (error) *error = "not a layout document: " + parseError.errorString();
    return std::nullopt;
  }
  QJsonObject root = document.object();
  QJsonArray controls = root.value("controls").toArray();
  for (int i = 0; i < controls.size(); ++i) {
    QJsonObject control = controls.at(i).toObject();
    // Entries without a pictures object are left as they are.
    if (!control.contains("pictures") || !control.value("pictures").isObject()) continue;
    QJsonObject pictures = control.value("pictures").toObject();
    for (auto it = pictures.begin(); it != pictures.end(); ++it) {
      QByteArray png;
      QString problem;
      if (!ReadPicture(it.value(), picturesFolder, png, &problem)) {
        if (error)
          *error = QStringLiteral("control \"%1\": picture %2: %3")
                       .arg(control.value("name").toString(), it.key(), problem);
        return std::nullopt;
      }
      // Pictures that were already inline take the same path and are simply encoded again.
      // Assigning to an existing key adds none, so the iteration can go on.
      it.value() = QJsonObject{{"png", QString::fromLatin1(png.toBase64())}};
    }
    // The JSON accessors return copies, so each change must be put back level by level: pictures
    // into the control, the control into the array, the array into the root.
    control.insert("pictures", pictures);
    controls.replace(i, control);
  }
  root.insert("controls", controls);
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// An empty list means that the layout fits the window.
QStringList CheckLayout(const Layout& layout) {
  QStringList problems;
  QSet<QString> seen;
  for (const LayoutControl& control : layout.controls) {
    const QString where = QStringLiteral("control \"%1\"").arg(control.name);
    if (seen.contains(control.name)) {
      problems << where + ": a second control of that name; each name is used once";
      // A repeated control gets only this one message; its class, handler and pictures are not
      // looked at.
      continue;
    }
    seen.insert(control.name);
    // Controls the table does not know are allowed and have no class imposed on them.
    if (const WindowControl* wanted = FindWindowControl(control.name.toStdString());
        wanted && control.className != ClassName(wanted->controlClass))
      problems << QStringLiteral("%1: must be a %2 (%3), not a %4")
                      .arg(where, ClassName(wanted->controlClass), wanted->role, control.className);
    // The handler may be that of another control: any name in the table will do, not just the one
    // matching this control.
    if (!control.onClick.isEmpty() && !ControlOfHandler(control.onClick.toStdString())) {
      QStringList handlers;
      for (const WindowControl& known : kWindowControls)
        if (known.handler) handlers << known.handler;
      problems << QStringLiteral("%1: the window has no click handler \"%2\" (it has: %3)")
                      .arg(where, control.onClick, handlers.join(", "));
    }
    // Each picture is decoded only to see whether it can be; the image is thrown away and the
    // layout keeps the bytes.
    for (auto it = control.pictures.begin(); it != control.pictures.end(); ++it)
      if (QImage::fromData(it.value(), "PNG").isNull())
        problems
            << QStringLiteral("%1: the picture %2 is not a PNG that decodes").arg(where, it.key());
  }
  // Runs after the loop, once seen is complete. A control of the wrong class is in seen too, so it
  // is not also reported as missing.
  for (const WindowControl& wanted : kWindowControls)
    if (!seen.contains(wanted.name))
      problems << QStringLiteral("control \"%1\": missing; the window needs a %2 of that name (%3)")
                      .arg(wanted.name, ClassName(wanted.controlClass), wanted.role);
  return problems;
}

std::optional<Layout> LoadLayoutResource(QString* error) {
  auto bytes = platform::LoadResource(platform::ResourceType::Layout, "TMAINFORM");
  if (!bytes) {
    if (error) *error = "the launcher carries no layout";
    return std::nullopt;
  }
  QString problem;
  // The empty folder argument means that a built-in layout must carry all its pictures inline.
  std::optional<Layout> layout = ParseLayout(
      QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<int>(bytes->size())), {},
      &problem);
  if (layout) {
    QStringList problems = CheckLayout(*layout);
    if (!problems.isEmpty()) {
      problem = problems.join("\n");
      // Emptying the result makes a failed check end like a failed parse, so the line below
      // reports both.
      layout.reset();
    }
  }
  if (!layout && error) *error = problem;
  return layout;
}

}  // namespace oak
