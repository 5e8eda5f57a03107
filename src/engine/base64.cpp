/*
 * Converts between bytes and base64 text through libsodium, which both directions initialise
 * first; decoding gives the whole result or nullopt, never part of it.
 */
#include "engine/base64.h"

#include <sodium.h>

#include <cstring>

#include "engine/sodium_init.h"

namespace oak {

std::optional<std::string> DecodeBase64(std::string_view text, std::optional<size_t> size,
                                        Base64Blanks blanks) {
  InitSodium();
  // Without a size, room for what the whole text could decode to.
  std::string bytes(size ? *size : text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  const char* ignore = blanks == Base64Blanks::kSkipped ? " \t\r\n" : nullptr;
  // Given `end`, libsodium stops at a foreign character without failing, so the comparison with
  // the text's end refuses trailing characters. With size 8, nine bytes fail the call for lack of
  // room and seven fail the length test.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), ignore, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || (size && length != *size))
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::string EncodeBase64(std::string_view bytes) {
  InitSodium();
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The computed length includes a terminating NUL: five bytes take 8 characters plus 1, cut back
  // to 8 here.
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace oak
