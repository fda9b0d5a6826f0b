// Code-page independent text conversions. The conversions that depend on the
// running system's code pages live in the OS layers (posix/, win32/).
#include "platform/text.hpp"

#include <cstring>

namespace vok {

DbcsTable g_dbcs = {};

namespace {

const WideChar kEmptyWide[1] = {0};

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Whether p holds a lead byte whose trail byte is present: such a pair is one
// character and is never equal to a single-byte search character.
bool IsDoubleByteAt(const char* p) { return g_dbcs.isLeadByte[static_cast<uint8_t>(*p)] && p[1] != 0; }

}  // namespace

int Utf8Length(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void PutUtf8(uint32_t cp, char* out) {
  switch (Utf8Length(cp)) {
    case 1:
      out[0] = char(cp);
      break;
    case 2:
      out[0] = char(0xC0 | (cp >> 6));
      out[1] = char(0x80 | (cp & 0x3F));
      break;
    case 3:
      out[0] = char(0xE0 | (cp >> 12));
      out[1] = char(0x80 | ((cp >> 6) & 0x3F));
      out[2] = char(0x80 | (cp & 0x3F));
      break;
    default:
      out[0] = char(0xF0 | (cp >> 18));
      out[1] = char(0x80 | ((cp >> 12) & 0x3F));
      out[2] = char(0x80 | ((cp >> 6) & 0x3F));
      out[3] = char(0x80 | (cp & 0x3F));
      break;
  }
}

void Utf8ToWide(const char* utf8, WideChar* dest, int destSize) {
  if (destSize <= 0) return;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8);
  int room = destSize - 1;  // one unit is kept for the terminator
  int out = 0;
  while (*s != 0) {
    uint32_t b = *s;
    int continuations;
    uint32_t cp;
    if (b < 0x80) {
      continuations = 0;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      continuations = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      continuations = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      continuations = 3;
      cp = b & 0x07;
    } else {
      break;
    }
    // Each continuation byte is checked before the next is looked at, so the
    // terminator is never stepped over.
    bool complete = true;
    for (int i = 1; i <= continuations; i++) {
      if ((s[i] & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (!complete) break;
    if (room < 1) break;
    if (cp <= 0xFFFF) {
      dest[out++] = WideChar(cp);
      room--;
    } else {
      if (room < 2 || cp > 0x10FFFF) break;
      dest[out++] = WideChar(((cp - 0x10000) >> 10) + 0xD800);
      dest[out++] = WideChar((cp & 0x3FF) + 0xDC00);
      room -= 2;
    }
    s += continuations + 1;
  }
  dest[out] = 0;
}

void WideToUtf8(const WideChar* wide, char* dest, int destSize) {
  if (destSize <= 0) return;
  int out = 0;
  for (const WideChar* p = wide; *p != 0;) {
    uint32_t cp = *p++;
    if (IsHighSurrogate(cp) && IsLowSurrogate(*p)) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(*p) - 0xDC00);
      p++;
    } else if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
      cp = 0xFFFD;
    }
    int length = Utf8Length(cp);
    if (destSize - 1 - out < length) break;
    PutUtf8(cp, dest + out);
    out += length;
  }
  dest[out] = 0;
}

void WideToBytes(const WideChar* wide, uint8_t* dest, int count) {
  for (int i = 0; i < count; i++) {
    PutLe16(dest + 2 * i, uint16_t(wide[i]));
    if (wide[i] == 0) break;
  }
}

void BytesToWide(const uint8_t* bytes, WideChar* dest, int count) {
  for (int i = 0; i < count; i++) {
    dest[i] = WideChar(GetLe16(bytes + 2 * i));
    if (dest[i] == 0) break;
  }
}

const WideChar* EmptyIfNullW(const WideChar* wide) { return wide != nullptr ? wide : kEmptyWide; }

bool IsPlainAscii(const char* narrow) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(narrow); *p != 0; p++)
    if (*p < 0x20 || *p > 0x7F) return false;
  return true;
}

bool IsPlainAscii(const WideChar* wide) {
  for (const WideChar* p = wide; *p != 0; p++)
    if (*p < 0x20 || *p > 0x7F) return false;
  return true;
}

const char* FindCharDbcs(const char* s, int c) {
  const char target = char(c);
  for (const char* p = s; *p != 0; p = StepChar(p))
    if (*p == target && !IsDoubleByteAt(p)) return p;
  return nullptr;
}

const char* FindLastCharDbcs(const char* s, int c) {
  const char target = char(c);
  const char* found = nullptr;
  for (const char* p = s; *p != 0; p = StepChar(p))
    if (*p == target && !IsDoubleByteAt(p)) found = p;
  return found;
}

const char* OemToAnsiStatic(const char* src) {
  static char buffer[MaxPath];
  OemToAnsi(src, buffer, MaxPath);
  return buffer;
}

bool AnsiFitsOem(const char* ansi) {
  // Checked in pieces of whole characters so that a text of any length needs
  // only small buffers; both code pages convert character by character. A
  // piece ends before a byte that could start a character in either a
  // double-byte code page (NextChar) or UTF-8 (no continuation byte).
  constexpr int kPiece = 256;
  constexpr int kLongest = kPiece + 8;
  char piece[kLongest + 2];
  char oem[kLongest + 2];
  // The way back may grow: one OEM byte can become up to three bytes of UTF-8.
  char back[4 * kLongest + 4];
  const char* p = ansi;
  while (*p != 0) {
    const char* end = p;
    while (*end != 0 && end - p < kPiece) end = NextChar(end);
    while (*end != 0 && (static_cast<uint8_t>(*end) & 0xC0) == 0x80 && end - p < kLongest) end = NextChar(end);
    int length = int(end - p);
    std::memcpy(piece, p, size_t(length));
    piece[length] = 0;
    AnsiToOem(piece, oem, int(sizeof(oem)));
    OemToAnsi(oem, back, int(sizeof(back)));
    if (std::strcmp(piece, back) != 0) return false;
    p = end;
  }
  return true;
}

}  // namespace vok
