#pragma once
// Renders the whole default skin and writes it as PNG files:
//   pack/<id>.png                 the image pack's pictures (-1, 50..55, 150..155)
//   layout/<Control>.<Kind>.png   the pictures the window layout holds
//   icon.png                      the launcher's icon (packsmith icon)
//   preview.png                   the montage of all of it
#include <QImage>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace oak::skingen {

struct SkinPicture {
  std::string path;  // relative to the output folder, "/" between folders
  QImage image;      // saved in its own format: ARGB32 as PNG colour type 6, RGB32 as type 2
};

struct SkinLanguage {
  int base;  // the message table's base id, added to the pack ids
  const char* start;
  const char* fullCheck;
};

inline constexpr SkinLanguage kSkinLanguages[] = {{0, "START", "Full check"},
                                                  {100, "INICIAR", "Verificar"}};

// Every picture of the skin, the preview last. Deterministic: same fonts, same pixels.
std::vector<SkinPicture> RenderSkin();

// Writes every picture below `folder`, each one first under a temporary name and then renamed,
// so that no half-written PNG is ever seen. Throws std::runtime_error naming the file that
// could not be written.
void WriteSkin(const std::vector<SkinPicture>& pictures, const std::filesystem::path& folder);

// The command line: oakhelm-skingen <out-folder>. Returns the exit code.
int RunSkingen(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace oak::skingen
