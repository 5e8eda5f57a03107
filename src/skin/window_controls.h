#pragma once
// The controls the window's code works with: for each one its name in the layout, the class it
// must have there and what it is for. The launcher checks its layout against this table before
// it builds a window, and packsmith checks a layout against it before it writes one, so that a
// layout that names a control with the wrong class is refused instead of crashing the window.
#include <array>
#include <optional>
#include <string_view>

namespace oak {

enum class ControlClass { kImage, kProgressBar, kImageButton, kLabel, kPanel };

// The class's name in the layout ("TImgBtn", ...).
const char* ClassName(ControlClass controlClass);
std::optional<ControlClass> ClassNamed(std::string_view name);

enum class WindowControlId {
  background,
  file_progress,
  CloseBtn,
  total_progress,
  MinBtn,
  WebsiteBtn,
  ForumBtn,
  FbBtn,
  CpBtn,
  downloadStatus,
  StartBtn,
  FullCheckBtn,
  lblStatus,
  engBtn,
  secondlangBtn,
  speedStatus,
  LbBtn,
  Panel1,
};

struct WindowControl {
  WindowControlId id;
  const char* name;
  ControlClass controlClass;
  // The click handler named after the control, which a layout's onClick may name; null for
  // controls that are not buttons.
  const char* handler;
  const char* role;
};

extern const std::array<WindowControl, 18> kWindowControls;

const WindowControl& WindowControlOf(WindowControlId id);
const WindowControl* FindWindowControl(std::string_view name);
// The control whose click handler has this name (a layout's onClick), or null.
const WindowControl* ControlOfHandler(std::string_view handler);

}  // namespace oak
