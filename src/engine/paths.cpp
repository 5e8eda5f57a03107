/*
 * Judges manifest paths and converts them by their text alone, without looking at the disk. The
 * tests split a path at either separator and take one component at a time. The conversions test
 * nothing themselves, so a path has to pass the tests first.
 */
#include "engine/paths.h"

#include "engine/text.h"
#include "platform/save_file.h"

namespace oak {

bool IsSafeManifestPath(std::u16string_view path) {
  if (path.empty() || path[0] == u'\\' || path[0] == u'/') return false;
  if (path.find(u':') != std::u16string_view::npos) return false;
  size_t start = 0;
  // Start may equal the size: a trailing separator leaves a last empty component, which passes, as
  // does the one between doubled separators.
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view component = path.substr(start, end - start);
    if (component == u"..") return false;
    if (!component.empty() && !IsPortableFileName(component)) return false;
    start = end + 1;
  }
  return true;
}

bool IsPortableFileName(std::u16string_view name) {
  if (name.empty() || name.back() == u'.' || name.back() == u' ') return false;
  for (char16_t c : name)
    if (std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos) return false;
  // Windows takes the part before the first dot, without its trailing spaces, for the device.
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  // For "nul .txt" the base is now "nul", which becomes NUL and is refused. Folding ASCII letters
  // is enough, since the device names hold no others.
  std::u16string upper(base);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (upper == device) return false;
  // COM1 to COM9 and LPT1 to LPT9; Windows counts the superscript digits 1 to 3 as well.
  if (upper.size() == 4 && (upper.compare(0, 3, u"COM") == 0 || upper.compare(0, 3, u"LPT") == 0)) {
    // Exactly four characters get here, so COM10 is an ordinary name.
    char16_t digit = upper[3];
    if ((digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
        digit == u'\u00B3')
      return false;
  }
  return true;
}

bool NamesTemporaryFile(std::u16string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (platform::HasTemporaryPrefix(ToUtf8(path.substr(start, end - start)))) return true;
    start = end + 1;
  }
  return false;
}

std::string NativePath(std::u16string_view manifestPath) {
  std::string native = ToUtf8(manifestPath);
  // Replacing bytes after the conversion cannot damage a character: in UTF-8 a multi-byte
  // character has no byte below 0x80.
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

std::u16string ManifestFolderPart(std::u16string_view path) {
  // "system\game.exe" gives "system\"; a "/" does not end a folder here.
  size_t last = path.find_last_of(u"\\:");
  return last == std::u16string_view::npos ? std::u16string()
                                           : std::u16string(path.substr(0, last + 1));
}

}  // namespace oak
