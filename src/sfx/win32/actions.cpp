#include "sfx/win32/actions.hpp"
#include "sfx/win32/module_folder.hpp"

#include <windows.h>

#include <aclapi.h>

#include <objidl.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"
#include "platform/version.hpp"
#include "platform/win32/long_path_win32.hpp"
#include "platform/win32/owner_only_win32.hpp"
#include "sfx/action_rules.hpp"
#include "sfx/settings.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"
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
  char moduleFolder[MaxPath];
  ModuleFolder(g_settings.modulePath, moduleFolder, MaxPath);
  if (!DestinationFromPath(value, programFiles, moduleFolder, destination, MaxPath)) return;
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

namespace {

// The temporary folder this run made; RemoveTempFolder removes this one and
// no other. GetTempPath answers with at most MAX_PATH characters.
constexpr int TempFolderRoom = MAX_PATH + 32;
WideChar g_tempFolder[TempFolderRoom];

// GetTempPath2W gives processes running as SYSTEM a folder of their own
// (%WINDIR%\SystemTemp) instead of one ordinary users can write to; it is
// missing before Windows 10 21H2, where GetTempPathW is all there is.
bool TempBase(WideChar* out, DWORD size) {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const GetTempPath2Fn tempPath2 =
      kernel != nullptr
          ? reinterpret_cast<GetTempPath2Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")))
          : nullptr;
  wchar_t* wide = reinterpret_cast<wchar_t*>(out);
  DWORD length = tempPath2 != nullptr ? tempPath2(size, wide) : 0;
  if (length == 0 || length >= size) length = GetTempPathW(size, wide);
  return length != 0 && length < size;
}

// A new folder of an unguessable name, made in one step that fails when the
// name exists: a folder someone else made first (and may have filled with
// DLLs for the setup program to load) is never taken over.
bool MakeTempFolder(WideChar* folder) {
  WideChar base[TempFolderRoom];
  if (!TempBase(base, TempFolderRoom)) return false;
  OwnerOnlySecurity security;
  if (!BuildOwnerOnlySecurity(security)) return false;
  for (int attempt = 0; attempt < 16; attempt++) {
    uint8_t random[TempFolderRandomBytes];
    if (!RandomBytes(random, sizeof random)) return false;
    if (!TempFolderPath(base, random, folder, TempFolderRoom)) return false;
    if (CreateDirectoryW(reinterpret_cast<const wchar_t*>(folder), &security.attributes)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace

void ChooseTempFolder(HWND startDialog) {
  // The destination box takes narrow text: a folder below a profile named in
  // characters the ANSI code page lacks goes by its short name, and one that
  // has no narrow name at all is not used.
  char name[MaxPath];
  name[0] = 0;
  if (g_tempFolder[0] != 0 || MakeTempFolder(g_tempFolder)) {
    if (!NarrowPathOf(reinterpret_cast<const wchar_t*>(g_tempFolder), name, MaxPath)) {
      RemoveDirectoryW(reinterpret_cast<const wchar_t*>(g_tempFolder));
      g_tempFolder[0] = 0;
      name[0] = 0;
    }
  }
  // Without a folder of our own the box stays empty: Install then fails to
  // enter it and the run ends, instead of unpacking somewhere shared.
  SetDlgItemTextA(startDialog, IDC_START_DEST, name);
}

void RemoveTempFolder() {
  if (g_tempFolder[0] == 0) return;
  const wchar_t* folder = reinterpret_cast<const wchar_t*>(g_tempFolder);
  // Out of the folder first: the current directory cannot be removed.
  wchar_t parent[TempFolderRoom];
  CopyWide(reinterpret_cast<WideChar*>(parent), g_tempFolder, TempFolderRoom);
  wchar_t* lastSlash = std::wcsrchr(parent, L'\\');
  if (lastSlash != nullptr) {
    lastSlash[1] = 0;
    SetCurrentDirectoryW(parent);
  }
  if (g_settings.keepTempFolder) {
    // Answered No: nothing was unpacked, and only the empty folder goes.
    RemoveDirectoryW(folder);
  } else {
    // The shell operation takes a list ended by two NULs.
    wchar_t list[TempFolderRoom + 1];
    CopyWide(reinterpret_cast<WideChar*>(list), g_tempFolder, TempFolderRoom);
    list[std::wcslen(list) + 1] = 0;
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = list;
    operation.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    SHFileOperationW(&operation);
  }
  g_tempFolder[0] = 0;
}

namespace {

// Waits for a started program with the start dialog disabled: it stays on
// the screen (and is painted), but takes no clicks or keys until the program
// has ended; input that was already queued for it is dropped. False when the
// program's exit code cannot be read.
bool WaitForProgram(HANDLE process, DWORD* code) {
  HWND window = static_cast<HWND>(g_settings.mainWindow);
  const bool disabled = window != nullptr && IsWindow(window) && IsWindowEnabled(window);
  if (disabled) EnableWindow(window, FALSE);
  WaitForInputIdle(process, 2000);
  WaitKeepingWindowsAlive(process);
  if (disabled) {
    EnableWindow(window, TRUE);
    SetForegroundWindow(window);
  }
  return GetExitCodeProcess(process, code) != FALSE;
}

}  // namespace

void WaitKeepingWindowsAlive(HANDLE process) {
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1) break;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Commands posted to the dialog count as input: Install or Cancel must
      // not run inside this wait.
      const bool input = (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) ||
                         (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST) ||
                         message.message == WM_COMMAND || message.message == WM_SYSCOMMAND ||
                         message.message == WM_CLOSE;
      if (!input) DispatchMessageA(&message);
    }
  }
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  CloseHandle(token);
  return known && elevation.TokenIsElevated != 0;
}

bool FolderOthersCanChange(const char* folder) {
  WideChar path[LongPathRoom];
  if (!OsLongPath(folder, nullptr, path)) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(reinterpret_cast<wchar_t*>(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool result = dacl == nullptr || AclLetsOthersChange(reinterpret_cast<const uint8_t*>(dacl), dacl->AclSize);
  LocalFree(descriptor);
  return result;
}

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
  // Owned by the start dialog (none for Setup, which runs after it): the
  // system's prompts and the program's first window come up in front of it.
  request.hwnd = static_cast<HWND>(g_settings.mainWindow);
  bool started = ShellExecuteExA(&request) != FALSE;
  if (!started && RetryStartWithSystemUi(ClassifyStartFailure(GetLastError()))) {
    // Once more with the system's own error messages, the command as a whole
    // as the file: "dir/setup.exe" names a program, not "dir" with "/setup.exe".
    // Never after a consent prompt was answered No: that was the answer.
    request.fMask &= ~ULONG(SEE_MASK_FLAG_NO_UI);
    request.lpFile = command;
    // A '/' that did not cut the file name left the parameters inside it.
    if (parameters != nullptr && parameters > command && parameters[-1] != 0) request.lpParameters = nullptr;
    started = ShellExecuteExA(&request) != FALSE;
  }
  if (!started) {
    LogFormatted(LoadMessage(MsgCannotStart), fullName);
    RecordError(Warning);
    return;
  }
  if (request.hProcess != nullptr) {
    if (g_settings.tempMode || isPresetup) {
      DWORD code = 0;
      // Unpacked only to run it: the run ends the way the program did.
      if (WaitForProgram(request.hProcess, &code) && g_settings.tempMode && !isPresetup)
        g_errorState.exitCode = int32_t(code);
    }
    CloseHandle(request.hProcess);
  }
  int pause = RunPauseMs(file, g_settings.tempMode, isPresetup);
  if (pause > 0) Sleep(DWORD(pause));
}

namespace {

// The shell folders Delete never acts in, as narrow paths like the current
// directory they are compared with. The list holds what the system can name;
// a folder it cannot locate is simply left out.
int GatherKnownFolders(char (*folders)[MaxPath], int room) {
  static const int ids[] = {CSIDL_PERSONAL,        CSIDL_DESKTOPDIRECTORY,        CSIDL_WINDOWS,
                            CSIDL_SYSTEM,          CSIDL_SYSTEMX86,               CSIDL_PROGRAM_FILES,
                            CSIDL_PROGRAM_FILESX86, CSIDL_PROFILE,                CSIDL_COMMON_DESKTOPDIRECTORY,
                            CSIDL_COMMON_DOCUMENTS, CSIDL_APPDATA,                CSIDL_LOCAL_APPDATA,
                            CSIDL_COMMON_APPDATA,  CSIDL_PROGRAMS,                CSIDL_STARTMENU,
                            CSIDL_STARTUP,         CSIDL_MYPICTURES,              CSIDL_MYMUSIC,
                            CSIDL_MYVIDEO};
  int count = 0;
  for (int id : ids) {
    if (count + 2 > room) break;
    wchar_t path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path)) || path[0] == 0) continue;
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, folders[count], MaxPath, nullptr, nullptr) == 0) continue;
    count++;
    if (id == CSIDL_PROFILE) {
      // The folder of all the profiles ("C:\Users") as well.
      CopyString(folders[count], folders[count - 1], MaxPath);
      RemoveNamePart(folders[count]);
      if (folders[count][0] != 0) count++;
    }
  }
  return count;
}

// Whether `folder` came into being after this process started: the Install
// action made it (with its missing parents) for this run.
bool CreatedThisRun(const char* folder) {
  FILETIME created, exited, kernel, user, folderTimes[3];
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
  WideChar path[LongPathRoom];
  if (!OsLongPath(folder, nullptr, path)) return false;
  HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileTime(handle, &folderTimes[0], &folderTimes[1], &folderTimes[2]) != 0;
  CloseHandle(handle);
  return ok && CompareFileTime(&folderTimes[0], &created) >= 0;
}

// To the recycle bin where the shell keeps one, so that a Delete that took
// more than its author meant can be undone. True when the item is gone.
bool RecycleItem(const char* name, const WideChar* wideName) {
  wchar_t list[MAX_PATH + 2];
  int length = 0;
  if (wideName != nullptr && wideName[0] != 0) {
    while (wideName[length] != 0 && length < MAX_PATH) list[length] = wchar_t(wideName[length]), length++;
    if (wideName[length] != 0) return false;
  } else {
    // The shell takes no "\\?\" names: deeper items are left to the plain deletion.
    length = MultiByteToWideChar(CP_ACP, 0, name, -1, list, MAX_PATH);
    if (length == 0) return false;
    length--;
  }
  list[length] = list[length + 1] = 0;  // the list ends with two NULs
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = list;
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  return SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted && !FileExists(name, wideName);
}

bool MoveByName(const char* from, const char* to, DWORD flags) {
  WideChar source[LongPathRoom], target[LongPathRoom];
  if (!OsLongPath(from, nullptr, source)) return false;
  if (to != nullptr && !OsLongPath(to, nullptr, target)) return false;
  return MoveFileExW(reinterpret_cast<const wchar_t*>(source),
                     to != nullptr ? reinterpret_cast<const wchar_t*>(target) : nullptr, flags) != 0;
}

}  // namespace

void DeleteMatching(const char* value) {
  char current[MaxPath];
  current[0] = 0;
  if (GetCurrentDirectoryA(MaxPath, current) == 0 || current[0] == 0) return;
  constexpr int KnownRoom = 24;
  char(*known)[MaxPath] = static_cast<char(*)[MaxPath]>(Alloc(KnownRoom * MaxPath));
  if (known == nullptr) return;
  const char* knownList[KnownRoom];
  const int knownCount = GatherKnownFolders(known, KnownRoom);
  for (int i = 0; i < knownCount; i++) knownList[i] = known[i];
  const DeleteVerdict verdict =
      DeleteAllowedIn(current, g_settings.scriptPath, CreatedThisRun(current), knownList, knownCount);
  Free(known);
  if (verdict != DeleteVerdict::Allowed) return;
  char mask[MaxPath];
  if (!DeleteMaskFor(current, value, mask, MaxPath)) return;
  DirSearch search;
  search.SetMask(mask);
  DirEntry entry;
  // Each match goes to the recycle bin first. Where the shell cannot put it
  // there (a share, a removable drive, a path too deep for it, no shell at
  // all) it is deleted outright, in silent runs too: the rule above has
  // already limited the command to the script's own destination, and the old
  // files it names must not be left for the new ones to mix with.
  while (search.Next(entry)) {
    ClearAttributes(entry.name, entry.wideName);
    if (RecycleItem(entry.name, entry.wideName)) continue;
    if (entry.isDirectory && WindowsVersion() != 4) {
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
      if (WindowsVersion() != 0) MoveByName(entry.name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      continue;
    }
    char renamed[MaxPath];
    for (int n = 0; n < 100000; n++) {
      LockedFileName(entry.name, n, renamed, MaxPath);
      if (!FileExists(renamed, nullptr)) {
        if (MoveByName(entry.name, renamed, 0) && WindowsVersion() != 0)
          MoveByName(renamed, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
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
    // Wide, then spelled for the narrow shortcut code: a profile named in
    // characters the ANSI code page lacks is reached by its short name.
    wchar_t wide[MAX_PATH];
    if (SHGetPathFromIDListW(items, wide)) NarrowPathOf(wide, out, MaxPath);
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
