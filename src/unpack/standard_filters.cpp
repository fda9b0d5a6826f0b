// The seven standard filters, run natively instead of through the
// interpreter. Each one reads its parameters from the registers a run has set
// up (register 4 the block length, register 6 the file position of the block,
// registers 0 and 1 its own parameters) and works on the block at memory 0.
// Those that write their output behind the input say so through the output
// position in the global area; otherwise the output stays what the
// invocation's global area says (the block itself, in place).
#include <bit>
#include <cstdlib>
#include <cstring>

#include "unpack/audio_predictor.hpp"
#include "unpack/filter_vm.hpp"

namespace vok {

namespace {

constexpr uint32_t OutputSizeAddress = VmGlobalAddress + 0x1C;
constexpr uint32_t OutputPosAddress = VmGlobalAddress + 0x20;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

constexpr uint64_t Ones = 0x0101010101010101ull;
constexpr uint64_t Highs = 0x8080808080808080ull;

// Index of the first byte at or after from that is 0xE8 (or 0xE9 when both),
// or a value >= limit when there is none before limit. May look up to 7 bytes
// past limit, which stays inside the work area for every block it is given.
inline uint32_t FindCall(const uint8_t* mem, uint32_t from, uint32_t limit, bool both) {
  if (from >= limit) return limit;  // the last address ran up to the end
  if (!both) {
    const void* hit = std::memchr(mem + from, 0xE8, limit - from);
    return hit == nullptr ? limit : uint32_t(static_cast<const uint8_t*>(hit) - mem);
  }
  // 0xE8 and 0xE9 differ in bit 0 only: set it and look for 0xE9. The lowest
  // flagged byte of the zero-byte test is always a true match.
  for (uint32_t i = from; i < limit; i += 8) {
    uint64_t x = (Load64(mem + i) | Ones) ^ (Ones * 0xE9);
    uint64_t found = (x - Ones) & ~x & Highs;
    if (found != 0) return i + uint32_t(std::countr_zero(found) >> 3);
  }
  return limit;
}

void X86Calls(uint8_t* mem, uint32_t size, uint32_t filePos, bool both) {
  if (size >= StandardCodeLimit || size <= 4) return;
  const uint32_t limit = size - 4;  // an opcode needs its 4 address bytes inside the block
  uint32_t i = 0;
  for (;;) {
    i = FindCall(mem, i, limit, both);
    if (i >= limit) return;
    i++;
    uint32_t off = i + filePos;
    uint32_t a = Load32(mem + i);
    // Written as selects: whether an address changes is as good as random, so
    // branches on it would mispredict about half the time.
    uint32_t fromNegative = int32_t(a + off) >= 0 ? a + 0x1000000 : a;
    uint32_t fromPositive = a < 0x1000000 ? a - off : a;
    Store32(mem + i, int32_t(a) < 0 ? fromNegative : fromPositive);
    i += 4;
  }
}


void Delta(uint8_t* mem, uint32_t size, uint32_t channels) {
  const uint8_t* src = mem;
  uint8_t* dest = mem + size;
  for (uint32_t c = 0; c < channels && c < size; c++) {
    uint8_t prev = 0;
    for (uint32_t d = c; d < size; d += channels) {
      prev = uint8_t(prev - *src++);
      dest[d] = prev;
      if (channels > size - d) break;  // the step would leave the block (or wrap)
    }
  }
}

void Rgb(uint8_t* mem, uint32_t size, uint32_t width, uint32_t redPos) {
  const uint8_t* src = mem;
  uint8_t* dest = mem + size;
  const uint32_t stride = width - 3;
  for (uint32_t c = 0; c < 3; c++) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      int32_t u = int32_t(i - stride);
      uint32_t predicted = prev;
      if (u >= 3) {
        // A hostile width can point anywhere; keep the reads inside memory.
        int32_t up = mem[(size + uint32_t(u)) & VmMemoryMask];
        int32_t ul = mem[(size + uint32_t(u) - 3) & VmMemoryMask];
        int32_t pr = int32_t(prev) + up - ul;
        int32_t pa = std::abs(pr - int32_t(prev));
        int32_t pb = std::abs(pr - up);
        int32_t pc = std::abs(pr - ul);
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? uint32_t(up) : uint32_t(ul);
      }
      prev = uint8_t(predicted - *src++);
      dest[i] = uint8_t(prev);
    }
  }
  for (int64_t i = redPos; i < int64_t(size) - 2; i += 3) {
    uint8_t g = dest[i + 1];
    dest[i] = uint8_t(dest[i] + g);
    dest[i + 2] = uint8_t(dest[i + 2] + g);
  }
}

void Audio(uint8_t* mem, uint32_t size, uint32_t channels) {
  const uint8_t* src = mem;
  uint8_t* dest = mem + size;
  for (uint32_t c = 0; c < channels && c < size; c++) {
    AudioPredictor predictor;
    for (uint32_t i = c; i < size; i += channels) {
      dest[i] = uint8_t(predictor.Take(predictor.Predict(), *src++));
      if (channels > size - i) break;  // the step would leave the block (or wrap)
    }
  }
}

// Returns the output length.
uint32_t UpperCase(uint8_t* mem, uint32_t size) {
  uint32_t src = 0, dst = size;
  while (src < size) {
    uint8_t b = mem[src++];
    if (b == 2) {
      // A 2 in the last byte takes its partner from memory[size], like any
      // other read of the filter.
      b = mem[src++];
      if (b != 2) b = uint8_t(b - 32);
    }
    mem[dst++] = b;
  }
  return dst - size;
}

}  // namespace

// Which of the three 41-bit slots of a bundle may hold a branch, by template.
constexpr uint8_t ItaniumBranchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

void ItaniumBranches(uint8_t* data, uint32_t size, uint32_t filePos, bool forward) {
  uint32_t blockNo = filePos >> 4;
  for (uint32_t i = 0; i + 21 < size; i += 16, blockNo++) {
    uint8_t* bundle = data + i;
    const int32_t t = int32_t(bundle[0] & 0x1F) - 16;
    const uint32_t mask = t >= 0 ? ItaniumBranchSlots[t] : 0;
    for (uint32_t s = 0; s < 3; s++) {
      if ((mask >> s & 1) == 0) continue;
      const uint32_t p = s * 41 + 5;
      uint32_t q = p + 37;
      if ((Load32(bundle + q / 8) >> (q % 8) & 0xF) != 5) continue;
      q = p + 13;
      uint8_t* at = bundle + q / 8;
      const uint32_t word = Load32(at);
      const uint32_t shift = q % 8;
      const uint32_t v = ((word >> shift) + (forward ? blockNo : 0u - blockNo)) & 0xFFFFF;
      Store32(at, (word & ~(0xFFFFFu << shift)) | (v << shift));
    }
  }
}

void FilterVm::RunStandardFilter(uint32_t kind) {
  const uint32_t size = regs[4];
  const uint32_t filePos = regs[6];
  switch (StandardFilter(kind)) {
    case StandardFilter::E8:
      X86Calls(memory, size, filePos, false);
      break;
    case StandardFilter::E8E9:
      X86Calls(memory, size, filePos, true);
      break;
    case StandardFilter::Itanium:
      if (size < StandardCodeLimit) ItaniumBranches(memory, size, filePos, false);
      break;
    case StandardFilter::Delta:
      Store32(memory + OutputPosAddress, size);
      if (size < StandardDataLimit) Delta(memory, size, regs[0]);
      break;
    case StandardFilter::Rgb:
      Store32(memory + OutputPosAddress, size);
      if (size < StandardDataLimit) Rgb(memory, size, regs[0], regs[1]);
      break;
    case StandardFilter::Audio:
      Store32(memory + OutputPosAddress, size);
      if (size < StandardDataLimit) Audio(memory, size, regs[0]);
      break;
    case StandardFilter::UpperCase:
      if (size < StandardDataLimit) {
        Store32(memory + OutputSizeAddress, UpperCase(memory, size));
        Store32(memory + OutputPosAddress, size);
      }
      break;
    case StandardFilter::None:
      break;
  }
}

}  // namespace vok
