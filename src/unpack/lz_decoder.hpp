// The format-29 decoder. It pulls packed bytes from a PackedStream and writes
// unpacked bytes back through it.
#pragma once

#include "platform/base.hpp"

namespace vok {

class PackedStream;

class LzDecoder {
 public:
  explicit LzDecoder(PackedStream& stream) : stream_(stream) {}
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (ends the process with MemoryError when it cannot).
  void PrepareWindow();
  // Decodes one entry of unpVer 29 or 36; other versions produce nothing.
  // solid: continue from the state the previous entry left.
  void Decompress(int unpVer, bool solid);

  int64_t expectedSize = 0;

 private:
  PackedStream& stream_;
};

}  // namespace vok
