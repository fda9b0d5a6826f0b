// Most-significant-bit-first reader over a byte buffer: a 16-bit peek and a
// skip. The position is kept as a byte index plus a bit count so that the
// owner can move unread bytes, append new ones and take whole bytes.
#pragma once

#include "platform/base.hpp"

namespace vok {

class BitReader {
 public:
  static constexpr int32_t BufferSize = 32768;
  // Zeroed bytes after the buffer: a peek near the end of the data, or a few
  // symbols decoded past it before the owner notices, stay inside the
  // allocation and read zeros.
  static constexpr int32_t Slack = 64;

  // Allocates the buffer (ends the process with MemoryError when it cannot).
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits, not consumed. One big-endian word load at bytePos.
  uint32_t Peek16() const {
    const uint8_t* p = buffer + bytePos;
    uint32_t word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return (word << bitPos) >> 16;
  }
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
