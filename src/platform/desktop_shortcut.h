#pragma once
// The launcher's shortcut on the player's desktop. On Linux it is a desktop entry
// (<desktop>/<name>.desktop); the Windows build writes a shell link instead (win/shortcut_win.cpp).
#include <optional>
#include <string>

namespace oak::platform {

// Writes (or rewrites) the shortcut named shortcutName that starts targetPath in workingFolder.
// Writes nothing when the name is empty, when the desktop folder cannot be determined or does
// not exist, and when the name's folder part ("\" or "/" separated) names a missing folder.
// The entry's icon is the target itself, as the Windows shortcut takes icon 0 of the target.
void CreateDesktopIcon(const std::u16string& targetPath, const std::u16string& shortcutName,
                       const std::u16string& workingFolder, const std::u16string& description);

// The user's desktop folder as the XDG user directories name it: XDG_DESKTOP_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs by default), else $HOME/Desktop.
// None without a usable HOME (unset or not absolute). Whether the folder exists is not checked.
std::optional<std::string> DesktopFolder();

// The text of a desktop entry for the shortcut; every value is escaped so that no character of
// a name or path changes what the entry does.
std::string DesktopEntryText(const std::string& targetPath, const std::string& name,
                             const std::string& workingFolder, const std::string& description);

}  // namespace oak::platform
