#pragma once

namespace oak {

// Shows every message box as a modal QMessageBox on the window thread; a caller on another
// thread waits until the player has closed it.
void InstallWindowMessageBoxes();

}  // namespace oak
