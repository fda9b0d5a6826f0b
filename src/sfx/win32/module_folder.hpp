// Where the module file is, and the folder everything relative starts from.
#pragma once

#include "platform/base.hpp"

namespace vok {

// Sets g_settings.modulePath to the module's own file and makes the folder
// that holds it the current directory, as when the module is opened from
// the file manager. A deployment tool or an elevated script starts it in
// some other folder (often the system folder), where a relative destination
// and the Delete command must never act. The narrow path is the one the
// ANSI code page can spell: where the long name has characters it lacks, it
// is the file system's short name of the same file.
void ReadModulePath();

// The narrow spelling of an existing file or folder `wide` in the ANSI code
// page: its own name when the code page has every character of it, else the
// file system's short name. False ("" in `out`) when neither exists, as on a
// volume without short names.
bool NarrowPathOf(const wchar_t* wide, char* out, int outSize);

// Makes the destination (its wide name when there is one) the current
// directory, in the "\\?\" form when the plain one is refused for its
// length. False when it cannot be entered.
bool EnterFolder(const char* name, const WideChar* wideName);

}  // namespace vok
