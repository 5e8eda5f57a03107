#pragma once
// The settings record that Packsmith writes into the launcher (data resource 64832).
//
// Deciphered, the record is a run of fields back to back from offset 0, each a count n (unsigned
// 16-bit, little-endian) of UTF-16 code units followed by those n units (UTF-16LE). There is no
// header, padding, terminator or checksum. Stored byte i is the plain byte XOR settingsMask[i &
// 0x1FF].
//
// clang-format off
//   field  text                            field  text
//    1     reserved text                     8    forum address
//    2     update address                    9    social page address
//    3     shortcut name                    10    account panel address
//    4     flag text of skipShortcut        11    hidden button address
//    5     flag text of backup              12    news page address
//    6     game executable path             13    skip-peer-verify switch
//    7     website address                  14    skip-host-verify switch
//                                           15    public key (minisign key line)
//                                           16    mirror addresses, one a line ("\n")
// clang-format on
//
// Fields 7 to 16 came later: an older record ends after field 6 (or after any complete later
// field) and the fields it lacks read as empty. Bytes after field 6 that do not form a whole
// field are ignored, as are bytes after field 16; a launcher that reads only 15 fields ignores
// field 16 and updates from the main address alone.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oak {

// Shared by the launcher and Packsmith; changing one byte makes every stamped launcher unreadable.
extern const std::array<uint8_t, 512> settingsMask;

// The record's texts exactly as stored; the flag texts are kept as texts so that a record read and
// written again by Packsmith keeps them unchanged.
struct SettingsFields {
  std::u16string reservedText, updateUrl, shortcutName, skipShortcutText, backupText, gamePath;
  std::u16string websiteUrl, forumUrl, socialUrl, accountUrl, hiddenUrl, newsUrl;
  std::u16string skipPeerVerifyText, skipHostVerifyText;
  std::u16string publicKey;  // empty: the launcher does not check signatures
  std::u16string mirrors;    // the fallback update addresses in order, "\n" between them
};

// XOR with the mask; enciphering and deciphering are the same operation.
void ApplySettingsMask(std::vector<uint8_t>& bytes);

// Writes fields 1 to 6 always, and the later fields up to the last non-empty one, so a record
// without extensions is byte for byte the six-field record. Texts longer than 65535 units cannot
// be counted: throws std::length_error naming the field.
std::vector<uint8_t> BuildSettingsRecord(const SettingsFields& fields);

// nullopt when one of the six original fields does not fit in the record: a count that runs past
// the end, or a record that stops inside one of them. From field 7 on, the first field that does
// not fit ends the record: it and the fields after it read as empty. Never reads beyond the
// buffer.
std::optional<SettingsFields> ParseSettingsRecord(const std::vector<uint8_t>& enciphered);

// The addresses of the mirrors field, in order; empty lines are no address.
std::vector<std::u16string> SplitMirrors(const std::u16string& field);
// The mirrors field of addresses, which must not hold a line break.
std::u16string JoinMirrors(const std::vector<std::u16string>& addresses);

// The flag rule of fields 4 and 5: only the one-unit text "0" is false; everything else, the
// empty text included, is true.
bool FlagTextIsSet(const std::u16string& text);

// The rule of the certificate switches: "0" and the empty (or absent) text are false.
bool SwitchTextIsSet(const std::u16string& text);

}  // namespace oak
