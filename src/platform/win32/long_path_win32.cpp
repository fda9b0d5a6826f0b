// Windows ties the plain path forms to MAX_PATH (260) unless the system and
// the program both opt in; the "\\?\" form has no such limit on any version
// we run on, and it takes the same wide calls.
#include "platform/win32/long_path_win32.hpp"

#include <windows.h>

namespace vok {

namespace {

bool FullPathWide(const WideChar* path, WideChar* out, int outSize, void*) {
  const DWORD length = GetFullPathNameW(reinterpret_cast<const wchar_t*>(path), DWORD(outSize),
                                        reinterpret_cast<wchar_t*>(out), nullptr);
  return length != 0 && length < DWORD(outSize);
}

}  // namespace

bool OsLongPath(OsName name, WideChar* out) {
  const WideChar* path = name.wide;
  WideChar widened[MaxPath];
  if (path == nullptr || path[0] == 0) {
    // The ANSI calls read narrow names in the ANSI code page: so do we.
    const char* narrow = name.narrow != nullptr ? name.narrow : "";
    if (narrow[0] == 0) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, reinterpret_cast<wchar_t*>(widened), MaxPath) == 0) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    path = widened;
  }
  if (!LongPathFrom(path, FullPathWide, nullptr, out, LongPathRoom)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

bool OsLongPath(const char* name, const WideChar* wideName, WideChar* out) {
  OsName selected;
  selected.narrow = name;
  selected.wide = wideName;
  return OsLongPath(selected, out);
}

}  // namespace vok
