// The icon that the shell shows for a program stamped by "packsmith icon", read the way Explorer
// and a shell link read it: icon index 0 of the .exe, through the shell's own calls.
//
//   icon.exe PROGRAM PNG
//
// Exit code 0 when the program's icon index 0 is the picture of PNG at its full size, pixel for
// pixel, and the program's resource archive still reads with that picture and its layout; each
// failed check is printed.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/resource_archive.h"
#include "platform/desktop_shortcut.h"
#include "program_checks.h"
#include "skin/png_codec.h"

namespace {

using oak::test::Check;

std::wstring Wide(const char* text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  return out;
}

// The icon's colour pixels as straight BGRA, top row first; its side through *side.
std::vector<uint8_t> IconPixels(HICON icon, int* side) {
  ICONINFO info{};
  std::vector<uint8_t> pixels;
  if (!GetIconInfo(icon, &info)) return pixels;
  BITMAP bitmap{};
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
    *side = bitmap.bmWidth;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = -bitmap.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    pixels.resize(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format,
                  DIB_RGB_COLORS) != bitmap.bmHeight) {
      pixels.clear();
    }
    ReleaseDC(nullptr, screen);
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: icon.exe PROGRAM PNG\n");
    return 2;
  }
  const std::wstring program = Wide(argv[1]);
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<uint8_t> png(std::istreambuf_iterator<char>(in), {});
  const std::optional<oak::DecodedPng> expected = oak::DecodePng(png);
  if (!expected) {
    std::printf("FAILED: %s is not a PNG picture\n", argv[2]);
    return 1;
  }
  const int expectedSide = expected->image.Width();

  // One icon, the picture: what a shell link with icon index 0 and Explorer show.
  Check(ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0) == 1,
        "the program holds exactly one icon");
  HICON small = nullptr;
  HICON large = nullptr;
  Check(ExtractIconExW(program.c_str(), 0, &large, &small, 1) > 0 && large && small,
        "ExtractIconExW gives icon index 0 at the shell's sizes");
  if (large) DestroyIcon(large);
  if (small) DestroyIcon(small);

  HICON icon = nullptr;
  UINT id = 0;
  const UINT found = PrivateExtractIconsW(program.c_str(), 0, expectedSide, expectedSide, &icon,
                                          &id, 1, LR_DEFAULTCOLOR);
  Check(found == 1 && icon, "icon index 0 can be read at the picture's size");
  if (icon) {
    int side = 0;
    const std::vector<uint8_t> pixels = IconPixels(icon, &side);
    Check(side == expectedSide, "the icon is " + std::to_string(side) +
                                    " pixels a side, expected " + std::to_string(expectedSide));
    Check(!pixels.empty(), "the icon's pixels can be read");
    if (side == expectedSide && !pixels.empty()) {
      int different = 0;
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          const oak::Pixel want = expected->image.At(x, y);
          const uint8_t* got = &pixels[(static_cast<size_t>(y) * side + x) * 4];
          const int alpha = static_cast<int>(want >> 24);
          bool same = got[3] == alpha;
          // Colour means nothing where the picture is fully transparent.
          if (alpha != 0) {
            same = same && got[2] == ((want >> 16) & 0xFF) && got[1] == ((want >> 8) & 0xFF) &&
                   got[0] == (want & 0xFF);
          }
          different += same ? 0 : 1;
        }
      }
      Check(different == 0, std::to_string(different) + " pixels differ from the picture");
    }
    DestroyIcon(icon);
  }
  // The archive that packsmith appends behind the program is still found, as the launcher finds
  // it when it starts.
  std::optional<oak::formats::ResourceArchive> archive =
      oak::formats::ResourceArchive::OpenFile(argv[1]);
  Check(archive.has_value(), "the program's resource archive is read");
  if (archive) {
    Check(archive->Find(oak::formats::ResourceType::Data, oak::platform::kIconResourceName) == png,
          "the archive holds the picture");
    Check(archive->Find(oak::formats::ResourceType::Layout, "TMAINFORM").has_value(),
          "the archive holds the layout");
  }
  if (oak::test::FailedChecks() == 0)
    std::printf("icon index 0 is the %dx%d picture\n", expectedSide, expectedSide);
  return oak::test::ExitCode();
}
