/*
 * Converts digests between hexadecimal text and raw bytes, and builds manifest records from such
 * text.
 */
#include "engine/file_record.h"

namespace oak {
namespace {

int HexValue(char c) {
  if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseDigest(std::string_view text, Digest& out) {
  if (text.size() < 32) return false;
  // Decoding goes into a local first, so a bad digit halfway through leaves the caller's digest
  // untouched.
  Digest parsed{};
  for (size_t i = 0; i < parsed.size(); ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit of a pair is the high half: "a7" gives 10 * 16 + 7 = 167.
    parsed[i] = static_cast<uint8_t>(high * 16 + low);
  }
  out = parsed;
  return true;
}

std::string DigestHex(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

File::File(bool critical, bool once, std::u16string path, std::string_view digestText, int64_t size)
    : critical(critical), once(once), path(std::move(path)), size(size) {
  // The result is not looked at: on bad text ParseDigest leaves the member at its zero default.
  ParseDigest(digestText, digest);
}

}  // namespace oak
