#include "sfx/win32/actions.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstring>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "sfx/settings.hpp"
#include "ui/win32/resource_ids.h"
#include "ui/win32/win32_ui.hpp"

namespace vok {

namespace {

// The destination box and, when they differ, the script's folder and the
// destination as the two entries of its list.
void FillDestinationBox(HWND dialog, const char* destination) {
  HWND box = GetDlgItem(dialog, IDC_START_DEST);
  if (box == nullptr) return;
  SendMessageA(box, CB_RESETCONTENT, 0, 0);
  SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g_settings.scriptPath));
  if (CompareNoCase(destination, g_settings.scriptPath) != 0)
    SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(destination));
  SetWindowTextA(box, destination);
}

}  // namespace

void ResolvePath(HWND startDialog, const char* value) {
  const char* p = value[0] == '"' ? value + 1 : value;
  if (std::strlen(p) >= size_t(MaxPath)) return;
  char destination[MaxPath];
  if (p[0] == '.' && p[1] == '\\') {
    // Relative to the current directory at the time of Install.
    CopyString(destination, p + 2, MaxPath);
  } else if (p[0] == '\\' || (p[0] != 0 && p[1] == ':')) {
    CopyString(destination, p, MaxPath);
  } else {
    destination[0] = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
      DWORD size = MaxPath - 1;
      DWORD type = 0;
      if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(destination), &size) !=
              ERROR_SUCCESS ||
          (type != REG_SZ && type != REG_EXPAND_SZ))
        destination[0] = 0;
      destination[size < DWORD(MaxPath) ? size : MaxPath - 1] = 0;
      RegCloseKey(key);
    }
    if (destination[0] != 0) {
      if (*LastCharOf(destination) != '\\') AppendString(destination, "\\", MaxPath);
      if (std::strlen(destination) + std::strlen(p) < size_t(MaxPath - 1)) AppendString(destination, p, MaxPath);
    } else {
      CopyString(destination, p, MaxPath);
    }
  }
  size_t length = std::strlen(destination);
  if (length > 0 && destination[length - 1] == '"') destination[length - 1] = 0;
  CopyString(g_settings.scriptPath, destination, MaxPath);
  ReadSavedPath(destination);
  FillDestinationBox(startDialog, destination);
}

// Seam: the destination remembered per script path in the registry comes
// with the next piece of work; until then no destination is remembered.
void ReadSavedPath(char* /*path*/) {}
void WriteSavedPath(const char* /*destination*/) {}

void ChooseTempFolder(HWND startDialog) {
  char folder[MaxPath];
  folder[0] = 0;
  GetTempPathA(MaxPath, folder);
  if (folder[0] != 0 && *LastCharOf(folder) != '\\') AppendString(folder, "\\", MaxPath);
  char name[MaxPath];
  for (int n = 0; n < 1000000; n++) {
    FormatString(name, MaxPath, "%s%s%d", folder, TempFolderPrefix, n);
    if (GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES) break;
  }
  SetDlgItemTextA(startDialog, IDC_START_DEST, name);
}

void RemoveTempFolder() {
  char current[MaxPath];
  current[0] = 0;
  GetCurrentDirectoryA(MaxPath, current);
  if (g_settings.keepTempFolder) return;
  // Only a folder this module made: never the user's own destination.
  const int prefixLength = int(sizeof TempFolderPrefix) - 1;
  const char* name = NamePartOf(current);
  if (std::strlen(name) < size_t(prefixLength) ||
      CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name, prefixLength, TempFolderPrefix, prefixLength) !=
          CSTR_EQUAL)
    return;
  SetCurrentDirectoryA("..");
  // The shell operation takes a list ended by two NULs.
  char list[MaxPath + 1];
  CopyString(list, current, MaxPath);
  list[std::strlen(list) + 1] = 0;
  SHFILEOPSTRUCTA operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = list;
  operation.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  SHFileOperationA(&operation);
}

// Seam: starting the Setup and Presetup programs (with the command tail and
// the wait for them) is the next piece of work; until then nothing starts.
void RunCommand(char* /*command*/, bool /*isPresetup*/) {}

// Seam: the Delete command's removal below the destination comes with the
// next piece of work; until then nothing is deleted.
void DeleteMatching(const char* /*mask*/) {}

// Seam: shell shortcuts come with the next piece of work.
void MakeShortcut(const char* const /*fields*/[ScriptFieldCount]) {}

bool Win32ScriptHost::GetVariable(const char* name, char* out, int outSize) {
  if (outSize <= 0) return false;
  DWORD needed = GetEnvironmentVariableA(name, out, DWORD(outSize));
  if (needed == 0) return false;
  if (needed < DWORD(outSize)) return true;
  // Longer than the room: read it whole and keep what fits.
  char* whole = static_cast<char*>(Alloc(needed));
  if (whole == nullptr) return false;
  DWORD got = GetEnvironmentVariableA(name, whole, needed);
  bool ok = got > 0 && got < needed;
  if (ok) CopyString(out, whole, outSize);
  Free(whole);
  return ok;
}

void Win32ScriptHost::SetStartTitle(const char* caption) {
  SetWindowTextA(static_cast<HWND>(g_settings.mainWindow), caption);
}

void Win32ScriptHost::SetLicenseTitle(const char* caption) {
  HWND dialog = LicenseDialogWindow();
  if (dialog != nullptr) SetWindowTextA(dialog, caption);
}

void Win32ScriptHost::ResolvePath(const char* value) {
  vok::ResolvePath(static_cast<HWND>(g_settings.mainWindow), value);
}

void Win32ScriptHost::ChooseTempFolder() { vok::ChooseTempFolder(static_cast<HWND>(g_settings.mainWindow)); }

bool Win32ScriptHost::AskTempMode(const char* question, const char* title) {
  return MessageBoxA(static_cast<HWND>(g_settings.mainWindow), question, title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Win32ScriptHost::EndStartDialog(int result) { EndDialog(static_cast<HWND>(g_settings.mainWindow), result); }

void Win32ScriptHost::RunCommand(char* command, bool isPresetup) { vok::RunCommand(command, isPresetup); }

void Win32ScriptHost::DeleteMatching(const char* mask) { vok::DeleteMatching(mask); }

void Win32ScriptHost::MakeShortcut(const char* const fields[ScriptFieldCount]) { vok::MakeShortcut(fields); }

}  // namespace vok
