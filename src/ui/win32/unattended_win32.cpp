// What the module does for runs that nobody watches: finding out whether a
// person can see its windows at all, the log file that takes the place of
// the message log and the message boxes, and those boxes themselves.
#include <windows.h>

#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "sfx/settings.hpp"
#include "ui/messages.hpp"
#include "ui/unattended.hpp"
#include "ui/win32/win32_ui.hpp"

namespace vok {

namespace {

HANDLE g_runLog = INVALID_HANDLE_VALUE;

// A new file only: an existing one (or a link planted under the name in a
// shared temporary folder) is removed first, and a name that is taken again
// before the file is made is given up instead of being written through.
HANDLE CreateLogFile(const char* path) {
  DeleteFileA(path);
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteBytes(const void* data, DWORD size) {
  DWORD written = 0;
  if (g_runLog != INVALID_HANDLE_VALUE) WriteFile(g_runLog, data, size, &written, nullptr);
}

// One line in UTF-8, from the ANSI text the module works in.
void WriteLogLine(const char* prefix, const char* text) {
  char line[3 * (MaxPath + MaxMessage) + 2];
  char joined[MaxPath + MaxMessage];
  CopyString(joined, prefix, sizeof joined);
  AppendString(joined, text, sizeof joined);
  // One message, one line: a tool reading the log can count on that.
  for (char* p = joined; *p != 0; p++)
    if (*p == '\r' || *p == '\n') *p = ' ';
  WCHAR wide[MaxPath + MaxMessage];
  int length = MultiByteToWideChar(CP_ACP, 0, joined, -1, wide, MaxPath + MaxMessage);
  if (length <= 0) return;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, line, sizeof line - 2, nullptr, nullptr);
  if (bytes < 0) bytes = 0;
  line[bytes++] = '\r';
  line[bytes++] = '\n';
  WriteBytes(line, DWORD(bytes));
}

}  // namespace

bool InteractiveDesktopPresent() {
  char station[128];
  station[0] = 0;
  HWINSTA windowStation = GetProcessWindowStation();
  DWORD needed = 0;
  if (windowStation == nullptr ||
      !GetUserObjectInformationA(windowStation, UOI_NAME, station, sizeof station, &needed))
    station[0] = 0;
  DWORD session = 1;  // unknown: only the station decides
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 1;
  return HasInteractiveDesktop(station, session);
}

bool OpenRunLog(const char* modulePath) {
  char path[MaxPath];
  if (UnattendedLogPath(modulePath, nullptr, path, sizeof path)) g_runLog = CreateLogFile(path);
  if (g_runLog == INVALID_HANDLE_VALUE) {
    // The module's folder may be read-only (a share, a CD): the temporary folder.
    char temp[MaxPath];
    DWORD length = GetTempPathA(MaxPath, temp);
    if (length > 0 && length < MaxPath && UnattendedLogPath(modulePath, temp, path, sizeof path))
      g_runLog = CreateLogFile(path);
  }
  if (g_runLog == INVALID_HANDLE_VALUE) return false;
  static const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
  WriteBytes(kBom, sizeof kBom);
  return true;
}

void WriteRunLog(bool error, const char* text) {
  if (g_runLog == INVALID_HANDLE_VALUE) return;
  char prefix[MaxMessage];
  prefix[0] = 0;
  if (error) {
    CopyString(prefix, LoadMessage(MsgError), sizeof prefix);
    AppendString(prefix, ": ", sizeof prefix);
  }
  WriteLogLine(prefix, text);
}

void CloseRunLog(int exitCode) {
  if (g_runLog == INVALID_HANDLE_VALUE) return;
  char text[MaxMessage];
  FormatString(text, sizeof text, LoadMessage(MsgLogExitCode), exitCode);
  WriteLogLine("", text);
  CloseHandle(g_runLog);
  g_runLog = INVALID_HANDLE_VALUE;
}

int MessageBoxOrLog(HWND owner, const char* text, const char* caption, UINT type) {
  if (!g_settings.unattended) return MessageBoxA(owner, text, caption, type);
  // In the log as an error line, without counting one more error: the
  // callers count what they report.
  WriteRunLog(true, text);
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_RETRYCANCEL:
      return AnswerUnattended(UnattendedQuestion::WriteRetry).result != 0 ? IDRETRY : IDCANCEL;
    case MB_YESNO:
    default:
      return AnswerUnattended(UnattendedQuestion::YesNo).result != 0 ? IDYES : IDNO;
  }
}

}  // namespace vok
