#pragma once
// One picture of the whole skin: the window as the player sees it, over a checkerboard that
// shows its transparency, with every state picture laid out beside it.
#include <QImage>
#include <map>
#include <string>

namespace oak::skingen {

// `pictures` maps the output's relative paths ("pack/-1.png", "layout/CloseBtn.UpPict.png",
// ...) to the pictures.
QImage ComposePreview(const std::map<std::string, QImage>& pictures);

}  // namespace oak::skingen
