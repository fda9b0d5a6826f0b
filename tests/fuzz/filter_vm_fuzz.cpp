// Feeds arbitrary programs and blocks to the filter machine: compile, set up a
// run the way the decoder does, run (once or twice, memory kept), and check
// that the output range the program leaves lies inside the machine's memory.
// Under the sanitizers any access outside memory, its slack or the command
// list shows up as well. The budget is lowered so that each input is quick.
//
// Layout of an input:
//   0     flags: bit 0 fix up the checksum byte so that the program compiles,
//         bit 1 run twice, bits 2-3 the budget, bits 4-5 the block size's
//         bits 16-17, bit 6 registers 0 to 6 from the input
//   1-2   block size, bits 0-15
//   3     global data beyond the fixed part, in units of 32 bytes
//   4-7   the file position of the block
//   8-9   program length
//   then  28 bytes of registers (with flag bit 6), the program, and the
//         block's bytes (the rest of the block is zeros)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base.hpp"
#include "unpack/filter_vm.hpp"

namespace {

constexpr size_t HeaderSize = 10;
constexpr int32_t Budgets[4] = {20000, 5000, 100, 1};

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

void CheckOutput(const vok::FilterVm& vm, const vok::PendingFilter& inv) {
  if (inv.outData < vm.memory || inv.outSize > vok::VmMemorySize ||
      inv.outData + inv.outSize > vm.memory + vok::VmMemorySize)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vok::FilterVm* vm = nullptr;
  if (vm == nullptr) {
    vm = new vok::FilterVm;
    vm->Init();
  }
  if (size < HeaderSize) return 0;
  const uint8_t flags = data[0];
  uint32_t blockSize = Le16(data + 1) | uint32_t((flags >> 4) & 3) << 16;
  if (blockSize >= vok::VmMemorySize) blockSize = vok::VmMemorySize - 1;
  const uint32_t globalExtra = uint32_t(data[3]) * 32;
  const uint32_t filePos = Le32(data + 4);
  uint32_t codeLength = Le16(data + 8);
  data += HeaderSize, size -= HeaderSize;

  vok::PendingFilter inv;
  inv.blockSize = blockSize;
  inv.initRegs[3] = vok::VmGlobalAddress;
  inv.initRegs[4] = blockSize;
  inv.initRegs[5] = 1;
  if (flags & 0x40) {
    if (size < 28) return 0;
    for (int i = 0; i < 7; i++) inv.initRegs[i] = Le32(data + 4 * i);
    data += 28, size -= 28;
  }

  if (codeLength > size) codeLength = uint32_t(size);
  std::vector<uint8_t> code(data, data + codeLength);
  data += codeLength, size -= codeLength;
  if ((flags & 1) && !code.empty()) {
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); i++) x ^= code[i];
    code[0] = x;
  }

  // Every input starts from the same memory, so that a finding replays.
  std::memset(vm->memory, 0, vok::VmMemorySize + vok::VmMemorySlack);
  vok::FilterProgram program;
  vm->Compile(code.data(), uint32_t(code.size()), program);
  if (program.code.Count() < 1 || program.code[program.code.Count() - 1].opcode != vok::VmRet) std::abort();
  vm->instructionBudget = Budgets[(flags >> 2) & 3];

  inv.program = &program;
  inv.constData.Assign(program.constData);
  const int32_t globalSize = int32_t(vok::VmFixedGlobalSize + globalExtra);
  inv.globalArea.SetSize(globalSize);
  std::memset(inv.globalArea.Items(), 0, size_t(globalSize));
  for (int i = 0; i < 7; i++) vok::PutLe32(inv.globalArea.Items() + 4 * i, inv.initRegs[i]);
  vok::PutLe32(inv.globalArea.Items() + 0x1C, blockSize);
  for (uint32_t i = vok::VmFixedGlobalSize; i < uint32_t(globalSize); i++) inv.globalArea[int32_t(i)] = uint8_t(i * 7);

  const uint32_t given = size < blockSize ? uint32_t(size) : blockSize;
  if (given > 0) vm->CopyToMemory(0, data, given);

  const int runs = (flags & 2) ? 2 : 1;
  for (int run = 0; run < runs; run++) {
    vm->Run(inv, filePos + uint64_t(run) * blockSize);
    CheckOutput(*vm, inv);
  }
  return 0;
}
