#include "frontends/win32/win32_front_end.h"

// clang-format off
#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
// clang-format on

#include "engine/text.h"
#include "formats/resources.h"
#include "frontends/win32/font_names.h"
#include "frontends/win32/taskbar_win.h"
#include "frontends/win32/win32_pixels.h"
#include "platform/desktop_shortcut.h"
#include "platform/executable.h"
#include "platform/first_frame_mark.h"
#include "platform/win/wide.h"
#include "skin/launcher_window.h"

namespace oak::win32 {
namespace {

constexpr wchar_t kBackgroundClass[] = L"OakhelmLauncherBackground";
constexpr wchar_t kForegroundClass[] = L"OakhelmLauncherForeground";
constexpr COLORREF kWhite = RGB(255, 255, 255);
// Posted to the background window when another start of the launcher asks for the windows.
constexpr UINT kBringToFrontMessage = WM_APP + 7;
// Posted to the foreground window once both windows show their first frame.
constexpr UINT kFirstFrameMessage = WM_APP + 8;

std::wstring Wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

// The engine's taskbar view over the shell's ITaskbarList3, for the background window, which
// carries the taskbar button. The list is made after the first frame (Attach); until then the
// view keeps the last progress, which the list then takes. A system without the list shows none.
class Win32FrontEnd::DeferredTaskbar : public TaskbarView {
 public:
  void SetProgressValue(int64_t completed, int64_t total) override {
    completed_ = completed;
    total_ = total;
    hasValue_ = true;
    if (list_) list_->SetProgressValue(window_, completed, total);
  }
  void SetProgressState(State state) override {
    state_ = state;
    if (list_) list_->SetProgressState(window_, static_cast<WindowsTaskbar::State>(state));
  }
  void Attach(std::unique_ptr<WindowsTaskbar> list, HWND window) {
    list_ = std::move(list);
    window_ = window;
    if (!list_) return;
    if (hasValue_) list_->SetProgressValue(window_, completed_, total_);
    list_->SetProgressState(window_, static_cast<WindowsTaskbar::State>(state_));
  }

 private:
  std::unique_ptr<WindowsTaskbar> list_;
  HWND window_ = nullptr;
  State state_ = kNoProgress;
  bool hasValue_ = false;
  int64_t completed_ = 0;
  int64_t total_ = 0;
};

namespace {

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The launcher's own icon (resource 1 of launcher.rc), until a stamped one replaces it.
  windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(1));
  windowClass.lpszClassName = name;
  RegisterClassExW(&windowClass);
}

}  // namespace

Win32FrontEnd::Win32FrontEnd(const Layout& layout)
    : layout_(layout), taskbar_(std::make_unique<DeferredTaskbar>()) {
  labelColor_ = layout_.labelColor;
  labelFontHeight_ = layout_.labelFontHeight;
  controls_.resize(layout_.controls.size());
  for (size_t index = 0; index < layout_.controls.size(); ++index) {
    const LayoutControl& entry = layout_.controls[index];
    std::optional<ControlClass> controlClass = ClassNamed(entry.className);
    if (entry.name == WindowControlOf(WindowControlId::Panel1).name) panel_ = index;
    if (!controlClass) continue;
    Control& control = controls_[index];
    control.known = true;
    control.controlClass = *controlClass;
    control.bounds = entry.bounds;
    control.visible = entry.visible;
    control.enabled = entry.enabled;
    control.rightAligned = entry.alignment == "right";
    control.caption = ToWide(entry.caption);
    control.face = ToWide(layout_.labelFontFamily);
  }

  RegisterWindowClass(kBackgroundClass, Procedure);
  RegisterWindowClass(kForegroundClass, Procedure);
  const std::wstring caption = platform::Widen(layout_.caption);
  const int width = layout_.size.width;
  const int height = layout_.size.height;
  // The background window owns the taskbar button; the foreground window is owned by it, so it
  // stays above it and is hidden with it.
  background_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_APPWINDOW, kBackgroundClass, caption.c_str(),
                                WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, width, height,
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
  foreground_ =
      CreateWindowExW(WS_EX_LAYERED, kForegroundClass, caption.c_str(), WS_POPUP, 0, 0, width,
                      height, background_, nullptr, GetModuleHandleW(nullptr), this);
  // Pure white pixels of the foreground window are see-through.
  SetLayeredWindowAttributes(foreground_, kWhite, 0, LWA_COLORKEY);
}

void Win32FrontEnd::SetStampedIcon() {
  // The icon "packsmith icon" stamped (a PNG, which icons hold since Windows Vista) takes the
  // place of the built-in one on the taskbar button; the desktop shortcut names the built-in one.
  auto png = formats::LoadResource(formats::ResourceType::Data, platform::kIconResourceName);
  if (!png || png->empty()) return;
  HICON icon = CreateIconFromResourceEx(png->data(), static_cast<DWORD>(png->size()), TRUE,
                                        0x00030000, 0, 0, LR_DEFAULTCOLOR);
  if (!icon) return;
  icon_ = icon;
  SendMessageW(background_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(background_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

Win32FrontEnd::~Win32FrontEnd() {
  browser_.reset();
  if (foreground_) DestroyWindow(foreground_);
  if (background_) DestroyWindow(background_);
  if (icon_) DestroyIcon(icon_);
  if (picture_) DeleteObject(picture_);
}

void Win32FrontEnd::Show() {
  RECT rect{0, 0, 0, 0};
  GetWindowRect(background_, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + (work.right - work.left - width) / 2;
  const int y = work.top + (work.bottom - work.top - height) / 2;
  SetWindowPos(background_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(foreground_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Both are shown before the foreground's first paint; on X a window without pixels yet leaves
  // the screen as it was (a window has no background there), so neither shows alone.
  ShowWindow(background_, SW_SHOW);
  ShowWindow(foreground_, SW_SHOWNA);
  // The first paint covers the whole window, clipped to the shape by the paint itself: outside
  // the shape the window is pure white, the transparent colour, for good. Where a system keys
  // the colour without looking at the region (Wine shapes the window by the colour alone),
  // nothing of it shows there.
  HRGN region = shapeSet_ ? RegionOf(foregroundShape_) : nullptr;
  firstPaintClip_ = region;
  UpdateWindow(foreground_);
  firstPaintClip_ = nullptr;
  GdiFlush();
  // A wait of no time lets the system put what the windows hold on the screen now: before a
  // thread waits, Wine copies a painted window to the X server and answers the server's requests
  // for the background's picture.
  MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
  // The window owns the region from here on.
  if (region) SetWindowRgn(foreground_, region, FALSE);
  shown_ = true;
  // What waits for the first frame runs once the loop is back.
  PostMessageW(foreground_, kFirstFrameMessage, 0, 0);
}

void Win32FrontEnd::AnnounceFirstFrame() {
  if (firstFrameDone_) return;
  firstFrameDone_ = true;
  platform::MarkFirstFrame();
  // The taskbar button's stamped icon and the shell's taskbar list, which nothing before the first
  // frame needs (the button shows the built-in icon until then).
  SetStampedIcon();
  taskbar_->Attach(WindowsTaskbar::Create(nullptr), background_);
  if (window_) window_->FirstFrameShown();
  if (pendingNews_) {
    const std::u16string address = std::move(*pendingNews_);
    pendingNews_.reset();
    LoadNews(address);
  }
}

TaskbarView* Win32FrontEnd::Taskbar() {
  return taskbar_.get();
}

int Win32FrontEnd::Run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

void Win32FrontEnd::SetWindowPicture(const RgbaImage& premultiplied) {
  // The picture is premultiplied already: the DIB takes its words as they are.
  HBITMAP bitmap = BitmapOf(premultiplied);
  if (!bitmap) return;
  if (picture_) DeleteObject(picture_);
  picture_ = bitmap;
  pictureSize_ = SIZE{premultiplied.Width(), premultiplied.Height()};
  SetWindowPos(background_, nullptr, 0, 0, premultiplied.Width(), premultiplied.Height(),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(foreground_, nullptr, 0, 0, premultiplied.Width(), premultiplied.Height(),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  PutPicture();
}

void Win32FrontEnd::PutPicture() {
  if (picture_ && background_) PutLayeredPicture(background_, picture_, pictureSize_);
}

void Win32FrontEnd::SetWindowShape(WindowRole role, const PixelMask& shape) {
  if (role == WindowRole::kBackground) {
    // The layered window takes no hits where its picture is fully transparent; the mask says the
    // same for the hit test of systems that do not look at the alpha.
    backgroundShape_ = shape;
    return;
  }
  // Before the windows are shown the shape waits for Show, which paints the window whole first.
  foregroundShape_ = shape;
  shapeSet_ = true;
  // The window owns the region from here on.
  if (shown_) SetWindowRgn(foreground_, RegionOf(shape), TRUE);
}

void Win32FrontEnd::MinimizeWindows() {
  ShowWindow(background_, SW_MINIMIZE);
}

void Win32FrontEnd::HideWindows() {
  // One deferred change for both windows, so that neither is seen without the other.
  HDWP positions = BeginDeferWindowPos(2);
  for (HWND window : {foreground_, background_})
    if (positions && window)
      positions =
          DeferWindowPos(positions, window, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (positions) EndDeferWindowPos(positions);
  for (HWND window : {foreground_, background_})
    if (window && IsWindowVisible(window)) ShowWindow(window, SW_HIDE);
}

void Win32FrontEnd::RequestBringToFront() {
  if (background_) PostMessageW(background_, kBringToFrontMessage, 0, 0);
}

void Win32FrontEnd::CloseWindows() {
  PostMessageW(background_, WM_CLOSE, 0, 0);
}

void Win32FrontEnd::ShowPicture(size_t control, const RgbaImage& picture) {
  Of(control).picture = picture;
  Of(control).painted.reset();
  Invalidate(control);
}

void Win32FrontEnd::ResizeControl(size_t control, int width, int height) {
  Invalidate(control);
  Of(control).bounds.width = width;
  Of(control).bounds.height = height;
  Invalidate(control);
}

void Win32FrontEnd::SetCaption(size_t control, const std::u16string& caption) {
  Of(control).caption = caption;
  Invalidate(control);
}

void Win32FrontEnd::SetLabelFace(size_t control, const std::u16string& face) {
  Of(control).face = face;
  Invalidate(control);
}

void Win32FrontEnd::SetControlVisible(size_t control, bool visible) {
  Of(control).visible = visible;
  Invalidate(control);
}

void Win32FrontEnd::SetControlEnabled(size_t control, bool enabled) {
  Of(control).enabled = enabled;
  if (!enabled && hovered_ == control) hovered_.reset();
}

bool Win32FrontEnd::AddFont(const std::vector<uint8_t>& data) {
  DWORD installed = 0;
  // The font stays registered for the process until it ends.
  if (!AddFontMemResourceEx(const_cast<uint8_t*>(data.data()), static_cast<DWORD>(data.size()),
                            nullptr, &installed))
    return false;
  const FontFamilyNames names = ReadFontFamilyNames(data);
  if (!names.typographic.empty() && !names.legacy.empty())
    gdiFamilies_[names.typographic] = names.legacy;
  return true;
}

void Win32FrontEnd::StartTimer(size_t control, uint32_t milliseconds) {
  SetTimer(foreground_, static_cast<UINT_PTR>(control) + 1, milliseconds, nullptr);
}

void Win32FrontEnd::StopTimer(size_t control) {
  KillTimer(foreground_, static_cast<UINT_PTR>(control) + 1);
}

bool Win32FrontEnd::OpenUrl(const std::u16string& address) {
  const std::wstring wide = Wide(address);
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(background_, L"open", wide.c_str(), nullptr, nullptr, SW_SHOW));
  return result > 32;
}

void Win32FrontEnd::LoadNews(const std::u16string& address) {
  // The control shows nothing before its first complete page: it is made after the first frame.
  if (!firstFrameDone_) {
    pendingNews_ = address;
    return;
  }
  if (!browser_) {
    const PixelRect& panel = Of(panel_).bounds;
    browser_ =
        WebBrowserHost::Create(foreground_, RECT{panel.x, panel.y, panel.Right(), panel.Bottom()},
                               [this](const std::u16string& url) { OpenUrl(url); });
  }
  // A system without the control shows no news; the launcher itself works as before.
  if (browser_) browser_->Navigate(address);
}

void Win32FrontEnd::StartGame(const std::string& path) {
  const std::wstring program = platform::Widen(path);
  const std::string folderPart = platform::FolderPart(path);
  const std::wstring folder = platform::Widen(folderPart.empty() ? std::string(".") : folderPart);
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     folder.c_str(), &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return;
  }
  // Not a program of its own (a script, a document): the shell's opener, in the same folder.
  ShellExecuteW(nullptr, L"open", program.c_str(), L"", folder.c_str(), SW_RESTORE);
}

void Win32FrontEnd::Quit() {
  PostQuitMessage(0);
}

void Win32FrontEnd::ExitProcess(int code) {
  ::ExitProcess(static_cast<UINT>(code));
}

void Win32FrontEnd::ShowMessage(const std::u16string& text, const std::u16string& caption,
                                platform::MessageIcon icon) {
  UINT style = MB_OK;
  switch (icon) {
    case platform::MessageIcon::Error:
      style |= MB_ICONERROR;
      break;
    case platform::MessageIcon::Warning:
      style |= MB_ICONWARNING;
      break;
    case platform::MessageIcon::Information:
      style |= MB_ICONINFORMATION;
      break;
    case platform::MessageIcon::None:
      break;
  }
  MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), style);
}

void Win32FrontEnd::Invalidate(size_t control) {
  const PixelRect& bounds = Of(control).bounds;
  RECT rect{bounds.x, bounds.y, bounds.Right(), bounds.Bottom()};
  InvalidateRect(foreground_, &rect, FALSE);
}

std::optional<size_t> Win32FrontEnd::ButtonAt(int x, int y) const {
  for (size_t index = controls_.size(); index-- > 0;) {
    const Control& control = controls_[index];
    if (control.controlClass != ControlClass::kImageButton || !control.visible ||
        !control.bounds.Contains(x, y))
      continue;
    // A fully transparent pixel of the picture belongs to the control below.
    const int px = x - control.bounds.x;
    const int py = y - control.bounds.y;
    if (!control.picture.IsNull() && px < control.picture.Width() &&
        py < control.picture.Height() && AlphaOf(control.picture.At(px, py)) == 0)
      continue;
    return index;
  }
  return std::nullopt;
}

void Win32FrontEnd::MouseMove(int x, int y) {
  std::optional<size_t> under = ButtonAt(x, y);
  if (under && !Of(*under).enabled) under.reset();
  if (under == hovered_) return;
  if (hovered_ && window_) window_->MouseLeave(*hovered_);
  hovered_ = under;
  if (hovered_) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, foreground_, 0};
    TrackMouseEvent(&track);
    if (window_) window_->MouseEnter(*hovered_);
  }
}

void Win32FrontEnd::MouseButton(bool down, int x, int y) {
  if (!window_) return;
  if (down) {
    std::optional<size_t> under = ButtonAt(x, y);
    if (!under || !Of(*under).enabled) return;
    pressed_ = under;
    SetCapture(foreground_);
    window_->MouseDown(*under, true);
    return;
  }
  if (!pressed_) return;
  const size_t control = *pressed_;
  pressed_.reset();
  ReleaseCapture();
  const bool inside = Of(control).bounds.Contains(x, y);
  // The click handler may end the process or close the windows.
  window_->MouseUp(control, true, inside);
}

LRESULT Win32FrontEnd::HitTest(HWND window, WPARAM w, LPARAM l) {
  if (!IsWindowEnabled(window)) return HTNOWHERE;
  RECT rect{};
  GetWindowRect(window, &rect);
  const int x = GET_X_LPARAM(l) - rect.left;
  const int y = GET_Y_LPARAM(l) - rect.top;
  if (window == background_) {
    dragFromForeground_ = false;
    if (!backgroundShape_.IsEmpty() && !backgroundShape_.Contains(x, y)) return HTTRANSPARENT;
    return HTCAPTION;
  }
  dragFromForeground_ = window_ && window_->DragsAt(WindowRole::kForeground, x, y);
  if (dragFromForeground_) return HTCAPTION;
  return DefWindowProcW(window, WM_NCHITTEST, w, l);
}

void Win32FrontEnd::Moved(HWND window) {
  if (!IsWindowEnabled(window)) return;
  if (window == foreground_ && !dragFromForeground_) return;
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return;
  HWND target = window == background_ ? foreground_ : background_;
  if (!target) return;
  SetWindowPos(target, HWND_TOP, rect.left, rect.top, 0, 0, SWP_NOSIZE);
}

void Win32FrontEnd::PaintLabel(HDC dc, const Control& control) {
  if (control.caption.empty()) return;
  auto family = gdiFamilies_.find(control.face);
  const std::u16string& face = family == gdiFamilies_.end() ? control.face : family->second;
  HFONT font = CreateFontW(labelFontHeight_, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH, Wide(face).c_str());
  HGDIOBJ previous = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(RedOf(labelColor_), GreenOf(labelColor_), BlueOf(labelColor_)));
  RECT rect{control.bounds.x, control.bounds.y, control.bounds.Right(), control.bounds.Bottom()};
  const std::wstring text = Wide(control.caption);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (control.rightAligned ? DT_RIGHT : DT_LEFT));
  SelectObject(dc, previous);
  DeleteObject(font);
}

void Win32FrontEnd::Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  // Composed off screen and copied in one step, so that no half-painted control shows.
  HDC buffer = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ previous = SelectObject(buffer, bitmap);
  HBRUSH white = CreateSolidBrush(kWhite);
  FillRect(buffer, &client, white);
  DeleteObject(white);
  // The first paint, before the window has its region: the controls within the shape only.
  if (firstPaintClip_) SelectClipRgn(buffer, firstPaintClip_);
  for (Control& control : controls_) {
    if (!control.known || !control.visible) continue;
    const RECT bounds{control.bounds.x, control.bounds.y, control.bounds.Right(),
                      control.bounds.Bottom()};
    RECT overlap{};
    if (!IntersectRect(&overlap, &bounds, &paint.rcPaint)) continue;
    const int saved = SaveDC(buffer);
    IntersectClipRect(buffer, bounds.left, bounds.top, bounds.right, bounds.bottom);
    if (!control.picture.IsNull()) {
      if (!control.painted) control.painted = std::make_unique<GdiPicture>(control.picture);
      control.painted->Draw(buffer, control.bounds.x, control.bounds.y);
    }
    if (control.controlClass == ControlClass::kLabel) PaintLabel(buffer, control);
    RestoreDC(buffer, saved);
  }
  BitBlt(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
         paint.rcPaint.bottom - paint.rcPaint.top, buffer, paint.rcPaint.left, paint.rcPaint.top,
         SRCCOPY);
  SelectObject(buffer, previous);
  DeleteObject(bitmap);
  DeleteDC(buffer);
  EndPaint(window, &paint);
}

LRESULT CALLBACK Win32FrontEnd::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32FrontEnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, w, l);
  return self->Handle(window, message, w, l);
}

LRESULT Win32FrontEnd::Handle(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NCHITTEST:
      return HitTest(window, w, l);
    case WM_MOVE:
      Moved(window);
      return 0;
    case WM_PAINT:
      if (window == foreground_) {
        Paint(window);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      // Wine can drop a layered window's picture while the window is minimised: restored, it would
      // show the controls over nothing. Windows keeps the picture; giving it again costs one copy.
      if (window == background_) {
        if (w == SIZE_MINIMIZED) {
          minimized_ = true;
        } else if (w == SIZE_RESTORED && minimized_) {
          minimized_ = false;
          PutPicture();
        }
      }
      break;
    case WM_SHOWWINDOW:
      // Shown again after it was hidden; the first showing (Show) has the picture already.
      if (window == background_ && w && shown_) PutPicture();
      break;
    case WM_MOUSEMOVE:
      if (window == foreground_) MouseMove(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      return 0;
    case WM_MOUSELEAVE:
      if (hovered_ && window_) window_->MouseLeave(*hovered_);
      hovered_.reset();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      if (window == foreground_)
        MouseButton(message == WM_LBUTTONDOWN, GET_X_LPARAM(l), GET_Y_LPARAM(l));
      return 0;
    case WM_CAPTURECHANGED:
      // The system took the capture away during a press (another window, a box): the release
      // will not come here, so the press ends as a release outside, which is no click.
      if (window == foreground_ && pressed_ && reinterpret_cast<HWND>(l) != foreground_) {
        const size_t control = *pressed_;
        pressed_.reset();
        if (window_) window_->MouseUp(control, true, false);
      }
      return 0;
    case WM_TIMER:
      if (window == foreground_ && window_ && w >= 1 && w <= controls_.size())
        window_->OnTimer(static_cast<size_t>(w - 1));
      return 0;
    case kFirstFrameMessage:
      if (window == foreground_) AnnounceFirstFrame();
      return 0;
    case kBringToFrontMessage:
      if (window == background_ && IsWindowVisible(background_)) {
        if (IsIconic(background_)) ShowWindow(background_, SW_RESTORE);
        SetForegroundWindow(background_);
        if (foreground_) SetWindowPos(foreground_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      }
      return 0;
    case WM_CLOSE:
      if (window == background_) {
        DestroyWindow(foreground_);
        foreground_ = nullptr;
        DestroyWindow(background_);
        background_ = nullptr;
        PostQuitMessage(0);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace oak::win32
