// Links in the way of an extraction: symbolic links, junctions and other
// reparse points are recognised by their attribute, which the attribute
// query reports for the name itself without following it.
#include <windows.h>

#include "platform/os_files.hpp"
#include "platform/win32/long_path_win32.hpp"

namespace vok {

bool OsIsLink(OsName name) {
  WideChar path[LongPathRoom];
  if (!OsLongPath(name, path)) return false;
  const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace vok
