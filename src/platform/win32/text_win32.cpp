// The code pages of the Windows build are the system's: every conversion and
// comparison here is the OS's own.
#include <windows.h>

#include <cstring>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok {

namespace {

// Length of src to convert so that the result fits destSize - 1 bytes, cut
// before a double-byte character that would be split. Both conversions keep
// the byte count, so the input length is also the output length.
int FittingLength(const char* src, int destSize, UINT codePage) {
  const int limit = destSize - 1;
  int length = 0;
  while (src[length] != 0 && length < limit) {
    int step = 1;
    if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(src[length])) && src[length + 1] != 0) step = 2;
    if (length + step > limit) break;
    length += step;
  }
  return length;
}

int MapComparison(int result, const char* a, int la, const char* b, int lb) {
  switch (result) {
    case CSTR_LESS_THAN:
      return -1;
    case CSTR_EQUAL:
      return 0;
    case CSTR_GREATER_THAN:
      return 1;
    default: {
      // The OS refused to compare: fall back to the bytes, never "equal" by accident.
      const int common = la < lb ? la : lb;
      const int bytes = std::memcmp(a, b, size_t(common));
      if (bytes != 0) return bytes < 0 ? -1 : 1;
      return la == lb ? 0 : (la < lb ? -1 : 1);
    }
  }
}

constexpr DWORD kCompareFlags = NORM_IGNORECASE | SORT_STRINGSORT;

}  // namespace

void InitDbcsTable() {
  CPINFO info = {};
  g_dbcs.isDoubleByteCodePage = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  for (int i = 0; i < 256; i++) g_dbcs.isLeadByte[i] = IsDBCSLeadByte(static_cast<BYTE>(i)) != FALSE;
}

bool WideToNarrow(const WideChar* wide, char* dest, int destSize) {
  if (destSize <= 0) return false;
  if (WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(wide), -1, dest, destSize, nullptr, nullptr) == 0) {
    dest[0] = 0;
    return false;
  }
  return true;
}

bool NarrowToWide(const char* narrow, WideChar* dest, int destSize) {
  if (destSize <= 0) return false;
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, reinterpret_cast<wchar_t*>(dest), destSize) == 0) {
    dest[0] = 0;
    return false;
  }
  return true;
}

void OemToAnsi(const char* src, char* dest, int destSize) {
  if (destSize <= 0) return;
  const int length = FittingLength(src, destSize, CP_OEMCP);
  if (length > 0) OemToCharBuffA(src, dest, DWORD(length));
  dest[length] = 0;
}

void AnsiToOem(const char* src, char* dest, int destSize) {
  if (destSize <= 0) return;
  const int length = FittingLength(src, destSize, CP_ACP);
  if (length > 0) CharToOemBuffA(src, dest, DWORD(length));
  dest[length] = 0;
}

int UpperAnsiChar(int c) {
  c &= 0xFF;
  if (c == 0 || g_dbcs.isLeadByte[c]) return c;
  // With a high word of zero, CharUpperA takes and returns one character in the low word.
  const ULONG_PTR upper = reinterpret_cast<ULONG_PTR>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(c))));
  return int(upper & 0xFF);
}

int UpperOemChar(int c) {
  c &= 0xFF;
  if (c == 0 || IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(c))) return c;
  char text[2] = {char(c), 0};
  OemToCharBuffA(text, text, 1);
  text[0] = char(UpperAnsiChar(static_cast<uint8_t>(text[0])));
  CharToOemBuffA(text, text, 1);
  return static_cast<uint8_t>(text[0]);
}

int CompareNoCase(const char* a, const char* b) {
  const int result = CompareStringA(LOCALE_USER_DEFAULT, kCompareFlags, a, -1, b, -1);
  return MapComparison(result, a, int(std::strlen(a)), b, int(std::strlen(b)));
}

int CompareNoCaseN(const char* a, const char* b, int n) {
  if (n <= 0) return 0;
  // Only the characters before a terminator are handed over, so a string
  // shorter than n is never read past its end; it then differs from the other.
  const int la = int(strnlen(a, size_t(n)));
  const int lb = int(strnlen(b, size_t(n)));
  if (la == 0 || lb == 0) return la == lb ? 0 : (la < lb ? -1 : 1);
  const int result = MapComparison(CompareStringA(LOCALE_USER_DEFAULT, kCompareFlags, a, la, b, lb), a, la, b, lb);
  if (result == 0 && la != lb) return la < lb ? -1 : 1;
  return result;
}

}  // namespace vok
