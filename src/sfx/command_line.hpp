// The module's command line: the text handed on to setup programs and the
// silent switch.
#pragma once

#include "sfx/settings.hpp"

namespace vok {

// Reads the process command line (program name first, as the OS gives it)
// into settings. commandTail always gets written: the text after the program
// name, starting with the blank or slash that ends the name, at most
// MaxPath - 1 characters; "" when there is none, when it holds only blanks,
// and when a quoted program name has no closing quote. A "-s" or "/s" switch
// outside double quotes ('-' only at the start of the tail or after a blank,
// 's' in either case, followed by a blank or the end) sets silentMode to 1 and
// silentFromCommandLine; without one those fields stay as they were. The
// switch stays in the tail: setup programs get the tail unchanged. A "-u" or
// "/u" switch, by the same rules, asks for an unattended run: it sets
// unattendedSwitch and, as "-s" does, silentMode and silentFromCommandLine.
// Every switch in the tail counts. A null command line counts as an empty one.
void ReadCommandLine(const char* commandLine, SfxSettings& settings);

}  // namespace vok
