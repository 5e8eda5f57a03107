#pragma once
// How Windows' WebBrowser control renders pages in this program. The Qt front-end's news panel
// brings its own engine and needs none of it: there is no POSIX side.
#include <string>

namespace oak::platform {

// Makes the WebBrowser control in the program of that file name (like "oakhelm-launcher.exe")
// render pages as Internet Explorer 11 does in its standards mode, instead of in the IE7 mode a
// program gets by default. It is the current user's Internet Explorer setting
// FEATURE_BROWSER_EMULATION for that name, and takes effect for controls created after it. False
// when the setting cannot be written; the control then keeps its default mode.
bool UseStandardsBrowserMode(const std::string& programFileName);

}  // namespace oak::platform
