// The message log: the start dialog's text area, which replaces the start
// text with the first line written to it. Errors show in bold dark red (in
// bold alone under a high-contrast theme). An unattended run's log file gets
// every line too.
#include <windows.h>

#include <richedit.h>

#include "platform/paths.hpp"
#include "sfx/settings.hpp"
#include "ui/messages.hpp"
#include "ui/unattended.hpp"
#include "ui/win32/html_view.hpp"
#include "ui/win32/resource_ids.h"
#include "ui/win32/win32_ui.hpp"

namespace vok {

namespace {

bool IsRichEdit(HWND control) {
  char className[32];
  className[0] = 0;
  GetClassNameA(control, className, sizeof className);
  return CompareNoCaseN(className, "RichEdit", 8) == 0;
}

void MoveCaretToEnd(HWND control, bool rich) {
  if (rich) {
    CHARRANGE range = {100000000, 100000000};
    SendMessageA(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
  } else {
    SendMessageA(control, EM_SETSEL, 100000000, 100000000);
  }
}

}  // namespace

void Win32Ui::AppendLogLine(bool highlight, const char* text) {
  WriteRunLog(highlight, text);
  HWND dialog = static_cast<HWND>(g_settings.mainWindow);
  HWND control = dialog != nullptr ? GetDlgItem(dialog, IDC_START_TEXT) : nullptr;
  if (control == nullptr) return;
  if (!g_settings.logShown) {
    // The start text goes, the formatted view over the area with it; from
    // now on the area holds the log.
    g_startView.DestroyViewWindow();
    ShowWindow(control, SW_SHOW);
    SetWindowTextA(control, "");
    g_settings.logShown = true;
  }
  const bool rich = IsRichEdit(control);
  MoveCaretToEnd(control, rich);
  CHARFORMATA format = {};
  format.cbSize = sizeof format;
  if (rich) {
    SendMessageA(control, EM_GETCHARFORMAT, 0 /* the default format */, reinterpret_cast<LPARAM>(&format));
    format.dwMask = CFM_BOLD;
    format.bPitchAndFamily = 0;
    if (highlight) {
      const ErrorLineStyle style = ErrorLineStyleFor(HighContrastOn());
      if (style.bold) format.dwEffects |= CFE_BOLD;
      if (!style.themeColour) {
        format.dwEffects &= ~DWORD(CFE_AUTOCOLOR);
        format.crTextColor = style.colour;
        format.dwMask |= CFM_COLOR;
      }
    }
    SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  MoveCaretToEnd(control, rich);
  if (rich && highlight) {
    format.dwEffects |= CFE_AUTOCOLOR;
    format.dwEffects &= ~DWORD(CFE_BOLD);
    SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

bool Win32Ui::AskWriteRetry(const char* message) {
  HWND owner = static_cast<HWND>(g_settings.mainWindow);
  return MessageBoxOrLog(owner, message, LoadMessage(MsgError), MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
}

}  // namespace vok
