// The form in which the Windows layer hands every path to the OS: absolute,
// with the "\\?\" prefix, so that a destination and an entry name that
// together pass 260 characters still reach the file system. The rule is kept
// free of OS calls (the full-path step comes in as a function) so that it is
// checked on every platform.
#pragma once

#include "platform/base.hpp"

namespace vok {

// Room for a prefixed path: a relative name of up to MaxPath characters
// joined with a current directory that may be as long again.
constexpr int LongPathRoom = 2 * MaxPath + 16;

// The absolute form of `path` (GetFullPathNameW on Windows) into `out`
// (outSize units); false when it cannot be had or does not fit.
using FullPathFn = bool (*)(const WideChar* path, WideChar* out, int outSize, void* context);

// `path` as "\\?\C:\..." or "\\?\UNC\server\share\...". The prefix turns off
// the OS's own clean-up of the name ('/' to '\', "." and ".." parts), so the
// name goes through `fullPath` first and '/' become '\' afterwards. Names
// that already start with "\\?\" or "\\.\" (devices) are taken as they are,
// also when the full path turns out to be one (a bare "CON"). False for an
// empty name, one whose full path fails or has no drive or share, and one
// that does not fit into outSize.
bool LongPathFrom(const WideChar* path, FullPathFn fullPath, void* context, WideChar* out, int outSize);

}  // namespace vok
