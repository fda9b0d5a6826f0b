// Fingerprints of what a solid stream's window holds, to tell how much of
// new data the LZ coder will find there.
//
// A trial that packs a sample of a file alone cannot see the files before it
// in the stream: a second copy of a text file looks like fresh text to it,
// although LZ codes it in a few bytes by matching the first copy. The
// fingerprints fill that gap cheaply: a hash of every 32-byte block at a
// stream position that is a multiple of 32, and, for new data, a rolling
// hash at every position. Any repeat of 63 bytes or more within the window
// contains a whole block and so is seen.
#pragma once

#include <vector>

#include "platform/base.hpp"

namespace vok {

class WindowPrints {
 public:
  static constexpr uint32_t Block = 32;

  // window: how far back matches reach, in bytes.
  explicit WindowPrints(uint64_t window);

  // A new stream: nothing is in the window.
  void Reset();
  // data follows in the stream; its blocks become findable.
  void Add(const uint8_t* data, size_t size);
  // size bytes follow in the stream that are not fingerprinted (they move
  // the window on).
  void Skip(uint64_t size) { position_ += size; }
  // How many bytes of data, were it to follow `ahead` bytes from now, lie in
  // stretches of at least Block bytes that the window holds.
  size_t Covered(const uint8_t* data, size_t size, uint64_t ahead = 0) const;

 private:
  // Buckets of two slots; a new block replaces the older of the two.
  struct Slot {
    uint32_t check = 0;  // the hash's low half
    uint32_t end = 0;    // stream position after the block, modulo 2^32; 0: empty
  };
  uint64_t window_;
  uint64_t position_ = 0;
  // Bytes of an unfinished block carried from one Add to the next.
  uint8_t pending_[Block] = {};
  uint32_t pendingSize_ = 0;
  // Some slot may be in use (Reset has work to do).
  bool used_ = false;
  std::vector<Slot> slots_;
};

}  // namespace vok
