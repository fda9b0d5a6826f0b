// The filter virtual machine: a small 32-bit register machine that post-
// processes decoded blocks. Program code is compiled once into a flat list of
// commands whose operands are already decoded, so a run does no bit decoding.
#pragma once

#include <bit>

#include "platform/base.hpp"
#include "platform/memory.hpp"
#include "unpack/bit_reader.hpp"

namespace vok {

// Registers and memory words share one load/store path; that relies on the
// host keeping integers in the same byte order as the machine's memory.
static_assert(std::endian::native == std::endian::little, "FilterVm assumes a little-endian host");

constexpr uint32_t VmMemorySize = 0x40000;
constexpr uint32_t VmMemoryMask = VmMemorySize - 1;
// A 32-bit access at the highest address reads three bytes past the end.
constexpr uint32_t VmMemorySlack = 4;
constexpr uint32_t VmGlobalAddress = 0x3C000;
constexpr uint32_t VmGlobalSize = 0x2000;
constexpr uint32_t VmFixedGlobalSize = 0x40;
constexpr uint32_t VmStackTop = VmMemorySize;
constexpr int32_t VmInstructionBudget = 25000000;

constexpr uint32_t VmFlagCarry = 0x00000001;
constexpr uint32_t VmFlagZero = 0x00000002;
constexpr uint32_t VmFlagSign = 0x80000000;

enum VmOpcode : uint32_t {
  VmMov = 0, VmCmp, VmAdd, VmSub, VmJz, VmJnz, VmInc, VmDec,
  VmJmp, VmXor, VmAnd, VmOr, VmTest, VmJs, VmJns, VmJb,
  VmJbe, VmJa, VmJae, VmPush, VmPop, VmCall, VmRet, VmNot,
  VmShl, VmShr, VmSar, VmNeg, VmPusha, VmPopa, VmPushf, VmPopf,
  VmMovzx, VmMovsx, VmXchg, VmMul, VmDiv, VmAdc, VmSbb, VmNop,
  VmStandard,  // never decoded from code: the compiler emits it for a recognised standard program
};

enum class VmOperandKind : uint8_t { None, Register, Immediate, Memory };

// Which register an absolute memory operand adds to its displacement: a ninth
// register that always holds 0, so that every memory operand is formed the
// same way.
constexpr uint32_t VmZeroCell = 8;

struct VmOperand {
  VmOperandKind kind = VmOperandKind::None;
  // Register number, constant, or 0 for absolute memory.
  uint32_t value = 0;
  uint32_t disp = 0;
  // Register (0 to 7, or VmZeroCell) behind register and memory operands.
  // Immediates and operands of kind none designate their own value.
  uint32_t cell = 0;
};

struct VmCommand {
  uint32_t opcode = VmRet;
  bool bytewise = false;
  VmOperand opA;
  VmOperand opB;
};

// Blocks the standard filters leave alone: x86 and Itanium code at this
// length or more, and delta, RGB, audio and upper-case text (which write their
// output behind the input) at this length or more.
constexpr uint32_t StandardCodeLimit = 0x3C000;
constexpr uint32_t StandardDataLimit = 0x1E000;

enum class StandardFilter : uint32_t { None = 0, E8 = 1, E8E9 = 2, Itanium = 3, Rgb = 4, Audio = 5, Delta = 6, UpperCase = 7 };

// One entry of the decoder's program table.
struct FilterProgram {
  DynArray<VmCommand> code;
  DynArray<uint8_t> constData;
  uint32_t runCount = 0;
};

// One scheduled run of a program over a block of the window.
struct PendingFilter {
  uint32_t blockPos = 0;
  uint32_t blockSize = 0;
  uint32_t runCount = 0;
  bool deferred = false;
  uint32_t initRegs[7] = {};
  // At least VmFixedGlobalSize bytes when run.
  DynArray<uint8_t> globalArea;
  DynArray<uint8_t> constData;
  FilterProgram* program = nullptr;
  uint8_t* outData = nullptr;
  uint32_t outSize = 0;
};

// Flags of a filter definition; the low three bits code the body's length.
constexpr uint32_t FilterFlagProgramNumber = 0x80;
constexpr uint32_t FilterFlagStartPlus258 = 0x40;
constexpr uint32_t FilterFlagBlockLength = 0x20;
constexpr uint32_t FilterFlagRegisters = 0x10;
constexpr uint32_t FilterFlagGlobalData = 0x08;

// Makes the global area VmFixedGlobalSize bytes long and fills it from the
// invocation: initRegs at 0x00, blockSize at 0x1C, runCount at 0x2C, zeros
// elsewhere (the produced size at 0x24 is filled in by each run).
void SetFixedGlobals(PendingFilter& invocation);

// The Itanium filter's rewrite of branch targets in 16-byte bundles: the
// block's bundle numbers (from filePos / 16) are subtracted from the targets,
// or added with forward (the packer's transform).
void ItaniumBranches(uint8_t* data, uint32_t size, uint32_t filePos, bool forward);

// The variable-length number of filter definitions and program code.
uint32_t ReadNumber(BitReader& reader);

// The standard program that code of this length and CRC-32 is, or None.
StandardFilter IdentifyStandard(const uint8_t* code, uint32_t length);

class FilterVm {
 public:
  FilterVm() = default;
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates the zeroed memory on first call (MemoryError when it cannot);
  // later calls keep it and its contents.
  void Init();
  bool Initialized() const { return memory != nullptr; }

  // Builds program.code (always ending with a return) and program.constData.
  void Compile(const uint8_t* code, uint32_t length, FilterProgram& program);

  // Runs commands from the first with the registers, flags and memory as they
  // are. True when the program ended, false when it used up its budget.
  // Commands are not const: a program may write to its own immediates.
  bool Interpret(VmCommand* commands, uint32_t count);

  // One invocation: sets up registers and the global area, executes the
  // program (disabling it when it fails), and reads back outData/outSize.
  // Returns what execution returned.
  bool Run(PendingFilter& invocation, uint64_t producedSize);

  // Copies up to the end of memory; a no-op when data is already there.
  void CopyToMemory(uint32_t pos, const uint8_t* data, uint32_t size);

  uint8_t* memory = nullptr;
  // Registers 0 to 7 and the zero cell behind absolute memory operands.
  uint32_t regs[9] = {};
  uint32_t statusFlags = 0;
  // Instructions one Interpret may take; tests lower it.
  int32_t instructionBudget = VmInstructionBudget;
  BitReader codeReader;

 private:
  void DecodeOperand(VmOperand& op, bool bytewise);
  void RunStandardFilter(uint32_t kind);
};

}  // namespace vok
