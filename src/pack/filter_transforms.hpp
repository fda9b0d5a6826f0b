// The packer's side of the standard filters: the transform whose output, put
// into the window, the decoder's native filter of the same kind turns back
// into the original block.
#pragma once

#include <cstdint>
#include <vector>

#include "unpack/filter_vm.hpp"

namespace vok {

// Transforms the size bytes at in into out for a filter of kind run with
// register 0 = reg0, register 1 = reg1 and the block starting at file
// position filePos (register 6). Upper-case text changes the length; the other
// kinds keep it. Parameters: E8/E8E9/Itanium use none; delta and audio take
// the channel count in reg0; RGB the width in bytes of one row in reg0 and the
// offset of the first red byte (0 to 2) in reg1.
//
// Returns false (out then holds nothing useful) when the native filter cannot give
// this block back exactly: the block (or for upper-case text, its escaped
// form) is at or over the filter's size limit, a channel count of 0, an RGB
// width whose predictor would look at bytes not yet decoded, or an x86
// address the decoder's mapping cannot produce at this file position. The
// packer then leaves the block unfiltered.
bool ForwardFilter(StandardFilter kind, const uint8_t* in, uint32_t size, uint32_t reg0, uint32_t reg1,
                   uint32_t filePos, std::vector<uint8_t>& out);

}  // namespace vok
