// Installing where this process may not write: the module starts itself
// again with administrator rights, the chosen destination carried on its
// command line, and ends with that copy's exit code.
#pragma once

#include <windows.h>

#include "platform/base.hpp"

namespace vok {

// Start-up, after the command line was read: takes the relaunch switch off
// the command tail. Its destination is used only by a process that has
// administrator rights; its mere presence stops any further relaunch.
void TakeRelaunchRequest();
// The destination carried from the process that started this one, "" when
// there is none (or this process has no administrator rights).
const char* RelaunchDestination();

// Whether this process may create files in `destination`, or, while that
// does not exist, in the nearest folder above it that does. A folder that
// cannot be tested (no such drive, say) counts as writable: the Install
// action then reports it as it always did.
bool DestinationWritable(const char* destination, const WideChar* wideDestination);

// The Install action's first step. When the destination needs rights this
// process lacks, starts the module again with them and, once that copy has
// ended, ends this process with its exit code (it does not return). Returns
// true when the installation goes on here, false when it does not: the user
// declined the consent prompt or the copy could not be started, which was
// said in a message box owned by `dialog`; nothing was created.
bool HandOnForRights(HWND dialog, const char* destination, const WideChar* wideDestination);

}  // namespace vok
