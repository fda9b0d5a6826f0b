// How an entry's name is laid out in the name area of a file block.
//
// A name the OEM code page holds is stored as plain OEM text. Any other name
// carries a Unicode form (flag 0x0200), in whichever of two layouts is shorter:
//   - the OEM approximation, a NUL, then the compact Unicode encoding below;
//   - the name in UTF-8, with no NUL anywhere in the area.
#pragma once

#include "platform/base.hpp"

namespace vok {

// What the reading side takes of a name: at most this many bytes of name
// area, and names (narrow bytes or UTF-16 units) of at most MaxNameLength.
constexpr int MaxNameAreaSize = 4095;
constexpr int MaxNameLength = MaxPath - 1;

// Compact Unicode encoding of wide[0 .. wideLength) against the narrow bytes
// that precede it in the name area (narrow[0 .. narrowLength), no NUL among
// them). The first byte is the high byte shared by many characters; then come
// flag bytes holding four 2-bit opcodes each (most significant pair first),
// every opcode followed by its operands:
//   0  one byte: a character below 256
//   1  one byte: the low byte of a character whose high byte is the shared one
//   2  two bytes: any UTF-16 unit, low byte first
//   3  length byte L: without bit 0x80, L + 2 characters copied from the narrow
//      bytes at the same positions; with bit 0x80, a correction byte C follows
//      and (L & 0x7F) + 2 characters are ((narrow + C) mod 256) plus the shared
//      high byte
// The decoder stops when the encoded bytes run out, so nothing may trail the
// last opcode's operands. The result is the shortest encoding for the shared
// high byte chosen, which is tried among the most frequent high bytes.
// Returns the number of bytes written, or -1 when they do not fit in outSize.
int EncodeCompactUnicode(const uint8_t* narrow, int narrowLength, const WideChar* wide, int wideLength,
                         uint8_t* out, int outSize);

// A finished name area and the flag it needs.
struct NameArea {
  uint8_t bytes[MaxNameAreaSize];
  int size = 0;
  bool unicode = false;  // the block needs flag 0x0200
};

enum class NameProblem {
  None,
  Empty,    // no name at all
  TooLong,  // more than the reading side takes
};

// Builds the name area of an entry from its archived name: narrow text in the
// ANSI code page (UTF-8 on POSIX), plus an optional UTF-16 twin that, when not
// empty, is the true name (the narrow form may then be an approximation).
// Either may be null or empty, not both.
NameProblem BuildNameArea(const char* name, const WideChar* wideName, NameArea& area);

// The Unicode half of BuildNameArea, for a name whose OEM approximation is
// already known: picks the shorter of the two Unicode layouts. UTF-8 is taken
// only when it reads back as exactly the same UTF-16 (so never for unpaired
// surrogates) and fits the reader's narrow name buffer.
NameProblem BuildUnicodeNameArea(const uint8_t* oem, int oemLength, const WideChar* wide, int wideLength,
                                 NameArea& area);

}  // namespace vok
