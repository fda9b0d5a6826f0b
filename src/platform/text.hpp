// Conversions between the ANSI code page, the OEM code page, UTF-16 and UTF-8,
// and the lead-byte table that lets narrow text be walked one character at a time.
//
// On Windows the ANSI and OEM code pages are the system's. On Linux the ANSI
// code page is UTF-8 and the OEM code page is 437; UTF-8 has no double-byte lead
// bytes, and its continuation bytes never equal a separator, so walkers step bytes.
#pragma once

#include "platform/base.hpp"

// <windows.h> defines OemToAnsi and AnsiToOem as macros for its own functions,
// which would rename the ones declared here; Windows sources include
// <windows.h> before this header.
#ifdef OemToAnsi
#undef OemToAnsi
#endif
#ifdef AnsiToOem
#undef AnsiToOem
#endif

namespace vok {

struct DbcsTable {
  bool isLeadByte[256];
  bool isDoubleByteCodePage;
};
// Filled once by InitDbcsTable at process start; never changes afterwards.
extern DbcsTable g_dbcs;

void InitDbcsTable();

// Output sizes are in output units (bytes for narrow, UTF-16 units for wide).
// Callers whose buffer is already sized for the input pass NoConversionLimit.
constexpr int NoConversionLimit = 0x10000000;

// UTF-16 -> ANSI code page, whole terminated string; characters the code page
// lacks become the default replacement. False when the OS reports failure
// (for instance when dest is too small); dest is then empty.
bool WideToNarrow(const WideChar* wide, char* dest, int destSize);
// ANSI code page -> UTF-16, whole terminated string. False on failure (dest empty).
bool NarrowToWide(const char* narrow, WideChar* dest, int destSize);
// UTF-8 -> UTF-16 by the archive's own rules: stops quietly at the first bad
// sequence, never writes half a surrogate pair, always terminates dest.
void Utf8ToWide(const char* utf8, WideChar* dest, int destSize);
// UTF-16 -> UTF-8 (the writing side's name encoding); stops before a character
// that does not fit, always terminates dest. Lone surrogates become U+FFFD.
void WideToUtf8(const WideChar* wide, char* dest, int destSize);
// The UTF-8 form of one code point (at most 0x10FFFF): its length in bytes,
// and the bytes written to out.
int Utf8Length(uint32_t cp);
void PutUtf8(uint32_t cp, char* out);

// OEM <-> ANSI code page for a terminated string; src and dest may be the same
// buffer. The result is cut to destSize - 1 bytes and always terminated.
void OemToAnsi(const char* src, char* dest, int destSize);
void AnsiToOem(const char* src, char* dest, int destSize);
// OemToAnsi into one process-wide buffer of MaxPath bytes; the next call overwrites it.
const char* OemToAnsiStatic(const char* src);
// True when every character of the ANSI text survives AnsiToOem and back.
bool AnsiFitsOem(const char* ansi);

// Single-character upper-casing of the ANSI code page (bytes above 0x7F that
// are not whole characters are returned unchanged).
int UpperAnsiChar(int c);
// Upper-casing of one OEM character through the ANSI code page.
int UpperOemChar(int c);

// UTF-16 to and from little-endian bytes: at most count units, stopping after
// the terminating zero unit when it comes first.
void WideToBytes(const WideChar* wide, uint8_t* dest, int count);
void BytesToWide(const uint8_t* bytes, WideChar* dest, int count);

const WideChar* EmptyIfNullW(const WideChar* wide);
bool IsPlainAscii(const char* narrow);
bool IsPlainAscii(const WideChar* wide);

// Steps one character; a lead byte directly followed by the terminator steps
// only to the terminator, never past it.
inline const char* NextChar(const char* p) {
  if (g_dbcs.isLeadByte[static_cast<uint8_t>(*p)] && p[1] != 0) return p + 2;
  return p + 1;
}
inline char* NextChar(char* p) { return const_cast<char*>(NextChar(static_cast<const char*>(p))); }
// Steps one character by the rule the walkers use: whole double-byte
// characters on a double-byte code page, one byte otherwise.
inline const char* StepChar(const char* p) { return g_dbcs.isDoubleByteCodePage ? NextChar(p) : p + 1; }
inline char* StepChar(char* p) { return g_dbcs.isDoubleByteCodePage ? NextChar(p) : p + 1; }

// First / last single-byte character equal to c, stepping over double-byte
// characters as wholes; null when there is none.
const char* FindCharDbcs(const char* s, int c);
const char* FindLastCharDbcs(const char* s, int c);

}  // namespace vok
