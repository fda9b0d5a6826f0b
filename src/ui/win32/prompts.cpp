// The prompts the extraction asks through: password, next volume, replace
// (with rename), and the license dialog the start dialog runs. Each only
// shows its dialog and returns the button; the rules live in ui.cpp.
#include <windows.h>

#include <cderr.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>

#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"
#include "sfx/progress.hpp"
#include "sfx/script.hpp"
#include "sfx/settings.hpp"
#include "ui/messages.hpp"
#include "ui/win32/dpi.hpp"
#include "ui/win32/html_view.hpp"
#include "ui/win32/resource_ids.h"
#include "ui/win32/win32_ui.hpp"

namespace vok {

namespace {

// The owner for the prompts: null until the start dialog stores its own handle in
// g_settings.mainWindow during its initialisation.
HWND MainWindow() { return static_cast<HWND>(g_settings.mainWindow); }

// ---- password ----

struct PasswordRequest {
  // Passed by address as the dialog's init parameter and kept in DWLP_USER. It lives on
  // RunPasswordPrompt's stack, which outlasts the modal dialog.
  const char* fileName;
  // The caller's buffer of passwordSize bytes. It receives the narrow form of the typed text, or
  // an empty string when the conversion fails.
  char* password;
  int passwordSize;
};

// Ends the dialog with 1 for OK and 0 for Cancel, and RunDialog hands that value back. Only OK
// writes the password.
INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "GETPASSWORD1");
  switch (message) {
    case WM_INITDIALOG:
      // Stores the request so the later WM_COMMAND calls can reach it.
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, IDC_PASSWORD_FILE, reinterpret_cast<PasswordRequest*>(lParam)->fileName);
      // Passwords count in UTF-16 units, as the key is derived from them.
      SendDlgItemMessageW(dialog, IDC_PASSWORD_EDIT, EM_LIMITTEXT, MaxPasswordUnits, 0);
      return TRUE;
    case WM_COMMAND: {
      auto* request = reinterpret_cast<PasswordRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
      if (LOWORD(wParam) == IDOK) {
        // The conversion gets the smaller of the caller's size and MaxPassword, so it writes into
        // neither more than the caller's buffer nor more than MaxPassword bytes.
        int size = request->passwordSize < MaxPassword ? request->passwordSize : MaxPassword;
        // Room for the limit set at init plus a terminator. Zeroed so a failed read still leaves
        // an empty string.
        WideChar typed[MaxPasswordUnits + 1] = {};
        GetDlgItemTextW(dialog, IDC_PASSWORD_EDIT, reinterpret_cast<wchar_t*>(typed), MaxPasswordUnits + 1);
        // A failed conversion leaves an empty password rather than a partial one.
        if (!WideToNarrow(typed, request->password, size)) request->password[0] = 0;
        // Wipes the stack copy of the plain password before the function returns.
        SecureZero(typed, sizeof typed);
        // The edit control keeps its own copy; clear it before the window goes.
        SetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, "");
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
    }
    default:
      break;
  }
  return FALSE;
}

// ---- next volume ----

INT_PTR CALLBACK NextVolumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "ASKNEXTVOL");
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      // lParam is the caller's name buffer, shown for editing and later overwritten in place.
      SetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, reinterpret_cast<char*>(lParam));
      return TRUE;
    case WM_COMMAND: {
      char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
      switch (LOWORD(wParam)) {
        case IDOK:
          // Reads the edit back into the caller's buffer, which must hold MaxPath characters.
          // Because of this, the result follows the edit even if a failed browse emptied the
          // buffer.
          GetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, name, MaxPath);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case IDC_NEXTVOL_BROWSE: {
          char pattern[MaxPath];
          // The name part of the current name becomes the filter pattern for the file dialog.
          CopyString(pattern, NamePartOf(name), MaxPath);
          // ChooseFile writes the chosen path straight into the buffer. The edit is updated only
          // when a file was picked.
          if (ChooseFile(dialog, LoadMessage(MsgNextVolume), name, pattern))
            SetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, name);
          return TRUE;
        }
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return FALSE;
}

// ---- replace ----

struct ReplaceRequest {
  const char* fileName;
  // Size of the archived file. It is shown for a folder only when nonzero.
  uint32_t newSize;
  // DOS date in the high 16 bits and DOS time in the low 16. For example, 0x5A216000 splits into
  // date 0x5A21 and time 0x6000.
  uint32_t newDosTime;
};

// Reads the user locale's thousands separator once and caches it. It stays 0 if the query fails.
char ThousandsSeparator() {
  static char separator = 0;
  static bool known = false;
  if (!known) {
    char text[8];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, sizeof text) > 0) separator = text[0];
    known = true;
  }
  return separator;
}

// Writes the number, then a space, then the bytes word into control id. If FormatNumber fails, the
// number part is left empty.
void SizeLine(HWND dialog, int id, uint32_t size) {
  char number[FormatNumberSize];
  if (!FormatNumber(int64_t(int32_t(size)), ThousandsSeparator(), number, sizeof number)) number[0] = 0;
  char text[MaxPath];
  FormatString(text, sizeof text, "%s %s", number, LoadMessage(MsgBytes));
  SetDlgItemTextA(dialog, id, text);
}

// "modified on <date> <time>" of a local time.
void DateLine(HWND dialog, int id, const SYSTEMTIME& local) {
  char date[128], time[128];
  // Emptied first, so a failing format call leaves an empty part rather than stray bytes.
  date[0] = time[0] = 0;
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &local, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &local, nullptr, time, sizeof time);
  char text[MaxPath];
  FormatString(text, sizeof text, "%s %s %s", LoadMessage(MsgModifiedOn), date, time);
  SetDlgItemTextA(dialog, id, text);
}

// Fills the name, icons, dates and sizes of the existing file and the archived one. Only the name
// and the old icon are set when the file cannot be found.
void InitReplaceDialog(HWND dialog, const ReplaceRequest& request) {
  char name[MaxPath];
  CopyString(name, request.fileName, MaxPath);
  // Backslashes for the shell and file-search calls below.
  SlashesToBackslashes(name, nullptr, 0);
  SetDlgItemTextA(dialog, IDC_REPLACE_NAME, name);
  SHFILEINFOA info = {};
  // Asks for the icon the shell shows for the existing file. The same handle serves both icon
  // controls.
  SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON);
  SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  // No such file: the date and size lines and the new icon keep their resource text.
  if (search == INVALID_HANDLE_VALUE) return;
  // Only the first match's data is needed.
  FindClose(search);
  const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  FILETIME localFile;
  SYSTEMTIME local;
  // The stored write time is UTC, so it becomes local time first to match the archived time.
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &localFile) && FileTimeToSystemTime(&localFile, &local))
    DateLine(dialog, IDC_REPLACE_OLD_DATE, local);
  // A folder gets no size line.
  if (!isFolder) SizeLine(dialog, IDC_REPLACE_OLD_SIZE, found.nFileSizeLow);
  // Same handle as the old icon. ReplaceProc destroys it once, through the old-icon control.
  SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
  // The archived time is local time already.
  FILETIME newFile;
  if (DosDateTimeToFileTime(WORD(request.newDosTime >> 16), WORD(request.newDosTime), &newFile) &&
      FileTimeToSystemTime(&newFile, &local))
    DateLine(dialog, IDC_REPLACE_NEW_DATE, local);
  // A file always shows the new size, even 0. A folder shows it only when nonzero.
  if (!isFolder || request.newSize != 0) SizeLine(dialog, IDC_REPLACE_NEW_SIZE, request.newSize);
}

// Ends with one of the Replace codes. The request is needed only at init, so nothing is kept in
// DWLP_USER.
INT_PTR CALLBACK ReplaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "REPLACEFILEDLG");
  switch (message) {
    case WM_INITDIALOG:
      InitReplaceDialog(dialog, *reinterpret_cast<ReplaceRequest*>(lParam));
      return TRUE;
    case WM_COMMAND: {
      int result = 0;
      switch (LOWORD(wParam)) {
        case IDC_REPLACE_YES: result = ReplaceYes; break;
        case IDC_REPLACE_NO: result = ReplaceNo; break;
        case IDC_REPLACE_YES_ALL: result = ReplaceYesToAll; break;
        case IDC_REPLACE_RENAME: result = ReplaceRename; break;
        case IDC_REPLACE_CANCEL:
        // Esc and the close box arrive as IDCANCEL and count as Cancel.
        case IDCANCEL: result = ReplaceCancel; break;
        case IDC_REPLACE_NO_ALL: result = ReplaceNoToAll; break;
        // Any other command leaves the dialog open and the icon alive.
        default: return FALSE;
      }
      // Destroys the shared icon before the dialog goes, on every button.
      HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_GETICON, 0, 0));
      if (icon != nullptr) DestroyIcon(icon);
      EndDialog(dialog, result);
      return TRUE;
    }
    default:
      break;
  }
  return FALSE;
}

// ---- rename ----

INT_PTR CALLBACK RenameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "RENAMEDLG");
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      // Both edits start with the current name from the caller's buffer.
      SetDlgItemTextA(dialog, IDC_RENAME_OLD, reinterpret_cast<char*>(lParam));
      SetDlgItemTextA(dialog, IDC_RENAME_NEW, reinterpret_cast<char*>(lParam));
      // Each edit follows the label that names it for screen readers, so the
      // old name comes first in the tab order; the new one is what to type.
      SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_RENAME_NEW)), TRUE);
      // FALSE, because the focus was set above. TRUE would let the dialog manager move it to the
      // first tab stop, the old name.
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
        // The caller's buffer must hold MaxRenameLength characters. Cancel leaves it unchanged.
        GetDlgItemTextA(dialog, IDC_RENAME_NEW, name, MaxRenameLength);
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// ---- license ----

HWND g_licenseDialog;

INT_PTR CALLBACK LicenseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  DialogHook(dialog, message, "LICENSEDLG");
  // DPI messages are handled before the rest.
  if (HandleDpiMessage(dialog, message)) return TRUE;
  switch (message) {
    case WM_DESTROY:
      ForgetDialogLayout(dialog);
      break;
    case WM_INITDIALOG: {
      PlaceSidePicture(dialog, IDC_LICENSE_PICTURE);
      // The handle is set only while the license phase of the script runs, so LicenseDialogWindow
      // returns it during that phase and null at all other times.
      g_licenseDialog = dialog;
      ScriptHost* host = StartDialogScriptHost();
      if (host != nullptr) RunScript(*host, g_settings, g_settings.commentText, LicensePhase);
      g_licenseDialog = nullptr;
      if (g_settings.licenseText == nullptr) {
        EndDialog(dialog, 1);  // nothing to accept
        return TRUE;
      }
      g_licenseView.ShowText(g_instance, GetDlgItem(dialog, IDC_LICENSE_TEXT), g_settings.licenseText);
      // The text is freed once shown, so running the dialog again would find none and accept at
      // once.
      Free(g_settings.licenseText);
      g_settings.licenseText = nullptr;
      // The focus on Accept: on the text, the whole license would show selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      // FALSE keeps the focus set just above.
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // OK gives 1 and Cancel or Esc gives 0.
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

int Win32Ui::RunPasswordPrompt(int kind, const char* fileName, char* password, int passwordSize) {
  HWND owner = MainWindow();
  // For kind 2, a main window that exists but is hidden is not used as the owner; the prompt then
  // runs without one.
  if (kind == 2 && owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
  PasswordRequest request{fileName, password, passwordSize};
  // The request lives on this stack frame, which outlasts the modal dialog.
  return int(RunDialog("GETPASSWORD1", owner, PasswordProc, reinterpret_cast<LPARAM>(&request)));
}

// nameBuffer must hold MaxPath characters. It carries the suggested name in and the chosen one out
// when OK is pressed.
int Win32Ui::RunNextVolumePrompt(char* nameBuffer) {
  return int(RunDialog("ASKNEXTVOL", MainWindow(), NextVolumeProc, reinterpret_cast<LPARAM>(nameBuffer)));
}

int Win32Ui::RunReplacePrompt(const char* fileName, uint32_t newSize, uint32_t newDosTime) {
  ReplaceRequest request{fileName, newSize, newDosTime};
  return int(RunDialog("REPLACEFILEDLG", MainWindow(), ReplaceProc, reinterpret_cast<LPARAM>(&request)));
}

// nameBuffer must hold MaxRenameLength characters. It carries the old name in and the new one out
// on OK.
int Win32Ui::RunRenamePrompt(char* nameBuffer) {
  return int(RunDialog("RENAMEDLG", MainWindow(), RenameProc, reinterpret_cast<LPARAM>(nameBuffer)));
}

// Only 0 declines. For example, 1 gives 1 and -1 also gives 1.
int RunLicenseDialog(HWND owner) {
  INT_PTR result = RunDialog("LICENSEDLG", owner, LicenseProc, 0);
  // A dialog the system could not create counts as accepted.
  return result == 0 ? 0 : 1;
}

// Non-null only while the license-phase script runs inside LicenseProc.
HWND LicenseDialogWindow() { return g_licenseDialog; }

// path is in and out, MaxPath characters. Returns true only when the user picked a file.
bool ChooseFile(HWND owner, const char* title, char* path, const char* pattern) {
  // Filter list: pairs of description and pattern, ended by an empty pair.
  char filter[3 * MaxPath];
  int at = 0;
  // Appends text with its terminator. It skips text that, together with that terminator and the
  // list's final one, would not fit. For example, at 0, "*.rar" copies 6 bytes and at becomes 6.
  auto add = [&](const char* text) {
    int n = int(std::strlen(text));
    if (at + n + 2 >= int(sizeof filter)) return;
    std::memcpy(filter + at, text, size_t(n) + 1);
    at += n + 1;
  };
  if (pattern != nullptr && pattern[0] != 0) {
    // The pattern serves as both the description and the filter.
    add(pattern);
    add(pattern);
  }
  add(LoadMessage(MsgAllFiles));
  add("*");
  // The second terminator ends the list.
  filter[at] = 0;

  char folder[MaxPath];
  folder[0] = 0;
  // A bare name with no folder part starts the dialog in the current directory.
  if (NamePartOf(path) == path) GetCurrentDirectoryA(MaxPath, folder);
  for (int attempt = 0; attempt < 2; attempt++) {
    OPENFILENAMEA request = {};
    request.lStructSize = sizeof request;
    request.hwndOwner = owner;
    request.lpstrFilter = filter;
    request.lpstrFile = path;
    request.nMaxFile = MaxPath;
    request.lpstrTitle = title;
    request.lpstrInitialDir = folder[0] != 0 ? folder : nullptr;
    // OFN_NOCHANGEDIR keeps the process's current directory where it was.
    request.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE | OFN_EXPLORER;
    if (GetOpenFileNameA(&request)) return true;
    // An initial name the dialog cannot take: try once more without it.
    if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
    // Second and last try with an empty name. If that fails too, the function returns false and
    // path is left empty.
    path[0] = 0;
  }
  return false;
}

}  // namespace vok
