#pragma once
// Standard base64 with padding (libsodium's original variant), for the minisign keys and
// signatures and for the layout's inline pictures.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oak {

// Whether spaces, tabs and line ends between the characters are skipped or refused.
enum class Base64Blanks { kRefused, kSkipped };

// The bytes of `text`; nullopt when the text is not exactly base64 (apart from skipped blanks)
// or, when `size` is given, does not decode to `size` bytes.
std::optional<std::string> DecodeBase64(std::string_view text, std::optional<size_t> size,
                                        Base64Blanks blanks = Base64Blanks::kRefused);
std::string EncodeBase64(std::string_view bytes);

}  // namespace oak
