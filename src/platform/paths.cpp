// Paths, names and wildcards. Narrow walks step whole characters (StepChar), so
// a trail byte of a double-byte character is never taken for a separator, a
// dot or a forbidden character.
#include "platform/paths.hpp"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/text.hpp"

namespace vok {

namespace {

// Length of the prefix without its terminator, so "__vok_" gives 6; MatchName compares exactly
// this many characters of a name part against it.
constexpr int kReservedPrefixLength = int(sizeof(ReservedNamePrefix) - 1);

bool IsWildcard(int c) { return c == '*' || c == '?'; }

// Scans byte by byte over exactly length bytes, not whole characters; MatchName uses it to ask
// whether the folder part, or the whole mask, holds '*' or '?'.
bool HasWildcardIn(const char* s, int length) {
  for (int i = 0; i < length; i++)
    if (IsWildcard(s[i])) return true;
  return false;
}

// Equal ignoring case over exactly length characters of each; both strings
// hold at least that many.
bool SameNoCase(const char* a, const char* b, int length) { return CompareNoCaseN(a, b, length) == 0; }

// Copies at most count bytes of src and terminates, within destSize.
void CopyCut(char* dest, const char* src, int count, int destSize) {
  // Nothing is written when there is no room at all. memmove lets dest and src overlap. Example:
  // count 10 with destSize 4 copies 3 bytes and writes the terminator at dest[3]; a negative count
  // leaves dest empty.
  if (destSize <= 0) return;
  if (count > destSize - 1) count = destSize - 1;
  if (count < 0) count = 0;
  std::memmove(dest, src, size_t(count));
  dest[count] = 0;
}

// The walk shared by both forms of SafeRelativeName, for narrow characters
// (stepped with StepChar) and for wide units.
template <typename Char>
struct Units;
template <>
struct Units<char> {
  static const char* Step(const char* p) { return StepChar(p); }
};
template <>
struct Units<WideChar> {
  static const WideChar* Step(const WideChar* p) { return p + 1; }
};

// Finds only a backslash, never '/', and returns null when there is none. SafeRelativeNameT uses
// it to find the ends of the server and share names of a "\\server\share\" prefix.
template <typename Char>
const Char* FindBackslash(const Char* p) {
  for (; *p != 0; p = Units<Char>::Step(p))
    if (*p == '\\') return p;
  return nullptr;
}

template <typename Char>
const Char* SafeRelativeNameT(const Char* path) {
  // Everything up to the last "\..\" (either separator) can only climb. A
  // ".." that ends the name climbs too: "sub\.." names the folder the entry
  // would be extracted into, so nothing of it is kept.
  const Char* q = path;
  // Example: "a\..\..\b\c" leaves q at "b\c". "sub\.." sets q to the terminator, so the result is
  // empty. A ".." at the very start has no separator before it and is left for the peeling loop
  // below.
  for (const Char* p = path; *p != 0; p = Units<Char>::Step(p)) {
    if (IsPathSeparator(p[0]) && p[1] == '.' && p[2] == '.') {
      if (IsPathSeparator(p[3]))
        q = p + 4;
      else if (p[3] == 0)
        q = p + 3;
    }
  }
  // Peel drive prefixes, server and share names, and leading runs of
  // separators and dots until nothing more comes off.
  while (*q != 0) {
    const Char* r = q;
    // Any character before the colon counts as a drive, not only letters. Each pass peels one
    // prefix, so "C:C:\x" takes two passes plus a third that finds nothing left to take, and
    // returns "x".
    if (r[0] != 0 && IsDriveColon(r[1])) r += 2;
    // "\\srv\share\x" moves r to "x". Without a backslash after the share name r stays put, and
    // the separator run below strips only the two leading backslashes.
    if (r[0] == '\\' && r[1] == '\\') {
      const Char* serverEnd = FindBackslash(r + 2);
      const Char* shareEnd = serverEnd != nullptr ? FindBackslash(serverEnd + 1) : nullptr;
      if (shareEnd != nullptr) r = shareEnd + 1;
    }
    const Char* s = r;
    // s ends just past the last separator of the run, so "..\a" and ".\a" give "a", while "...a"
    // has no separator and is kept whole.
    for (const Char* p = r; IsPathSeparator(*p) || *p == '.'; p++)
      if (IsPathSeparator(*p)) s = p + 1;
    // The loop ends on the first pass that peels nothing, which is the only exit besides reaching
    // the terminator.
    if (s == q) break;
    q = s;
  }
  // A bare ".." left over would name the destination's parent.
  if (q[0] == '.' && q[1] == '.' && q[2] == 0) q += 2;
  return q;
}

// The star rule of WildcardMatch: rest is the mask after the star, name the
// current position in the name.
bool MatchStar(const char* rest, const char* name) {
  // An empty rest means the star takes the remainder of the name. A rest of ".*" matches any name,
  // with or without a dot.
  if (*rest == 0) return true;
  if (*rest == '.') {
    if (rest[1] == '*' && rest[2] == 0) return true;
    const char* dot = FindCharDbcs(name, '.');
    // "*." takes names with no dot or with a single trailing dot. "a.b" falls through and fails at
    // the comparison below against the empty tail.
    if (rest[1] == 0 && (dot == nullptr || dot[1] == 0)) return true;
    if (dot != nullptr) {
      const char* maskTail = rest + 1;
      // With a literal extension and exactly one dot in the name, the match is a plain case-blind
      // comparison, so "*.txt" takes "a.TXT". Otherwise the scan below starts at the first dot,
      // because the mask tail itself begins with a dot.
      if (FindAnyChar(maskTail, "*?") == nullptr && FindCharDbcs(dot + 1, '.') == nullptr)
        return CompareNoCase(maskTail, dot + 1) == 0;
      name = dot;
    }
  }
  // Tries the rest of the mask at each whole-character start. For "*.c" against "a.b.c" this fails
  // at ".b.c" and "b.c" and succeeds at ".c".
  for (; *name != 0; name = StepChar(name))
    if (WildcardMatch(rest, name)) return true;
  return false;
}

}  // namespace

// ---- Path parts ----

const char* NamePartOf(const char* path) {
  const char* afterSeparator = nullptr;
  for (const char* p = path; *p != 0; p = StepChar(p))
    if (IsPathSeparator(*p)) afterSeparator = p + 1;
  if (afterSeparator != nullptr) return afterSeparator;
  // When the first byte is a lead byte, path[1] is its trail byte, so it is not taken for a drive
  // colon.
  if (path[0] != 0 && IsDriveColon(path[1]) && !g_dbcs.isLeadByte[static_cast<uint8_t>(path[0])]) return path + 2;
  return path;
}

const WideChar* PointToNameW(const WideChar* path) {
  const WideChar* afterSeparator = nullptr;
  for (const WideChar* p = path; *p != 0; p++)
    if (IsPathSeparator(*p)) afterSeparator = p + 1;
  if (afterSeparator != nullptr) return afterSeparator;
  if (path[0] != 0 && IsDriveColon(path[1])) return path + 2;
  return path;
}

// Returns the start of the last whole character; for an empty path it returns path itself, which
// points at the terminator.
const char* LastCharOf(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != 0; p = StepChar(p)) last = p;
  return last;
}

// Keeps the separator or drive colon that ends the folder, so "C:\a\b.txt" gives "C:\a\".
void GetFolderPart(const char* path, char* dest, int destSize) {
  CopyCut(dest, path, int(NamePartOf(path) - path), destSize);
}

void RemoveNamePart(char* path) {
  char* q = NamePartOf(path);
  const int offset = int(q - path);
  // Also drops the separator before the name, except a root one: "C:\a\b" becomes "C:\a", while
  // "C:\b" stays "C:\", "C:b" stays "C:", "\b" stays "\" and "a\b" becomes "a".
  if (offset >= 2 && !(IsDriveColon(path[1]) && offset < 4)) q--;
  *q = 0;
}

// Looks for the last dot only inside the name part, so "a.d\f" has no extension. The result points
// at the dot itself.
const char* ExtensionOf(const char* path) { return FindLastCharDbcs(NamePartOf(path), '.'); }

bool HasExtension(const char* path, const char* ext) {
  const char* dot = ExtensionOf(path);
  return dot != nullptr && CompareNoCase(dot + 1, ext) == 0;
}

bool HasWildcards(const char* name, const WideChar* wideName) {
  // A non-empty wide name decides the answer and the narrow one is ignored; with both null the
  // answer is false.
  if (wideName != nullptr && *wideName != 0) {
    static const WideChar kWildcards[] = {'*', '?', 0};
    return FindAnyWide(wideName, kWildcards) != nullptr;
  }
  return name != nullptr && FindAnyChar(name, "*?") != nullptr;
}

bool IsDriveLetterPath(const char* path) {
  const int letter = UpperOemChar(static_cast<uint8_t>(path[0]));
  return letter >= 'A' && letter <= 'Z' && IsDriveColon(path[1]);
}

// A drive path gives "X:\" with the letter as written. A UNC path gives "\\server\share\", or the
// whole path when the share has no trailing backslash. Any other form leaves dest empty.
void GetPathRoot(const char* path, char* dest, int destSize) {
  if (destSize <= 0) return;
  dest[0] = 0;
  if (IsDriveLetterPath(path)) {
    FormatString(dest, destSize, "%c:\\", path[0]);
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* serverEnd = FindCharDbcs(path + 2, '\\');
  if (serverEnd == nullptr) return;
  const char* shareEnd = FindCharDbcs(serverEnd + 1, '\\');
  if (shareEnd != nullptr)
    CopyCut(dest, path, int(shareEnd + 1 - path), destSize);
  else
    CopyString(dest, path, destSize);
}

char* SlashesToBackslashes(char* src, char* dest, int destSize) {
  char* target = src;
  if (dest != nullptr) {
    target = dest;
    const size_t length = std::strlen(src);
    // When dest cannot hold src and its terminator, dest is made empty and src is left untouched.
    if (destSize <= 0 || size_t(destSize) <= length) {
      if (destSize > 0) dest[0] = 0;
      return dest;
    }
    std::memmove(dest, src, length + 1);
  }
  for (char* p = target; *p != 0; p = StepChar(p))
    if (*p == '/') *p = '\\';
  return target;
}

// "FILE.TXT;3" gives 3, and with cut the name becomes "FILE.TXT". The wide number is used only
// when the narrow one came out 0. Each string is cut at its own semicolon.
int ParseVersionSuffix(char* name, WideChar* wideName, bool cut) {
  int number = 0;
  char* semicolon = const_cast<char*>(FindLastCharDbcs(name, ';'));
  if (semicolon != nullptr) {
    number = int(ParseDecimal(semicolon + 1));
    if (cut) *semicolon = 0;
  }
  if (wideName != nullptr) {
    WideChar* wideSemicolon = const_cast<WideChar*>(FindLastWide(wideName, ';'));
    if (wideSemicolon != nullptr) {
      if (number == 0) number = int(ParseDecimalW(wideSemicolon + 1));
      if (cut) *wideSemicolon = 0;
    }
  }
  return number;
}

// ---- Safe names ----

const char* SafeRelativeName(const char* path, char* dest, int destSize) {
  // The result points into path, not into dest, so it lives as long as path does.
  const char* result = SafeRelativeNameT(path);
  if (dest != nullptr) CopyString(dest, result, destSize);
  return result;
}

const WideChar* SafeRelativeNameW(const WideChar* path, WideChar* dest, int destSize) {
  const WideChar* result = SafeRelativeNameT(path);
  if (dest != nullptr) CopyWide(dest, result, destSize);
  return result;
}

bool IsValidName(const char* name) {
  if (name[0] == 0) return false;
  for (const char* p = name; *p != 0; p = StepChar(p)) {
    const uint8_t c = static_cast<uint8_t>(*p);
    if (c < 0x20) return false;
    // A colon is allowed at byte offset 0 or 1, which keeps "C:x" valid but rejects "ab:c".
    // Separators are allowed here.
    if (c == ':' && p - name >= 2) return false;
    if (FindChar(ForbiddenNameChars, c) != nullptr) return false;
  }
  return true;
}

void FixName(char* name) {
  // Applies the same rules as IsValidName, but replaces each offending character with '_'. Trail
  // bytes are stepped over and never examined. An empty name is left as it is.
  for (char* p = name; *p != 0; p = StepChar(p)) {
    const uint8_t c = static_cast<uint8_t>(*p);
    if (c < 0x20 || FindChar(ForbiddenNameChars, c) != nullptr || (c == ':' && p - name >= 2)) *p = '_';
  }
}

// ---- Names Windows treats specially ----

namespace {

template <typename Char>
Char UpperAscii(Char c) {
  return c >= Char('a') && c <= Char('z') ? Char(c - 'a' + 'A') : c;
}

template <typename Char>
bool IsSeparatorT(Char c) {
  return c == Char('\\') || c == Char('/');
}

// Whether name[0, length) (a component up to its first dot, blanks after it
// dropped) names a device.
template <typename Char>
bool IsDeviceBase(const Char* name, int length) {
  while (length > 0 && name[length - 1] == Char(' ')) length--;
  // Requires an exact length match once trailing blanks are dropped, so "CON " counts but "CONX"
  // does not.
  auto is = [&](const char* word) {
    int i = 0;
    for (; word[i] != 0; i++)
      if (i >= length || UpperAscii(name[i]) != Char(word[i])) return false;
    return i == length;
  };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$")) return true;
  if (length != 4) return false;
  const Char a = UpperAscii(name[0]), b = UpperAscii(name[1]), c = UpperAscii(name[2]), d = name[3];
  const bool com = a == Char('C') && b == Char('O') && c == Char('M');
  const bool lpt = a == Char('L') && b == Char('P') && c == Char('T');
  if (!com && !lpt) return false;
  // Digits, and the superscripts one, two and three (as Latin-1 bytes or units).
  const uint32_t unit = uint32_t(std::make_unsigned_t<Char>(d));
  return (d >= Char('0') && d <= Char('9')) || unit == 0xB9 || unit == 0xB2 || unit == 0xB3;
}

template <typename Char>
bool FixWindowsSpecialNamesT(Char* name, int size) {
  bool changed = false;
  int length = 0;
  while (name[length] != 0) length++;
  // Empty components from doubled separators, and the components "." and "..", are skipped. Three
  // dots form an ordinary component and become "___".
  for (int start = 0; start < length;) {
    int end = start;
    while (end < length && !IsSeparatorT(name[end])) end++;
    const bool dots = (end - start == 1 && name[start] == Char('.')) ||
                      (end - start == 2 && name[start] == Char('.') && name[start + 1] == Char('.'));
    if (end > start && !dots) {
      for (int i = start; i < end; i++) {
        if (name[i] == Char(':')) {
          name[i] = Char('_');
          changed = true;
        }
      }
      // This runs before the device test, so "CON." becomes "CON_". Its base is then four
      // characters long and no longer names a device.
      for (int i = end - 1; i >= start && (name[i] == Char('.') || name[i] == Char(' ')); i--) {
        name[i] = Char('_');
        changed = true;
      }
      int base = start;
      while (base < end && name[base] != Char('.')) base++;
      // The base ends at the first dot, so "nul.txt" and "nul .txt" (with the blank dropped) both
      // name NUL.
      if (IsDeviceBase(name + start, base - start)) {
        changed = true;
        // The shift moves the terminator as well, so it needs room for length + 2 units: "nul.txt"
        // needs size 9 to become "_nul.txt", and otherwise becomes "_ul.txt".
        if (length + 1 < size) {
          for (int i = length; i >= start; i--) name[i + 1] = name[i];
          name[start] = Char('_');
          length++;
          // Keeping end on the shifted separator makes the next component start in the right
          // place.
          end++;
        } else {
          name[start] = Char('_');
        }
      }
    }
    start = end + 1;
  }
  return changed;
}

}  // namespace

bool FixWindowsSpecialNames(char* name, int size) { return FixWindowsSpecialNamesT(name, size); }

bool FixWindowsSpecialNamesW(WideChar* name, int size) { return FixWindowsSpecialNamesT(name, size); }

// ---- Wildcards ----

bool WildcardMatch(const char* mask, const char* name) {
  for (;;) {
    // Mask and name bytes are compared upper-cased through the ANSI table. '?' consumes one whole
    // character of the name.
    const int m = UpperAnsiChar(static_cast<uint8_t>(*mask));
    if (m == 0) return *name == 0;
    if (m == '?') {
      if (*name == 0) return false;
      mask++;
      name = StepChar(name);
      continue;
    }
    if (m == '*') return MatchStar(mask + 1, name);
    if (g_dbcs.isDoubleByteCodePage && NextChar(name) == name + 2) {
      // A double-byte character matches only itself: upper-casing its trail
      // byte alone would make different characters equal.
      if (mask[0] != name[0] || mask[1] != name[1]) return false;
      mask += 2;
      name += 2;
      continue;
    }
    if (*name != 0 && m == UpperAnsiChar(static_cast<uint8_t>(*name))) {
      mask++;
      name++;
      continue;
    }
    // A dot in the mask also matches the end of the name: "abc." and "abc.*" take "abc".
    if (m == '.' && *name == 0) return WildcardMatch(mask + 1, name);
    return false;
  }
}

bool MatchName(const char* mask, const char* name) {
  const int maskLength = int(std::strlen(mask));
  const int nameLength = int(std::strlen(name));
  // A mask naming a folder takes everything inside it.
  if (nameLength >= maskLength && SameNoCase(mask, name, maskLength) && (name[maskLength] == 0 || IsPathSeparator(name[maskLength])))
    return true;

  const char* maskName = NamePartOf(mask);
  const char* namePart = NamePartOf(name);
  const int maskFolderLength = int(maskName - mask);
  const int nameFolderLength = int(namePart - name);

  if (maskLength == nameFolderLength && SameNoCase(mask, name, maskLength)) return true;
  // Wildcards in the folder part make the whole path one pattern, and a star may then span
  // separators.
  if (HasWildcardIn(mask, maskFolderLength)) return WildcardMatch(mask, name);
  if (!HasWildcardIn(mask, maskLength)) {
    if (maskFolderLength != nameFolderLength || !SameNoCase(mask, name, maskFolderLength)) return false;
  } else if (maskFolderLength > 0) {
    // The folder of the name may lie below the mask's folder.
    if (nameFolderLength < maskFolderLength || !SameNoCase(mask, name, maskFolderLength)) return false;
  }
  // The reserved prefix is tested only here, after the folder-prefix and folder-equality tests
  // have had their chance to return true.
  if (CompareNoCaseN(namePart, ReservedNamePrefix, kReservedPrefixLength) == 0) return false;
  return WildcardMatch(maskName, namePart);
}

// ---- String helpers ----

int StrEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : -1; }

int StrEqualN(const char* a, const char* b, int n) {
  // A count of zero or less compares as equal.
  if (n <= 0) return 0;
  return std::strncmp(a, b, size_t(n)) == 0 ? 0 : -1;
}

int MemEqual(const void* a, const void* b, int n) {
  if (n <= 0) return 0;
  return std::memcmp(a, b, size_t(n)) == 0 ? 0 : -1;
}

void CopyString(char* dest, const char* src, int destSize) {
  if (destSize <= 0) return;
  // strnlen stops at destSize - 1, so src needs no terminator within that reach.
  CopyCut(dest, src, int(strnlen(src, size_t(destSize - 1))), destSize);
}

void CopyStringN(char* dest, const char* src, int n) {
  // Unlike strncpy, bytes after the copied terminator are left unchanged.
  for (int i = 0; i < n; i++) {
    dest[i] = src[i];
    if (src[i] == 0) break;
  }
}

void AppendString(char* dest, const char* src, int destSize) {
  if (destSize <= 0) return;
  // A dest unterminated within destSize is cut to destSize - 1 and nothing is appended. Example:
  // destSize 8, dest "abc", src "defgh" gives "abcdefg".
  const int length = int(strnlen(dest, size_t(destSize)));
  if (length >= destSize) {
    dest[destSize - 1] = 0;
    return;
  }
  CopyString(dest + length, src, destSize - length);
}

const char* FindChar(const char* s, int c) { return std::strchr(s, char(c)); }
const char* FindLastChar(const char* s, int c) { return std::strrchr(s, char(c)); }

const char* FindAnyChar(const char* s, const char* set) {
  // Only bytes that begin a character are compared against the set.
  for (const char* p = s; *p != 0; p = StepChar(p)) {
    for (const char* t = set; *t != 0; t++)
      if (*p == *t) return p;
  }
  return nullptr;
}

int FormatString(char* dest, int destSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = FormatStringV(dest, destSize, format, args);
  va_end(args);
  return length;
}

int FormatStringV(char* dest, int destSize, const char* format, va_list args) {
  if (destSize <= 0) return 0;
  // vsnprintf returns the full length it wanted. Cutting reports what was written, so destSize 5
  // with 9 wanted returns 4. An encoding error yields an empty string and 0.
  const int wanted = std::vsnprintf(dest, size_t(destSize), format, args);
  if (wanted < 0) {
    dest[0] = 0;
    return 0;
  }
  return wanted < destSize ? wanted : destSize - 1;
}

uint32_t ParseDecimal(const char* s) {
  uint32_t value = 0;
  // Stops at the first non-digit, so "a" gives 0. Unsigned arithmetic wraps modulo 2^32 beyond
  // that range.
  for (; IsDigit(*s); s++) value = value * 10 + uint32_t(*s - '0');
  return value;
}

// ---- Wide twins ----

int WideLength(const WideChar* s) {
  int length = 0;
  while (s[length] != 0) length++;
  return length;
}

void CopyWide(WideChar* dest, const WideChar* src, int destSize) {
  if (destSize <= 0) return;
  int i = 0;
  // Copies at most destSize - 1 units and always terminates.
  for (; i < destSize - 1 && src[i] != 0; i++) dest[i] = src[i];
  dest[i] = 0;
}

void CopyWideN(WideChar* dest, const WideChar* src, int n) {
  for (int i = 0; i < n; i++) {
    dest[i] = src[i];
    if (src[i] == 0) break;
  }
}

void AppendWide(WideChar* dest, const WideChar* src, int destSize) {
  if (destSize <= 0) return;
  int length = 0;
  while (length < destSize && dest[length] != 0) length++;
  if (length >= destSize) {
    dest[destSize - 1] = 0;
    return;
  }
  CopyWide(dest + length, src, destSize - length);
}

const WideChar* FindWide(const WideChar* s, WideChar c) {
  for (; *s != 0; s++)
    if (*s == c) return s;
  // As with strchr, searching for the terminator returns its position.
  return c == 0 ? s : nullptr;
}

const WideChar* FindLastWide(const WideChar* s, WideChar c) {
  const WideChar* found = nullptr;
  for (; *s != 0; s++)
    if (*s == c) found = s;
  // Returns the last match, or the terminator when c is 0.
  return c == 0 ? s : found;
}

const WideChar* FindAnyWide(const WideChar* s, const WideChar* set) {
  // An empty set never matches, so the result is null.
  for (; *s != 0; s++)
    for (const WideChar* t = set; *t != 0; t++)
      if (*s == *t) return s;
  return nullptr;
}

uint32_t ParseDecimalW(const WideChar* s) {
  uint32_t value = 0;
  // Accepts only ASCII digits, stopping at the first other unit.
  for (; *s >= '0' && *s <= '9'; s++) value = value * 10 + uint32_t(*s - '0');
  return value;
}

}  // namespace vok
