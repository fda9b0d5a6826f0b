// The code pages of the POSIX build: the ANSI code page is UTF-8 and the OEM
// code page is 437. UTF-8 has no double-byte lead bytes, so narrow walkers
// step single bytes.
#include <cstring>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok {

namespace {

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
const uint16_t kOem437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr uint32_t kReplacement = 0xFFFD;
// Bytes that are not valid UTF-8 still take part in comparisons; they are
// given values above every code point so that they differ from all of them.
constexpr uint32_t kRawByteBase = 0x110000;

uint32_t OemToCodePoint(uint8_t c) { return c < 0x80 ? c : kOem437High[c - 0x80]; }

int CodePointToOem(uint32_t cp) {
  if (cp < 0x80) return int(cp);
  for (int i = 0; i < 128; i++)
    if (kOem437High[i] == cp) return 0x80 + i;
  return '?';
}


// Strict decoding of one UTF-8 character from s, reading at most limit bytes
// and never past a terminator. Returns the number of bytes taken (at least 1
// when limit > 0); a byte that does not start a well-formed character is taken
// alone and reported as invalid.
int DecodeUtf8(const uint8_t* s, int limit, uint32_t* cp, bool* valid) {
  const uint8_t b = s[0];
  *valid = false;
  *cp = b;
  int length;
  uint32_t value;
  uint32_t minimum;
  if (b < 0x80) {
    *valid = true;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2, value = b & 0x1F, minimum = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, value = b & 0x0F, minimum = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, value = b & 0x07, minimum = 0x10000;
  } else {
    return 1;
  }
  if (length > limit) return 1;
  for (int i = 1; i < length; i++) {
    if ((s[i] & 0xC0) != 0x80) return 1;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  *cp = value;
  *valid = true;
  return length;
}

// Simple case folding to lower case for the scripts names are commonly
// written in: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic. Pairs
// whose two forms differ in UTF-8 length (such as the long s) are left apart,
// so that a prefix of n bytes means the same on both sides of a comparison.
uint32_t FoldCase(uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c == 0xB5) return 0x3BC;  // micro sign
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c < 0x100) return c;
  if (c == 0x178) return 0xFF;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c < 0x370) return c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return c | 1;
  return c;
}

// Compares the first la bytes of a with the first lb bytes of b (neither
// reaching a terminator) character by character after folding.
int CompareFolded(const char* a, int la, const char* b, int lb) {
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  int ia = 0, ib = 0;
  while (ia < la && ib < lb) {
    uint32_t ca, cb;
    bool va, vb;
    ia += DecodeUtf8(pa + ia, la - ia, &ca, &va);
    ib += DecodeUtf8(pb + ib, lb - ib, &cb, &vb);
    ca = va ? FoldCase(ca) : kRawByteBase + ca;
    cb = vb ? FoldCase(cb) : kRawByteBase + cb;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (ia < la) return 1;
  if (ib < lb) return -1;
  return 0;
}

}  // namespace

void InitDbcsTable() {
  for (bool& lead : g_dbcs.isLeadByte) lead = false;
  g_dbcs.isDoubleByteCodePage = false;
}

bool WideToNarrow(const WideChar* wide, char* dest, int destSize) {
  if (destSize <= 0) return false;
  int out = 0;
  for (const WideChar* p = wide; *p != 0;) {
    uint32_t cp = *p++;
    if (cp >= 0xD800 && cp <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(*p) - 0xDC00);
      p++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = '?';  // the default replacement character
    }
    const int length = Utf8Length(cp);
    if (destSize - 1 - out < length) {
      dest[0] = 0;
      return false;
    }
    PutUtf8(cp, dest + out);
    out += length;
  }
  dest[out] = 0;
  return true;
}

bool NarrowToWide(const char* narrow, WideChar* dest, int destSize) {
  if (destSize <= 0) return false;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(narrow);
  int out = 0;
  while (*s != 0) {
    uint32_t cp;
    bool valid;
    s += DecodeUtf8(s, 4, &cp, &valid);
    if (!valid) cp = kReplacement;
    const int units = cp > 0xFFFF ? 2 : 1;
    if (destSize - 1 - out < units) {
      dest[0] = 0;
      return false;
    }
    if (units == 2) {
      dest[out++] = WideChar(((cp - 0x10000) >> 10) + 0xD800);
      dest[out++] = WideChar((cp & 0x3FF) + 0xDC00);
    } else {
      dest[out++] = WideChar(cp);
    }
  }
  dest[out] = 0;
  return true;
}

void OemToAnsi(const char* src, char* dest, int destSize) {
  if (destSize <= 0) return;
  // Each OEM byte becomes one to three bytes, so the output is never shorter
  // than the input. Measuring first and then writing from the back lets src
  // and dest be the same buffer: no output byte lands on input not yet read.
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  int count = 0;
  int total = 0;
  for (; in[count] != 0; count++) {
    const int length = Utf8Length(OemToCodePoint(in[count]));
    if (total + length > destSize - 1) break;
    total += length;
  }
  int end = total;
  for (int i = count - 1; i >= 0; i--) {
    const uint32_t cp = OemToCodePoint(in[i]);
    end -= Utf8Length(cp);
    PutUtf8(cp, dest + end);
  }
  dest[total] = 0;
}

void AnsiToOem(const char* src, char* dest, int destSize) {
  if (destSize <= 0) return;
  // The output is never longer than the input, so writing from the front is
  // safe when src and dest are the same buffer.
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  int out = 0;
  while (*in != 0 && out < destSize - 1) {
    uint32_t cp;
    bool valid;
    in += DecodeUtf8(in, 4, &cp, &valid);
    dest[out++] = char(valid ? CodePointToOem(cp) : '?');
  }
  dest[out] = 0;
}

int UpperAnsiChar(int c) {
  c &= 0xFF;
  return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
}

// An OEM letter above 0x7F becomes more than one byte of UTF-8, which the
// single-character upper-casing leaves alone; only ASCII changes.
int UpperOemChar(int c) { return UpperAnsiChar(c); }

int CompareNoCase(const char* a, const char* b) {
  return CompareFolded(a, int(std::strlen(a)), b, int(std::strlen(b)));
}

int CompareNoCaseN(const char* a, const char* b, int n) {
  if (n <= 0) return 0;
  return CompareFolded(a, int(strnlen(a, size_t(n))), b, int(strnlen(b, size_t(n))));
}

}  // namespace vok
