// Program bytes the packer writes into a filter definition to ask for one of
// the standard filters. The decoder recognises them by length and CRC-32 and
// runs its native filter instead of interpreting them.
#pragma once

#include <cstdint>

#include "unpack/filter_vm.hpp"

namespace vok {

// The program for kind and its length in length; nullptr (length 0) for
// StandardFilter::None or an unknown kind. The bytes are static and never
// change.
const uint8_t* StandardProgramBytes(StandardFilter kind, uint32_t& length);

}  // namespace vok
