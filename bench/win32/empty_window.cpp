// The yardstick of the Windows launcher's start-up: an empty frameless top-level window of the
// same size, made and shown the way the launcher shows its windows, and nothing else. Like the
// launcher, it marks its first frame once its first paint is done.
// clang-format off
#include <windows.h>
// clang-format on

#include "platform/first_frame_mark.h"

namespace {

// Posted by the first paint, as the launcher's foreground window posts it.
constexpr UINT kFirstFrameMessage = WM_APP + 8;
bool painted = false;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      if (!painted) {
        painted = true;
        PostMessageW(window, kFirstFrameMessage, 0, 0);
      }
      return 0;
    }
    case kFirstFrameMessage:
      GdiFlush();
      oak::platform::MarkFirstFrame();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = L"OakhelmEmptyWindow";
  RegisterClassW(&windowClass);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = 800, height = 600;
  HWND window = CreateWindowExW(WS_EX_APPWINDOW, windowClass.lpszClassName, L"Oakhelm empty window",
                                WS_POPUP, work.left + (work.right - work.left - width) / 2,
                                work.top + (work.bottom - work.top - height) / 2, width, height,
                                nullptr, nullptr, instance, nullptr);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
