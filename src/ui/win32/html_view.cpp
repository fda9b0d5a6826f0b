#include "ui/win32/html_view.hpp"

#include <windows.h>

#include <commctrl.h>
#include <exdisp.h>
#include <mshtmdid.h>
#include <ocidl.h>
#include <ole2.h>

#include <cstring>
#include <new>

#include "platform/memory.hpp"
#include "platform/version.hpp"
#include "ui/html_text.hpp"
#include "ui/win32/browser_site.hpp"

namespace vok {

HtmlView g_startView;
HtmlView g_licenseView;

namespace {

constexpr char kViewClass[] = "VokHtmlClassName";
// How long a new browser may take to offer its document.
constexpr DWORD kDocumentWaitMs = 10000;

// Keys for the browsers, which sit inside dialogs: the dialog manager would
// take Tab and the arrows for itself, and no accelerator would reach them.
HHOOK g_keyHook;

}  // namespace

namespace {

template <typename Interface>
Interface* Ask(IUnknown* object, REFIID iid) {
  void* result = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(iid, &result))) return nullptr;
  return static_cast<Interface*>(result);
}

void PumpOneStep() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
    // Nothing waiting: sleep until something comes rather than spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    return;
  }
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

// Waits for the browser's document, pumping the thread's messages meanwhile,
// and loads the page from `stream` into it.
bool WaitAndLoad(HtmlView& view, IStream* stream) {
  IWebBrowser2* browser = view.browser;
  // The pump may run the viewer window's destruction, which releases the
  // view's reference: keep one of our own.
  browser->AddRef();
  IDispatch* document = nullptr;
  const DWORD start = GetTickCount();
  for (;;) {
    // A document that is still being made can drop what is written into
    // it: only a complete one takes the page. A browser that shows a page
    // already reports that one complete until its navigation to the blank
    // page has finished, which the site hears of.
    READYSTATE state = READYSTATE_UNINITIALIZED;
    if (view.blankDone && SUCCEEDED(browser->get_ReadyState(&state)) && state == READYSTATE_COMPLETE &&
        SUCCEEDED(browser->get_Document(&document)) && document != nullptr)
      break;
    if (document != nullptr) document->Release();
    document = nullptr;
    if (GetTickCount() - start > kDocumentWaitMs || view.browser != browser) break;
    PumpOneStep();
  }
  bool loaded = false;
  if (document != nullptr) {
    if (view.browser == browser) {
      IPersistStreamInit* persist = Ask<IPersistStreamInit>(document, IID_IPersistStreamInit);
      if (persist != nullptr) {
        if (SUCCEEDED(persist->InitNew())) loaded = SUCCEEDED(persist->Load(stream));
        persist->Release();
      }
    }
    document->Release();
  }
  browser->Release();
  return loaded;
}

// UTF-8 unless the system is an early 9x one, whose browser knows no UTF-8.
bool PageInUtf8() {
  if (WindowsVersion() != 0) return true;
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return true;
  return (info.dwBuildNumber & 0xFFFF) >= 1998;
}

// Re-encodes the ANSI page in `block` (size bytes, length characters) as
// UTF-8 behind a byte order mark. When that fails or does not fit, the page
// stays ANSI and its charset declaration is spoilt so that the browser does
// not read it as UTF-8. Returns the new length.
size_t PageToUtf8(char* block, size_t size, size_t length, long charsetAt) {
  size_t result = 0;
  if (length < 0x10000000) {
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, block, int(length), nullptr, 0);
    WCHAR* wide = wideLength > 0 ? static_cast<WCHAR*>(Alloc(size_t(wideLength) * sizeof(WCHAR))) : nullptr;
    if (wide != nullptr && MultiByteToWideChar(CP_ACP, 0, block, int(length), wide, wideLength) == wideLength) {
      // Measured first: the UTF-8 text replaces the page in the same block.
      const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
      if (needed > 0 && size_t(needed) + 4 <= size &&
          WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, block + 3, needed, nullptr, nullptr) == needed) {
        block[0] = char(0xEF);
        block[1] = char(0xBB);
        block[2] = char(0xBF);
        block[3 + needed] = 0;
        result = size_t(needed) + 3;
      }
    }
    if (wide != nullptr) Free(wide);
  }
  if (result != 0) return result;
  if (charsetAt >= 0) block[charsetAt] = '_';
  return length;
}

void PutPage(HtmlView& view, const char* text);

// Loads the page for `text`; the page counts as shown (links in it may be
// followed) once it made it into the browser.
void LoadPage(HtmlView& view, const char* text) {
  view.pageShown = false;
  view.ownLoad = true;
  PutPage(view, text);
  view.ownLoad = false;
  view.pageShown = view.loaded;
}

void PutPage(HtmlView& view, const char* text) {
  if (view.browser == nullptr || text == nullptr) return;
  BSTR blank = SysAllocString(L"about:blank");
  // Without the browser's events only its ready state can tell.
  view.blankDone = view.site == nullptr || view.site->eventCookie == 0;
  if (blank != nullptr) {
    VARIANT none;
    VariantInit(&none);
    view.browser->Navigate(blank, &none, &none, &none, &none);
    SysFreeString(blank);
  }
  const size_t size = HtmlBufferSize(std::strlen(text));
  if (size == 0) return;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return;
  char* page = static_cast<char*>(GlobalLock(block));
  if (page == nullptr) {
    GlobalFree(block);
    return;
  }
  const bool utf8 = PageInUtf8();
  long charsetAt = -1;
  const long assembled = AssemblePage(text, utf8, page, size, &charsetAt);
  size_t length = assembled > 0 ? size_t(assembled) : 0;
  if (assembled > 0 && utf8) length = PageToUtf8(page, size, length, charsetAt);
  GlobalUnlock(block);
  if (assembled <= 0) {
    GlobalFree(block);
    return;
  }
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || stream == nullptr) {
    GlobalFree(block);
    return;
  }
  // The block is larger than the page; the browser gets the page alone.
  ULARGE_INTEGER streamSize;
  streamSize.QuadPart = length;
  stream->SetSize(streamSize);
  view.loaded = WaitAndLoad(view, stream);
  stream->Release();  // frees the block
}

// Whether the HTML engine behind the browser control can be had at all. The
// control itself may be there without it (a stripped system, or a
// compatibility layer without its HTML engine); it then never offers a
// document, and each text would wait the whole time for one before falling
// back. Asked once: creating and dropping one HTML document answers it.
bool HtmlEngineAvailable() {
  static int available = -1;
  if (available < 0) {
    CLSID id;
    IUnknown* document = nullptr;
    available = SUCCEEDED(CLSIDFromString(const_cast<LPOLESTR>(L"htmlfile"), &id)) &&
                SUCCEEDED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                           reinterpret_cast<void**>(&document))) &&
                document != nullptr;
    if (document != nullptr) document->Release();
  }
  return available != 0;
}

// The browser's events (navigations, new windows) go to the site.
void ConnectEvents(BrowserSite* site) {
  IConnectionPointContainer* container =
      Ask<IConnectionPointContainer>(site->control, IID_IConnectionPointContainer);
  if (container == nullptr) return;
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point)) && point != nullptr) {
    DWORD cookie = 0;
    if (SUCCEEDED(point->Advise(static_cast<IDispatch*>(site), &cookie))) site->eventCookie = cookie;
    point->Release();
  }
  container->Release();
}

void DisconnectEvents(BrowserSite* site) {
  if (site->eventCookie == 0) return;
  IConnectionPointContainer* container =
      Ask<IConnectionPointContainer>(site->control, IID_IConnectionPointContainer);
  if (container != nullptr) {
    IConnectionPoint* point = nullptr;
    if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point)) && point != nullptr) {
      point->Unadvise(site->eventCookie);
      point->Release();
    }
    container->Release();
  }
  site->eventCookie = 0;
}

// Hands the keys meant for a browser to it first: whatever it takes (Tab
// between its links, Ctrl+C, Ctrl+A, and what the site swallows) the dialog
// manager never sees. Tab past its last link goes on to the dialog.
LRESULT CALLBACK KeyHook(int code, WPARAM wParam, LPARAM lParam) {
  MSG* message = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && message != nullptr && message->message >= WM_KEYFIRST &&
      message->message <= WM_KEYLAST) {
    HtmlView* const views[] = {&g_startView, &g_licenseView};
    for (HtmlView* view : views) {
      if (view->window == nullptr || view->site == nullptr || view->site->control == nullptr) continue;
      if (message->hwnd != view->window && !IsChild(view->window, message->hwnd)) continue;
      IOleInPlaceActiveObject* active = Ask<IOleInPlaceActiveObject>(view->site->control, IID_IOleInPlaceActiveObject);
      if (active != nullptr) {
        if (active->TranslateAccelerator(message) == S_OK) message->message = WM_NULL;
        active->Release();
      }
      break;
    }
  }
  return CallNextHookEx(g_keyHook, code, wParam, lParam);
}

void HostBrowser(HtmlView& view, HWND window) {
  const int version = WindowsVersion();
  if (version != 0 && version < 5) return;  // NT 3 and 4: their browser control is not to be relied on
  if (!HtmlEngineAvailable()) return;
  BrowserSite* site = BrowserSite::Create(window, &view);
  if (site == nullptr) return;
  view.site = site;
  GetClientRect(window, &site->rect);

  CLSID id;
  IUnknown* control = nullptr;
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(L"Shell.Explorer"), &id)) ||
      FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&control))) ||
      control == nullptr)
    return;
  site->control = control;
  IOleObject* object = Ask<IOleObject>(control, IID_IOleObject);
  if (object != nullptr) object->SetClientSite(site->ClientSite());
  // The control read its ambient properties before it had a site that
  // forbids scripts and downloads: it reads them again.
  IOleControl* asControl = Ask<IOleControl>(control, IID_IOleControl);
  if (asControl != nullptr) {
    asControl->OnAmbientPropertyChange(DISPID_AMBIENT_DLCONTROL);
    asControl->Release();
  }
  ConnectEvents(site);
  IPersistStreamInit* persist = Ask<IPersistStreamInit>(control, IID_IPersistStreamInit);
  if (persist != nullptr) {
    persist->InitNew();
    persist->Release();
  }
  if (object != nullptr) {
    const RECT rect = site->rect;
    object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site->ClientSite(), 0, window, &rect);
    object->DoVerb(OLEIVERB_SHOW, nullptr, site->ClientSite(), 0, window, &rect);
    object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, site->ClientSite(), 0, window, &rect);
    object->Release();
  }
  IWebBrowser2* browser = Ask<IWebBrowser2>(control, IID_IWebBrowser2);
  if (browser == nullptr) return;
  browser->put_Offline(VARIANT_TRUE);
  // No message boxes of its own (script errors, security prompts), and
  // nothing dropped on it is opened.
  browser->put_Silent(VARIANT_TRUE);
  browser->put_RegisterAsDropTarget(VARIANT_FALSE);
  browser->put_RegisterAsBrowser(VARIANT_FALSE);
  view.browser = browser;
  if (g_keyHook == nullptr) g_keyHook = SetWindowsHookExA(WH_GETMESSAGE, KeyHook, nullptr, GetCurrentThreadId());
  LoadPage(view, view.text);
}

void CloseControl(BrowserSite* site) {
  IUnknown* control = site->control;
  if (control == nullptr) return;
  DisconnectEvents(site);
  IOleObject* object = Ask<IOleObject>(control, IID_IOleObject);
  if (object != nullptr) {
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  IOleInPlaceObject* inPlace = Ask<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
  if (inPlace != nullptr) {
    inPlace->UIDeactivate();
    inPlace->InPlaceDeactivate();
    inPlace->Release();
  }
  site->control = nullptr;
  control->Release();
}

LRESULT CALLBACK ViewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HtmlView* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      view = static_cast<HtmlView*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
      break;
    case WM_CREATE:
      if (view != nullptr) HostBrowser(*view, window);
      break;
    case WM_SETFOCUS:
      // Reached by Tab from the dialog: the focus goes on into the page.
      if (view != nullptr && view->site != nullptr) {
        IOleObject* object = Ask<IOleObject>(view->site->control, IID_IOleObject);
        if (object != nullptr) {
          RECT rect = view->site->rect;
          object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, view->site->ClientSite(), 0, window, &rect);
          object->Release();
        }
      }
      break;
    case WM_SIZE:
      if (view != nullptr && view->site != nullptr) {
        BrowserSite* site = view->site;
        site->rect = RECT{0, 0, LOWORD(lParam), HIWORD(lParam)};
        IOleInPlaceObject* inPlace = Ask<IOleInPlaceObject>(site->control, IID_IOleInPlaceObject);
        if (inPlace != nullptr) {
          inPlace->SetObjectRects(&site->rect, &site->rect);
          inPlace->Release();
        }
      }
      break;
    case WM_DESTROY:
      if (view != nullptr) {
        if (view->browser != nullptr) {
          IWebBrowser2* browser = view->browser;
          view->browser = nullptr;
          browser->Release();
        }
        if (view->site != nullptr) {
          BrowserSite* site = view->site;
          view->site = nullptr;
          CloseControl(site);
          site->Release();
        }
        // Dying with its dialog: the view must not keep the handle, which
        // the system may give to another window later.
        if (view->window == window) view->window = nullptr;
        view->pageShown = false;
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The fallback: the text as plain text in the dialog's own control. A plain
// text goes through the page conversion first, so that its line breaks and
// blanks come out as the browser would show them.
void ShowAsPlainText(HWND control, const char* text) {
  const size_t size = HtmlBufferSize(std::strlen(text));
  char* page = size != 0 ? static_cast<char*>(Alloc(size)) : nullptr;
  char* plain = nullptr;
  if (page != nullptr) {
    std::memcpy(page, text, std::strlen(text) + 1);
    if (!ContainsClosingTag(page)) PlainToHtml(page, size);
    plain = HtmlToPlain(page);
    Free(page);
  } else {
    plain = HtmlToPlain(text);
  }
  // Out of memory at every step: the raw text is better than nothing.
  SetWindowTextA(control, plain != nullptr ? plain : text);
  if (plain != nullptr) Free(plain);
}

}  // namespace

void HtmlView::DestroyViewWindow() {
  if (window == nullptr) return;
  HWND old = window;
  window = nullptr;
  DestroyWindow(old);
}

void HtmlView::FollowTextControl() {
  if (window == nullptr || textControl == nullptr || !IsWindow(textControl)) return;
  RECT r;
  GetWindowRect(textControl, &r);
  MapWindowPoints(nullptr, GetParent(textControl), reinterpret_cast<POINT*>(&r), 2);
  MoveWindow(window, r.left + 1, r.top, r.right - r.left - 2, r.bottom - r.top, TRUE);
}

void HtmlView::Shutdown() {
  DestroyViewWindow();
  textControl = nullptr;
  if (oleStarted) OleUninitialize();
  oleStarted = false;
}

void ShutdownViews() {
  g_startView.Shutdown();
  g_licenseView.Shutdown();
  if (g_keyHook != nullptr) UnhookWindowsHookEx(g_keyHook);
  g_keyHook = nullptr;
}

void HtmlView::ShowText(HINSTANCE moduleInstance, HWND control, const char* shownText) {
  if (control == nullptr || shownText == nullptr) return;
  if (!oleStarted) {
    oleStarted = SUCCEEDED(OleInitialize(nullptr));
    InitCommonControls();
  }
  loaded = false;
  // Over the same control as before: the browser there takes the new page.
  if (window != nullptr && IsWindow(window) && textControl == control && browser != nullptr) {
    text = shownText;
    LoadPage(*this, shownText);
    text = nullptr;
    if (loaded && window != nullptr) return;
  }
  textControl = control;
  ShowWindow(control, SW_HIDE);

  WNDCLASSA windowClass = {};
  windowClass.style = CS_SAVEBITS | CS_OWNDC | CS_DBLCLKS;
  windowClass.lpfnWndProc = ViewWindowProc;
  windowClass.hInstance = moduleInstance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kViewClass;
  RegisterClassA(&windowClass);  // already registered is fine
  instance = moduleInstance;
  text = shownText;

  HWND parent = GetParent(control);
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  DestroyViewWindow();
  // A tab stop where the text control is in the tab order, so that the
  // keyboard reaches the page (and its links).
  HWND created = CreateWindowExA(0, kViewClass, "", WS_CHILD | WS_TABSTOP, r.left + 1, r.top, r.right - r.left - 2,
                                 r.bottom - r.top, parent, nullptr, moduleInstance, this);
  if (created != nullptr && IsWindow(created))
    SetWindowPos(created, control, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Loading pumps messages; the window may be gone again by now.
  window = created != nullptr && IsWindow(created) ? created : nullptr;
  if (window != nullptr) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  if (!loaded || window == nullptr) {
    DestroyViewWindow();
    ShowWindow(control, SW_SHOW);
    ShowAsPlainText(control, shownText);
  }
  text = nullptr;
}

}  // namespace vok
