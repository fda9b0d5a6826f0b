// Filter machine speed: programs assembled from text, run over a 0x20000-byte
// block the way the decoder runs a filter (FilterVm::Run), in instructions per
// second, beside a plain C++ loop doing the same work on the same block in the
// same process. Every program's result is checked against the C++ loop first.
//
//   vm_bench [--rounds N]
//
// The instruction counts come from the programs' loop structure (noted next
// to each program): every command the machine executes counts once, taken
// and untaken jumps and the final return included.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pack/vm_assembler.hpp"
#include "timing.hpp"
#include "unpack/filter_vm.hpp"

using vok::bench::Clock;
using vok::bench::Median;
using vok::bench::Seconds;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t BlockSize = 0x20000;

// Running sums: 4 commands before the loop, 5 per byte, the return.
const char* const RunningSumProgram = R"(
        mov r0, 0
        mov r1, 0
        test r4, r4
        jz done
loop:   add.b r0, [r1]
        mov.b [r1], r0
        inc r1
        cmp r1, r4
        jb loop
done:   ret
)";
uint64_t RunningSumCount(uint32_t n) { return n == 0 ? 5 : 4 + 5 * uint64_t(n) + 1; }
void RunningSumNative(uint8_t* p, uint32_t n) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < n; i++) p[i] = sum = uint8_t(sum + p[i]);
}

// XOR with a key byte: 3 commands before the loop, 4 per byte, the return.
const char* const XorProgram = R"(
        mov r1, 0
        test r4, r4
        jz done
loop:   xor.b [r1], 0x5A
        inc r1
        cmp r1, r4
        jb loop
done:   ret
)";
uint64_t XorCount(uint32_t n) { return n == 0 ? 4 : 3 + 4 * uint64_t(n) + 1; }
void XorNative(uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) p[i] ^= 0x5A;
}

// XOR a word at a time: 4 commands before the loop, 4 per word, the return.
const char* const XorWordsProgram = R"(
        mov r1, 0
        mov r2, r4
        shr r2, 2
        jz done
loop:   xor [r1], 0x5A5A5A5A
        add r1, 4
        dec r2
        jnz loop
done:   ret
)";
uint64_t XorWordsCount(uint32_t n) { return n < 4 ? 5 : 4 + 4 * uint64_t(n / 4) + 1; }

struct Case {
  const char* name;
  const char* source;
  uint64_t (*count)(uint32_t);
  void (*native)(uint8_t*, uint32_t);
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "vm_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else
      Die(std::string("usage: vm_bench [--rounds N] (unknown argument ") + argv[i] + ")");
  }
  if (rounds < 1) rounds = 1;

  const Case cases[] = {
      {"running sum", RunningSumProgram, RunningSumCount, RunningSumNative},
      {"xor bytes", XorProgram, XorCount, XorNative},
      {"xor words", XorWordsProgram, XorWordsCount, XorNative},
  };

  Bytes input(BlockSize);
  uint32_t seed = 0x12345678;
  for (uint8_t& b : input) seed = seed * 1664525u + 1013904223u, b = uint8_t(seed >> 24);

  std::printf("Filter machine over a 0x%X-byte block, median of %d runs\n\n", BlockSize, rounds);
  std::printf("| program | instructions/run | VM ms | VM M instr/s | VM MB/s | C++ loop MB/s | VM / C++ |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");

  vok::FilterVm vm;
  vm.Init();
  for (const Case& c : cases) {
    Bytes code;
    std::string error;
    if (!vok::AssembleVmProgram(c.source, code, error)) Die(std::string(c.name) + ": " + error);
    vok::FilterProgram program;
    vm.Compile(code.data(), uint32_t(code.size()), program);

    vok::PendingFilter inv;
    inv.program = &program;
    inv.blockSize = BlockSize;
    inv.initRegs[3] = vok::VmGlobalAddress;
    inv.initRegs[4] = BlockSize;
    inv.globalArea.SetSize(int32_t(vok::VmFixedGlobalSize));
    std::memset(inv.globalArea.Items(), 0, vok::VmFixedGlobalSize);
    vok::PutLe32(inv.globalArea.Items() + 0x1C, BlockSize);

    // Correctness first: one run against the C++ loop.
    Bytes expected = input;
    c.native(expected.data(), BlockSize);
    vm.CopyToMemory(0, input.data(), BlockSize);
    if (!vm.Run(inv, 0)) Die(std::string(c.name) + ": ran out of its budget");
    if (inv.outSize != BlockSize || std::memcmp(inv.outData, expected.data(), BlockSize) != 0)
      Die(std::string(c.name) + ": wrong result");

    // Then timed runs, the VM and the C++ loop alternating, each transforming
    // its block further in place.
    Bytes native = expected;
    std::vector<double> vmTimes, nativeTimes;
    for (int r = 0; r < rounds; r++) {
      Clock::time_point start = Clock::now();
      vm.Run(inv, 0);
      vmTimes.push_back(Seconds(start));
      start = Clock::now();
      c.native(native.data(), BlockSize);
      nativeTimes.push_back(Seconds(start));
    }
    // The C++ loop's result stays live.
    if (std::memcmp(native.data(), vm.memory, BlockSize) != 0) Die(std::string(c.name) + ": results drifted apart");

    const double vmSeconds = Median(vmTimes);
    const double nativeSeconds = Median(nativeTimes);
    const uint64_t count = c.count(BlockSize);
    const double vmMBps = BlockSize / 1e6 / vmSeconds;
    const double nativeMBps = BlockSize / 1e6 / nativeSeconds;
    std::printf("| %s | %" PRIu64 " | %.3f | %.1f | %.1f | %.1f | %.4f |\n", c.name, count, vmSeconds * 1e3,
                double(count) / 1e6 / vmSeconds, vmMBps, nativeMBps, vmMBps / nativeMBps);
  }
  return 0;
}
