#pragma once
// Starting the game: a native program is run, a Windows program through Wine when Wine is
// installed. Anything else is left to the desktop's opener, which the caller owns.
#include <string>

namespace oak::platform {

enum class GameLaunch { kNative, kWine, kOpener };

// How the file at path is started.
GameLaunch ChooseGameLaunch(const std::string& path);

// Starts the game in the folder (detached). False when it is left to the opener or could not
// be started.
bool StartGame(const std::string& path, const std::string& folder);

}  // namespace oak::platform
