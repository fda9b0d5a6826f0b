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
//   link CSIDL NAME     loads the shell link NAME from a special folder and
//                       prints its target, arguments, working folder and
//                       description, one "key=value" line each, then
//                       deletes it so that the next run starts clean
//
// A copy named "record*.exe" is a stand-in for a setup program instead: it
// waits a second, writes its own command line to "<its path>.txt" (".exe"
// replaced), then a line "dialog=visible" or "dialog=hidden" for the
// self-extractor's start dialog, and ends.
//
// Exit code 0 when every step succeeded, 1 at the first that did not.
#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH - 4) return false;
  const char* name = std::strrchr(path, '\\');
  name = name != nullptr ? name + 1 : path;
  if (_strnicmp(name, "record", 6) != 0) return false;
  Sleep(1000);  // a caller that waits for it sees the file only afterwards
  char* dot = std::strrchr(path, '.');
  if (dot != nullptr) std::strcpy(dot, ".txt");
  const bool dialogShown = FindByCaption("Tarvex self-extracting archive") != nullptr;
  FILE* out = std::fopen(path, "wb");
  if (out != nullptr) {
    std::fprintf(out, "%s\ndialog=%s\n", GetCommandLineA(), dialogShown ? "visible" : "hidden");
    std::fclose(out);
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (RecordCommandLine()) return 0;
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
    } else if (std::strcmp(step, "sleep") == 0 && need(1)) {
      Sleep(DWORD(std::atoi(argv[++i])));
    } else {
      return Fail("unknown or incomplete step", step);
    }
  }
  return 0;
}
