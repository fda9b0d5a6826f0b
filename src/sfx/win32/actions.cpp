#include "sfx/win32/actions.hpp"

#include <windows.h>

#include <objidl.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/version.hpp"
#include "sfx/action_rules.hpp"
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

// Reads a string value of up to MaxPath - 1 characters into `out` (MaxPath).
// The stored data need not end with a NUL: the text is always terminated here.
bool ReadRegistryText(HKEY key, const char* name, char* out) {
  DWORD size = MaxPath - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  out[size < DWORD(MaxPath) ? size : MaxPath - 1] = 0;
  return true;
}

constexpr const char SavedPathKey[] = "Software\\Tarvex SFX";

}  // namespace

void ResolvePath(HWND startDialog, const char* value) {
  char programFiles[MaxPath];
  programFiles[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    if (!ReadRegistryText(key, "ProgramFilesDir", programFiles)) programFiles[0] = 0;
    RegCloseKey(key);
  }
  char destination[MaxPath];
  if (!DestinationFromPath(value, programFiles, destination, MaxPath)) return;
  CopyString(g_settings.scriptPath, destination, MaxPath);
  ReadSavedPath(destination);
  FillDestinationBox(startDialog, destination);
}

void ReadSavedPath(char* path) {
  if (!g_settings.savePath) return;
  char valueName[MaxPath];
  SavedPathValueName(path, valueName, MaxPath);
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SavedPathKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  char saved[MaxPath];
  if (ReadRegistryText(key, valueName, saved)) CopyString(path, saved, MaxPath);
  RegCloseKey(key);
}

void WriteSavedPath(const char* destination) {
  if (!g_settings.savePath || g_settings.scriptPath[0] == 0) return;
  char valueName[MaxPath];
  SavedPathValueName(g_settings.scriptPath, valueName, MaxPath);
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SavedPathKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination),
                 DWORD(std::strlen(destination) + 1));
  RegCloseKey(key);
}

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

namespace {

// Waits for a started program with the start dialog out of the way. Messages
// are taken off the queue without being handled so that the dialog, which
// cannot be seen meanwhile, does not act on clicks or keys.
void WaitForProgram(HANDLE process) {
  HWND window = static_cast<HWND>(g_settings.mainWindow);
  bool hidden = false;
  if (window != nullptr && IsWindow(window) && IsWindowVisible(window)) {
    ShowWindow(window, SW_HIDE);
    hidden = true;
  }
  WaitForInputIdle(process, 2000);
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
  if (hidden) ShowWindow(window, SW_SHOW);
}

}  // namespace

void RunCommand(char* command, bool isPresetup) {
  if (!AppendCommandTail(command, g_settings.commandTail)) return;
  char* file = nullptr;
  char* parameters = nullptr;
  SplitRunCommand(command, &file, &parameters);

  SHELLEXECUTEINFOA request = {};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
  request.nShow = SW_SHOWNORMAL;
  // A setup-information file is installed rather than opened for editing.
  if (HasExtension(file, "inf")) request.lpVerb = "Install";

  const bool exists = FileExists(file, nullptr);
  char fullName[MaxPath];
  CopyString(fullName, file, MaxPath);
  if (exists) FullPathName(file, fullName);
  if (isPresetup && !exists) {
    char withExe[MaxPath];
    FormatString(withExe, MaxPath, "%s.exe", file);
    if (std::strlen(file) + 4 >= size_t(MaxPath) || !FileExists(withExe, nullptr)) return;
  }
  request.lpFile = fullName;
  request.lpParameters = parameters;
  bool started = ShellExecuteExA(&request) != FALSE;
  if (!started) {
    // Once more with the system's own error messages, the command as a whole
    // as the file: "dir/setup.exe" names a program, not "dir" with "/setup.exe".
    request.fMask &= ~ULONG(SEE_MASK_FLAG_NO_UI);
    request.lpFile = command;
    // A '/' that did not cut the file name left the parameters inside it.
    if (parameters != nullptr && parameters > command && parameters[-1] != 0) request.lpParameters = nullptr;
    started = ShellExecuteExA(&request) != FALSE;
  }
  if (!started) return;
  if (request.hProcess != nullptr) {
    if (g_settings.tempMode || isPresetup) WaitForProgram(request.hProcess);
    CloseHandle(request.hProcess);
  }
  int pause = RunPauseMs(file, g_settings.tempMode, isPresetup);
  if (pause > 0) Sleep(DWORD(pause));
}

void DeleteMatching(const char* value) {
  char current[MaxPath];
  current[0] = 0;
  if (GetCurrentDirectoryA(MaxPath, current) == 0 || current[0] == 0) return;
  char mask[MaxPath];
  if (!DeleteMaskFor(current, value, mask, MaxPath)) return;
  const bool rootFolder = IsRootFolder(current);
  const bool wildcards = HasWildcards(value, nullptr);
  DirSearch search;
  search.SetMask(mask);
  DirEntry entry;
  while (search.Next(entry)) {
    ClearAttributes(entry.name, entry.wideName);
    if (entry.isDirectory && WindowsVersion() != 4) {
      // Never whole folders by wildcard from the root of a drive or share.
      if (rootFolder && wildcards) return;
      char list[MaxPath + 1];
      CopyString(list, entry.name, MaxPath);
      list[std::strlen(list) + 1] = 0;  // the list ends with two NULs
      SHFILEOPSTRUCTA operation = {};
      operation.wFunc = FO_DELETE;
      operation.pFrom = list;
      operation.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
      SHFileOperationA(&operation);
    }
    if (!FileExists(entry.name, entry.wideName)) continue;
    if (DeleteFileByName(entry.name, entry.wideName)) continue;
    // In use: out of the way under a new name, gone at the next restart.
    if (IsLockedFileName(entry.name)) {
      if (WindowsVersion() != 0) MoveFileExA(entry.name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      continue;
    }
    char renamed[MaxPath];
    for (int n = 0; n < 100000; n++) {
      LockedFileName(entry.name, n, renamed, MaxPath);
      if (!FileExists(renamed, nullptr)) {
        if (MoveFileA(entry.name, renamed) && WindowsVersion() != 0)
          MoveFileExA(renamed, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        break;
      }
    }
  }
}

namespace {

// The shell-link class and its interfaces, named here rather than taken from
// the uuid import library.
constexpr GUID ShellLinkClass = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID ShellLinkInterface = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID PersistFileInterface = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

int PlaceFolderId(ShortcutPlace place) {
  switch (place) {
    case ShortcutPlace::Programs:
      return CSIDL_PROGRAMS;
    case ShortcutPlace::StartMenu:
      return CSIDL_STARTMENU;
    case ShortcutPlace::Startup:
      return CSIDL_STARTUP;
    case ShortcutPlace::Desktop:
      break;
  }
  return CSIDL_DESKTOPDIRECTORY;
}

bool ExistsInCurrentDir(const char* name, void* /*context*/) { return FileExists(name, nullptr); }

}  // namespace

void SpecialFolderPath(char* out, int folderId) {
  out[0] = 0;
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return;
  LPITEMIDLIST items = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, folderId, &items)) && items != nullptr) {
    // The path is at most MAX_PATH characters; out holds MaxPath.
    if (!SHGetPathFromIDListA(items, out)) out[0] = 0;
    allocator->Free(items);
  }
  allocator->Release();
}

bool CreateShortcut(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* icon) {
  const bool oleReady = SUCCEEDED(OleInitialize(nullptr));
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(ShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, ShellLinkInterface,
                              reinterpret_cast<void**>(&link))) ||
      link == nullptr) {
    if (oleReady) OleUninitialize();
    return false;
  }
  link->SetPath(target);
  if (description != nullptr) link->SetDescription(description);
  if (icon != nullptr) link->SetIconLocation(icon, 0);
  if (arguments != nullptr) link->SetArguments(arguments);
  char folder[MaxPath];
  CopyString(folder, target, MaxPath);
  RemoveNamePart(folder);
  if (folder[0] != 0) link->SetWorkingDirectory(folder);
  bool saved = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(PersistFileInterface, reinterpret_cast<void**>(&file))) && file != nullptr) {
    WCHAR wideLink[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wideLink, MAX_PATH) > 0)
      saved = SUCCEEDED(file->Save(wideLink, TRUE));
    file->Release();
  }
  link->Release();
  if (oleReady) OleUninitialize();
  return saved;
}

void MakeShortcut(const char* const fields[ScriptFieldCount]) {
  const char* type = fields[0];
  const char* target = fields[1];
  const char* folder = fields[2];
  const char* description = fields[3];
  const char* name = fields[4];
  const char* icon = fields[5];
  char file[MaxPath];
  char arguments[MaxPath];
  SplitShortcutTarget(target, file, arguments, ExistsInCurrentDir, nullptr);
  char fullTarget[MaxPath];
  FullPathName(file, fullTarget);
  char special[MaxPath];
  SpecialFolderPath(special, PlaceFolderId(ShortcutPlaceOf(type)));
  char linkPath[MaxPath];
  char linkFolder[MaxPath];
  if (!ShortcutLinkPath(special, folder, name, target, linkPath, linkFolder)) return;
  CreateFolderChain(linkPath, nullptr, true);
  CreateShortcut(fullTarget, linkPath, description[0] != 0 ? description : nullptr,
                 arguments[0] != 0 ? arguments : nullptr, icon[0] != 0 ? icon : nullptr);
  if (linkFolder[0] != 0) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, linkFolder, nullptr);
}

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
