// What the operating system offers for handling secrets: random bytes for
// salts, a password typed without echo, and keeping the process out of core
// dumps while it holds one.
#pragma once

#include "platform/base.hpp"

namespace vok {

// Overwrites size bytes at data with zeros in a way the compiler keeps.
void SecureZero(void* data, size_t size);

// Fills out with size bytes from the system's random source; false when the
// source failed (out is then zeroed, never left half filled).
bool RandomBytes(void* out, size_t size);

// Shows prompt on stderr and reads one line from standard input into out
// (outSize bytes, terminated, line end removed). From a terminal the typed
// characters are not echoed; otherwise the line is read as it comes. The
// result is narrow text in the ANSI code page (UTF-8 on POSIX). False at the
// end of input or on a line longer than outSize - 1; out is then empty.
// fromTerminal, when not null, tells whether standard input is a terminal.
bool ReadSecretLine(const char* prompt, char* out, int outSize, bool* fromTerminal);

// Whether standard input is a terminal (a console on Windows).
bool InputIsTerminal();

// From here on the process leaves no core dump and cannot be attached to by
// ordinary processes of the same user (Linux); elsewhere nothing.
void KeepSecretsOutOfDumps();

}  // namespace vok
