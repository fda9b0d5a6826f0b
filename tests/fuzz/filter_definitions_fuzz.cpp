// Feeds filter definitions and write-outs to the decoder in any order:
// definitions with arbitrary flags and bodies, standard programs with
// arbitrary registers and blocks, decoded bytes arriving in the window (also
// across its end), flushes and clears. Nothing may read or write out of
// bounds, and no more than the unpacked size may reach the output.
//
// The input is a list of operations; each starts with a byte whose low three
// bits choose it:
//   0  a definition: flags byte, length byte, then that many body bytes
//   1  a definition of a standard program: kind byte, flags byte (bits 0x40,
//      0x20 and 0x10 as in definitions), a 16-bit start, a 24-bit length,
//      two 32-bit register values
//   2  decoded bytes: a 16-bit count, then the bytes (repeated if short)
//   3  a flush
//   4  all filters cleared
//   5  the decode position jumps: a 24-bit distance (the window wraps)
//   6, 7  as 2
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extract/packed_stream.hpp"
#include "pack/filtered_source.hpp"
#include "pack/standard_programs.hpp"
#include "unpack/lz_decoder.hpp"

namespace {

constexpr int64_t UnpackedSize = 1 << 20;
constexpr size_t OutputSlack = 65536;

// The output buffer is made once and never cleared: nothing reads it.
struct Rig {
  vok::PackedStream stream;
  vok::LzDecoder decoder{stream};
  std::vector<uint8_t> output;
  Rig() : output(size_t(UnpackedSize) + OutputSlack) { decoder.PrepareWindow(); }
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return pos_ < size_; }
  uint32_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Bytes(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= Byte() << (8 * i);
    return v;
  }
  const uint8_t* Take(size_t& n) {
    if (n > size_ - pos_) n = size_ - pos_;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void CheckOutput(const Rig& rig) {
  if (rig.stream.unpWritten < 0 || rig.stream.unpWritten > UnpackedSize) {
    std::fprintf(stderr, "unpWritten %lld over the unpacked size\n", (long long)rig.stream.unpWritten);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = new Rig;
  vok::LzDecoder& d = rig->decoder;
  d.ResetState(false);
  rig->stream.Reset();
  rig->stream.SetMemoryOutput(rig->output.data(), int64_t(rig->output.size()));
  d.expectedSize = UnpackedSize;
  // A test of the machine's own budget belongs to its own target; here runs
  // of custom programs stay short.
  d.vm.instructionBudget = 20000;

  vok::FilterStreamState state;
  Reader in(data, size);
  int operations = 0;
  while (in.More() && operations++ < 200) {
    switch (in.Byte() & 7) {
      case 0: {
        const uint32_t flags = in.Byte();
        size_t n = in.Byte();
        const uint8_t* body = in.Take(n);
        d.ParseFilter(flags, body, uint32_t(n));
        break;
      }
      case 1: {
        const uint32_t kind = in.Byte() % 7 + 1;
        const uint32_t flags = in.Byte();
        const uint32_t start = in.Bytes(2);
        const uint32_t length = in.Bytes(3);
        uint32_t regs[7] = {in.Bytes(4), in.Bytes(4)};
        uint32_t programLength = 0;
        const uint8_t* program = vok::StandardProgramBytes(vok::StandardFilter(kind), programLength);
        const std::vector<uint8_t> code(program, program + programLength);
        const std::vector<uint8_t> def =
            vok::MakeFilterDefinition(state, code, start, length, regs, (flags & 0x10) ? 3 : 0);
        // Past the flags and the length fields, as the bit reader leaves them.
        const uint32_t lengthCode = def[0] & 7;
        const size_t skip = lengthCode == 6 ? 2 : lengthCode == 7 ? 3 : 1;
        if (!d.ParseFilter(def[0], def.data() + skip, uint32_t(def.size() - skip))) state.Reset();
        break;
      }
      case 3:
        d.Flush();
        break;
      case 4:
        d.ClearFilters();
        state.Reset();
        break;
      case 5: {
        const uint32_t jump = in.Bytes(3);
        // The decoder flushes before it gets this close to unwritten output.
        const uint32_t room = (d.flushPos - d.outPos) & vok::LzDecoder::WindowMask;
        if (d.flushPos != d.outPos && jump + vok::LzDecoder::MaxMatch >= room) d.Flush();
        d.outPos = (d.outPos + jump) & vok::LzDecoder::WindowMask;
        break;
      }
      default: {
        size_t n = in.Bytes(2);
        const uint8_t* bytes = in.Take(n);
        for (size_t i = 0; i < n; i++) {
          d.window[d.outPos] = bytes[i];
          d.outPos = (d.outPos + 1) & vok::LzDecoder::WindowMask;
        }
        break;
      }
    }
    CheckOutput(*rig);
  }
  d.Flush();
  CheckOutput(*rig);
  d.ClearFilters();
  return 0;
}
