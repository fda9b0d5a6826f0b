#include "ui/win32/html_view.hpp"

#include <windows.h>

#include <commctrl.h>
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include <cstring>
#include <new>

#include "platform/memory.hpp"
#include "platform/version.hpp"
#include "ui/html_text.hpp"

namespace vok {

HtmlView g_startView;
HtmlView g_licenseView;

namespace {

constexpr char kViewClass[] = "VokHtmlClassName";
// How long a new browser may take to offer its document.
constexpr DWORD kDocumentWaitMs = 10000;

}  // namespace

// The container of the hosted browser: its client site, in-place site and
// frame, and a dispatch interface that knows no names (the browser asks it
// for ambient properties and gets the defaults). Reference counted; the last
// Release frees it together with its hold on the control.
class BrowserSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
 public:
  explicit BrowserSite(HWND window) : window_(window) {}

  static BrowserSite* Create(HWND window) {
    void* memory = Alloc(sizeof(BrowserSite));
    return memory != nullptr ? new (memory) BrowserSite(window) : nullptr;
  }

  IOleClientSite* ClientSite() { return static_cast<IOleClientSite*>(this); }
  IUnknown* control = nullptr;  // the hosted control, null when none
  RECT rect = {0, 0, 0, 0};     // where the control sits in the viewer window

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
      *result = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceSite))
      *result = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceFrame))
      *result = static_cast<IOleInPlaceFrame*>(this);
    else if (IsEqualIID(iid, IID_IDispatch))
      *result = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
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

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker != nullptr) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    if (container != nullptr) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow, shared by the in-place site and the frame
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return IsWindow(window_) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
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
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: no menus, tools or status bar.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_OK; }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    if (ids != nullptr)
      for (UINT i = 0; i < count; i++) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ~BrowserSite() = default;

  ULONG references_ = 1;
  HWND window_;
};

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
    if (SUCCEEDED(browser->get_Document(&document)) && document != nullptr) break;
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

void LoadPage(HtmlView& view, const char* text) {
  if (view.browser == nullptr || text == nullptr) return;
  BSTR blank = SysAllocString(L"about:blank");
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

void HostBrowser(HtmlView& view, HWND window) {
  const int version = WindowsVersion();
  if (version != 0 && version < 5) return;  // NT 3 and 4: their browser control is not to be relied on
  if (!HtmlEngineAvailable()) return;
  BrowserSite* site = BrowserSite::Create(window);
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
  view.browser = browser;
  LoadPage(view, view.text);
}

void CloseControl(BrowserSite* site) {
  IUnknown* control = site->control;
  if (control == nullptr) return;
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

HtmlView::~HtmlView() {
  if (oleStarted) OleUninitialize();
}

void HtmlView::DestroyViewWindow() {
  if (window == nullptr) return;
  HWND old = window;
  window = nullptr;
  DestroyWindow(old);
}

void HtmlView::ShowText(HINSTANCE moduleInstance, HWND textControl, const char* shownText) {
  if (textControl == nullptr || shownText == nullptr) return;
  if (!oleStarted) {
    oleStarted = SUCCEEDED(OleInitialize(nullptr));
    InitCommonControls();
  }
  loaded = false;
  ShowWindow(textControl, SW_HIDE);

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

  HWND parent = GetParent(textControl);
  RECT r;
  GetWindowRect(textControl, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  DestroyViewWindow();
  HWND created = CreateWindowExA(0, kViewClass, "", WS_CHILD, r.left + 1, r.top, r.right - r.left - 2, r.bottom - r.top,
                                 parent, nullptr, moduleInstance, this);
  // Loading pumps messages; the window may be gone again by now.
  window = created != nullptr && IsWindow(created) ? created : nullptr;
  if (window != nullptr) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  if (!loaded || window == nullptr) {
    DestroyViewWindow();
    ShowWindow(textControl, SW_SHOW);
    ShowAsPlainText(textControl, shownText);
  }
  text = nullptr;
}

}  // namespace vok
