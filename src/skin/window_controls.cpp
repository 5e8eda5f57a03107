/*
 * Holds the fixed table of the window's controls and the lookups over it. An id becomes an entry
 * by plain indexing, which works because a compile-time check ties each entry's position to its
 * id's value. Names and handler names are found by scanning the table. Class names go both ways
 * through one switch, so the text and the enum cannot disagree. The entries handed out live in the
 * static table, so callers never free them.
 */
#include "skin/window_controls.h"

namespace oak {

// clang-format off
constexpr std::array<WindowControl, 18> kWindowControls = {{
    // id                               name              class                          handler                 role
    {WindowControlId::background,     "background",     ControlClass::kImage,       nullptr,                "the window's background picture (the image pack's picture -1)"},
    {WindowControlId::file_progress,  "file_progress",  ControlClass::kProgressBar, nullptr,                "progress of the file being downloaded"},
    {WindowControlId::CloseBtn,       "CloseBtn",       ControlClass::kImageButton, "CloseBtnClick",        "Close: ends the launcher"},
    {WindowControlId::total_progress, "total_progress", ControlClass::kProgressBar, nullptr,                "progress of the whole update"},
    {WindowControlId::MinBtn,         "MinBtn",         ControlClass::kImageButton, "MinBtnClick",          "Minimise"},
    {WindowControlId::WebsiteBtn,     "WebsiteBtn",     ControlClass::kImageButton, "WebsiteBtnClick",      "opens the website address"},
    {WindowControlId::ForumBtn,       "ForumBtn",       ControlClass::kImageButton, "ForumBtnClick",        "opens the forum address"},
    {WindowControlId::FbBtn,          "FbBtn",          ControlClass::kImageButton, "FbBtnClick",           "opens the social page address"},
    {WindowControlId::CpBtn,          "CpBtn",          ControlClass::kImageButton, "CpBtnClick",           "opens the account panel address"},
    {WindowControlId::downloadStatus, "downloadStatus", ControlClass::kLabel,       nullptr,                "bytes downloaded of the total"},
    {WindowControlId::StartBtn,       "StartBtn",       ControlClass::kImageButton, "StartBtnClick",        "Start: starts the game (pictures from the pack, 53 to 55)"},
    {WindowControlId::FullCheckBtn,   "FullCheckBtn",   ControlClass::kImageButton, "FullCheckBtnClick",    "Full check (pictures from the pack, 50 to 52)"},
    {WindowControlId::lblStatus,      "lblStatus",      ControlClass::kLabel,       nullptr,                "the status line"},
    {WindowControlId::engBtn,         "engBtn",         ControlClass::kImageButton, "engBtnClick",          "switches to the first message table (its tag)"},
    {WindowControlId::secondlangBtn,  "secondlangBtn",  ControlClass::kImageButton, "secondlangBtnClick",   "switches to the second message table (its tag)"},
    {WindowControlId::speedStatus,    "speedStatus",    ControlClass::kLabel,       nullptr,                "the download speed"},
    {WindowControlId::LbBtn,          "LbBtn",          ControlClass::kImageButton, "LbBtnClick",           "opens the hidden button's address"},
    {WindowControlId::Panel1,         "Panel1",         ControlClass::kPanel,       nullptr,                "the place of the news panel"},
}};
// clang-format on

namespace {

// WindowControlOf finds an entry by its id's position.
constexpr bool InIdOrder() {
  // The enum counts from 0, so entry i must carry id i: with MinBtn (4) and WebsiteBtn (5)
  // swapped, the check fails at i = 4. An entry left out of the 18 leaves a zero-filled one at the
  // end, whose id 0 fails as well.
  for (size_t i = 0; i < kWindowControls.size(); ++i)
    if (static_cast<size_t>(kWindowControls[i].id) != i) return false;
  return true;
}
static_assert(InIdOrder(), "the table lists the controls in the order of their ids");

}  // namespace

const char* ClassName(ControlClass controlClass) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a class is added.
  switch (controlClass) {
    case ControlClass::kImage:
      return "TImage";
    case ControlClass::kProgressBar:
      return "TALProgressBar";
    case ControlClass::kImageButton:
      return "TImgBtn";
    case ControlClass::kLabel:
      return "TLabel";
    case ControlClass::kPanel:
      return "TPanel";
  }
  // Empty rather than null, because callers build strings and string views from the result.
  return "";
}

std::optional<ControlClass> ClassNamed(std::string_view name) {
  // The match is exact and case-sensitive. A new class must be added to this list too, or its name
  // stays unknown to the layout parser.
  for (ControlClass c : {ControlClass::kImage, ControlClass::kProgressBar,
                         ControlClass::kImageButton, ControlClass::kLabel, ControlClass::kPanel})
    if (name == std::string_view(ClassName(c))) return c;
  return std::nullopt;
}

const WindowControl& WindowControlOf(WindowControlId id) {
  // There is no range check: the id must be one of the enumerators.
  return kWindowControls[static_cast<size_t>(id)];
}

const WindowControl* FindWindowControl(std::string_view name) {
  for (const WindowControl& control : kWindowControls)
    if (name == std::string_view(control.name)) return &control;
  // CheckLayout takes null as an extra control, for which no class is prescribed.
  return nullptr;
}

const WindowControl* ControlOfHandler(std::string_view handler) {
  // The null test must come first, since a string_view must not be built from a null pointer.
  for (const WindowControl& control : kWindowControls)
    if (control.handler && handler == std::string_view(control.handler)) return &control;
  return nullptr;
}

}  // namespace oak
