#include "sfx/win32/module_folder.hpp"

#include <windows.h>

#include "platform/paths.hpp"
#include "platform/win32/long_path_win32.hpp"
#include "sfx/settings.hpp"

namespace vok {

namespace {

// Module paths longer than this have no narrow form the engine could take.
constexpr DWORD WideRoom = LongPathRoom;

// The narrow form of `wide` in the ANSI code page, or false when a character
// has no narrow form there or it does not fit.
bool ToAnsi(const wchar_t* wide, char* out, int outSize) {
  BOOL lossy = FALSE;
  // A UTF-8 code page holds every name and takes no "default used" flag.
  const int length =
      WideCharToMultiByte(CP_ACP, 0, wide, -1, out, outSize, nullptr, GetACP() == CP_UTF8 ? nullptr : &lossy);
  return length > 0 && !lossy;
}

}  // namespace

bool NarrowPathOf(const wchar_t* wide, char* out, int outSize) {
  if (ToAnsi(wide, out, outSize)) return true;
  wchar_t shortName[WideRoom];
  const DWORD shortLength = GetShortPathNameW(wide, shortName, WideRoom);
  if (shortLength != 0 && shortLength < WideRoom && ToAnsi(shortName, out, outSize)) return true;
  out[0] = 0;
  return false;
}

void ReadModulePath() {
  wchar_t wide[WideRoom];
  g_settings.modulePath[0] = 0;
  const DWORD length = GetModuleFileNameW(nullptr, wide, WideRoom);
  if (length == 0 || length >= WideRoom) return;
  NarrowPathOf(wide, g_settings.modulePath, MaxPath);
  // The folder, from the wide name: it is right even where no narrow one is.
  wchar_t* lastSlash = nullptr;
  for (wchar_t* p = wide; *p != 0; p++)
    if (*p == L'\\') lastSlash = p;
  if (lastSlash == nullptr) return;
  const wchar_t kept = lastSlash[1];
  lastSlash[1] = 0;  // "C:\" stays a root; other folders may end in '\' too
  SetCurrentDirectoryW(wide);
  lastSlash[1] = kept;
}

bool EnterFolder(const char* name, const WideChar* wideName) {
  const bool hasWide = wideName != nullptr && wideName[0] != 0;
  if (hasWide ? SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(wideName)) : SetCurrentDirectoryA(name))
    return true;
  WideChar path[LongPathRoom];
  return OsLongPath(name, wideName, path) && SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(path));
}

}  // namespace vok
