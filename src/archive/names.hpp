// Names and times of file and service headers: the name area with its narrow,
// compact Unicode and UTF-8 forms, the fix-ups every file name gets, and the
// DOS and extended times. Pure functions on bytes and records, so the reader
// and the tests share them.
#pragma once

#include "archive/blocks.hpp"

namespace vok {

// The name area is copied into a work buffer of this size: at most
// NameAreaLimit bytes of it, then a NUL. Longer areas are cut.
constexpr int NameWorkSize = 4096;
constexpr int NameAreaLimit = NameWorkSize - 1;

// Decodes the compact Unicode form of a name. encoded holds encodedSize bytes;
// narrow is the buffer the narrow name stands at the start of (narrowSize
// bytes), from which opcode 3 copies by position. Bytes asked for beyond either
// buffer read as 0. Writes at most capacity units, the terminator included, and
// returns the number of units before the terminator.
int DecodeCompactUnicode(const uint8_t* encoded, int encodedSize, const uint8_t* narrow, int narrowSize,
                         WideChar* out, int capacity);

// Fills name and wideName of record from the name area. work has NameWorkSize
// bytes: the first min(nameSize, NameAreaLimit) are the area, the rest zero.
// Only file blocks decode a Unicode form (and may lose flag 0x0200 when it
// decodes to nothing); a service block keeps its narrow name alone.
void DecodeName(const uint8_t* work, int nameSize, bool fileBlock, FileBlock& record);

// The fix-ups of a decoded file name: folders marked by attribute in old
// versions, attributes of foreign hosts, '/' turned into '\'.
void ApplyFileNameFixups(FileBlock& record);

// mtime from dosTime, the other times empty, then the extended-time field
// (flag 0x1000) from bytes (size bytes; bytes beyond read as 0). Returns the
// number of bytes the field takes.
int DecodeTimes(const uint8_t* bytes, int size, FileBlock& record);

}  // namespace vok
