// The hosted viewer's container as the browser control talks to it: events
// with their arguments in the order the control sends them (last first),
// ambient properties and host information. Wine runs no HTML engine in the
// tests, so a stand-in plays the browser and its frames.
#ifdef VOK_TEST_WINDOWS

#include <gtest/gtest.h>

#include <windows.h>

#include <exdispid.h>
#include <mshtmdid.h>

#include <string>
#include <vector>

#include "ui/win32/browser_site.hpp"
#include "ui/win32/html_view.hpp"

namespace vok {
namespace {

// Only identity is asked of the browser and its frames: QueryInterface for
// IUnknown.
class FakeObject final : public IDispatch {
 public:
  // Hands out the same pointer for IUnknown and IDispatch, so asking an object for IUnknown yields
  // one pointer per object, and that pointer is what tells browser_ from frame_.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *result = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because both fakes are fixture members that are never freed through
  // Release, so no reference count needs to be kept.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// Every URL passed to the link opener, in call order; each test and each case clears it before
// firing.
std::vector<std::wstring> g_opened;
void RecordOpened(HWND, const wchar_t* url) { g_opened.push_back(url); }

class BrowserSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opened.clear();
    // Routes opened links into g_opened instead of the previous opener, which TearDown puts back.
    previous_ = SetLinkOpener(RecordOpened);
    // The site asks the view's browser for nothing but its identity.
    view_.browser = reinterpret_cast<IWebBrowser2*>(static_cast<IDispatch*>(&browser_));
    // If Create returns null, the ASSERT ends SetUp, and TearDown then skips the Release because
    // site_ is still null.
    site_ = BrowserSite::Create(nullptr, &view_);
    ASSERT_NE(site_, nullptr);
  }
  void TearDown() override {
    if (site_ != nullptr) site_->Release();
    SetLinkOpener(previous_);
  }
  // Arguments as the control passes them: rgvarg holds the last one first.
  HRESULT Fire(DISPID id, std::vector<VARIANT> arguments) {
    // These are shallow copies that are never cleared; the strings they point to stay owned by
    // Text objects that outlive the call.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    // There are no named arguments, so rgvarg is purely positional, with the last argument at
    // index 0.
    DISPPARAMS parameters = {reversed.data(), nullptr, UINT(reversed.size()), 0};
    return static_cast<IDispatch*>(site_)->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                                                  nullptr);
  }
  static VARIANT Of(IDispatch* object) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    return v;
  }
  static VARIANT RefTo(VARIANT* inner) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = inner;
    return v;
  }
  static VARIANT RefTo(VARIANT_BOOL* flag) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = flag;
    return v;
  }
  static VARIANT Empty() {
    VARIANT v;
    VariantInit(&v);
    return v;
  }

  FakeObject browser_, frame_;
  HtmlView view_;
  BrowserSite* site_ = nullptr;
  LinkOpener previous_ = nullptr;
};

// A string variant that frees itself.
struct Text {
  explicit Text(const wchar_t* s) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
  }
  ~Text() { VariantClear(&v); }
  VARIANT v;
};

TEST_F(BrowserSiteTest, BeforeNavigateCancelsAllButTheOwnPageAndOpensClickedLinks) {
  struct Case {
    bool fromFrame, ownLoad, pageShown;
    const wchar_t* url;
    bool cancelled, opened;
  } cases[] = {
      {false, true, false, L"about:blank", false, false},
      {false, false, true, L"about:blank#terms", false, false},
      {false, false, true, L"https://example.test/terms", true, true},
      {false, false, true, L"mailto:help@example.test", true, true},
      {true, false, true, L"https://example.test/ad", true, false},
      {false, true, false, L"https://example.test/redirect", true, false},
      {false, false, true, L"file:///C:/Windows/System32/calc.exe", true, false},
      {false, false, true, L"javascript:alert(1)", true, false},
      {false, false, true, L"https://example.test/\"-flag", true, false},
  };
  // Only the view's own load of about:blank and an in-page #anchor on the shown page go through. A
  // top-level link on the shown page is cancelled and handed to the opener, including mailto:.
  // Frame navigations, other URLs during the own load, and file:, javascript: and quote-carrying
  // URLs are cancelled and opened nowhere.
  for (const Case& c : cases) {
    g_opened.clear();
    view_.ownLoad = c.ownLoad;
    view_.pageShown = c.pageShown;
    Text url(c.url);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // (frame, url, flags, target frame name, post data, headers, cancel)
    EXPECT_EQ(Fire(DISPID_BEFORENAVIGATE2, {Of(c.fromFrame ? &frame_ : &browser_), RefTo(&url.v), Empty(), Empty(),
                                            Empty(), Empty(), RefTo(&cancel)}),
              S_OK);
    // Each wchar_t is truncated to char, which is enough for the ASCII URLs in the failure
    // messages.
    std::string narrow(c.url, c.url + wcslen(c.url));
    EXPECT_EQ(cancel == VARIANT_TRUE, c.cancelled) << narrow;
    EXPECT_EQ(g_opened.size(), c.opened ? 1u : 0u) << narrow;
    // Guarded so that a failed count expectation does not go on to index an empty vector.
    if (c.opened && !g_opened.empty()) {
      EXPECT_EQ(g_opened[0], c.url);
    }
  }
}

TEST_F(BrowserSiteTest, NoNewWindowAndALinkForOneGoesToTheUsersBrowser) {
  view_.pageShown = true;
  IDispatch* created = nullptr;
  // The by-reference slot for the new window's object, in the form the control passes it; the test
  // only checks that the request is cancelled.
  VARIANT createdRef;
  VariantInit(&createdRef);
  createdRef.vt = VT_BYREF | VT_DISPATCH;
  createdRef.ppdispVal = &created;
  struct Case {
    const wchar_t* url;
    bool opened;
  } cases[] = {{L"https://example.test/new", true}, {L"file:///C:/setup.exe", false}};
  for (const Case& c : cases) {
    g_opened.clear();
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT flags;
    VariantInit(&flags);
    flags.vt = VT_I4;
    Text context(L"about:blank");
    Text url(c.url);
    // (window, cancel, flags, context url, url)
    Fire(DISPID_NEWWINDOW3, {createdRef, RefTo(&cancel), flags, context.v, url.v});
    // Every new-window request is cancelled; NEWWINDOW3 carries the URL, so a web link goes to the
    // opener and a file: URL is dropped.
    EXPECT_EQ(cancel, VARIANT_TRUE);
    EXPECT_EQ(g_opened.size(), c.opened ? 1u : 0u);
  }
  g_opened.clear();
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // NEWWINDOW2 has no URL argument, so the request is cancelled and nothing is opened.
  Fire(DISPID_NEWWINDOW2, {createdRef, RefTo(&cancel)});
  EXPECT_EQ(cancel, VARIANT_TRUE);
  EXPECT_TRUE(g_opened.empty());
}

TEST_F(BrowserSiteTest, OnlyTheViewsOwnDocumentCompletingLetsThePageIn) {
  Text url(L"about:blank");
  view_.blankDone = false;
  // Completion reported for the frame leaves blankDone unset; only the browser object itself,
  // matched by identity, sets it.
  Fire(DISPID_DOCUMENTCOMPLETE, {Of(&frame_), RefTo(&url.v)});
  EXPECT_FALSE(view_.blankDone);
  Fire(DISPID_DOCUMENTCOMPLETE, {Of(&browser_), RefTo(&url.v)});
  EXPECT_TRUE(view_.blankDone);
}

TEST_F(BrowserSiteTest, AmbientDownloadControlForbidsActiveContentAndTheNetwork) {
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(static_cast<IDispatch*>(site_)->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                                   &result, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_I4);
  // lVal is read as unsigned so that each DLCTL_ bit can be tested with a mask.
  const DWORD flags = DWORD(result.lVal);
  for (DWORD off : {DWORD(DLCTL_NO_SCRIPTS), DWORD(DLCTL_NO_JAVA), DWORD(DLCTL_NO_RUNACTIVEXCTLS),
                    DWORD(DLCTL_NO_DLACTIVEXCTLS), DWORD(DLCTL_NO_BEHAVIORS), DWORD(DLCTL_NO_FRAMEDOWNLOAD),
                    DWORD(DLCTL_NO_CLIENTPULL), DWORD(DLCTL_SILENT), DWORD(DLCTL_FORCEOFFLINE)})
    EXPECT_NE(flags & off, 0u) << std::hex << off;
  // None of the bits that allow images, videos or background sounds are set, and the download-only
  // mode is not set either.
  EXPECT_EQ(flags & (DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_BGSOUNDS | DLCTL_DOWNLOADONLY), 0u);
  // Any other ambient property: the control's default.
  EXPECT_EQ(static_cast<IDispatch*>(site_)->Invoke(DISPID_AMBIENT_USERAGENT, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                                   &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(BrowserSiteTest, HostInformationInterfacesAndKeys) {
  IDocHostUIHandler* handler = nullptr;
  ASSERT_EQ(site_->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler)), S_OK);
  DOCHOSTUIINFO info = {};
  info.cbSize = sizeof info;
  // GetHostInfo fills dwFlags of a structure whose size the caller states, so cbSize is set before
  // the call.
  ASSERT_EQ(handler->GetHostInfo(&info), S_OK);
  for (DWORD flag : {DWORD(DOCHOSTUIFLAG_NO3DBORDER), DWORD(DOCHOSTUIFLAG_DPI_AWARE),
                     DWORD(DOCHOSTUIFLAG_DISABLE_HELP_MENU)})
    EXPECT_NE(info.dwFlags & flag, 0u) << std::hex << flag;
  // The keys the browser would turn into commands are swallowed (S_OK).
  MSG key = {};
  key.message = WM_KEYDOWN;
  key.wParam = VK_F5;
  // F5 would otherwise refresh the page; S_OK reports the key as handled, while S_FALSE for Tab
  // leaves it to the control's normal processing.
  EXPECT_EQ(handler->TranslateAccelerator(&key, nullptr, 0), S_OK);
  key.wParam = VK_TAB;
  EXPECT_EQ(handler->TranslateAccelerator(&key, nullptr, 0), S_FALSE);
  handler->Release();
  // The events arrive on the site's dispatch interface.
  IDispatch* events = nullptr;
  // The events interface is the site's own IDispatch, so the Invoke calls made by Fire reach the
  // same handler that the control's events would.
  ASSERT_EQ(site_->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void**>(&events)), S_OK);
  EXPECT_EQ(events, static_cast<IDispatch*>(site_));
  events->Release();
}

}  // namespace
}  // namespace vok

#endif  // VOK_TEST_WINDOWS
