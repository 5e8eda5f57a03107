#pragma once
// The launcher's shortcut on the player's desktop. On Linux it is a desktop entry
// (<desktop>/<name>.desktop), installed with a copy in the user's applications folder (where
// docks look for the application that shows taskbar progress) and with the launcher's icon in
// the user's icon theme folder; the Windows build writes a shell link instead
// (win/shortcut_win.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oak::platform {

// The launcher's icon: a PNG picture in the data resource of this name (written by "packsmith
// icon"), square and of one of the sizes that the icon theme folders hold.
inline constexpr char kIconResourceName[] = "MAINICON";
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};

// The side of a square PNG icon of one of kIconSizes, read from its header; none for anything
// else.
std::optional<int> IconSize(const std::vector<uint8_t>& png);

// The name (without ".desktop") under which the desktop knows the launcher: its desktop entry in
// the applications folder, its icon, and the application's desktop file name that taskbar
// progress names. Made of the shortcut's file name (the part after the last "\" or "/") with
// every byte other than an ASCII letter, digit or "-" written as "_" and two hexadecimal digits,
// so that distinct names stay distinct; "oakhelm-launcher" when that part is empty.
std::string DesktopFileName(const std::u16string& shortcutName);

// Reads the target's icon (its kIconResourceName resource); none when it has none. Called only when
// a shortcut is written, and only where the shortcut needs a picture file of its own.
using IconReader = std::function<std::optional<std::vector<uint8_t>>()>;

// Writes (or rewrites) the shortcut named shortcutName that starts targetPath in workingFolder.
// Writes nothing when the name is empty or ends in a folder separator. Otherwise:
//  - the icon: the target's icon that readIcon gives, when it is a valid one, goes to
//    <data home>/icons/hicolor/<size>x<size>/apps/<DesktopFileName>.png;
//  - the applications entry: <data home>/applications/<DesktopFileName>.desktop;
//  - the desktop shortcut, unless the desktop folder cannot be determined or does not exist, or
//    the name's folder part ("\" or "/" separated) names a missing folder.
// Both entries name the icon when it was written, and carry no icon otherwise. Nothing goes to
// the data home when it cannot be determined.
void CreateDesktopIcon(const std::u16string& targetPath, const std::u16string& shortcutName,
                       const std::u16string& workingFolder, const std::u16string& description,
                       const IconReader& readIcon);

// The user's desktop folder as the XDG user directories name it: XDG_DESKTOP_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs by default), else $HOME/Desktop.
// None without a usable HOME (unset or not absolute). Whether the folder exists is not checked.
std::optional<std::string> DesktopFolder();

// The user's data folder of the XDG base directories: $XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share; none without either. Whether the folder exists is not checked.
std::optional<std::string> DataHomeFolder();

// The text of a desktop entry for the shortcut; every value is escaped so that no character of
// a name or path changes what the entry does. An empty iconName writes no Icon key.
std::string DesktopEntryText(const std::string& targetPath, const std::string& name,
                             const std::string& workingFolder, const std::string& description,
                             const std::string& iconName);

}  // namespace oak::platform
