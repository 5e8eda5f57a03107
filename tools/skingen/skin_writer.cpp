/*
 * Renders the whole skin in memory and then writes it out, as the body of a command-line tool.
 * RenderSkin paints the window background once, hands it to the button and bar painters, and
 * gathers pairs of path and image in one vector; the preview comes last, built from that same set.
 * WriteSkin saves the pictures one by one, and RunSkingen parses the arguments, runs both and
 * turns exceptions into exit codes. The paths made here must agree with those ComposePreview looks
 * up.
 */
#include "skin_writer.h"

#include <CLI/CLI.hpp>
#include <QString>
#include <map>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "app_icon.h"
#include "background_art.h"
#include "button_art.h"
#include "fonts.h"
#include "frontends/qt/xor_strip.h"
#include "icons.h"
#include "preview.h"
#include "progress_art.h"
#include "skin_layout.h"
#include "start_strip.h"

namespace oak::skingen {
namespace {

namespace fs = std::filesystem;

// The icon is held as a function and called while painting, so filling the static table builds no
// QPainterPath before main.
struct LinkButton {
  const char* control;
  QRect rect;
  QPainterPath (*icon)();
  const char* caption;
};

const LinkButton kLinkButtons[] = {
    {"WebsiteBtn", kWebsiteBtn, GlobeIcon, "WEBSITE"},
    {"ForumBtn", kForumBtn, SpeechBubblesIcon, "FORUM"},
    {"CpBtn", kCpBtn, KeyIcon, "ACCOUNT"},
    {"FbBtn", kFbBtn, PeopleIcon, "COMMUNITY"},
};

// The picture kinds of a four-picture button: the shown picture starts as the up picture.
void AddButtonStates(std::vector<SkinPicture>& pictures, const std::string& control,
                     const QImage& up, const QImage& over, const QImage& down) {
  // QImage copies share their pixels, so listing `up` twice costs no second buffer.
  pictures.push_back({"layout/" + control + ".Picture.png", up});
  pictures.push_back({"layout/" + control + ".UpPict.png", up});
  pictures.push_back({"layout/" + control + ".OverPict.png", over});
  pictures.push_back({"layout/" + control + ".DownPict.png", down});
}

// The four suffixes are the ones DrawProgress in the preview asks for; renaming one only here
// makes ComposePreview throw.
void AddBar(std::vector<SkinPicture>& pictures, const QImage& background,
            const std::string& control, const QRect& rect, const BarColours& colours) {
  BarPictures bar = PaintBar(background, rect, colours);
  pictures.push_back({"layout/" + control + ".Background.png", bar.background});
  pictures.push_back({"layout/" + control + ".Bar.png", bar.bar});
  pictures.push_back({"layout/" + control + ".Decoration.png", bar.decoration});
  pictures.push_back({"layout/" + control + ".Peak.png", bar.peak});
}

// Id -1 gives "pack/-1.png", and base 100 with id 54 gives "pack/154.png".
std::string PackPath(int id) {
  return "pack/" + std::to_string(id) + ".png";
}

}  // namespace

std::vector<SkinPicture> RenderSkin() {
  // Qt needs a QGuiApplication before fonts and text can be used, so this precedes all painting.
  EnsureGuiApplication();
  std::vector<SkinPicture> pictures;
  const QImage background = PaintBackground();
  pictures.push_back({PackPath(kBackgroundId), background});

  // Only these six pictures carry text that differs by language; the rest are made once. The bases
  // must keep ids 50 to 55 apart, because two pictures with the same path would overwrite each
  // other in the preview's map and on disk.
  for (const SkinLanguage& language : kSkinLanguages) {
    const QString fullCheck = QString::fromUtf8(language.fullCheck);
    pictures.push_back({PackPath(language.base + kFullCheckDisabledId),
                        PaintFullCheckButton(background, fullCheck, Look::Disabled)});
    pictures.push_back({PackPath(language.base + kFullCheckNormalId),
                        PaintFullCheckButton(background, fullCheck, Look::Normal)});
    pictures.push_back({PackPath(language.base + kFullCheckOverId),
                        PaintFullCheckButton(background, fullCheck, Look::Over)});
    const QString start = QString::fromUtf8(language.start);
    // The disabled look is stored as one plain picture, the first frame, while the two looks below
    // are stored as strips of frames.
    pictures.push_back({PackPath(language.base + kStartDisabledId),
                        RenderStartFrames(background, start, Look::Disabled).front()});
    pictures.push_back({PackPath(language.base + kStartNormalId),
                        EncodeXorStrip(RenderStartFrames(background, start, Look::Normal))});
    pictures.push_back({PackPath(language.base + kStartOverId),
                        EncodeXorStrip(RenderStartFrames(background, start, Look::Over))});
  }

  AddButtonStates(pictures, "CloseBtn",
                  PaintWindowButton(background, kCloseBtn, CloseGlyph(), true, Look::Normal),
                  PaintWindowButton(background, kCloseBtn, CloseGlyph(), true, Look::Over),
                  PaintWindowButton(background, kCloseBtn, CloseGlyph(), true, Look::Down));
  AddButtonStates(pictures, "MinBtn",
                  PaintWindowButton(background, kMinBtn, MinimiseGlyph(), false, Look::Normal),
                  PaintWindowButton(background, kMinBtn, MinimiseGlyph(), false, Look::Over),
                  PaintWindowButton(background, kMinBtn, MinimiseGlyph(), false, Look::Down));
  for (const LinkButton& button : kLinkButtons) {
    // The lambda holds `button` by reference and is used up within the same turn of the loop. Each
    // look calls icon() afresh.
    auto paint = [&](Look look) {
      return PaintLinkButton(background, button.rect, button.icon(), button.caption, look);
    };
    AddButtonStates(pictures, button.control, paint(Look::Normal), paint(Look::Over),
                    paint(Look::Down));
  }
  pictures.push_back({"layout/engBtn.Picture.png", PaintFlag(Flag::English)});
  pictures.push_back({"layout/secondlangBtn.Picture.png", PaintFlag(Flag::Portuguese)});
  AddBar(pictures, background, "file_progress", kFileProgress, FileBarColours());
  AddBar(pictures, background, "total_progress", kTotalProgress, TotalBarColours());

  pictures.push_back({"icon.png", PaintAppIcon()});

  // The map is a snapshot: a picture added to the vector after this loop would be written to disk
  // but could not appear in the preview.
  std::map<std::string, QImage> byPath;
  for (const SkinPicture& picture : pictures) byPath[picture.path] = picture.image;
  pictures.push_back({"preview.png", ComposePreview(byPath)});
  return pictures;
}

// The first failure throws and ends the loop. Pictures already renamed stay, so the folder can
// then hold a mix of new and earlier files.
void WriteSkin(const std::vector<SkinPicture>& pictures, const fs::path& folder) {
  for (const SkinPicture& picture : pictures) {
    const fs::path target = folder / fs::path(picture.path);
    std::error_code error;
    // Runs for each picture because the paths lead into different subfolders; a folder that
    // already exists is not an error.
    fs::create_directories(target.parent_path(), error);
    if (error) {
      throw std::runtime_error("cannot create " + target.parent_path().string() + ": " +
                               error.message());
    }
    // Writing under a neighbouring name and renaming afterwards keeps a half-written PNG from
    // appearing under the final name. Both names share a folder, so the rename stays within one
    // directory.
    const fs::path temporary = target.string() + ".tmp";
    // The format has to be named, since QImage would otherwise go by the suffix, and ".tmp" tells
    // it nothing.
    if (!picture.image.save(QString::fromStdString(temporary.string()), "PNG")) {
      fs::remove(temporary, error);
      throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, target, error);
    if (error) {
      // Clean-up uses the overload that does not throw, so the caller gets the message about the
      // rename and not one about the removal.
      fs::remove(temporary, error);
      throw std::runtime_error("cannot rename " + temporary.string() + " to " + target.string());
    }
  }
}

// Returns 0 on success or after printing help, 1 when the folder, the painting or the writing
// fails, and 2 for wrong arguments.
int RunSkingen(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Paints the launcher's default skin: pack/<id>.png for the image pack, "
      "layout/<Control>.<Kind>.png for the window layout, and preview.png.",
      "oakhelm-skingen");
  std::string folder;
  app.add_option("out-folder", folder, "Folder to write into; created when missing")->required();
  try {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a request for help as a ParseError too. exit() prints the fitting text and
    // returns 0 for help; any other code it returns is folded into 2.
    return app.exit(e, out, err) == 0 ? 0 : 2;
  }
  // Refuse an unusable folder before spending seconds on painting.
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    err << "oakhelm-skingen: cannot create " << folder << ": " << error.message() << "\n";
    return 1;
  }
  try {
    // RenderSkin finishes before WriteSkin starts, so a failure while painting leaves the pictures
    // already in the folder untouched.
    WriteSkin(RenderSkin(), folder);
  } catch (const std::exception& e) {
    err << "oakhelm-skingen: " << e.what() << "\n";
    return 1;
  }
  out << "Wrote the skin to " << folder
      << " (preview: " << (fs::path(folder) / "preview.png").string() << ")\n";
  return 0;
}

}  // namespace oak::skingen
