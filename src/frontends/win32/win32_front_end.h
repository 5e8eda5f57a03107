#pragma once
// The launcher window on Windows: the front-end of the skin core's window logic made of two
// native windows. The background window is a layered window showing the premultiplied
// background picture (UpdateLayeredWindow) and owns the taskbar entry; the foreground window,
// owned by it, lies exactly over it, clipped to its controls by a window region and with white
// as its transparent colour. Both drag as one through the caption hit test, each moving the
// other. Controls are no windows of their own: the foreground window paints the core's pixels
// and the labels' texts (GDI, with the embedded font) and routes the mouse to the controls.
// clang-format off
#include <windows.h>
// clang-format on

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/win32/web_browser_host.h"
#include "frontends/win32/win32_pixels.h"
#include "frontends/win32/win32_window_link.h"
#include "skin/launcher_front_end.h"
#include "skin/layout.h"
#include "skin/window_controls.h"

namespace oak {
class LauncherWindow;
}

namespace oak::win32 {

class Win32FrontEnd : public LauncherFrontEnd {
 public:
  // Creates both windows (hidden) with the layout's controls, on the window thread, which has
  // COM initialised.
  explicit Win32FrontEnd(const Layout& layout);
  ~Win32FrontEnd() override;
  Win32FrontEnd(const Win32FrontEnd&) = delete;
  Win32FrontEnd& operator=(const Win32FrontEnd&) = delete;

  // The logic the input and the timers go to; set before the windows are shown.
  void Attach(LauncherWindow* window) { window_ = window; }
  // Shows both windows centred on the screen, the foreground over the background, and paints
  // the foreground. Call it once both are complete (the background's picture, the foreground's
  // shape and every control's first state): their first frame is the whole window. Once that
  // frame is on the screen (the loop's next message), it is marked for the start-up benchmark
  // (platform::MarkFirstFrame), and what nothing before it needs follows: the taskbar button's
  // stamped icon and progress, the logic's deferred work (LauncherWindow::FirstFrameShown) and
  // the news panel asked for before.
  void Show();
  // True once the first frame has been announced.
  bool FirstFrameDone() const { return firstFrameDone_; }
  // Runs the message loop until Quit; returns its code.
  int Run();
  // Brings both windows to the front, out of the taskbar when minimised. Any thread may ask; the
  // window thread does it.
  void RequestBringToFront();

  HWND BackgroundWindow() const { return background_; }
  HWND ForegroundWindow() const { return foreground_; }
  WebBrowserHost* Browser() const { return browser_.get(); }
  // The picture a control shows now (ShowPicture), as the foreground window paints it.
  const RgbaImage& ShownPicture(size_t control) const { return controls_.at(control).picture; }
  // The text a label shows now (SetCaption).
  const std::u16string& ShownCaption(size_t control) const { return controls_.at(control).caption; }

  // LauncherFrontEnd
  void SetWindowPicture(const RgbaImage& premultiplied) override;
  void SetWindowShape(WindowRole role, const PixelMask& shape) override;
  void MinimizeWindows() override;
  void HideWindows() override;
  void CloseWindows() override;
  void ShowPicture(size_t control, const RgbaImage& picture) override;
  void ResizeControl(size_t control, int width, int height) override;
  void SetCaption(size_t control, const std::u16string& caption) override;
  void SetLabelFace(size_t control, const std::u16string& face) override;
  void SetControlVisible(size_t control, bool visible) override;
  void SetControlEnabled(size_t control, bool enabled) override;
  bool AddFont(const std::vector<uint8_t>& data) override;
  void StartTimer(size_t control, uint32_t milliseconds) override;
  void StopTimer(size_t control) override;
  bool OpenUrl(const std::u16string& address) override;
  void LoadNews(const std::u16string& address) override;
  void StartGame(const std::string& path) override;
  void Quit() override;
  void ExitProcess(int code) override;
  void ShowMessage(const std::u16string& text, const std::u16string& caption,
                   platform::MessageIcon icon) override;
  TaskbarView* Taskbar() override;
  WindowLink& Link() override { return link_; }

 private:
  struct Control {
    bool known = false;
    ControlClass controlClass = ControlClass::kImage;
    PixelRect bounds;
    bool visible = true;
    bool enabled = true;
    bool rightAligned = false;
    RgbaImage picture;
    // The picture as the paint draws it, made at its first paint.
    std::unique_ptr<GdiPicture> painted;
    std::u16string caption;
    std::u16string face;
  };

  class DeferredTaskbar;

  void SetStampedIcon();
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT HitTest(HWND window, WPARAM w, LPARAM l);
  void Moved(HWND window);
  void Paint(HWND window);
  void AnnounceFirstFrame();
  void PaintLabel(HDC dc, const Control& control);
  void MouseMove(int x, int y);
  void MouseButton(bool down, int x, int y);
  // The visible, enabled button under a point of the foreground window, topmost first.
  std::optional<size_t> ButtonAt(int x, int y) const;
  void Invalidate(size_t control);
  // Gives the layered background window its picture (SetWindowPicture's) again.
  void PutPicture();
  Control& Of(size_t control) { return controls_.at(control); }

  Layout layout_;
  LauncherWindow* window_ = nullptr;
  Win32WindowLink link_;
  HWND background_ = nullptr;
  HWND foreground_ = nullptr;
  // The layout's controls in its order, which is the order of painting.
  std::vector<Control> controls_;
  size_t panel_ = 0;
  PixelMask backgroundShape_;
  std::optional<size_t> hovered_;
  std::optional<size_t> pressed_;
  // The outcome of the last hit test of either window: true only when the foreground window
  // answered "caption" from its drag mask.
  bool dragFromForeground_ = false;
  // GDI's family names of the registered fonts, by the typographic family the texts name.
  std::map<std::u16string, std::u16string> gdiFamilies_;
  Pixel labelColor_ = MakePixel(212, 212, 212);
  int labelFontHeight_ = -11;
  HICON icon_ = nullptr;
  // The background window's picture, kept to be given again after the window was minimised.
  HBITMAP picture_ = nullptr;
  SIZE pictureSize_{0, 0};
  bool minimized_ = false;
  // The foreground's shape (SetWindowShape), which becomes its region when it is shown.
  PixelMask foregroundShape_;
  bool shapeSet_ = false;
  bool shown_ = false;
  // The shape as the first paint's clip, while the window has no region yet.
  HRGN firstPaintClip_ = nullptr;
  bool firstFrameDone_ = false;
  // The news page asked for before the first frame (LoadNews), loaded after it.
  std::optional<std::u16string> pendingNews_;
  std::unique_ptr<DeferredTaskbar> taskbar_;
  std::unique_ptr<WebBrowserHost> browser_;
};

}  // namespace oak::win32
