// Most-significant-bit-first reader over a byte buffer: a 16-bit peek and a
// skip. The position is kept as a byte index plus a bit count so that the
// owner can move unread bytes, append new ones and take whole bytes.
#pragma once

#include <bit>
#include <cstring>

#include "platform/base.hpp"

namespace vok {

// Big-endian loads from any address: one plain load and a byte swap where the
// compiler offers one, shifts otherwise.
inline uint32_t LoadBigEndian32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) return v;
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap32(v);
#else
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
#endif
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) return v;
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(v);
#else
  return (uint64_t(LoadBigEndian32(p)) << 32) | LoadBigEndian32(p + 4);
#endif
}

class BitReader {
 public:
  static constexpr int32_t BufferSize = 32768;
  // Zeroed bytes after the buffer: a peek near the end of the data, or a few
  // symbols decoded past it before the owner notices, stay inside the
  // allocation and read zeros. The LZ decoder loads 8 bytes at a time,
  // ending at most 24 bytes past the valid data.
  static constexpr int32_t Slack = 64;

  // Allocates the buffer (ends the process with MemoryError when it cannot).
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits, not consumed. One big-endian word load at bytePos.
  uint32_t Peek16() const { return (LoadBigEndian32(buffer + bytePos) << bitPos) >> 16; }
  // n: 0 to 16.
  void SkipBits(uint32_t n) {
    uint32_t t = uint32_t(bitPos) + n;
    bytePos += int32_t(t >> 3);
    bitPos = int32_t(t & 7);
  }
  // An n-bit field (1 to 16), first bit most significant.
  uint32_t ReadBits(uint32_t n) {
    uint32_t value = Peek16() >> (16 - n);
    SkipBits(n);
    return value;
  }
  void AlignToByte() { SkipBits(uint32_t(8 - bitPos) & 7); }
  void Rewind() { bytePos = bitPos = 0; }

  uint8_t* buffer = nullptr;
  int32_t bytePos = 0;
  int32_t bitPos = 0;
};

}  // namespace vok
