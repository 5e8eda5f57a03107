// The news panel's WebBrowser host under Wine and Xvfb. Wine here has no HTML engine, so no page
// ever loads: the control is created and placed for real, and the test plays the control's part
// by calling the host's event connection (DWebBrowserEvents2) with the arguments the control
// passes, in the control's order.
// clang-format off
#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontends/win32/web_browser_host.h"
#include "platform/browser_emulation.h"
#include "support/fixtures.h"

namespace oak::win32 {
namespace {

// Sends browser events by hand into a real WebBrowserHost and checks what the host does with them.
// The fixture creates a popup window and a host inside it; DocumentComplete, BeforeNavigate2 and
// NewWindow2 pack the arguments of one event each and pass them through Fire to the host's event
// sink. URLs the host hands out collect in opened_, and message boxes are read back from boxes_.
// Order matters: navigations and new windows are let through until the main frame's first
// DocumentComplete and cancelled after it. The last test needs no window and checks a registry
// value instead.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

// A dispatch object that is not the browser: a sub-frame of the page.
class Frame final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // IDispatch derives from IUnknown, so one pointer answers for both. Any other interface gets a
    // null pointer along with the error, as COM requires.
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the object lives on the test's stack: releasing it must never
  // delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

class NewsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OakNewsHostTest";
    // The result is ignored because the class stays registered for the life of the process: in a
    // later test this call fails, and CreateWindowExW still finds the class.
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, windowClass.lpszClassName, L"news host test", WS_POPUP, 0, 0, 800,
                              600, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOW);
    HRESULT result = E_FAIL;
    // The rectangle holds edges, not a size: 20 to 780 and 8 to 29 make a panel of 760 x 21 in the
    // window's client area. The callback captures the fixture, so the host must not outlive it.
    host_ = WebBrowserHost::Create(
        window_, RECT{20, 8, 780, 29},
        [this](const std::u16string& url) { opened_.push_back(url); }, &result);
    ASSERT_TRUE(host_) << "the WebBrowser control could not be hosted: 0x" << std::hex << result;
  }

  void TearDown() override {
    // The host goes before its parent window, and both go before OLE is shut down. This also runs
    // when an assertion in SetUp failed, so window_ may still be null.
    host_.reset();
    if (window_) DestroyWindow(window_);
    OleUninitialize();
  }

  void DocumentComplete(IDispatch* frame, const wchar_t* url) {
    VARIANT address;
    VariantInit(&address);
    address.vt = VT_BSTR;
    address.bstrVal = SysAllocString(url);
    // IDispatch::Invoke takes its arguments last first: the event's first parameter, the frame, is
    // at index 1 and the URL at index 0.
    VARIANT arguments[2];
    arguments[1].vt = VT_DISPATCH;
    arguments[1].pdispVal = frame;
    arguments[0].vt = VT_BYREF | VT_VARIANT;
    arguments[0].pvarVal = &address;
    Fire(DISPID_DOCUMENTCOMPLETE, arguments, 2);
    // Frees the BSTR. The arguments array only borrows the URL and the frame, so it is not cleared
    // itself.
    VariantClear(&address);
  }

  // True when the host cancelled the navigation.
  bool BeforeNavigate2(const wchar_t* url) {
    VARIANT address, empty;
    VariantInit(&address);
    VariantInit(&empty);
    address.vt = VT_BSTR;
    address.bstrVal = SysAllocString(url);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT arguments[7];
    // Every slot first refers to the empty variant, then three are replaced: 6 is the browser, 5
    // the URL and 0 the cancel flag. Slots 4 to 1, the parameters between URL and Cancel, stay
    // empty.
    for (VARIANT& argument : arguments) {
      argument.vt = VT_BYREF | VT_VARIANT;
      argument.pvarVal = &empty;
    }
    arguments[6].vt = VT_DISPATCH;
    arguments[6].pdispVal = host_->Browser();
    arguments[5].pvarVal = &address;
    arguments[0].vt = VT_BYREF | VT_BOOL;
    arguments[0].pboolVal = &cancel;
    Fire(DISPID_BEFORENAVIGATE2, arguments, 7);
    VariantClear(&address);
    return cancel == VARIANT_TRUE;
  }

  // True when the host refused the window by setting the cancel flag, which reaches it by
  // reference.
  bool NewWindow2() {
    IDispatch* newWindow = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT arguments[2];
    arguments[1].vt = VT_BYREF | VT_DISPATCH;
    arguments[1].ppdispVal = &newWindow;
    arguments[0].vt = VT_BYREF | VT_BOOL;
    arguments[0].pboolVal = &cancel;
    Fire(DISPID_NEWWINDOW2, arguments, 2);
    return cancel == VARIANT_TRUE;
  }

  // Returns void because ASSERT_EQ needs that; a failure ends only this function, and the calling
  // helper carries on.
  void Fire(DISPID event, VARIANT* arguments, UINT count) {
    DISPPARAMS parameters{arguments, nullptr, count, 0};
    ASSERT_EQ(host_->Events()->Invoke(event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                      &parameters, nullptr, nullptr, nullptr),
              S_OK);
  }

  HWND window_ = nullptr;
  std::unique_ptr<WebBrowserHost> host_;
  std::vector<std::u16string> opened_;
  test::MessageBoxRecorder boxes_;
};

TEST_F(NewsHostTest, TheControlIsAChildWindowOverThePanelHiddenUntilAPageIsComplete) {
  ASSERT_NE(host_->Window(), nullptr);
  EXPECT_TRUE(IsChild(window_, host_->Window()));
  RECT place{};
  GetWindowRect(host_->Window(), &place);
  // GetWindowRect gives screen coordinates. Treating the rectangle as two points converts both
  // corners to the parent's client area, so they compare directly with the rectangle given to
  // Create.
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&place), 2);
  EXPECT_EQ(place.left, 20);
  EXPECT_EQ(place.top, 8);
  EXPECT_EQ(place.right, 780);
  EXPECT_EQ(place.bottom, 29);
  EXPECT_FALSE(host_->Visible());
  EXPECT_FALSE(host_->PageLoaded());
}

TEST_F(NewsHostTest, BeforeTheFirstCompletePageEverythingStaysInThePanel) {
  // False means that the cancel flag was left alone, so the navigation goes on inside the panel.
  EXPECT_FALSE(BeforeNavigate2(L"http://127.0.0.1/redirected"));
  EXPECT_FALSE(NewWindow2());
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_FALSE(host_->Visible());
}

TEST_F(NewsHostTest, OnlyTheMainFramesCompletionShowsThePanel) {
  Frame subFrame;
  DocumentComplete(&subFrame, L"http://127.0.0.1/news/frame.html");
  EXPECT_FALSE(host_->PageLoaded());
  EXPECT_FALSE(host_->Visible());
  DocumentComplete(host_->Browser(), L"http://127.0.0.1/news/");
  EXPECT_TRUE(host_->PageLoaded());
  EXPECT_TRUE(host_->Visible());
}

TEST_F(NewsHostTest, AfterTheFirstPageNavigationsGoToTheBrowserAndNewWindowsAreRefused) {
  DocumentComplete(host_->Browser(), L"http://127.0.0.1/news/");
  ASSERT_TRUE(host_->PageLoaded());
  EXPECT_TRUE(BeforeNavigate2(L"http://127.0.0.1/news/article?id=7"));
  EXPECT_TRUE(BeforeNavigate2(L"https://example.org/\u00e9t\u00e9"));
  // The handed-out URLs arrive in order and unchanged, query and non-ASCII letters included.
  EXPECT_EQ(opened_, (std::vector<std::u16string>{u"http://127.0.0.1/news/article?id=7",
                                                  u"https://example.org/\u00e9t\u00e9"}));
  EXPECT_TRUE(NewWindow2());
  std::vector<test::RecordedBox> boxes = boxes_.Boxes();
  // Fatal, since the next lines read boxes[0]. The two cancelled navigations before it raised no
  // box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, u"NewWindow2");
  EXPECT_EQ(boxes[0].icon, platform::MessageIcon::Information);
  // A later complete page changes nothing: the panel keeps showing.
  DocumentComplete(host_->Browser(), L"http://127.0.0.1/news/");
  EXPECT_TRUE(host_->Visible());
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(NewsHostTest, TheControlIsToldToDrawThePageWithoutItsSunkenBorder) {
  // What the control asks its site for when it frames a document.
  IOleObject* object = nullptr;
  // The site is reached from the control's side: browser, its IOleObject, its client site, then
  // the site's IDocHostUIHandler. Each step returns a reference of its own, released once the next
  // interface is held.
  ASSERT_TRUE(SUCCEEDED(
      host_->Browser()->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))));
  IOleClientSite* site = nullptr;
  ASSERT_TRUE(SUCCEEDED(object->GetClientSite(&site)) && site);
  object->Release();
  IDocHostUIHandler* handler = nullptr;
  ASSERT_TRUE(
      SUCCEEDED(site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler))));
  site->Release();
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof info;
  EXPECT_EQ(handler->GetHostInfo(&info), S_OK);
  EXPECT_NE(info.dwFlags & DOCHOSTUIFLAG_NO3DBORDER, 0u);
  // The layout says nothing of scroll bars: a page longer than the panel keeps them.
  EXPECT_EQ(info.dwFlags & DOCHOSTUIFLAG_SCROLL_NO, 0u);
  handler->Release();
}

TEST(BrowserMode, IsTheCurrentUsersSettingForTheProgramsFileName) {
  const wchar_t* key =
      L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
  const wchar_t* name = L"oak-browser-mode-test.exe";
  // Removes a value left by an earlier run, which could otherwise pass for the one written below.
  // It is no error if there is none.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
  ASSERT_TRUE(platform::UseStandardsBrowserMode("oak-browser-mode-test.exe"));
  DWORD mode = 0;
  DWORD size = sizeof mode;
  // The flag accepts only a REG_DWORD, so a value stored as another type fails here.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &mode, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(mode, 11001u);  // Internet Explorer 11's standards mode
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
}

}  // namespace
}  // namespace oak::win32
