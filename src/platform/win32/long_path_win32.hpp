// The path every file call of the Windows layer hands to the OS (see
// platform/long_paths.hpp for the rule).
#pragma once

#include "platform/long_paths.hpp"
#include "platform/os_files.hpp"

namespace vok {

// The wide name, or the narrow one read in the ANSI code page, made absolute
// and prefixed into `out` (LongPathRoom units). On failure the last error is
// set as a file call would set it, and the caller fails like one.
bool OsLongPath(OsName name, WideChar* out);
// The same for a narrow name and its optional wide twin, the wide one first.
bool OsLongPath(const char* name, const WideChar* wideName, WideChar* out);

}  // namespace vok
