#include "ui/win32/browser_site.hpp"

#include <exdispid.h>
#include <mshtmdid.h>
#include <shellapi.h>

#include <new>

#include "platform/memory.hpp"
#include "ui/link_rules.hpp"
#include "ui/messages.hpp"
#include "ui/win32/html_view.hpp"

namespace vok {

namespace {

// Event arguments come by value or by reference to a variant.
VARIANT* Argument(DISPPARAMS* parameters, UINT fromLast) {
  if (parameters == nullptr || fromLast >= parameters->cArgs) return nullptr;
  VARIANT* v = &parameters->rgvarg[parameters->cArgs - 1 - fromLast];
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  return v;
}

BSTR StringOf(VARIANT* v) {
  if (v == nullptr) return nullptr;
  if (v->vt == VT_BSTR) return v->bstrVal;
  if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal != nullptr) return *v->pbstrVal;
  return nullptr;
}

IDispatch* DispatchOf(VARIANT* v) {
  if (v == nullptr) return nullptr;
  if (v->vt == VT_DISPATCH) return v->pdispVal;
  if (v->vt == (VT_BYREF | VT_DISPATCH) && v->ppdispVal != nullptr) return *v->ppdispVal;
  return nullptr;
}

void SetCancel(VARIANT* v) {
  if (v != nullptr && v->vt == (VT_BYREF | VT_BOOL) && v->pboolVal != nullptr) *v->pboolVal = VARIANT_TRUE;
}

bool SameObject(IUnknown* a, IUnknown* b) {
  if (a == nullptr || b == nullptr) return false;
  IUnknown* ua = nullptr;
  IUnknown* ub = nullptr;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  const bool same = ua != nullptr && ua == ub;
  if (ua != nullptr) ua->Release();
  if (ub != nullptr) ub->Release();
  return same;
}

void OpenWithShell(HWND owner, const wchar_t* url) {
  ShellExecuteW(owner, L"open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

LinkOpener g_linkOpener = OpenWithShell;

// Decides a navigation to `url` and, for a link that leaves, hands it to the
// user's browser. Returns whether the view's browser may go on.
bool Navigate(HWND window, const HtmlView& view, BSTR url, bool topLevel) {
  // One byte more than a link may have, so that a longer one shows as such.
  char narrow[MaxExternalLink + 2];
  narrow[0] = 0;
  if (url != nullptr) {
    const int length = int(SysStringLen(url));
    const int n = WideCharToMultiByte(CP_UTF8, 0, url, length, narrow, int(sizeof narrow) - 1, nullptr, nullptr);
    // Too long to convert: leaving the text empty refuses it.
    narrow[n > 0 || length == 0 ? n : 0] = 0;
  }
  const NavigationRequest request{narrow, topLevel, view.ownLoad, view.pageShown};
  switch (DecideNavigation(request)) {
    case NavigationAction::Allow:
      return true;
    case NavigationAction::OpenExternal:
      // The address is plain ASCII by now, the same in both forms.
      g_linkOpener(GetAncestor(window, GA_ROOT), url);
      return false;
    case NavigationAction::Refuse:
      break;
  }
  return false;
}

}  // namespace

LinkOpener SetLinkOpener(LinkOpener opener) {
  LinkOpener before = g_linkOpener;
  g_linkOpener = opener != nullptr ? opener : OpenWithShell;
  return before;
}

DWORD BrowserDownloadControl() {
  // DLCTL_DLIMAGES stays off: a page from an archive has no images of its
  // own to fetch, and one from the network would tell who opened it.
  return DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA | DLCTL_NO_RUNACTIVEXCTLS | DLCTL_NO_DLACTIVEXCTLS |
         DLCTL_NO_FRAMEDOWNLOAD | DLCTL_NO_BEHAVIORS | DLCTL_NO_CLIENTPULL | DLCTL_SILENT | DLCTL_FORCEOFFLINE |
         DLCTL_OFFLINE;
}

BrowserSite* BrowserSite::Create(HWND window, HtmlView* view) {
  void* memory = Alloc(sizeof(BrowserSite));
  return memory != nullptr ? new (memory) BrowserSite(window, view) : nullptr;
}

HRESULT BrowserSite::QueryInterface(REFIID iid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
    *result = static_cast<IOleClientSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceSite) || IsEqualIID(iid, IID_IOleWindow))
    *result = static_cast<IOleInPlaceSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceFrame) || IsEqualIID(iid, IID_IOleInPlaceUIWindow))
    *result = static_cast<IOleInPlaceFrame*>(this);
  else if (IsEqualIID(iid, IID_IDocHostUIHandler))
    *result = static_cast<IDocHostUIHandler*>(this);
  else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2))
    *result = static_cast<IDispatch*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG BrowserSite::Release() {
  ULONG left = --references_;
  if (left == 0) {
    IUnknown* held = control;
    control = nullptr;
    if (held != nullptr) held->Release();
    this->~BrowserSite();
    Free(this);
  }
  return left;
}

HRESULT BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr)
    return E_POINTER;
  *frame = static_cast<IOleInPlaceFrame*>(this);
  AddRef();
  *document = nullptr;
  RECT client = {0, 0, 0, 0};
  GetClientRect(window_, &client);
  *position = client;
  *clip = client;
  info->cb = sizeof(OLEINPLACEFRAMEINFO);
  info->fMDIApp = FALSE;
  info->hwndFrame = window_;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

HRESULT BrowserSite::GetHostInfo(DOCHOSTUIINFO* info) {
  if (info == nullptr) return E_POINTER;
  info->cbSize = sizeof(DOCHOSTUIINFO);
  info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_NO3DOUTERBORDER | DOCHOSTUIFLAG_DPI_AWARE |
                  DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_THEME;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  info->pchHostCss = nullptr;
  info->pchHostNS = nullptr;
  return S_OK;
}

HRESULT BrowserSite::ShowContextMenu(DWORD, POINT* at, IUnknown* commands, IDispatch*) {
  // Ours instead of the browser's, which could view the source, print,
  // save pictures or open the page's properties: copying, nothing else.
  IOleCommandTarget* target = nullptr;
  if (commands != nullptr) commands->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target));
  HMENU menu = CreatePopupMenu();
  if (menu != nullptr && target != nullptr) {
    OLECMD state[2] = {{OLECMDID_COPY, 0}, {OLECMDID_SELECTALL, 0}};
    target->QueryStatus(nullptr, 2, state, nullptr);
    AppendMenuA(menu, MF_STRING | ((state[0].cmdf & OLECMDF_ENABLED) != 0 ? 0 : MF_GRAYED), OLECMDID_COPY,
                LoadMessage(MsgCopy));
    AppendMenuA(menu, MF_STRING, OLECMDID_SELECTALL, LoadMessage(MsgSelectAll));
    POINT where = {0, 0};
    if (at != nullptr) where = *at;
    const UINT_PTR chosen = UINT_PTR(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, where.x,
                                                    where.y, 0, window_, nullptr));
    if (chosen == OLECMDID_COPY || chosen == OLECMDID_SELECTALL)
      target->Exec(nullptr, OLECMDID(chosen), OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
  }
  if (menu != nullptr) DestroyMenu(menu);
  if (target != nullptr) target->Release();
  return S_OK;  // shown (or nothing to show): never the browser's own
}

HRESULT BrowserSite::TranslateAccelerator(LPMSG message, const GUID*, DWORD) {
  if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return S_FALSE;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool alt = message->message == WM_SYSKEYDOWN || GetKeyState(VK_MENU) < 0;
  // S_OK: taken care of (swallowed); S_FALSE: the browser goes on with it.
  return BrowserMayHandleKey(unsigned(message->wParam), ctrl, alt) ? S_FALSE : S_OK;
}

HRESULT BrowserSite::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                            UINT*) {
  switch (id) {
    case DISPID_AMBIENT_DLCONTROL:
      if ((flags & DISPATCH_PROPERTYGET) == 0 || result == nullptr) return DISP_E_MEMBERNOTFOUND;
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = LONG(BrowserDownloadControl());
      return S_OK;
    case DISPID_BEFORENAVIGATE2:
      BeforeNavigate(parameters);
      return S_OK;
    case DISPID_DOCUMENTCOMPLETE:
      // (frame, url): the view's own document is ready for its page.
      if (view_ != nullptr && view_->browser != nullptr &&
          SameObject(DispatchOf(Argument(parameters, 0)), view_->browser))
        view_->blankDone = true;
      return S_OK;
    case DISPID_NEWWINDOW2:
    case DISPID_NEWWINDOW3:
      NewWindow(id, parameters);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// BeforeNavigate2 (frame, url, flags, target frame, post data, headers, cancel).
void BrowserSite::BeforeNavigate(DISPPARAMS* parameters) {
  VARIANT* cancel = Argument(parameters, 6);
  if (view_ == nullptr || view_->browser == nullptr) {
    SetCancel(cancel);
    return;
  }
  const bool topLevel = SameObject(DispatchOf(Argument(parameters, 0)), view_->browser);
  if (!Navigate(window_, *view_, StringOf(Argument(parameters, 1)), topLevel)) SetCancel(cancel);
}

// NewWindow2 (window, cancel) and NewWindow3 (window, cancel, flags, context,
// url): never a window of the browser's own; a link meant for a new window
// goes the way of any other.
void BrowserSite::NewWindow(DISPID id, DISPPARAMS* parameters) {
  SetCancel(Argument(parameters, 1));
  if (id == DISPID_NEWWINDOW3 && view_ != nullptr) Navigate(window_, *view_, StringOf(Argument(parameters, 4)), true);
}

}  // namespace vok
