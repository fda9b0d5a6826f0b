#include "sfx/win32/elevation.hpp"

#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"
#include "platform/win32/long_path_win32.hpp"
#include "sfx/action_rules.hpp"
#include "sfx/settings.hpp"
#include "sfx/win32/actions.hpp"
#include "ui/messages.hpp"
#include "ui/win32/win32_ui.hpp"

namespace vok {

namespace {

bool g_relaunched;
char g_relaunchDestination[MaxPath];

// Set to 1, the module acts as if it had no administrator rights when it
// decides whether to start itself again with them. It can only ever lead to
// one more consent prompt, never to fewer checks; the tests use it where
// every process has those rights.
bool AssumeStandardUser() {
  char value[4];
  const DWORD length = GetEnvironmentVariableA("VOKSFX_ASSUME_STANDARD_USER", value, sizeof value);
  return length == 1 && value[0] == '1';
}

wchar_t* Wide(WideChar* p) { return reinterpret_cast<wchar_t*>(p); }

// Probes `folder` (a "\\?\" path) with a file that is gone again as soon as
// its handle closes. Only "access denied" says the folder is not ours.
bool CanCreateIn(const wchar_t* folder) {
  wchar_t probe[LongPathRoom + 64];
  const size_t length = std::wcslen(folder);
  if (length + 48 >= sizeof probe / sizeof probe[0]) return true;
  std::wmemcpy(probe, folder, length);
  size_t end = length;
  if (end > 0 && probe[end - 1] != L'\\') probe[end++] = L'\\';
  // A name no one else uses at this moment: the process id and the time.
  const wchar_t* prefix = L"voksfx-";
  while (*prefix != 0) probe[end++] = *prefix++;
  const uint32_t parts[2] = {uint32_t(GetCurrentProcessId()), uint32_t(GetTickCount())};
  for (uint32_t part : parts)
    for (int shift = 28; shift >= 0; shift -= 4) probe[end++] = L"0123456789abcdef"[(part >> shift) & 15];
  const wchar_t* extension = L".tmp";
  while (*extension != 0) probe[end++] = *extension++;
  probe[end] = 0;
  HANDLE file = CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_ACCESS_DENIED && error != ERROR_PRIVILEGE_NOT_HELD;
}

void SayNotStarted(HWND dialog, const char* destination, bool declined) {
  char text[MaxScriptText];
  FormatString(text, sizeof text, LoadMessage(declined ? MsgElevationDeclined : MsgElevationFailed), destination);
  MessageBoxOrLog(dialog, text, LoadMessage(MsgError), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

void TakeRelaunchRequest() {
  char destination[MaxPath];
  if (!TakeRelaunchSwitch(g_settings.commandTail, destination, MaxPath)) return;
  g_relaunched = true;
  // Without administrator rights the switch is someone's command line, not
  // our relaunch: the destination is then chosen as always.
  if (ProcessIsElevated()) CopyString(g_relaunchDestination, destination, MaxPath);
}

const char* RelaunchDestination() { return g_relaunchDestination; }

bool DestinationWritable(const char* destination, const WideChar* wideDestination) {
  WideChar path[LongPathRoom];
  if (destination[0] == 0 || !OsLongPath(destination, wideDestination, path)) return true;
  wchar_t* folder = Wide(path);
  for (;;) {
    const DWORD attributes = GetFileAttributesW(folder);
    // A file in the way is reported by the Install action as before.
    if (attributes != INVALID_FILE_ATTRIBUTES)
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || CanCreateIn(folder);
    // Up one level; a drive's root ("\\?\C:\") keeps its separator, and
    // nothing above it or a share is tried.
    wchar_t* separator = std::wcsrchr(folder, L'\\');
    if (separator == nullptr || separator[1] == 0) return true;
    if (separator > folder && separator[-1] == L':')
      separator[1] = 0;
    else
      *separator = 0;
    if (std::wcslen(folder) < 7) return true;
  }
}

bool HandOnForRights(HWND dialog, const char* destination, const WideChar* wideDestination) {
  const bool elevated = !AssumeStandardUser() && ProcessIsElevated();
  // The probe only where its answer can matter.
  const bool writable = elevated || g_relaunched || g_settings.tempMode || g_settings.unattended ||
                        DestinationWritable(destination, wideDestination);
  if (!NeedsElevatedRelaunch(writable, elevated, g_relaunched, g_settings.tempMode, g_settings.unattended))
    return true;

  // The copy gets the destination as a full path in the ANSI code page (its
  // command line is read in it); one that cannot be spelled so is not carried.
  char full[MaxPath];
  FullPathName(destination, full);
  char tail[MaxPath];
  wchar_t module[LongPathRoom];
  wchar_t parameters[MaxPath];
  wchar_t spelled[MaxPath];
  const bool exact = wideDestination == nullptr || wideDestination[0] == 0 ||
                     (MultiByteToWideChar(CP_ACP, 0, destination, -1, spelled, MaxPath) > 0 &&
                      std::wcscmp(spelled, reinterpret_cast<const wchar_t*>(wideDestination)) == 0);
  if (!exact || !BuildRelaunchTail(g_settings.commandTail, full, tail, MaxPath) ||
      MultiByteToWideChar(CP_ACP, 0, tail, -1, parameters, MaxPath) == 0 ||
      GetModuleFileNameW(nullptr, module, LongPathRoom) >= DWORD(LongPathRoom - 1)) {
    SayNotStarted(dialog, destination, false);
    return false;
  }
  SHELLEXECUTEINFOW request = {};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  request.hwnd = dialog;
  request.lpVerb = L"runas";
  request.lpFile = module;
  request.lpParameters = parameters;
  request.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&request) || request.hProcess == nullptr) {
    SayNotStarted(dialog, destination, ClassifyStartFailure(GetLastError()) == StartFailure::Declined);
    return false;
  }
  // The copy shows the same dialog and does the whole installation.
  ShowWindow(dialog, SW_HIDE);
  WaitKeepingWindowsAlive(request.hProcess);
  DWORD code = FatalError;
  if (!GetExitCodeProcess(request.hProcess, &code)) code = FatalError;
  CloseHandle(request.hProcess);
  SecureZero(g_settings.password, sizeof g_settings.password);
  ExitProcessNow(int(code));
}

}  // namespace vok
