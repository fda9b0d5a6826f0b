// The start dialog: the one main window. Its initialisation reads the setup
// script and runs the phases that prepare the run; its Install button runs
// the whole installation inside the button handler, keeping the dialog alive
// through the pump calls of the extraction.
#include <windows.h>

#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/version.hpp"
#include "sfx/action_rules.hpp"
#include "sfx/script.hpp"
#include "sfx/sfx_bridge.hpp"
#include "sfx/settings.hpp"
#include "sfx/win32/actions.hpp"
#include "sfx/win32/elevation.hpp"
#include "sfx/win32/module_folder.hpp"
#include "ui/messages.hpp"
#include "ui/win32/dpi.hpp"
#include "ui/win32/html_view.hpp"
#include "ui/win32/resource_ids.h"
#include "ui/win32/win32_ui.hpp"


namespace vok {

HINSTANCE g_instance;

namespace {

ScriptHost* g_scriptHost;
constexpr char kDialogName[] = "STARTDLG";

HWND MainWindow() { return static_cast<HWND>(g_settings.mainWindow); }

void SetInstallButtonToClose(HWND dialog) { SetDlgItemTextA(dialog, IDOK, LoadMessage(MsgClose)); }

WNDPROC g_textAreaProc;

// The dialog manager selects the whole text of an edit control each time it
// gives it the focus (after every message box, for one); over the message
// log that shows as one big inverted block. The text area declines that.
LRESULT CALLBACK TextAreaProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = CallWindowProcA(g_textAreaProc, window, message, wParam, lParam);
  if (message == WM_GETDLGCODE) result &= ~LRESULT(DLGC_HASSETSEL);
  return result;
}

void KeepSelectionOnFocus(HWND control) {
  if (control == nullptr) return;
  g_textAreaProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TextAreaProc)));
}

// Replaces the plain edit control 103 with a rich-edit control of the same
// place and size, so the message log can show errors in colour. When no
// rich-edit class can be created the plain control stays.
void UseRichTextArea(HWND dialog) {
  HWND old = GetDlgItem(dialog, IDC_START_TEXT);
  if (old == nullptr) return;
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_MULTILINE |
                      ES_AUTOVSCROLL;
  // The first class is the one both rich-edit libraries offer; the second
  // covers systems whose older library is missing.
  HWND rich = nullptr;
  static const char* const kClasses[] = {"RichEdit", "RichEdit20A"};
  for (const char* className : kClasses) {
    rich = CreateWindowExA(0, className, "", style, r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_START_TEXT)), g_instance, nullptr);
    if (rich != nullptr) break;
  }
  if (rich == nullptr) {
    KeepSelectionOnFocus(old);
    SetAccessibleName(old, LoadMessage(MsgLogName));
    return;
  }
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(old);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), FALSE);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, StartTextLimit);
  KeepSelectionOnFocus(rich);
  // No label stands before the text area: screen readers get its name here.
  SetAccessibleName(rich, LoadMessage(MsgLogName));
}

// The default text: the pieces 150 to 155, each after one blank.
void ShowDefaultText(HWND dialog) {
  char text[7 * MaxMessage];
  text[0] = 0;
  for (int id = MsgStartText1; id <= MsgStartText6; id++) {
    AppendString(text, " ", sizeof text);
    AppendString(text, LoadMessage(id), sizeof text);
  }
  if (g_settings.silentMode == 0) g_startView.ShowText(g_instance, GetDlgItem(dialog, IDC_START_TEXT), text);
}

void OnInitDialog(HWND dialog) {
  g_settings.mainWindow = dialog;
  SetDialogIcons(dialog);
  PlaceSidePicture(dialog, IDC_START_PICTURE);
  UseRichTextArea(dialog);
  KeepRuntimeControl(dialog, IDC_START_TEXT);
  SendDlgItemMessageA(dialog, IDC_START_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));

  // Beside the module, wherever it was started from.
  char folder[MaxPath];
  ModuleFolder(g_settings.modulePath, folder, MaxPath);
  SetDlgItemTextA(dialog, IDC_START_DEST, folder);
  EnableAutoComplete(GetDlgItem(dialog, IDC_START_DEST));
  g_settings.logShown = false;

  ReadSfxComment(g_settings.modulePath, &g_settings.commentText, &g_settings.commentLength);
  if (g_settings.commentLength > 0) RunScript(*g_scriptHost, g_settings, g_settings.commentText, EarlyPhase);
  // Nothing logged while the archive was opened: the default text, which the
  // script's own text may still replace.
  if (!g_settings.logShown) ShowDefaultText(dialog);
  if (g_settings.commentLength > 0) {
    RunScript(*g_scriptHost, g_settings, g_settings.commentText, DialogPhase);
    if (g_settings.startText != nullptr && g_settings.silentMode == 0) {
      g_startView.ShowText(g_instance, GetDlgItem(dialog, IDC_START_TEXT), g_settings.startText);
      Free(g_settings.startText);
      g_settings.startText = nullptr;
    }
    // A copy started with administrator rights: the license was accepted in
    // the dialog that started it.
    if (g_settings.silentMode != 1 && RelaunchDestination()[0] == 0 && RunLicenseDialog(dialog) == 0) {
      g_settings.runState = StopRequested;
      EndDialog(dialog, 1);
      return;
    }
    RunScript(*g_scriptHost, g_settings, g_settings.commentText, TempPhase);
  }
  if (g_settings.silentMode == 2) EnableControl(dialog, IDC_START_DEST, false);
  const bool handedOn = RelaunchDestination()[0] != 0 && !g_settings.tempMode;
  if (handedOn) {
    // The destination the user chose before the consent prompt; the
    // installation goes on at once, as if Install had been pressed here.
    SetDlgItemTextA(dialog, IDC_START_DEST, RelaunchDestination());
    EnableControl(dialog, IDC_START_BROWSE, false);
    EnableControl(dialog, IDC_START_DEST, false);
  }
  if (g_settings.tempMode) {
    EnableControl(dialog, IDC_START_BROWSE, false);
    EnableControl(dialog, IDC_START_DEST, false);
  }
  if ((g_settings.silentMode != 0 || handedOn) && g_settings.runState == Running) {
    // Fully silent: the whole installation runs here, before the dialog is
    // ever shown. Otherwise it starts once the dialog is on the screen. The
    // dialog manager shows a dialog only when its queue first runs empty, and
    // the posted Install would come before that and keep it hidden for the
    // whole extraction: show it first.
    if (g_settings.silentMode == 1) {
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    } else {
      ShowWindow(dialog, SW_SHOW);
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    }
  }
  if (g_settings.fatalStop) SetInstallButtonToClose(dialog);
}

// Unattended, nobody would press Close: the run ends with the log as it is.
void EndIfUnattended(HWND dialog) {
  if (g_settings.unattended) EndDialog(dialog, 1);
}

void OnInstall(HWND dialog) {
  // The extraction pumps through the dialog manager, which turns Enter into
  // the default button's command: never a second installation inside the first.
  if (g_settings.extracting) return;
  char destination[MaxPath];
  destination[0] = 0;
  GetDlgItemTextA(dialog, IDC_START_DEST, destination, MaxPath);
  // The box's own (wide) text as well: a folder named in characters the
  // ANSI code page lacks is still made and entered as typed or browsed to.
  WideChar wideDestination[MaxPath];
  wideDestination[0] = 0;
  GetDlgItemTextW(dialog, IDC_START_DEST, reinterpret_cast<wchar_t*>(wideDestination), MaxPath);
  if (g_settings.finished) {
    if (g_settings.fatalStop) g_settings.runState = Closed;
    EndDialog(dialog, 1);
    return;
  }
  // Where this process may not write, a copy with administrator rights
  // installs instead; this one ends with it.
  if (!HandOnForRights(dialog, destination, wideDestination)) {
    if (g_settings.silentMode != 0) {
      g_settings.runState = StopRequested;
      EndDialog(dialog, 0);
    }
    return;
  }
  // Elevated, into a folder that was there and that ordinary users can
  // change: not without the user's say (and never in a silent run), since
  // the programs started from it would run with administrator rights.
  const bool existedBefore = IsDirAttributes(GetAttributes(destination, wideDestination));
  const SharedDestination shared =
      CheckSharedDestination(ProcessIsElevated(), existedBefore, existedBefore && FolderOthersCanChange(destination),
                             g_settings.silentMode != 0);
  if (shared != SharedDestination::Proceed) {
    char text[MaxScriptText];
    FormatString(text, sizeof text, LoadMessage(MsgSharedDestination), destination);
    if (shared == SharedDestination::Refuse) {
      LogError("%s", text);
      RecordError(CreateError);
      g_settings.finished = true;
      SetInstallButtonToClose(dialog);
      MessageBoxOrLog(dialog, text, LoadMessage(MsgError), MB_OK | MB_ICONEXCLAMATION);
      EndIfUnattended(dialog);
      return;
    }
    AppendString(text, "\n\n", sizeof text);
    AppendString(text, LoadMessage(MsgInstallAnyway), sizeof text);
    if (MessageBoxOrLog(dialog, text, LoadMessage(MsgWarning), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
      return;
  }

  HWND textArea = GetDlgItem(dialog, IDC_START_TEXT);
  if (g_settings.errorCount == 0) SetWindowTextA(textArea, "");
  SetFocus(textArea);

  CreateFolderChain(destination, wideDestination, false);
  if (!EnterFolder(destination, wideDestination)) {
    char text[MaxPath];
    FormatString(text, sizeof text, "\"%s\"\n%s", destination, LoadMessage(MsgFolderNotAccessible));
    RecordError(Warning);
    MessageBoxOrLog(dialog, text, LoadMessage(MsgError), MB_OK | MB_ICONEXCLAMATION);
    g_settings.errorCount++;
    EndDialog(dialog, 0);
    return;
  }
  WriteSavedPath(destination);

  g_settings.extracting = true;
  EnableControl(dialog, IDC_START_BROWSE, false);
  EnableControl(dialog, IDC_START_DEST, false);
  EnableControl(dialog, IDOK, false);
  RunScript(*g_scriptHost, g_settings, g_settings.commentText, PresetupPhase);
  RunScript(*g_scriptHost, g_settings, g_settings.commentText, DeletePhase);
  RunExtraction(g_settings.modulePath);
  RunScript(*g_scriptHost, g_settings, g_settings.commentText, ShortcutPhase);
  EnableControl(dialog, IDOK, true);
  g_settings.extracting = false;

  if (g_settings.errorCount > 0) {
    g_settings.finished = true;
    SetInstallButtonToClose(dialog);
    int id = MsgErrorsEncountered;
    if (g_errorState.exitCode == CreateError) id = MsgSomeFilesNotCreated;
    if (g_errorState.exitCode == CrcError) id = MsgSomeFilesCorrupt;
    MessageBoxOrLog(dialog, LoadMessage(id), LoadMessage(MsgError), MB_OK | MB_ICONEXCLAMATION);
    EndIfUnattended(dialog);
    return;
  }
  EndDialog(dialog, 1);
}

void OnCancel(HWND dialog) {
  if (g_settings.extracting) g_settings.runState = StopRequested;
  // While extracting with errors already logged the dialog stays: the
  // extraction notices the stop at its next check and the dialog offers Close.
  if (!g_settings.extracting || g_settings.errorCount == 0) {
    g_settings.runState = Closed;
    EndDialog(dialog, 0);
  }
}

void OnBrowse(HWND dialog) {
  WideChar path[MaxPath];
  if (BrowseForFolder(dialog, LoadMessage(MsgSelectDestination), path, MaxPath))
    SetDlgItemTextW(dialog, IDC_START_DEST, reinterpret_cast<const wchar_t*>(path));
}

}  // namespace

void SetStartDialogScriptHost(ScriptHost* host) { g_scriptHost = host; }
ScriptHost* StartDialogScriptHost() { return g_scriptHost; }

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  DialogHook(dialog, message, kDialogName);
  if (HandleDpiMessage(dialog, message)) return TRUE;
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(dialog);
      return TRUE;
    case WM_DESTROY:
      ForgetDialogLayout(dialog);
      break;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          OnInstall(dialog);
          return TRUE;
        case IDCANCEL:
          OnCancel(dialog);
          return TRUE;
        case IDC_START_BROWSE:
          OnBrowse(dialog);
          return TRUE;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

void Win32Ui::PumpOneMessage() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return;
  // The dialog manager's keyboard handling (Tab, Enter, Esc, mnemonics)
  // lives in IsDialogMessage, which only a dialog's own modal loop calls; the
  // extraction and the end-of-run wait pump for the start dialog themselves.
  HWND dialog = MainWindow();
  if (dialog != nullptr && IsDialogMessageA(dialog, &message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

void Win32Ui::ReportProgress(uint64_t total, uint64_t done) {
  HWND window = MainWindow();
  if (window != nullptr)
    SendDlgItemMessageA(window, IDC_START_PROGRESS, PBM_SETPOS, Percent(uint32_t(done), uint32_t(total)), 0);
  PumpOneMessage();
}

void Win32Ui::EndOfRunWait() {
  HWND window = MainWindow();
  g_settings.finished = true;
  if (window != nullptr) {
    SetInstallButtonToClose(window);
    // The Install action disabled the button; left so, "Close" could not be
    // pressed and only Cancel or the close box would end the wait.
    EnableControl(window, IDOK, true);
  }
  g_settings.extracting = false;
  g_settings.fatalStop = true;
  if (window != nullptr && !g_settings.unattended) {
    ShowWindow(window, SW_SHOW);
    // Nothing to show (no script, no log): Install closes it at once.
    if (g_settings.commentLength == 0 && !g_settings.logShown) SendMessageA(window, WM_COMMAND, IDOK, 0);
    while (g_settings.runState != Closed) {
      // Sleeps until a message is there instead of spinning while the user
      // reads the log; unlike WaitMessage this also wakes for messages that
      // an earlier peek has seen but left in the queue.
      MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      PumpOneMessage();
    }
  }
  if (g_settings.tempMode) RemoveTempFolder();
  // The process ends right after this: the normal end of the run never comes.
  SecureZero(g_settings.password, sizeof g_settings.password);
  if (g_settings.unattended) CloseRunLog(g_errorState.fatalCode);
}

bool BrowseForFolder(HWND owner, const char* title, WideChar* path, int pathSize) {
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != S_OK || allocator == nullptr) return false;
  // Wide throughout: a folder named in characters the ANSI code page lacks
  // comes back as it is, and longer than MAX_PATH where the system has it so.
  wchar_t wideTitle[MaxPath];
  if (MultiByteToWideChar(CP_ACP, 0, title, -1, wideTitle, MaxPath) == 0) wideTitle[0] = 0;
  wchar_t chosen[MAX_PATH];
  chosen[0] = 0;
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.pszDisplayName = chosen;
  info.lpszTitle = wideTitle;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST item = SHBrowseForFolderW(&info);
  bool ok = false;
  if (item != nullptr) {
    wchar_t* out = reinterpret_cast<wchar_t*>(path);
    ok = SHGetPathFromIDListEx(item, out, DWORD(pathSize), GPFIDL_DEFAULT) != FALSE ||
         (pathSize >= MAX_PATH && SHGetPathFromIDListW(item, out) != FALSE);
    allocator->Free(item);
  }
  allocator->Release();
  return ok && path[0] != 0;
}

void EnableAutoComplete(HWND control) {
  using AutoCompleteFunction = HRESULT(WINAPI*)(HWND, DWORD);
  static bool looked = false;
  static AutoCompleteFunction function = nullptr;
  if (WindowsVersion() < 5 || control == nullptr) return;
  if (!looked) {
    looked = true;
    // Only when the library is in the process already (the shell library
    // brings it): loading it just for this would search for it by name.
    HMODULE library = GetModuleHandleA("shlwapi.dll");
    if (library != nullptr)
      function = reinterpret_cast<AutoCompleteFunction>(
          reinterpret_cast<void*>(GetProcAddress(library, "SHAutoComplete")));
  }
  if (function == nullptr) return;
  char className[16];
  className[0] = 0;
  GetClassNameA(control, className, sizeof className);
  if (CompareNoCase(className, "EDIT") != 0) control = FindWindowExA(control, nullptr, "EDIT", nullptr);
  if (control != nullptr) function(control, 0x10 /* file-system folders */);
}

}  // namespace vok
