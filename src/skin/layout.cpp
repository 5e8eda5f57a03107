/*
 * Turns the launcher's JSON layout into a Layout, checks it against the window's control table,
 * and can rewrite a document so that its picture files travel inside it. ParseLayout reads the
 * form and its fonts through Reader, then passes the elements of "controls" one by one to
 * ParseControl; the first problem ends the parse. CheckLayout works on the parsed result and
 * gathers its problems in a list instead. LoadLayoutResource runs the two in that order on the
 * embedded resource and keeps the pictures the check decoded, which DecodedPicture then hands out
 * without decoding again.
 */
#include "skin/layout.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/base64.h"
#include "formats/resources.h"
#include "platform/files.h"
#include "skin/png_codec.h"
#include "skin/window_controls.h"

namespace oak {
namespace {

using Json = nlohmann::json;

// JSON numbers are read as doubles: whole numbers are exact up to 2^53.
constexpr double kLargestExact = 9007199254740992.0;

// LayoutControl::direction holds an index into this list, so "bottomToTop" is stored as 2.
// Changing the order changes the meaning of the stored numbers for whoever reads them.
const char* const kDirections[] = {"leftToRight", "rightToLeft", "bottomToTop", "topToBottom"};

using Names = std::vector<std::string>;

// The separator goes in front of a name once the text has something in it: {"min", "max"} gives
// "min, max", and an empty list gives an empty text.
std::string Joined(const Names& names, const char* separator = ", ") {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += separator;
    joined += name;
  }
  return joined;
}

bool Contains(const Names& names, const std::string& name) {
  for (const std::string& known : names)
    if (known == name) return true;
  return false;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The keys each class takes besides name, class, bounds, tag, enabled and visible, and the
// picture kinds it takes.
struct ClassKeys {
  ControlClass controlClass;
  // The class's own keys; ParseControl adds kCommonControlKeys before it checks.
  Names keys;
  // Empty for a class that does not take the "pictures" key. OnlyKeys refuses the key there before
  // any picture kind is looked at.
  Names pictures;
};

// The table is static because the caller keeps a reference to the row it gets.
const ClassKeys& KeysOf(ControlClass controlClass) {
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
  // A class without a row of its own gets the image's, which allows the common keys and nothing
  // more.
  return kKeys[0];
}

const Names kCommonControlKeys = {"name", "class", "bounds", "tag", "enabled", "visible"};
const Names kRootKeys = {"name", "caption", "width", "height", "font", "labelFont", "controls"};
const Names kFontKeys = {"family", "height"};
const Names kLabelFontKeys = {"family", "height", "color"};

// A whole number as the layout writes them: "%.0f" of the double, as the bounds in messages.
std::string WholeText(double value) {
  // The widest limit passed in, -9007199254740992, takes 17 characters.
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// Reads the values of one JSON object, each check naming where the value is ("control
// \"StartBtn\"", "the form"). The first problem stops the reading.
class Reader {
 public:
  Reader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  bool Ok() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }

  // A value that is not an object passes without a word; ParseControl, ParseDocument and Object
  // have dealt with that case before the readers here get to this call.
  void OnlyKeys(const Names& allowed, const std::string& whose) {
    if (!object_.is_object()) return;
    for (auto it = object_.begin(); Ok() && it != object_.end(); ++it)
      if (!Contains(allowed, it.key()))
        Fail(Quoted(it.key()) + " is not a key " + whose + " takes (it takes: " + Joined(allowed) +
             ")");
  }

  // An absent key leaves out untouched, so the default the caller put there stands. Flag, Whole
  // and OneOf keep the same rule; Numbers does not.
  void Text(const char* key, std::string& out) {
    const Json* value = Value(key);
    if (!value) return;
    if (!value->is_string()) return Fail(Quoted(key) + " must be a text");
    out = value->get<std::string>();
  }

  void Flag(const char* key, bool& out) {
    const Json* value = Value(key);
    if (!value) return;
    if (!value->is_boolean()) return Fail(Quoted(key) + " must be true or false");
    out = value->get<bool>();
  }

  // The range is checked on the double before the cast, so lowest and highest must fit T: casting
  // a double outside T's range is undefined. With 0 to 255, both 7 and 7.0 are taken, while 7.5
  // and 256 fail.
  template <typename T>
  void Whole(const char* key, T& out, double lowest, double highest) {
    const Json* value = Value(key);
    if (!value) return;
    std::optional<double> number = WholeNumber(*value, lowest, highest);
    if (!number)
      return Fail(Quoted(key) + " must be a whole number from " + WholeText(lowest) + " to " +
                  WholeText(highest));
    out = static_cast<T>(*number);
  }

  void OneOf(const char* key, const Names& names, int& out) {
    std::string name;
    Text(key, name);
    // Text leaves name empty for an absent key too, so the key itself is asked for again. Absent
    // keeps out as it was, but a written "" goes on to the search and fails when it is not among
    // the names.
    if (!Ok() || !Value(key)) return;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) {
        out = static_cast<int>(i);
        return;
      }
    Fail(Quoted(key) + " must be one of " + Joined(names));
  }

  // An array of count whole numbers in lowest..highest.
  std::optional<std::vector<int>> Numbers(const char* key, size_t count, double lowest,
                                          double highest, const std::string& meaning) {
    // Unlike the readers above, an absent key is a failure here, so a caller with an optional
    // array must test for the key first. An empty result therefore means that the reader holds a
    // problem.
    if (!Ok()) return std::nullopt;
    const Json* array = Has(key) ? &object_.at(key) : nullptr;
    std::vector<int> numbers;
    if (array && array->is_array()) {
      for (const Json& value : *array) {
        std::optional<double> number = WholeNumber(value, lowest, highest);
        // Stopping at the first bad element leaves numbers short, which the size test below turns
        // into the failure.
        if (!number) break;
        numbers.push_back(static_cast<int>(*number));
      }
    }
    // Both sizes are needed. For a count of 3, [1, 2, 3, "x"] stops the loop with three good
    // numbers, and the array's own size of 4 is what refuses it.
    if (!array || !array->is_array() || array->size() != count || numbers.size() != count) {
      Fail(Quoted(key) + " must be " + meaning);
      return std::nullopt;
    }
    return numbers;
  }

  // The object under key; an empty object when it is absent or not an object (the latter fails).
  const Json& Object(const char* key) {
    // Static because callers hold on to the returned reference: ParseLayout builds a Reader on it
    // when "font" is absent, and that reader then finds no keys and leaves the defaults.
    static const Json kEmpty = Json::object();
    const Json* value = Value(key);
    if (!value) return kEmpty;
    if (!value->is_object()) {
      Fail(Quoted(key) + " must be an object { ... }");
      return kEmpty;
    }
    return *value;
  }

  // Keeps the first problem and drops later ones. The text is never empty, since it contains at
  // least the ": ", and Ok relies on that to tell failure from success.
  void Fail(const std::string& problem) {
    if (Ok()) problem_ = where_ + ": " + problem;
  }

 private:
  bool Has(const char* key) const { return object_.is_object() && object_.contains(key); }

  // The value under key while nothing has failed yet; null when it is absent.
  const Json* Value(const char* key) const {
    if (!Ok() || !Has(key)) return nullptr;
    return &object_.at(key);
  }

  // Texts and booleans are refused, not converted. The limits are inclusive.
  static std::optional<double> WholeNumber(const Json& value, double lowest, double highest) {
    if (!value.is_number()) return std::nullopt;
    double number = value.get<double>();
    if (std::trunc(number) != number || number < lowest || number > highest) return std::nullopt;
    return number;
  }

  // Borrowed, not copied: the JSON document must outlive the reader.
  const Json& object_;
  std::string where_;
  std::string problem_;
};

// Base64 as the layout's pictures hold it. Like the reader the layout was first written for,
// whitespace is skipped; what does not decode gives no bytes, which the check then reports as a
// picture that is not a PNG.
std::vector<uint8_t> FromBase64(const std::string& text) {
  std::optional<std::string> bytes = DecodeBase64(text, std::nullopt, Base64Blanks::kSkipped);
  if (!bytes) return {};
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
  // The path is taken as UTF-8 on every platform, the encoding of the JSON text the file name
  // comes from.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (in) {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.bad()) return true;
  }
  if (error) *error = path + ": " + platform::ErrorText(platform::LastError());
  return false;
}

// A picture is either an object {"png": "<base64>"} or the name of a file in folder. An empty
// folder means that files are not allowed, which is how LoadLayoutResource parses the embedded
// layout.
bool ReadPicture(const Json& value, const std::string& folder, std::vector<uint8_t>& png,
                 std::string* error) {
  if (value.is_object()) {
    auto data = value.find("png");
    if (data == value.end() || !data->is_string()) {
      if (error) *error = "an inline picture must be {\"png\": \"<base64>\"}";
      return false;
    }
    png = FromBase64(data->get<std::string>());
    return true;
  }
  if (!value.is_string() || folder.empty()) {
    if (error) *error = "a picture is neither inline nor a file in a pictures folder";
    return false;
  }
  std::string path = folder;
  // The folder may come with or without its final slash: "art" and "art/" both lead to
  // "art/a.png". The test above has ruled out an empty folder, for which back() would be
  // undefined.
  if (path.back() != '/') path += '/';
  return ReadFileBytes(path + value.get<std::string>(), png, error);
}

std::optional<Json> ParseDocument(std::string_view json, std::string* error) {
  // Stands for a text that parses but is something else, such as [1]; a parse error replaces it.
  std::string reason = "it is not a JSON object";
  try {
    Json document = Json::parse(json);
    if (document.is_object()) return document;
  } catch (const Json::parse_error& parseError) {
    // The parser's own account of the fault, without the exception's name.
    reason = parseError.what();
    const std::string::size_type close = reason.find("] ");
    if (reason.rfind("[json.exception", 0) == 0 && close != std::string::npos)
      reason = reason.substr(close + 2);
  }
  if (error) *error = "not a layout document: " + reason;
  return std::nullopt;
}

// Reads one element of "controls" in stages, each relying on the one before: the name, then the
// class, then the keys that class allows, then the values. On failure it returns nothing and puts
// the reader's first problem in error.
std::optional<LayoutControl> ParseControl(const Json& value, size_t index,
                                          const std::string& picturesFolder, std::string* error) {
  auto fail = [&](const std::string& problem) -> std::optional<LayoutControl> {
    if (error) *error = problem;
    return std::nullopt;
  };
  // Counted from 1 for the person reading the message: index 0 is "control 1".
  const std::string position = "control " + std::to_string(index + 1) + " of \"controls\"";
  if (!value.is_object()) return fail(position + " is not an object { ... }");
  LayoutControl control;
  // Until the name is known, problems are reported by position; the second reader below reports
  // them by name.
  Reader names(value, position);
  names.Text("name", control.name);
  names.Text("class", control.className);
  // A missing name and a written "" end up the same here, as Text leaves the default in place.
  if (names.Ok() && control.name.empty()) names.Fail("it has no \"name\"");
  if (!names.Ok()) return fail(names.Problem());

  Reader read(value, "control " + Quoted(control.name));
  std::optional<ControlClass> controlClass = ClassNamed(control.className);
  if (!controlClass) {
    Names known;
    for (ControlClass c : {ControlClass::kImage, ControlClass::kProgressBar,
                           ControlClass::kImageButton, ControlClass::kLabel, ControlClass::kPanel})
      known.push_back(ClassName(c));
    read.Fail("\"class\" must be one of " + Joined(known));
    return fail(read.Problem());
  }
  const ClassKeys& keys = KeysOf(*controlClass);
  Names allowed = kCommonControlKeys;
  allowed.insert(allowed.end(), keys.keys.begin(), keys.keys.end());
  read.OnlyKeys(allowed, "a " + control.className);
  // Halving the limits keeps sums such as left + width inside an int: twice INT_MAX / 2 is
  // 2147483646.
  std::optional<std::vector<int>> bounds =
      read.Numbers("bounds", 4, INT_MIN / 2, INT_MAX / 2,
                   "[left, top, width, height], four whole numbers, width and height not negative");
  if (bounds && ((*bounds)[2] < 0 || (*bounds)[3] < 0))
    read.Fail("\"bounds\" must not have a negative width or height");
  // Must come before bounds is dereferenced: Numbers gives no value exactly when the reader has
  // failed.
  if (!read.Ok()) return fail(read.Problem());
  control.bounds = PixelRect{(*bounds)[0], (*bounds)[1], (*bounds)[2], (*bounds)[3]};
  // The values of every class are read in one run, without looking at the class. OnlyKeys has
  // already refused keys the class does not take, so an "interval" on a label never gets here, and
  // a key that is absent leaves the control's default.
  read.Whole("tag", control.tag, INT_MIN, INT_MAX);
  read.Flag("enabled", control.enabled);
  read.Flag("visible", control.visible);
  read.Text("onClick", control.onClick);
  read.Text("caption", control.caption);
  // An absent key keeps 0, which makes "left" the default.
  int alignment = 0;
  read.OneOf("alignment", {"left", "right"}, alignment);
  control.alignment = alignment == 0 ? "left" : "right";
  read.Flag("autoSize", control.autoSize);
  read.Whole("framesCount", control.framesCount, 0, INT_MAX);
  read.Whole("interval", control.interval, 0, INT_MAX);
  read.OneOf("direction", Names(std::begin(kDirections), std::end(kDirections)), control.direction);
  // Beyond 2^53 a double skips whole numbers, so a larger limit could be stored as a neighbour of
  // what was written.
  read.Whole("min", control.min, -kLargestExact, kLargestExact);
  read.Whole("max", control.max, -kLargestExact, kLargestExact);
  read.Whole("peakOffsetX", control.peakOffsetX, INT_MIN, INT_MAX);
  read.Whole("peakOffsetY", control.peakOffsetY, INT_MIN, INT_MAX);
  read.Whole("decorationOffsetX", control.decorationOffsetX, INT_MIN, INT_MAX);
  read.Whole("decorationOffsetY", control.decorationOffsetY, INT_MIN, INT_MAX);
  const Json& pictures = read.Object("pictures");
  for (auto it = pictures.begin(); read.Ok() && it != pictures.end(); ++it) {
    if (!Contains(keys.pictures, it.key())) {
      read.Fail(Quoted(it.key()) + " is not a picture a " + control.className +
                " takes (it takes: " + Joined(keys.pictures) + ")");
      break;
    }
    std::vector<uint8_t> png;
    std::string problem;
    if (!ReadPicture(it.value(), picturesFolder, png, &problem)) {
      read.Fail("picture " + it.key() + ": " + problem);
      break;
    }
    control.pictures[it.key()] = std::move(png);
  }
  if (!read.Ok()) return fail(read.Problem());
  return control;
}

}  // namespace

// A kind the control does not have gives an empty list, not an error. The reference points into
// the control's map, so it must not outlive the control.
const std::vector<uint8_t>& LayoutControl::PictureBytes(const std::string& kind) const {
  static const std::vector<uint8_t> kNone;
  auto it = pictures.find(kind);
  return it == pictures.end() ? kNone : it->second;
}

// The result points into controls and is null when no control has the name; adding to or replacing
// that vector can leave it dangling.
const LayoutControl* Layout::Find(std::string_view name) const {
  for (const auto& control : controls)
    if (control.name == name) return &control;
  return nullptr;
}

std::optional<Layout> ParseLayout(std::string_view json, const std::string& picturesFolder,
                                  std::string* error) {
  std::optional<Json> document = ParseDocument(json, error);
  if (!document) return std::nullopt;
  const Json& root = *document;
  Layout layout;
  // The size of a form that gives none. Reader leaves these values alone for absent keys, as it
  // does the font family set below.
  int width = 800, height = 600;
  layout.fontFamily = "Tahoma";
  Reader form(root, "the form");
  form.OnlyKeys(kRootKeys, "the form");
  // "name" is accepted and must be a text, but its value does not reach the Layout.
  std::string ignoredName;
  form.Text("name", ignoredName);
  form.Text("caption", layout.caption);
  form.Whole("width", width, 1, 16384);
  form.Whole("height", height, 1, 16384);
  const Json& font = form.Object("font");
  const Json& labelFont = form.Object("labelFont");
  if (!root.contains("controls") || !root.at("controls").is_array())
    form.Fail("\"controls\" must be an array [ ... ]");
  // Leaves before root.at("controls") further down, which throws when the key is absent.
  if (!form.Ok()) {
    if (error) *error = form.Problem();
    return std::nullopt;
  }
  layout.size = LayoutSize{width, height};

  Reader formFont(font, "\"font\"");
  formFont.OnlyKeys(kFontKeys, "\"font\"");
  formFont.Text("family", layout.fontFamily);
  formFont.Whole("height", layout.fontHeight, -1000, 1000);
  Reader labels(labelFont, "\"labelFont\"");
  labels.OnlyKeys(kLabelFontKeys, "\"labelFont\"");
  labels.Text("family", layout.labelFontFamily);
  labels.Whole("height", layout.labelFontHeight, -1000, 1000);
  // The colour is optional, while Numbers fails on an absent key, hence the test first.
  if (labelFont.contains("color")) {
    if (auto rgb = labels.Numbers("color", 3, 0, 255, "[red, green, blue], each 0 to 255"))
      layout.labelColor =
          MakePixel(static_cast<uint32_t>((*rgb)[0]), static_cast<uint32_t>((*rgb)[1]),
                    static_cast<uint32_t>((*rgb)[2]));
  }
  // When both fonts have a problem, the form font's is the one reported.
  for (const Reader* reader : {&formFont, &labels}) {
    if (!reader->Ok()) {
      if (error) *error = reader->Problem();
      return std::nullopt;
    }
  }

  const Json& controls = root.at("controls");
  for (size_t i = 0; i < controls.size(); ++i) {
    // ParseControl has filled in error, so a failure is passed on as it is, and no partly read
    // layout is returned.
    std::optional<LayoutControl> control = ParseControl(controls.at(i), i, picturesFolder, error);
    if (!control) return std::nullopt;
    layout.controls.push_back(std::move(*control));
  }
  return layout;
}

// Replaces each picture value with {"png": "<base64>"}, so that the result can be parsed without a
// pictures folder. Pictures already inline go through the same decoding and encoding. Nothing but
// the pictures is looked at: the rest is written back as parsed.
std::optional<std::string> InlineLayoutPictures(std::string_view json,
                                                const std::string& picturesFolder,
                                                std::string* error) {
  std::optional<Json> document = ParseDocument(json, error);
  if (!document) return std::nullopt;
  Json& root = *document;
  auto controls = root.find("controls");
  if (controls != root.end() && controls->is_array()) {
    for (Json& control : *controls) {
      // A control or "pictures" of the wrong shape is passed over and kept; ParseLayout is what
      // refuses it.
      if (!control.is_object()) continue;
      auto pictures = control.find("pictures");
      if (pictures == control.end() || !pictures->is_object()) continue;
      for (auto it = pictures->begin(); it != pictures->end(); ++it) {
        std::vector<uint8_t> png;
        std::string problem;
        if (!ReadPicture(it.value(), picturesFolder, png, &problem)) {
          if (error) {
            // No control has been checked at this point, so the name may be missing or not a text;
            // the message then shows it as "".
            auto name = control.find("name");
            *error = "control " +
                     Quoted(name != control.end() && name->is_string() ? name->get<std::string>()
                                                                       : std::string()) +
                     ": picture " + it.key() + ": " + problem;
          }
          return std::nullopt;
        }
        it.value() = Json{{"png", EncodeBase64(std::string_view(
                                      reinterpret_cast<const char*>(png.data()), png.size()))}};
      }
    }
  }
  // An indent of -1 writes everything on one line. The replace handler puts U+FFFD where a text is
  // not valid UTF-8; dump's default would throw.
  return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Looks first in the pictures kept from CheckLayout, which LoadLayoutResource attaches. A layout
// straight from ParseLayout has none, so there each call decodes the PNG anew.
std::optional<DecodedPng> LayoutControl::DecodedPicture(const std::string& kind) const {
  if (decoded) {
    auto known = decoded->find(kind);
    if (known != decoded->end()) return known->second;
  }
  return DecodePng(PictureBytes(kind));
}

// Returns every problem found, and an empty list for a layout that passes. When decoded is given,
// it receives one map per control, in the order of layout.controls.
std::vector<std::string> CheckLayout(const Layout& layout,
                                     std::vector<std::map<std::string, DecodedPng>>* decoded) {
  std::vector<std::string> problems;
  std::set<std::string> seen;
  // Sized before the loop so that index i stays control i, even for a duplicate that the loop
  // skips and whose map remains empty.
  if (decoded) decoded->assign(layout.controls.size(), {});
  for (size_t i = 0; i < layout.controls.size(); ++i) {
    const LayoutControl& control = layout.controls[i];
    const std::string where = "control " + Quoted(control.name);
    if (seen.count(control.name)) {
      problems.push_back(where + ": a second control of that name; each name is used once");
      continue;
    }
    seen.insert(control.name);
    // A name outside the window's table is allowed, and its class is then free.
    if (const WindowControl* wanted = FindWindowControl(control.name);
        wanted && control.className != ClassName(wanted->controlClass))
      problems.push_back(where + ": must be a " + ClassName(wanted->controlClass) + " (" +
                         wanted->role + "), not a " + control.className);
    if (!control.onClick.empty() && !ControlOfHandler(control.onClick)) {
      Names handlers;
      for (const WindowControl& known : kWindowControls)
        if (known.handler) handlers.push_back(known.handler);
      problems.push_back(where + ": the window has no click handler " + Quoted(control.onClick) +
                         " (it has: " + Joined(handlers) + ")");
    }
    for (const auto& [kind, png] : control.pictures) {
      std::optional<DecodedPng> picture = DecodePng(png);
      if (!picture)
        problems.push_back(where + ": the picture " + kind + " is not a PNG that decodes");
      else if (decoded)
        (*decoded)[i].emplace(kind, std::move(*picture));
    }
  }
  // Goes by name alone: a control of the wrong class was reported above and counts as present, so
  // it is not called missing as well.
  for (const WindowControl& wanted : kWindowControls)
    if (!seen.count(wanted.name))
      problems.push_back("control " + Quoted(wanted.name) + ": missing; the window needs a " +
                         ClassName(wanted.controlClass) + " of that name (" + wanted.role + ")");
  return problems;
}

// Either a layout that has passed CheckLayout, with its decoded pictures attached, or nothing and
// the reason in error, which may be null.
std::optional<Layout> LoadLayoutResource(std::string* error) {
  auto bytes = formats::LoadResource(formats::ResourceType::Layout, "TMAINFORM");
  if (!bytes) {
    if (error) *error = "the launcher carries no layout";
    return std::nullopt;
  }
  std::string problem;
  std::optional<Layout> layout = ParseLayout(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), {}, &problem);
  if (layout) {
    // The window shows the pictures decoded for the check.
    std::vector<std::map<std::string, DecodedPng>> decoded;
    std::vector<std::string> problems = CheckLayout(*layout, &decoded);
    if (!problems.empty()) {
      // All of the check's problems go into the one text, a line for each.
      problem = Joined(problems, "\n");
      layout.reset();
    } else {
      // Both lists run in the same order. The maps are moved into shared, constant storage, so
      // copies of a control share one set of decoded pictures.
      for (size_t i = 0; i < layout->controls.size(); ++i)
        layout->controls[i].decoded =
            std::make_shared<const std::map<std::string, DecodedPng>>(std::move(decoded[i]));
    }
  }
  if (!layout && error) *error = problem;
  return layout;
}

}  // namespace oak
