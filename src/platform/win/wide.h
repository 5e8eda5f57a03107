#pragma once
// Text and paths at the edge of Windows' wide-character APIs. Native paths are UTF-8 with "/"
// between folders; Windows takes UTF-16 with "\". Long paths need the "\\?\" form, which Windows
// takes only for absolute paths and without any rewriting of "." or ".." components.
#include <string>
#include <string_view>

namespace oak::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The "\\?\" form of a native path: made absolute against the working folder, "/" turned to "\".
std::wstring WidePath(const std::string& nativePath);

// A path the system gave back, as a native path: "\\?\" dropped, "\" turned to "/".
std::string NativeFromWide(std::wstring_view widePath);

// The last error's text as the system words it, without the closing line break.
std::string SystemMessage(unsigned long code);

}  // namespace oak::platform
