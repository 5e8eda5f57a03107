/*
 * Hosts the system's web browser control inside a launcher window and lets the news rules decide
 * on its events. WebBrowserHost::Create gives the control a BrowserSite, activates it in place,
 * hides its window and connects a BrowserEvents sink. From then on the control calls the sink's
 * Invoke, which unpacks the arguments and calls the host, which asks rules_; the answer goes back
 * through the event's cancel flag. Site and sink are reference-counted and the control may hold
 * them too, so the host detaches the sink before it takes anything down.
 */
#include "frontends/win32/web_browser_host.h"

// clang-format off
#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <oleidl.h>
#include <ocidl.h>
#include <shellapi.h>
// clang-format on

#include <atomic>

#include "skin/launcher_front_end.h"

namespace oak::win32 {

// The container's side of the control: client site, in-place site, frame and the document's UI
// handler in one object. The control asks little of them: where it lives, its window, that
// nothing else gets a menu, toolbar space or accelerators, and how the page is framed: flat, the
// panel's own border being the skin's.
class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDocHostUIHandler {
 public:
  BrowserSite(HWND window, const RECT& bounds) : window_(window), bounds_(bounds) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each base has its own vtable pointer, so the cast must name the interface that was asked
    // for. IUnknown goes through IOleClientSite every time, because COM compares objects by that
    // pointer. IOleWindow is a base of both the in-place site and the frame; either would do, and
    // the site is the one given.
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
      *out = static_cast<IOleInPlaceFrame*>(this);
    else if (iid == IID_IDocHostUIHandler)
      *out = static_cast<IDocHostUIHandler*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the in-place site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    // The control takes this window, the host's parent, as the parent of its own.
    if (!out) return E_POINTER;
    *out = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame,
                                             IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    // The frame is this same object, and the caller releases what it receives, hence the AddRef. A
    // null document window tells the control that the frame and the document window are one.
    // Position and clip are the same rectangle, so the whole control is drawn.
    if (frame) {
      *frame = this;
      AddRef();
    }
    if (document) *document = nullptr;
    if (position) *position = bounds_;
    if (clip) *clip = bounds_;
    if (info) {
      info->fMDIApp = FALSE;
      info->hwndFrame = window_;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  // A wish for another rectangle is acknowledged and not acted on: bounds_ stays as it was
  // constructed, and no SetObjectRects follows.
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: no menus, no toolbars, no accelerators.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE means the key was not taken here, so the control goes on handling it.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDocHostUIHandler: the page without the control's sunken 3-D border; everything else as the
  // control does it by default (its context menu, its keys, no external object). EnableModeless
  // is the frame's above.
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    if (!info) return E_POINTER;
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    info->pchHostCss = nullptr;
    info->pchHostNS = nullptr;
    return S_OK;
  }
  // S_FALSE says that no menu was shown here, which leaves the control to show its own.
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                   IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key) *key = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }
  // S_FALSE with a null result leaves the address as it is; FilterDataObject below answers in the
  // same way for clipboard and drag data.
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }

 private:
  // Private, so that the object can only go through Release and cannot be put on the stack.
  ~BrowserSite() = default;

  // Starts at 1 for the creator: the host keeps that reference and gives it up in its destructor.
  std::atomic<ULONG> references_{1};
  HWND window_;
  RECT bounds_;
};

// The DWebBrowserEvents2 sink: unpacks the events' arguments and hands them to the host. The
// host outlives the connection, which it breaks before it goes.
class BrowserEvents final : public IDispatch {
 public:
  explicit BrowserEvents(WebBrowserHost* host) : host_(host) {}
  // The control may still hold a reference to the sink after the host is gone; with host_ null,
  // Invoke ignores what arrives late.
  void Detach() { host_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Advise asks the sink for the events interface by its own id. It is a pure dispatch
    // interface, so the IDispatch pointer serves for all three.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // No type information and no names are offered: the control calls Invoke with the fixed event
  // numbers.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }

  // The arguments come last to first: rgvarg[0] is the event's last parameter.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters,
                                   VARIANT*, EXCEPINFO*, UINT*) override {
    // Events are answered with S_OK whether or not they were used; a decision travels only through
    // the cancel argument.
    if (!host_ || !parameters) return S_OK;
    VARIANT* arguments = parameters->rgvarg;
    const UINT count = parameters->cArgs;
    switch (member) {
      case DISPID_DOCUMENTCOMPLETE:  // (IDispatch* frame, VARIANT* url)
        // With two parameters the frame, declared first, is arguments[1] and the address is
        // arguments[0]. The count and type checks come before the union is read, as a wrong type
        // would make pdispVal a stray pointer.
        if (count >= 2 && arguments[1].vt == VT_DISPATCH)
          host_->DocumentComplete(arguments[1].pdispVal);
        break;
      case DISPID_BEFORENAVIGATE2:  // (frame, url, flags, target, post data, headers, cancel)
        // Of seven parameters the address is the second, so it sits at 7 - 2 = 5, and the cancel
        // flag, the last, at 0. The flag is written only to cancel; otherwise it keeps the value
        // the control gave it.
        if (count >= 7 && arguments[0].vt == (VT_BYREF | VT_BOOL)) {
          if (host_->BeforeNavigate2(Text(arguments[5]))) *arguments[0].pboolVal = VARIANT_TRUE;
        }
        break;
      case DISPID_NEWWINDOW2:  // (IDispatch** new window, VARIANT_BOOL* cancel)
        if (count >= 2 && arguments[0].vt == (VT_BYREF | VT_BOOL)) {
          if (host_->NewWindow2()) *arguments[0].pboolVal = VARIANT_TRUE;
        }
        break;
      default:
        break;
    }
    return S_OK;
  }

 private:
  ~BrowserEvents() = default;

  // An address as the events carry it: a string, or a reference to a variant holding one.
  static std::u16string Text(const VARIANT& value) {
    const VARIANT* inner = &value;
    // Only one level of reference is followed. A value of another type, or a null string, gives an
    // empty address.
    if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal) inner = value.pvarVal;
    // The length comes from the BSTR itself and not from a terminator. The cast holds because
    // wchar_t has 16 bits on Windows.
    if (inner->vt == VT_BSTR && inner->bstrVal)
      return std::u16string(reinterpret_cast<const char16_t*>(inner->bstrVal),
                            SysStringLen(inner->bstrVal));
    if (inner->vt == (VT_BYREF | VT_BSTR) && inner->pbstrVal && *inner->pbstrVal)
      return std::u16string(reinterpret_cast<const char16_t*>(*inner->pbstrVal),
                            SysStringLen(*inner->pbstrVal));
    return {};
  }

  std::atomic<ULONG> references_{1};
  WebBrowserHost* host_;
};

namespace {

// Compares COM identity: two interface pointers of one object may differ, but asking each for
// IUnknown must give the same pointer. Both queries add a reference, released here even when the
// second one fails. A null on either side is never a match, not even with another null.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  IUnknown* first = nullptr;
  IUnknown* second = nullptr;
  bool same = SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first))) &&
              SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second))) &&
              first == second;
  if (first) first->Release();
  if (second) second->Release();
  return same;
}

}  // namespace

// The callback given to rules_ captures this, so the host must stay at its address; Create
// allocates it on the heap, and copying is deleted.
WebBrowserHost::WebBrowserHost(HWND parent, std::function<void(const std::u16string&)> openOutside)
    : parent_(parent),
      rules_(
          std::move(openOutside), [this] { Show(); }, ShowProblemBox) {}

std::unique_ptr<WebBrowserHost> WebBrowserHost::Create(
    HWND parent, const RECT& bounds, std::function<void(const std::u16string&)> openOutside,
    HRESULT* result) {
  std::unique_ptr<WebBrowserHost> host(new WebBrowserHost(parent, std::move(openOutside)));
  // Returning null destroys the half-built host, whose destructor releases just the parts that
  // were already set. Each step below therefore stores its pointer in the host at once and needs
  // no cleanup of its own.
  auto fail = [&](HRESULT code) {
    if (result) *result = code;
    return nullptr;
  };
  host->site_ = new BrowserSite(parent, bounds);
  HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&host->object_));
  if (FAILED(hr)) return fail(hr);
  // The site must be set before the activation below, during which the control asks it for its
  // window and its place.
  hr = host->object_->SetClientSite(host->site_);
  if (FAILED(hr)) return fail(hr);
  hr = host->object_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&host->browser_));
  if (FAILED(hr)) return fail(hr);
  RECT place = bounds;
  hr = host->object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, host->site_, 0, parent, &place);
  if (FAILED(hr)) return fail(hr);

  // A control without this interface is no failure: window_ stays null, Visible then reports false
  // and Show does nothing.
  IOleInPlaceObject* inPlace = nullptr;
  if (SUCCEEDED(host->object_->QueryInterface(IID_IOleInPlaceObject,
                                              reinterpret_cast<void**>(&inPlace)))) {
    inPlace->GetWindow(&host->window_);
    inPlace->SetObjectRects(&place, &place);
    inPlace->Release();
  }
  // Activation may have made the window visible; it stays hidden until rules_ calls Show.
  if (host->window_) ShowWindow(host->window_, SW_HIDE);
  // Dialogs of the page (script errors, certificate questions) would stop the launcher.
  host->browser_->put_Silent(VARIANT_TRUE);
  // Keeps this control out of the windows that are searched when a link names a target window.
  host->browser_->put_RegisterAsBrowser(VARIANT_FALSE);

  IConnectionPointContainer* container = nullptr;
  hr = host->browser_->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return fail(hr);
  hr = container->FindConnectionPoint(DIID_DWebBrowserEvents2, &host->connection_);
  // Released before the result is looked at, so that both outcomes drop the reference.
  container->Release();
  if (FAILED(hr)) return fail(hr);
  // The sink has a plain pointer back to the host, not a reference. The host keeps the sink's
  // first reference, and Advise takes the connection's own.
  host->events_ = new BrowserEvents(host.get());
  hr = host->connection_->Advise(host->events_, &host->cookie_);
  if (FAILED(hr)) return fail(hr);
  if (result) *result = S_OK;
  return host;
}

WebBrowserHost::~WebBrowserHost() {
  // The order matters. The sink is detached first, since Stop and Close can still raise events,
  // which must not reach a host in destruction. Then the connection is broken, the control is
  // closed and told to forget its site, and only then do the host's own references to sink and
  // site go. Every pointer is checked because Create may have stopped at any step; a cookie of 0
  // means that Advise never succeeded.
  if (events_) events_->Detach();
  if (connection_) {
    if (cookie_) connection_->Unadvise(cookie_);
    connection_->Release();
  }
  if (browser_) {
    browser_->Stop();
    browser_->Release();
  }
  if (object_) {
    object_->Close(OLECLOSE_NOSAVE);
    object_->SetClientSite(nullptr);
    object_->Release();
  }
  if (events_) events_->Release();
  if (site_) site_->Release();
}

// The pointer is lent without an AddRef, so the caller must not release it. The conversion to
// IDispatch needs the full class, which the header only declares.
IDispatch* WebBrowserHost::Events() const {
  return events_;
}

bool WebBrowserHost::Visible() const {
  // IsWindowVisible also looks at the parents: the answer is false while the parent window is
  // hidden, even after Show.
  return window_ && IsWindowVisible(window_);
}

void WebBrowserHost::Navigate(const std::u16string& url) {
  if (!browser_ || url.empty()) return;
  // The control expects a BSTR, which carries its length in front of the text, so a plain
  // character pointer would not do. It stays the caller's and is freed after the call.
  BSTR address = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(url.data()),
                                   static_cast<UINT>(url.size()));
  // One empty variant stands for all four optional arguments: flags, target frame, post data and
  // headers.
  VARIANT empty;
  VariantInit(&empty);
  browser_->Navigate(address, &empty, &empty, &empty, &empty);
  SysFreeString(address);
}

void WebBrowserHost::DocumentComplete(IDispatch* frame) {
  // The event fires once per frame; the main frame's comes last, when the whole page is complete.
  // A control whose ready state says complete counts as well.
  bool complete = SameObject(frame, browser_);
  READYSTATE state = READYSTATE_UNINITIALIZED;
  if (!complete && browser_ && SUCCEEDED(browser_->get_ReadyState(&state)))
    complete = state == READYSTATE_COMPLETE;
  if (complete) rules_.DocumentComplete();
}

// The frame of the event is not passed on, so navigations of inner frames are put to the same
// rules as those of the main page.
bool WebBrowserHost::BeforeNavigate2(const std::u16string& url) {
  return rules_.BeforeNavigate(url);
}

bool WebBrowserHost::NewWindow2() {
  // Before the first complete page the new window is not refused, and the event's cancel flag
  // stays untouched.
  if (!rules_.PageLoaded()) return false;
  std::u16string location;
  BSTR address = nullptr;
  // This event does not carry the new window's address, so the rules get that of the page now
  // shown, or an empty string when it cannot be read.
  if (browser_ && SUCCEEDED(browser_->get_LocationURL(&address)) && address)
    location.assign(reinterpret_cast<const char16_t*>(address), SysStringLen(address));
  // Runs on every path past the first check; SysFreeString accepts null.
  SysFreeString(address);
  return rules_.NewWindow(location);
}

// Called back by rules_. The window is raised above its siblings without moving: the zeros are
// ignored because of the two flags. The whole parent is then repainted, background included.
void WebBrowserHost::Show() {
  if (!window_) return;
  ShowWindow(window_, SW_SHOW);
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  InvalidateRect(parent_, nullptr, TRUE);
}

}  // namespace oak::win32
