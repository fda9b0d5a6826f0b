// The length and distance slots of the format-29 stream, shared by the decoder
// and the compressor.
#pragma once

#include "platform/base.hpp"

namespace vok {

// Length slots of new matches (main symbols 271 to 298) and of recent-distance
// matches (the repeat-length table).
inline constexpr uint8_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                           24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                           2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Short distances of two-byte matches (main symbols 263 to 270).
inline constexpr uint8_t ShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t ShortDistBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The 60 distance slots follow from how many slots there are per number of
// extra bits; each slot starts where the previous one's range ends.
struct DistanceSlotTable {
  uint32_t base[60] = {};
  uint8_t bits[60] = {};
  constexpr DistanceSlotTable() {
    constexpr uint8_t slotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t slot = 0;
    uint32_t next = 0;
    for (uint8_t b = 0; b < 19; b++) {
      for (uint8_t i = 0; i < slotsPerBits[b]; i++) {
        base[slot] = next;
        bits[slot] = b;
        next += 1u << b;
        slot++;
      }
    }
  }
};
inline constexpr DistanceSlotTable DistanceSlots;

}  // namespace vok
