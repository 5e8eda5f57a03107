#include "platform/desktop_shortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <utf8cpp/utf8.h>

namespace oak::platform {
namespace {

// The system APIs that take these texts on Windows stop at the first NUL, and so does every
// POSIX path; an unpaired surrogate cannot be written in UTF-8 and becomes U+FFFD.
std::string Utf8UpToNul(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    uint32_t unit = text[i];
    uint32_t codePoint = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      codePoint = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      codePoint = 0xFFFD;
    }
    utf8::append(codePoint, std::back_inserter(out));
  }
  return out;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The value of one XDG_DESKTOP_DIR line of user-dirs.dirs, which xdg-user-dirs writes as
// XDG_DESKTOP_DIR="$HOME/yyy" or XDG_DESKTOP_DIR="/yyy" with yyy shell-escaped. Anything else
// (another key, a comment, a relative path) gives none.
std::optional<std::string> DesktopLine(std::string_view line, const std::string& home) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  constexpr std::string_view key = "XDG_DESKTOP_DIR";
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  skipBlanks();
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  bool quoted = !line.empty() && line.front() == '"';
  if (quoted) line.remove_prefix(1);
  std::string value;
  bool closed = !quoted;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (quoted && c == '"') {
      closed = true;
      break;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view homeVariable = "$HOME";
  if (value.compare(0, homeVariable.size(), homeVariable) == 0 &&
      (value.size() == homeVariable.size() || value[homeVariable.size()] == '/')) {
    return home + value.substr(homeVariable.size());
  }
  if (!value.empty() && value.front() == '/') return value;
  return std::nullopt;
}

// A value of a desktop entry key: the format's escapes for the characters that would end the
// line or be trimmed by a reader (a blank at either end).
std::string EscapeValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case ' ':
        out += (i == 0 || i + 1 == text.size()) ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The program as the one argument of Exec: always quoted, with the four characters that keep a
// meaning inside quotes escaped, and "%" doubled so that no part of it reads as a field code.
std::string ExecArgument(std::string_view program) {
  std::string out = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Writes the file under a temporary name beside it, then renames it into place, so that a
// desktop never shows a half-written entry or icon.
bool WriteFileAtomically(const std::string& folder, const std::string& path,
                         const std::string& content, mode_t mode) {
  std::string temporary = folder + "/.oak-shortcut-XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (written && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// Creates the folder and its missing parents, each with mode 0700 as the base directory rules
// ask for folders they create. True when the folder exists afterwards.
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return IsFolder(path);
}

// Puts the target's icon into the user's icon theme under `name`, and takes away a copy of an
// earlier icon of another size, which the theme would otherwise still offer for that size.
// True when the icon is in place.
bool InstallIcon(const std::string& dataHome, const IconReader& readIcon, const std::string& name) {
  std::optional<std::vector<uint8_t>> png = readIcon ? readIcon() : std::nullopt;
  std::optional<int> size = png ? IconSize(*png) : std::nullopt;
  if (!size) return false;
  const std::string theme = dataHome + "/icons/hicolor/";
  auto folderOf = [&theme](int side) {
    return theme + std::to_string(side) + "x" + std::to_string(side) + "/apps";
  };
  const std::string folder = folderOf(*size);
  if (!MakeFolders(folder) || !WriteFileAtomically(folder, folder + "/" + name + ".png",
                                                   std::string(png->begin(), png->end()), 0644))
    return false;
  for (int side : kIconSizes)
    if (side != *size) ::unlink((folderOf(side) + "/" + name + ".png").c_str());
  return true;
}

}  // namespace

std::optional<int> IconSize(const std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), big-endian.
  if (png.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      std::string(png.begin() + 12, png.begin() + 16) != "IHDR")
    return std::nullopt;
  auto big32 = [&png](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  const uint32_t width = big32(16), height = big32(20);
  if (width != height) return std::nullopt;
  for (int side : kIconSizes)
    if (width == static_cast<uint32_t>(side)) return side;
  return std::nullopt;
}

std::string DesktopFileName(const std::u16string& shortcutName) {
  std::string name = Utf8UpToNul(shortcutName);
  size_t separator = name.find_last_of("\\/");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  if (name.empty()) return "oakhelm-launcher";
  static const char kHex[] = "0123456789abcdef";
  std::string out = "oakhelm-";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> DesktopFolder() {
  const char* homeVariable = std::getenv("HOME");
  if (!homeVariable || homeVariable[0] != '/') return std::nullopt;
  std::string home = homeVariable;
  const char* configVariable = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and is ignored, as the base directory rules say.
  std::string config =
      configVariable && configVariable[0] == '/' ? std::string(configVariable) : home + "/.config";
  std::optional<std::string> desktop;
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    if (std::optional<std::string> value = DesktopLine(line, home)) desktop = value;
  }
  if (!desktop) desktop = home + "/Desktop";
  return desktop;
}

std::optional<std::string> DataHomeFolder() {
  // A relative XDG_DATA_HOME is invalid and is ignored, as the base directory rules say.
  const char* dataVariable = std::getenv("XDG_DATA_HOME");
  if (dataVariable && dataVariable[0] == '/') return std::string(dataVariable);
  const char* homeVariable = std::getenv("HOME");
  if (!homeVariable || homeVariable[0] != '/') return std::nullopt;
  return std::string(homeVariable) + "/.local/share";
}

std::string DesktopEntryText(const std::string& targetPath, const std::string& name,
                             const std::string& workingFolder, const std::string& description,
                             const std::string& iconName) {
  return "[Desktop Entry]\n"
         "Version=1.0\n"
         "Type=Application\n"
         "Name=" +
         EscapeValue(name) +
         "\n"
         "Comment=" +
         EscapeValue(description) +
         "\n"
         "Exec=" +
         EscapeValue(ExecArgument(targetPath)) +
         "\n"
         "Path=" +
         EscapeValue(workingFolder) + "\n" +
         (iconName.empty() ? std::string() : "Icon=" + EscapeValue(iconName) + "\n") +
         "Terminal=false\n"
         "Categories=Game;\n";
}

void CreateDesktopIcon(const std::u16string& targetPath, const std::u16string& shortcutName,
                       const std::u16string& workingFolder, const std::u16string& description,
                       const IconReader& readIcon) {
  if (shortcutName.empty()) return;

  // The name may name folders below the desktop, with the Windows separator or "/". The
  // shortcut stays inside the desktop: a "." or ".." folder is refused, as is a name that ends
  // in a separator and so names no file.
  std::string name = Utf8UpToNul(shortcutName);
  std::vector<std::string> parts{""};
  for (char c : name) {
    if (c == '\\' || c == '/')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  std::string fileName = parts.back();
  parts.pop_back();
  if (fileName.empty()) return;

  const std::string target = Utf8UpToNul(targetPath);
  const std::string id = DesktopFileName(shortcutName);
  std::string iconName;
  // The applications entry does not depend on the desktop: docks and menus find the launcher
  // through it also where no desktop folder exists.
  if (std::optional<std::string> dataHome = DataHomeFolder()) {
    if (InstallIcon(*dataHome, readIcon, id)) iconName = id;
    const std::string applications = *dataHome + "/applications";
    if (MakeFolders(applications))
      WriteFileAtomically(applications, applications + "/" + id + ".desktop",
                          DesktopEntryText(target, fileName, Utf8UpToNul(workingFolder),
                                           Utf8UpToNul(description), iconName),
                          0644);
  }

  std::optional<std::string> desktop = DesktopFolder();
  if (!desktop || !IsFolder(*desktop)) return;
  std::string folder = *desktop;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return;
    if (!part.empty()) folder += "/" + part;
  }
  if (!IsFolder(folder)) return;
  // Desktops ask the user to trust a launcher file that is not executable.
  WriteFileAtomically(folder, folder + "/" + fileName + ".desktop",
                      DesktopEntryText(target, fileName, Utf8UpToNul(workingFolder),
                                       Utf8UpToNul(description), iconName),
                      0755);
}

}  // namespace oak::platform
