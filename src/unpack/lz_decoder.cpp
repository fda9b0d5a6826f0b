#include "unpack/lz_decoder.hpp"

namespace vok {

void LzDecoder::PrepareWindow() {}

// Compressed data is not decoded yet: such entries write nothing and fail
// their CRC check.
void LzDecoder::Decompress(int /*unpVer*/, bool /*solid*/) { (void)stream_; }

}  // namespace vok
