// Where the packer applies which standard filter: a pure function over one
// file's bytes that proposes blocks (range, filter, registers). It only
// proposes; the encoder compresses each block with and without its filter and
// keeps the filter where it wins, so the planner may be generous but must be
// cheap (it samples instead of scanning the file many times).
//
// Content decides first (executable headers, image and sound headers, then
// statistics per 64 KiB segment); the name's extension only lowers or raises
// thresholds. Every header field is bounded against the file size, so a
// damaged or hostile header yields fewer blocks, never a block past the end.
#pragma once

#include <string_view>
#include <vector>

#include "platform/base.hpp"
#include "unpack/filter_vm.hpp"

namespace vok {

struct FilterBlock {
  StandardFilter kind;
  uint64_t start;     // offset in the file
  uint32_t length;    // bytes of the file covered (before the forward transform)
  uint32_t reg0 = 0;  // delta, audio: channels (bytes per frame); rgb: bytes per row + 3
  uint32_t reg1 = 0;  // rgb: offset in a pixel of the first of the two bytes green is added to
};

// Largest block a planner proposes for the x86 and Itanium filters (the
// decoder leaves blocks of 0x3C000 bytes or more alone) and for the delta,
// rgb, audio and upper-case filters (limit 0x1E000). For upper-case text the
// limit holds for the escaped block, which is longer than the file bytes.
constexpr uint32_t PlanCodeChunk = 0x3B000;
constexpr uint32_t PlanDataChunk = 0x1D000;

// Blocks sorted by start, non-overlapping, each inside [0, size).
std::vector<FilterBlock> PlanFilters(std::string_view name, const uint8_t* data, size_t size);

}  // namespace vok
