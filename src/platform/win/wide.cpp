/*
 * Converts text and paths between the program's UTF-8 and Windows' UTF-16, and puts system error
 * codes into words. The path functions build on Widen and Narrow and add or strip the long-path
 * prefix around them. Nothing keeps state between calls.
 */
#include "platform/win/wide.h"

#include <windows.h>

#include <utf8cpp/utf8.h>

#include <vector>

namespace oak::platform {

std::wstring Widen(std::string_view utf8) {
  // utf8to16 throws on malformed bytes, so they are replaced first.
  std::u16string units = utf8::utf8to16(utf8::replace_invalid(std::string(utf8)));
  return std::wstring(units.begin(), units.end());
}

std::string Narrow(std::wstring_view wide) {
  std::string out;
  // Unpaired surrogates cannot be written as UTF-8; they become U+FFFD.
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    utf8::append(c, std::back_inserter(out));
  }
  return out;
}

std::wstring WidePath(const std::string& nativePath) {
  std::wstring path = Widen(nativePath);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // Prefixed again, such a path would pass for a network share below, since it too begins with two
  // backslashes.
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.empty()) path = L".";
  // The size asked for here counts the closing null, the length from the second call does not. A
  // result that no longer fits falls back to the unprefixed path.
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::vector<wchar_t> full(length + 1);
  length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return path;
  std::wstring absolute(full.data(), length);
  // \\server\share becomes \\?\UNC\server\share.
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

std::string NativeFromWide(std::wstring_view widePath) {
  std::string native;
  // The longer prefix is tested first, because the shorter one matches it too.
  if (widePath.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    widePath.remove_prefix(8);
    native = "//";
  } else if (widePath.rfind(L"\\\\?\\", 0) == 0) {
    widePath.remove_prefix(4);
  }
  native += Narrow(widePath);
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

std::string SystemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) {
    message = Narrow(std::wstring_view(text, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
      message.pop_back();
  }
  if (text) LocalFree(text);
  // A code the system has no text for is given by number.
  if (message.empty()) message = "error " + std::to_string(code);
  return message;
}

}  // namespace oak::platform
