// SHA-1 (FIPS 180-1) with the block write-back that older archives' key
// derivation depends on.
//
// With newKeySwitch clear, a 64-byte block that is compressed straight out of
// the caller's data (Sha1Update's whole blocks) is left holding the last 16
// words of its message schedule, little-endian; every later use of that data
// sees the changed bytes. With the switch set the data is never touched and
// the digest is the standard one.
#pragma once

#include "platform/base.hpp"

namespace vok {

struct Sha1 {
  uint32_t state[5];
  uint32_t countLow;   // bits hashed so far, low word
  uint32_t countHigh;  // and high word
  uint8_t buffer[64];
};

void Sha1Init(Sha1& ctx);
// data may be changed (see above) when newKeySwitch is clear.
void Sha1Update(Sha1& ctx, uint8_t* data, size_t length, bool newKeySwitch);
// The digest as the five state words h0..h4; the context is cleared.
void Sha1Final(Sha1& ctx, uint32_t digest[5], bool newKeySwitch);
// One compression of a 64-byte block into state.
void Sha1Transform(uint32_t state[5], uint8_t block[64], bool newKeySwitch);

// A standard SHA-1 of a buffer, as the 20 bytes of the digest.
void Sha1Digest(const void* data, size_t length, uint8_t digest[20]);

// Compresses count consecutive 64-byte blocks into state without touching
// them (the fastest compression this processor has). The key derivation
// feeds its assembled blocks through this.
void Sha1Compress(uint32_t state[5], const uint8_t* data, size_t count);
// The plain C++ compression behind the others, same results; writeBack
// leaves each block holding W[64..79] little-endian. Kept callable so the
// processor's SHA instructions can be checked against it.
void Sha1CompressPortable(uint32_t state[5], uint8_t* data, size_t count, bool writeBack);
// True when the processor's SHA instructions do the compression.
bool Sha1FastPathAvailable();

}  // namespace vok
