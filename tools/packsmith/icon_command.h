#pragma once
// packsmith's command for the launcher's icon, which the desktop shortcut and the application's
// desktop entry show.
#include <ostream>
#include <string>

namespace oak::packsmith {

// Writes a square PNG picture of one of the icon theme's sizes as the launcher's icon resource.
int RunIcon(const std::string& launcher, const std::string& iconFile, std::ostream& out,
            std::ostream& err);

}  // namespace oak::packsmith
