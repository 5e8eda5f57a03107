/*
 * Checks a PNG file and stamps it into a launcher as a named data resource and, for a Windows
 * program, also as the program's own icon. The file is read, measured, decoded and checked for its
 * size before the launcher is touched. SetResource then gets the new entry together with a
 * callback that edits the program bytes. The callback leaves its result in a local variable, from
 * which the closing messages are chosen.
 */
#include "icon_command.h"

#include <QImage>
#include <fstream>
#include <iterator>
#include <vector>

#include "formats/pe_resources.h"
#include "formats/resource_writer.h"
#include "platform/desktop_shortcut.h"
#include "skin/pack_format.h"

namespace oak::packsmith {

int RunIcon(const std::string& launcher, const std::string& iconFile, std::ostream& out,
            std::ostream& err) {
  std::ifstream in(iconFile, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (!in.is_open() || (!in.good() && !in.eof())) {
    err << "packsmith: cannot read " << iconFile << "\n";
    return 1;
  }
  // Only the PNG itself goes in: the desktop copies the resource into the icon theme as it is.
  std::optional<size_t> length = PngFileLength(bytes.data(), bytes.size());
  QImage image;
  // The length is tested first because it is dereferenced in the same condition. Decoding catches
  // a file whose chunks are in order but whose picture data is not.
  if (!length || !image.loadFromData(bytes.data(), static_cast<int>(*length), "PNG")) {
    err << "packsmith: " << iconFile << ": not a PNG picture that can be decoded\n";
    return 1;
  }
  // Cuts off whatever follows the end of the PNG, before the size check and both uses of the
  // bytes.
  bytes.resize(*length);
  if (!platform::IconSize(bytes)) {
    std::string sizes;
    for (int side : platform::kIconSizes)
      sizes += (sizes.empty() ? "" : ", ") + std::to_string(side);
    err << "packsmith: " << iconFile << ": " << image.width() << "x" << image.height()
        << "; the icon must be a square of one of the icon theme's sizes (" << sizes
        << " pixels a side), such as 256x256\n";
    return 1;
  }
  // The width stands for both sides, as IconSize has accepted only a square by now. The copy is
  // needed because `bytes` is moved into the entry while the callback still needs the picture.
  const int side = image.width();
  std::vector<uint8_t> png = bytes;
  formats::ResourceEntry entry;
  entry.type = formats::ResourceType::Data;
  entry.name = platform::kIconResourceName;
  entry.data = std::move(bytes);
  // A Windows launcher also gets the picture as its own icon resource (icon index 0), which the
  // desktop shortcut and Explorer show; the data resource serves its windows.
  enum class Windows { kNotWindows, kReplaced, kNoResources } windows = Windows::kNotWindows;
  // Returns true when there is nothing to replace, so a program of another platform or one without
  // a resource section still gets the data resource. False, with *what set, is kept for a
  // replacement that failed.
  auto replaceIcon = [&](std::vector<uint8_t>& program, std::string* what) {
    if (!formats::IsPeImage(program)) return true;
    if (!formats::HasPeResourceSection(program)) {
      windows = Windows::kNoResources;
      return true;
    }
    std::optional<std::vector<uint8_t>> replaced = formats::ReplacePeIcon(program, png, side, what);
    if (!replaced) {
      *what = "cannot replace the Windows icon resource: " + *what;
      return false;
    }
    // The program is exchanged only after ReplacePeIcon has succeeded; on failure its bytes stay
    // as they were.
    program = std::move(*replaced);
    windows = Windows::kReplaced;
    return true;
  };
  std::string error;
  if (!formats::SetResource(launcher, std::move(entry), &error, replaceIcon)) {
    err << "packsmith: " << error << "\n";
    return 1;
  }
  out << "Wrote the icon (data \"" << platform::kIconResourceName << "\", " << image.width() << "x"
      << image.height() << ") to " << launcher << "\n";
  if (windows == Windows::kReplaced) {
    out << "Replaced the Windows icon resource (icon index 0) of " << launcher
        << " with the picture\n";
  } else if (windows == Windows::kNoResources) {
    out << "Note: " << launcher
        << " was linked without Windows resources; its desktop shortcut shows Windows' default "
           "icon\n";
  }
  return 0;
}

}  // namespace oak::packsmith
