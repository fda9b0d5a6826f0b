// Where a decoder's packed bytes come from and where its unpacked bytes go.
// The extractor gives it the packed-data stream (decryption, volumes, CRC,
// output file); tests and tools may give it memory.
#pragma once

#include <cstdint>

namespace vok {

class DecoderDataPath {
 public:
  // Up to count packed bytes into buffer: the number delivered, 0 at the end
  // of the entry's data, -1 on failure.
  virtual int32_t Read(uint8_t* buffer, int32_t count) = 0;
  // count unpacked bytes, in order.
  virtual void Write(const uint8_t* buffer, int32_t count) = 0;

 protected:
  ~DecoderDataPath() = default;
};

}  // namespace vok
