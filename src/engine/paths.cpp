#include "engine/paths.h"

#include "engine/text.h"
#include "platform/save_file.h"

namespace oak {

bool IsSafeManifestPath(std::u16string_view path) {
  if (path.empty() || path[0] == u'\\' || path[0] == u'/') return false;
  if (path.find(u':') != std::u16string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (path.substr(start, end - start) == u"..") return false;
    start = end + 1;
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
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

std::u16string ManifestFolderPart(std::u16string_view path) {
  size_t last = path.find_last_of(u"\\:");
  return last == std::u16string_view::npos ? std::u16string()
                                           : std::u16string(path.substr(0, last + 1));
}

}  // namespace oak
