// Drives the self-extractor's dialogs from outside, the way a person would:
// finds a window by its caption, reads and sets control texts, presses
// buttons. Runs a list of steps given on the command line:
//
//   wait CAPTION        wait (up to 60 s) for a visible window with that caption
//   expect ID TEXT      the control's text contains TEXT
//   waittext ID TEXT    wait (up to 60 s) until the control's text contains TEXT
//   enabled ID / disabled ID   the control is (not) enabled
//   rtl                 the window is laid out right to left
//   print ID            prints the control's text
//   settext ID TEXT     sets the control's text
//   click ID            presses button ID (as its click notification)
//   gone                wait (up to 60 s) until the window has closed
//   sleep MS            pauses
//   key KEY             posts a key press to the control that has the
//                       keyboard focus in the window's thread: tab, enter,
//                       esc, or alt-X for the mnemonic X
//   focus ID            the keyboard focus is on control ID of the window
//   appwindow           the window has a taskbar button of its own
//   icons MODULE        every image the module's icon should hold (16 to 256
//                       pixels) is there and the system reads it at its size
//   layout              prints the window's client size ("client=W H"), and
//                       fails when a visible control sticks out of the client
//                       area or a label or button is too small for its text
//                       in the dialog font at the screen's DPI
//   codepage            prints the ANSI code page
//   run CODE LINE       starts the command line LINE (a ' in it stands for a
//                       double quote), waits for it and checks its exit code
//   link CSIDL NAME     loads the shell link NAME from a special folder and
//                       prints its target, arguments, working folder and
//                       description, one "key=value" line each, then
//                       deletes it so that the next run starts clean
//
// A copy named "record*.exe" is a stand-in for a setup program instead: it
// waits a second, writes its own command line to "<its path>.txt" (".exe"
// replaced), then a line "dialog=visible" or "dialog=hidden" for the
// self-extractor's start dialog and "input=enabled" or "input=disabled" for
// whether it takes input, and ends. A copy named "exit<N>*.exe" ends at once
// with the exit code N.
//
// Exit code 0 when every step succeeded, 1 at the first that did not.
#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <cwchar>

namespace {

struct Search {
  const char* caption;
  HWND found;
};

BOOL CALLBACK MatchCaption(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (!IsWindowVisible(window)) return TRUE;
  char text[512];
  text[0] = 0;
  // Cross-process WM_GETTEXT is marshalled by the system.
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                      nullptr);
  if (std::strcmp(text, search->caption) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindByCaption(const char* caption) {
  Search search{caption, nullptr};
  EnumWindows(MatchCaption, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool ControlText(HWND window, int id, char* text, int size) {
  HWND control = GetDlgItem(window, id);
  if (control == nullptr) return false;
  text[0] = 0;
  DWORD_PTR result = 0;
  SendMessageTimeoutA(control, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                      &result);
  return true;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (window == nullptr || !GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// As the keyboard would queue it for the focused control: the dialog
// manager sees such messages only when the loop that takes them lets it.
bool PostKey(HWND window, const char* key) {
  HWND target = FocusOf(window);
  if (target == nullptr) target = window;
  if (std::strncmp(key, "alt-", 4) == 0 && key[4] != 0 && key[5] == 0) {
    const LPARAM context = LPARAM(1) | (LPARAM(1) << 29);  // one press, with Alt down
    return PostMessageA(target, WM_SYSCHAR, WPARAM(key[4]), context) != FALSE;
  }
  WPARAM code = 0;
  if (std::strcmp(key, "tab") == 0) code = VK_TAB;
  if (std::strcmp(key, "enter") == 0) code = VK_RETURN;
  if (std::strcmp(key, "esc") == 0) code = VK_ESCAPE;
  if (code == 0) return false;
  const LPARAM down = LPARAM(1) | LPARAM(MapVirtualKeyA(UINT(code), MAPVK_VK_TO_VSC)) << 16;
  const LPARAM up = down | (LPARAM(1) << 30) | (LPARAM(1) << 31);
  return PostMessageA(target, WM_KEYDOWN, code, down) && PostMessageA(target, WM_KEYUP, code, up);
}

int Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "sfx_driver: %s%s%s\n", what, detail[0] != 0 ? ": " : "", detail);
  return 1;
}

bool RecordCommandLine() {
  // Wide: it may be unpacked into a folder the ANSI code page cannot name.
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH - 4) return false;
  const wchar_t* name = std::wcsrchr(path, L'\\');
  name = name != nullptr ? name + 1 : path;
  if (_wcsnicmp(name, L"record", 6) != 0) return false;
  Sleep(1000);  // a caller that waits for it sees the file only afterwards
  wchar_t* dot = std::wcsrchr(path, L'.');
  if (dot != nullptr) std::wcscpy(dot, L".txt");
  HWND dialog = FindByCaption("Tarvex self-extracting archive");
  FILE* out = _wfopen(path, L"wb");
  if (out != nullptr) {
    std::fprintf(out, "%s\ndialog=%s\ninput=%s\n", GetCommandLineA(), dialog != nullptr ? "visible" : "hidden",
                 dialog != nullptr && IsWindowEnabled(dialog) ? "enabled" : "disabled");
    std::fclose(out);
  }
  return true;
}

// A copy named "exit<N>*.exe" ends at once with the exit code N.
bool ExitAsNamed(int* code) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const char* name = std::strrchr(path, '\\');
  name = name != nullptr ? name + 1 : path;
  if (_strnicmp(name, "exit", 4) != 0 || name[4] < '0' || name[4] > '9') return false;
  *code = std::atoi(name + 4);
  return true;
}

int PrintLink(int folderId, const char* name) {
  char path[MAX_PATH];
  if (FAILED(SHGetFolderPathA(nullptr, folderId, nullptr, 0, path))) return Fail("no special folder", name);
  std::strncat(path, "\\", MAX_PATH - std::strlen(path) - 1);
  std::strncat(path, name, MAX_PATH - std::strlen(path) - 1);
  if (FAILED(CoInitialize(nullptr))) return Fail("no COM", "");
  IShellLinkA* link = nullptr;
  IPersistFile* file = nullptr;
  WCHAR wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
      FAILED(file->Load(wide, STGM_READ)))
    return Fail("cannot load the link", path);
  char text[MAX_PATH * 2];
  text[0] = 0;
  link->GetPath(text, sizeof text, nullptr, SLGP_RAWPATH);
  std::printf("target=%s\n", text);
  text[0] = 0;
  link->GetArguments(text, sizeof text);
  std::printf("arguments=%s\n", text);
  text[0] = 0;
  link->GetWorkingDirectory(text, sizeof text);
  std::printf("workdir=%s\n", text);
  text[0] = 0;
  link->GetDescription(text, sizeof text);
  std::printf("description=%s\n", text);
  std::fflush(stdout);
  file->Release();
  link->Release();
  CoUninitialize();
  DeleteFileA(path);
  return 0;
}

// The font every dialog of the module uses ("MS Shell Dlg" 8), at `dpi`. The
// window's own font is a handle of its process, out of reach from here.
HFONT DialogFont(int dpi) {
  return CreateFontA(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "MS Shell Dlg");
}

// Whether `control` shows text that has to fit it: labels and push buttons.
bool HoldsText(HWND control, bool* button) {
  char name[32];
  name[0] = 0;
  GetClassNameA(control, name, sizeof name);
  const LONG style = LONG(GetWindowLongPtrA(control, GWL_STYLE));
  *button = _stricmp(name, "Button") == 0;
  if (*button) return (style & 0x0F) <= BS_DEFPUSHBUTTON;
  return _stricmp(name, "Static") == 0 && (style & SS_TYPEMASK) <= SS_RIGHT;
}

int CheckLayout(HWND window) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  HFONT font = DialogFont(dpi);
  HGDIOBJ oldFont = SelectObject(screen, font);
  RECT client;
  GetClientRect(window, &client);
  std::printf("client=%ld %ld\n", long(client.right), long(client.bottom));
  int problems = 0;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    const int id = GetDlgCtrlID(child);
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    // The etched line under the controls runs to the edges on purpose.
    LONG style = LONG(GetWindowLongPtrA(child, GWL_STYLE));
    const bool rule = (style & SS_TYPEMASK) == SS_ETCHEDHORZ;
    if (!rule && (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)) {
      std::fprintf(stderr, "sfx_driver: control %d (%ld,%ld)-(%ld,%ld) sticks out of the client area %ldx%ld\n", id,
                   long(r.left), long(r.top), long(r.right), long(r.bottom), long(client.right), long(client.bottom));
      problems++;
    }
    bool button = false;
    char text[512];
    if (!HoldsText(child, &button) || !ControlText(window, id, text, sizeof text) || text[0] == 0) continue;
    // A push button keeps a frame around its text.
    const int margin = button ? 2 * GetSystemMetrics(SM_CXEDGE) : 0;
    RECT need = {0, 0, r.right - r.left - margin, 0};
    DrawTextA(screen, text, -1, &need, DT_CALCRECT | DT_WORDBREAK);
    if (need.right > r.right - r.left - margin || need.bottom > r.bottom - r.top) {
      std::fprintf(stderr, "sfx_driver: control %d \"%s\" needs %ldx%ld, has %ldx%ld\n", id, text, long(need.right),
                   long(need.bottom), long(r.right - r.left), long(r.bottom - r.top));
      problems++;
    }
  }
  std::fflush(stdout);
  SelectObject(screen, oldFont);
  DeleteObject(font);
  ReleaseDC(nullptr, screen);
  return problems == 0 ? 0 : Fail("controls do not fit", "");
}

int IconWidth(HICON icon) {
  ICONINFO info;
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap;
  int width = 0;
  HBITMAP image = info.hbmColor != nullptr ? info.hbmColor : info.hbmMask;
  if (image != nullptr && GetObjectA(image, sizeof bitmap, &bitmap) != 0) width = bitmap.bmWidth;
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return width;
}

int CheckIcons(const char* modulePath) {
  HMODULE module = LoadLibraryExA(modulePath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return Fail("cannot open", modulePath);
  HRSRC groupInfo = FindResourceA(module, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */);
  BYTE* group = groupInfo != nullptr ? static_cast<BYTE*>(LockResource(LoadResource(module, groupInfo))) : nullptr;
  if (group == nullptr) return Fail("no icon group", modulePath);
  int problems = 0;
  for (int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
    const int id = LookupIconIdFromDirectoryEx(group, TRUE, size, size, LR_DEFAULTCOLOR);
    HRSRC imageInfo = id != 0 ? FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3) /* RT_ICON */) : nullptr;
    BYTE* image = imageInfo != nullptr ? static_cast<BYTE*>(LockResource(LoadResource(module, imageInfo))) : nullptr;
    HICON icon = image != nullptr ? CreateIconFromResourceEx(image, SizeofResource(module, imageInfo), TRUE, 0x00030000,
                                                             0, 0, LR_DEFAULTCOLOR)
                                   : nullptr;
    const int width = IconWidth(icon);
    if (icon != nullptr) DestroyIcon(icon);
    std::printf("icon %d: %d\n", size, width);
    if (width != size) problems++;
  }
  std::fflush(stdout);
  FreeLibrary(module);
  return problems == 0 ? 0 : Fail("icon images missing or unreadable", modulePath);
}

}  // namespace

int main(int argc, char** argv) {
  if (RecordCommandLine()) return 0;
  // Window sizes as they are on the screen: a program that does not say it
  // knows about DPI is shown sizes scaled back to 96 DPI.
  SetProcessDPIAware();
  int namedCode = 0;
  if (ExitAsNamed(&namedCode)) return namedCode;
  HWND window = nullptr;
  char caption[512] = "";
  for (int i = 1; i < argc; i++) {
    const char* step = argv[i];
    auto need = [&](int count) { return i + count < argc; };
    if (std::strcmp(step, "wait") == 0 && need(1)) {
      std::snprintf(caption, sizeof caption, "%s", argv[++i]);
      window = nullptr;
      for (int t = 0; t < 600 && window == nullptr; t++) {
        window = FindByCaption(caption);
        if (window == nullptr) Sleep(100);
      }
      if (window == nullptr) return Fail("no window with the caption", caption);
      Sleep(300);  // let it finish its set-up
    } else if (std::strcmp(step, "expect") == 0 && need(2)) {
      int id = std::atoi(argv[++i]);
      const char* want = argv[++i];
      char text[4096];
      if (window == nullptr || !ControlText(window, id, text, sizeof text)) return Fail("no control", argv[i - 1]);
      if (std::strstr(text, want) == nullptr) {
        std::fprintf(stderr, "sfx_driver: control %d of \"%s\" holds \"%s\", not \"%s\"\n", id, caption, text, want);
        return 1;
      }
    } else if (std::strcmp(step, "waittext") == 0 && need(2)) {
      int id = std::atoi(argv[++i]);
      const char* want = argv[++i];
      char text[4096];
      bool found = false;
      for (int t = 0; t < 600 && !found; t++) {
        if (window == nullptr || !ControlText(window, id, text, sizeof text)) return Fail("no control", argv[i - 1]);
        found = std::strstr(text, want) != nullptr;
        if (!found) Sleep(100);
      }
      if (!found) return Fail("the text never came", want);
    } else if ((std::strcmp(step, "enabled") == 0 || std::strcmp(step, "disabled") == 0) && need(1)) {
      int id = std::atoi(argv[++i]);
      HWND control = window != nullptr ? GetDlgItem(window, id) : nullptr;
      if (control == nullptr) return Fail("no control", argv[i]);
      if ((IsWindowEnabled(control) != FALSE) != (step[0] == 'e')) return Fail("control is not", step);
    } else if (std::strcmp(step, "rtl") == 0) {
      if (window == nullptr) return Fail("no window for", step);
      if ((GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) == 0)
        return Fail("not laid out right to left", caption);
    } else if (std::strcmp(step, "print") == 0 && need(1)) {
      int id = std::atoi(argv[++i]);
      char text[4096];
      if (window == nullptr || !ControlText(window, id, text, sizeof text)) return Fail("no control", argv[i]);
      std::printf("%s\n", text);
      std::fflush(stdout);
    } else if (std::strcmp(step, "settext") == 0 && need(2)) {
      int id = std::atoi(argv[++i]);
      const char* text = argv[++i];
      HWND control = window != nullptr ? GetDlgItem(window, id) : nullptr;
      if (control == nullptr) return Fail("no control", argv[i - 1]);
      SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    } else if (std::strcmp(step, "click") == 0 && need(1)) {
      int id = std::atoi(argv[++i]);
      HWND control = window != nullptr ? GetDlgItem(window, id) : nullptr;
      if (window == nullptr) return Fail("no window for", step);
      // Posted: the handler may run a whole extraction or a nested dialog.
      PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    } else if (std::strcmp(step, "gone") == 0) {
      int t = 0;
      for (; t < 600 && window != nullptr && IsWindow(window); t++) Sleep(100);
      if (t == 600) return Fail("the window stayed open", caption);
      window = nullptr;
    } else if (std::strcmp(step, "link") == 0 && need(2)) {
      int folderId = std::atoi(argv[i + 1]);
      const char* name = argv[i + 2];
      i += 2;
      if (PrintLink(folderId, name) != 0) return 1;
    } else if (std::strcmp(step, "key") == 0 && need(1)) {
      if (window == nullptr || !PostKey(window, argv[++i])) return Fail("cannot press", argv[i]);
      Sleep(300);  // the dialog manager acts when the target's loop runs
    } else if (std::strcmp(step, "focus") == 0 && need(1)) {
      int id = std::atoi(argv[++i]);
      HWND focus = FocusOf(window);
      if (focus == nullptr || GetDlgCtrlID(focus) != id) {
        char got[32];
        std::snprintf(got, sizeof got, "%d", focus != nullptr ? GetDlgCtrlID(focus) : -1);
        std::fprintf(stderr, "sfx_driver: the focus is on control %s of \"%s\", not %d\n", got, caption, id);
        return 1;
      }
    } else if (std::strcmp(step, "appwindow") == 0) {
      if (window == nullptr || (GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_APPWINDOW) == 0)
        return Fail("no taskbar button of its own", caption);
    } else if (std::strcmp(step, "icons") == 0 && need(1)) {
      if (CheckIcons(argv[++i]) != 0) return 1;
    } else if (std::strcmp(step, "layout") == 0) {
      if (window == nullptr) return Fail("no window for", step);
      if (CheckLayout(window) != 0) return 1;
    } else if (std::strcmp(step, "run") == 0 && need(2)) {
      const DWORD want = DWORD(std::atoi(argv[++i]));
      // Wine escapes the quotes of its own arguments: ' stands for one here.
      char line[4096];
      std::snprintf(line, sizeof line, "%s", argv[++i]);
      for (char* p = line; *p != 0; p++)
        if (*p == '\'') *p = '"';
      STARTUPINFOA startup = {};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process = {};
      if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return Fail("cannot start", line);
      WaitForSingleObject(process.hProcess, 120000);
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      if (code != want) {
        std::fprintf(stderr, "sfx_driver: \"%s\" ended with %lu, not %lu\n", line, code, want);
        return 1;
      }
    } else if (std::strcmp(step, "codepage") == 0) {
      std::printf("%u\n", GetACP());
      std::fflush(stdout);
    } else if (std::strcmp(step, "sleep") == 0 && need(1)) {
      Sleep(DWORD(std::atoi(argv[++i])));
    } else {
      return Fail("unknown or incomplete step", step);
    }
  }
  return 0;
}
