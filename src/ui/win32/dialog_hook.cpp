// Translation, rescaling and mirroring of dialogs as they are created, and
// the small window helpers every dialog shares.
#include "platform/paths.hpp"
#include "ui/translations.hpp"
#include "ui/win32/win32_ui.hpp"

namespace vok {

namespace {

// Copies the four edges as they are; the coordinate space does not change.
DialogRect ToDialogRect(const RECT& r) { return DialogRect{int(r.left), int(r.top), int(r.right), int(r.bottom)}; }

// Translates in place, with the same buffer as source and destination; a control with no text is
// left alone, so nothing is looked up for it.
void TranslateWindowText(HWND window, const char* dialogName) {
  char text[MaxPath];
  text[0] = 0;
  GetWindowTextA(window, text, MaxPath);
  if (text[0] == 0) return;
  Translate(g_messageCatalog, text, text, MaxPath, dialogName, DialogText);
  SetWindowTextA(window, text);
}

}  // namespace

// Window and client rectangles are measured before the resize, so every child is scaled against
// the dialog's original size. The dialog is sized first, then its caption, then its children.
void TranslateDialog(HWND window, const char* dialogName) {
  int x = 100, y = 100;
  bool scaled = GetDialogScale(g_messageCatalog, dialogName, &x, &y);
  RECT windowRect, clientRect;
  GetWindowRect(window, &windowRect);
  GetClientRect(window, &clientRect);
  const DialogRect w = ToDialogRect(windowRect);
  DialogFrame frame = MeasureDialogFrame(w, ToDialogRect(clientRect));
  if (scaled) {
    DialogPlacement size = ScaleDialogSize(ToDialogRect(clientRect), frame, x, y);
    SetWindowPos(window, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The caption takes the dialog's own translation.
  {
    char caption[MaxPath];
    caption[0] = 0;
    GetWindowTextA(window, caption, MaxPath);
    Translate(g_messageCatalog, caption, caption, MaxPath, dialogName, DialogText);
    SetWindowTextA(window, caption);
  }
  frame.height -= GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(window, GW_CHILD);
  HWND child = first;
  // Only direct children are visited. The walk stops after 512 of them, or when the sibling chain
  // comes back round to the first.
  for (int count = 0; child != nullptr && count < 512; count++) {
    TranslateWindowText(child, dialogName);
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      DialogPlacement p = ScaleChildPlacement(ToDialogRect(r), w, frame, x, y);
      MoveWindow(child, p.left, p.top, p.width, p.height, TRUE);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

// The RTL style goes on at WM_SETFONT; at WM_INITDIALOG, translation and scaling come before the
// taskbar check.
void DialogHook(HWND window, UINT message, const char* dialogName) {
  if (message == WM_SETFONT) {
    // Reaches the dialog while it is created, before WM_INITDIALOG, so the
    // whole dialog comes up mirrored.
    if (g_messageCatalog.rightToLeft)
      SetWindowLongPtrA(window, GWL_EXSTYLE, GetWindowLongPtrA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    TranslateDialog(window, dialogName);
    GiveTaskbarButtonIfOwnerHidden(window);
  }
}

INT_PTR RunDialog(const char* name, HWND owner, DLGPROC procedure, LPARAM parameter) {
  return DialogBoxParamA(g_instance, name, owner, procedure, parameter);
}

void EnableControl(HWND dialog, int id, bool enable) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr) EnableWindow(control, enable ? TRUE : FALSE);
}

// The buffer is sized for a CR before every LF. For example, "a\nb" has length 3 and 1 break,
// giving 5 bytes and the text "a\r\nb". An existing CR LF gets no extra CR, so the buffer may be
// larger than needed.
void ShowPlainText(HWND dialog, int id, const char* text) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return;
  // Script text may end lines with LF alone; edit controls need CR LF.
  size_t length = 0;
  size_t breaks = 0;
  for (const char* p = text; *p != 0; p++, length++)
    if (*p == '\n') breaks++;
  char* converted = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, length + breaks + 1));
  // Without memory, the unconverted text is shown as it is.
  if (converted == nullptr) {
    SetWindowTextA(control, text);
    return;
  }
  char* out = converted;
  for (const char* p = text; *p != 0; p++) {
    // The p == text test keeps p[-1] from reading before the string.
    if (*p == '\n' && (p == text || p[-1] != '\r')) *out++ = '\r';
    *out++ = *p;
  }
  *out = 0;
  SetWindowTextA(control, converted);
  // The control holds its own copy of the text, so the buffer can be freed at once.
  HeapFree(GetProcessHeap(), 0, converted);
}

}  // namespace vok
