#pragma once
// The news panel on Windows: the system's WebBrowser control (IWebBrowser2) in an OLE container
// of our own, a child window of the foreground window over Panel1's place. Its events go through
// the skin core's news rules (skin/news_rules.h), as the Qt panel's do: hidden until the first
// complete page, then every navigation opened in the default browser and cancelled, and new
// windows refused with the "NewWindow2" box.
// clang-format off
#include <windows.h>
#include <exdisp.h>
// clang-format on

#include <functional>
#include <memory>
#include <string>

#include "skin/news_rules.h"

namespace oak::win32 {

class BrowserSite;
class BrowserEvents;

class WebBrowserHost {
 public:
  // Creates the control in `parent` at `bounds` (client coordinates), hidden, with its events
  // connected. Null when the system has no control or it refuses to be placed; `result` then
  // receives the failing HRESULT. COM must be initialised on the calling thread, the window
  // thread, where the control delivers its events.
  static std::unique_ptr<WebBrowserHost> Create(
      HWND parent, const RECT& bounds, std::function<void(const std::u16string&)> openOutside,
      HRESULT* result = nullptr);
  ~WebBrowserHost();
  WebBrowserHost(const WebBrowserHost&) = delete;
  WebBrowserHost& operator=(const WebBrowserHost&) = delete;

  void Navigate(const std::u16string& url);
  bool PageLoaded() const { return rules_.PageLoaded(); }
  // The control's own window; hidden until the first complete page.
  HWND Window() const { return window_; }
  bool Visible() const;

  // The connection the control reports its events through (DWebBrowserEvents2), and the
  // control's own dispatch interface, which is the main frame in DocumentComplete. Tests drive
  // the events through them where no HTML engine can load a page.
  IDispatch* Events() const;
  IDispatch* Browser() const { return browser_; }

  // The event handlers behind the connection.
  void DocumentComplete(IDispatch* frame);
  // True when the navigation must be cancelled.
  bool BeforeNavigate2(const std::u16string& url);
  // True when the new window must be refused.
  bool NewWindow2();

 private:
  WebBrowserHost(HWND parent, std::function<void(const std::u16string&)> openOutside);
  void Show();

  HWND parent_;
  HWND window_ = nullptr;
  NewsRules rules_;
  BrowserSite* site_ = nullptr;
  BrowserEvents* events_ = nullptr;
  IOleObject* object_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  IConnectionPoint* connection_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace oak::win32
