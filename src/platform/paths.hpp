// Paths, names and wildcards. Paths are narrow text in the ANSI code page with
// room for MaxPath characters; walks step whole characters (see text.hpp).
#pragma once

#include <cstdarg>

#include "platform/base.hpp"

namespace vok {

// Names whose name part begins with this prefix never match a mask.
constexpr const char ReservedNamePrefix[] = "__vok_";
// Characters that may not appear in a created name (besides controls and a
// colon after the second character).
constexpr const char ForbiddenNameChars[] = "?*<>|\"";

inline bool IsPathSeparator(int c) { return c == '\\' || c == '/'; }
inline bool IsDriveColon(int c) { return c == ':'; }

// Path parts.
const char* NamePartOf(const char* path);
inline char* NamePartOf(char* path) { return const_cast<char*>(NamePartOf(static_cast<const char*>(path))); }
const WideChar* PointToNameW(const WideChar* path);
inline WideChar* PointToNameW(WideChar* path) {
  return const_cast<WideChar*>(PointToNameW(static_cast<const WideChar*>(path)));
}
const char* LastCharOf(const char* path);
void GetFolderPart(const char* path, char* dest, int destSize);
void RemoveNamePart(char* path);
const char* ExtensionOf(const char* path);
bool HasExtension(const char* path, const char* ext);
bool HasWildcards(const char* name, const WideChar* wideName);
bool IsDriveLetterPath(const char* path);
void GetPathRoot(const char* path, char* dest, int destSize);
// Turns '/' into '\'. With dest, src is copied first (dest made empty when it
// cannot hold src); returns the string that was changed.
char* SlashesToBackslashes(char* src, char* dest, int destSize);
int ParseVersionSuffix(char* name, WideChar* wideName, bool cut);

// Safe names. The result points into path; dest (optional) receives a copy of
// at most destSize - 1 characters. The wide twin drops a bare ".." as the
// narrow form does: it names nothing below the destination.
const char* SafeRelativeName(const char* path, char* dest, int destSize);
const WideChar* SafeRelativeNameW(const WideChar* path, WideChar* dest, int destSize);
bool IsValidName(const char* name);
void FixName(char* name);
// Names Windows treats specially, in a relative path whose components are
// separated by '\' or '/' (an entry's name below the destination): a
// component that is a reserved device name, with or without an extension
// (NUL, nul.txt, Con.h, COM1.log, LPT9, COM and a superscript digit,
// CONIN$, CONOUT$; blanks before the dot count as part of it) gets a '_' in
// front (or, without room for it, in place of its first character); a
// component's trailing dots and blanks, which Windows would drop (and then
// fail on the files inside), and every ':' (which makes a stream on NTFS)
// become '_'. Changes name in place
// (size bytes or units of room) and returns whether anything changed.
bool FixWindowsSpecialNames(char* name, int size);
bool FixWindowsSpecialNamesW(WideChar* name, int size);
// Whether this system's file names follow those rules (Windows).
#ifdef _WIN32
constexpr bool NamesFollowWindowsRules = true;
#else
constexpr bool NamesFollowWindowsRules = false;
#endif

// Wildcards.
bool WildcardMatch(const char* mask, const char* name);
bool MatchName(const char* mask, const char* name);

// String helpers. Copies into fixed buffers are always bounded.
int StrEqual(const char* a, const char* b);
int StrEqualN(const char* a, const char* b, int n);
int MemEqual(const void* a, const void* b, int n);
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, int n);
// Copies src into dest (destSize bytes of room), cutting and always terminating.
void CopyString(char* dest, const char* src, int destSize);
// Copies at most n bytes, stopping after the terminator; a longer source leaves
// dest unterminated.
void CopyStringN(char* dest, const char* src, int n);
// Appends src to dest (destSize bytes of room in all), cutting and terminating.
void AppendString(char* dest, const char* src, int destSize);
const char* FindChar(const char* s, int c);
const char* FindLastChar(const char* s, int c);
const char* FindAnyChar(const char* s, const char* set);
// Formats into dest (destSize bytes, at most MaxPath) and returns the length.
int FormatString(char* dest, int destSize, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatStringV(char* dest, int destSize, const char* format, va_list args);
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
uint32_t ParseDecimal(const char* s);

// Wide twins.
int WideLength(const WideChar* s);
void CopyWide(WideChar* dest, const WideChar* src, int destSize);
void CopyWideN(WideChar* dest, const WideChar* src, int n);
void AppendWide(WideChar* dest, const WideChar* src, int destSize);
const WideChar* FindWide(const WideChar* s, WideChar c);
const WideChar* FindLastWide(const WideChar* s, WideChar c);
const WideChar* FindAnyWide(const WideChar* s, const WideChar* set);
uint32_t ParseDecimalW(const WideChar* s);

}  // namespace vok
