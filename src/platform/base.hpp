// Basic types and limits shared by every part of the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok {

// One UTF-16 code unit. Wide names travel as UTF-16 on every platform; the
// Windows layer hands them to the wide API calls as they are.
using WideChar = char16_t;

// Room for a path or a dialog text, terminator included.
constexpr int MaxPath = 1024;
// Room for a script line or a script value, terminator included.
constexpr int MaxScriptText = 4096;
// A password has at most this many UTF-16 units, the text the key is derived
// from; whatever script it is written in.
constexpr int MaxPasswordUnits = 127;
// Room for a password as narrow text, terminator included: 127 units take
// at most three bytes each in UTF-8 (a surrogate pair, two units, takes
// four) and at most two in a double-byte code page.
constexpr int MaxPassword = 3 * MaxPasswordUnits + 1;
// Room for a loaded message, terminator included.
constexpr int MaxMessage = 256;

// Little-endian readers and writers; archive integers are never read by casting structs.
inline uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLe64(const uint8_t* p) { return GetLe32(p) | (uint64_t(GetLe32(p + 4)) << 32); }
inline void PutLe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void PutLe64(uint8_t* p, uint64_t v) { PutLe32(p, uint32_t(v)); PutLe32(p + 4, uint32_t(v >> 32)); }

}  // namespace vok
