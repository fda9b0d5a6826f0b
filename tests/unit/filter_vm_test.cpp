/*
 * Unit tests for the filter virtual machine. Bytecode is built with the vmtest Assembler or
 * BitWriter, compiled by FilterVm::Compile into a FilterProgram, and then run in one of two ways:
 * directly through Interpret via the Machine helper, or through FilterVm::Run with a PendingFilter
 * that supplies registers, a global area and static data. Compile must come before any run of that
 * program. Machine::Exec resets registers and flags on every call but not the compiled program, so
 * writes into compiled operands carry over from one run to the next. The tests cover the bit-level
 * number format, checksum and static-data decoding, relative jump targets, ALU flag rules, masked
 * addressing, the stack, the instruction budget, the output range, and recognition of standard
 * programs by length and CRC-32.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "crypt/crc32.hpp"
#include "support/vm_builder.hpp"
#include "unpack/filter_vm.hpp"

namespace vok {
namespace {

using namespace vmtest;  // the program builder

// A machine with a compiled program, run the way a filter run starts:
// registers 0 to 6 as given, register 7 at the stack top.
struct Machine {
  // One VM per Machine. Init is called only in the constructor, never by Exec.
  FilterVm vm;
  // Compile rebuilds this in place on each Load, so WrongChecksumCompilesToLoneReturn sees a
  // single command after reloading.
  FilterProgram program;
  Machine() { vm.Init(); }
  void Load(const std::vector<uint8_t>& code) { vm.Compile(code.data(), uint32_t(code.size()), program); }
  // Clears all eight registers, then fills them from init in order. It returns Interpret's result,
  // which is false when the instruction budget runs out.
  bool Exec(std::initializer_list<uint32_t> init = {}, uint32_t flags = 0) {
    for (int i = 0; i < 8; i++) vm.regs[i] = 0;
    int i = 0;
    for (uint32_t v : init) vm.regs[i++] = v;
    // Set after the init values, so an eighth init value would be replaced by the stack top.
    vm.regs[7] = VmStackTop;
    // The flags are replaced as a whole, not OR-ed in.
    vm.statusFlags = flags;
    return vm.Interpret(program.code.Items(), uint32_t(program.code.Count()));
  }
};

// Short names for the three flag bits, used in the AluCase and ConditionalJumps tables.
constexpr uint32_t C = VmFlagCarry, Z = VmFlagZero, S = VmFlagSign;

// ---------------------------------------------------------------------------

TEST(FilterVm, ReadNumberForms) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t value;
    // The number of bits consumed, checked as bytePos * 8 + bitPos.
    int bits;
  };
  // The two leading bits pick the form: 00 takes 4 more bits; 10 takes 16; 11 takes 32. For 01,
  // four zero bits are followed by a byte OR-ed into 0xFFFFFF00; any other nibble starts a plain
  // 8-bit value. For example, 0x40 0x08 is 01, 0000, 00000010, which gives 0xFFFFFF02 after 14
  // bits.
  const Case cases[] = {
      {{0x24}, 9, 6},                           // 00 1001
      {{0x7F, 0xC0}, 0xFF, 10},                 // 01 11111111
      {{0x44, 0x00}, 0x10, 10},                 // 01 00010000
      {{0x40, 0x08}, 0xFFFFFF02, 14},           // 01 0000 00000010: negative byte
      {{0x43, 0xFC}, 0xFFFFFFFF, 14},           // 01 0000 11111111
      {{0x80, 0x00, 0x40}, 0x0001, 18},         // 10 + 16 bits
      {{0xC0, 0x00, 0x48, 0x00, 0xC0}, 0x00012003, 34},  // 11 + 16 + 16 bits
  };
  for (const Case& c : cases) {
    BitReader reader;
    // Only the case's bytes are copied; the rest of the buffer is as BitReader leaves it.
    std::memcpy(reader.buffer, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ReadNumber(reader), c.value);
    EXPECT_EQ(reader.bytePos * 8 + reader.bitPos, c.bits) << std::hex << c.value;
  }
}

TEST(FilterVm, AssemblerNumbersReadBack) {
  // The values sit at or next to the limits of each form: 15 and 16, 255 and 256, 0xFFFF and
  // 0x10000, and values near 0xFFFFFFFF.
  for (uint32_t v : {0u, 15u, 16u, 255u, 256u, 0xFFFFu, 0x10000u, 0xFFFFFF00u, 0xFFFFFFFFu, 0x12345678u}) {
    BitWriter w;
    w.Number(v);
    BitReader reader;
    std::memcpy(reader.buffer, w.bytes_.data(), w.bytes_.size());
    EXPECT_EQ(ReadNumber(reader), v);
  }
}

// The first code byte must equal the XOR of all following bytes. Otherwise Compile yields a
// program of just one ret, so the mov never runs.
TEST(FilterVm, WrongChecksumCompilesToLoneReturn) {
  std::vector<uint8_t> code = Assembler().Op(VmMov, R(0), I(7)).Build();
  Machine m;
  m.Load(code);
  ASSERT_TRUE(m.Exec());
  EXPECT_EQ(m.vm.regs[0], 7u);

  // Flipping one bit of the checksum byte is enough to break the match.
  code[0] ^= 1;
  m.Load(code);
  ASSERT_EQ(m.program.code.Count(), 1);
  EXPECT_EQ(m.program.code[0].opcode, uint32_t(VmRet));
  ASSERT_TRUE(m.Exec());
  EXPECT_EQ(m.vm.regs[0], 0u);
}

TEST(FilterVm, EmptyProgramIsLoneReturn) {
  // Checksum byte 0 over a single zero byte: a static-data bit of 0 and
  // padding that ends at the program's length.
  const uint8_t code[] = {0x00};
  Machine m;
  // Compile is called without Load so that a one-byte array can be passed directly.
  m.vm.Compile(code, 1, m.program);
  ASSERT_EQ(m.program.code.Count(), 1);
  EXPECT_EQ(m.program.code[0].opcode, uint32_t(VmRet));
  EXPECT_EQ(m.program.constData.Count(), 0);
}

TEST(FilterVm, StaticDataIsCollected) {
  // Static data precedes the code and ends up in constData, not in the commands; the code after it
  // still compiles and runs.
  std::vector<uint8_t> code = Assembler().StaticData({1, 2, 0xFE}).Op(VmMov, R(1), I(3)).Build();
  Machine m;
  m.Load(code);
  ASSERT_EQ(m.program.constData.Count(), 3);
  EXPECT_EQ(m.program.constData[0], 1);
  EXPECT_EQ(m.program.constData[1], 2);
  EXPECT_EQ(m.program.constData[2], 0xFE);
  ASSERT_TRUE(m.Exec());
  EXPECT_EQ(m.vm.regs[1], 3u);
}

TEST(FilterVm, StaticDataStopsAtEndOfCode) {
  // Claims 200 bytes of static data but the code ends soon after 2 of them.
  BitWriter w;
  // Byte 0 holds the checksum (filled in below), then the static-data bit 1, then the count coded
  // as 199 for the 200 bytes claimed, then two data bytes.
  w.Put(0, 8), w.Put(1, 1), w.Number(199), w.Put(0xAA, 8), w.Put(0x55, 8);
  std::vector<uint8_t> code = w.bytes_;
  uint8_t x = 0;
  // The checksum rule: byte 0 is the XOR of bytes 1 to the end. The same loop appears in
  // RandomProgramsStayInside, LongCodeStopsAtTheLoadedPart and CodeWithCrc.
  for (size_t i = 1; i < code.size(); i++) x ^= code[i];
  code[0] = x;
  Machine m;
  m.Load(code);
  // The second byte ends in the middle of the last code byte, so one more
  // is read: padding bits, then the zeros past the code.
  ASSERT_EQ(m.program.constData.Count(), 3);
  EXPECT_EQ(m.program.constData[0], 0xAA);
  EXPECT_EQ(m.program.constData[1], 0x55);
  EXPECT_EQ(m.program.constData[2], 0x00);
  // Even when static data swallows all the code, the program still ends with a ret.
  EXPECT_EQ(m.program.code[m.program.code.Count() - 1].opcode, uint32_t(VmRet));
}

TEST(FilterVm, JumpTargetsOnCommandFive) {
  struct Case {
    uint32_t coded;
    uint32_t target;
  };
  // An immediate on these commands maps to a target as follows. At or above 256 (taken as signed),
  // the value is absolute: subtract 256. Below 8, add it to the current command. For 8 to 15,
  // subtract 16; for 16 to 135, subtract 8; for 136 to 255, subtract 264; then add the current
  // command. For example, on command 5, 300 gives 44, 16 gives 13, 136 gives -123, and 0xFFFFFFFE
  // (signed -2) gives 3.
  const Case cases[] = {
      {0, 5},     {7, 12},    {15, 4},          {16, 13},         {135, 132}, {255, uint32_t(-4)},
      {256, 0},   {300, 44},  {8, uint32_t(-3)}, {0xFFFFFFFE, 3},  {136, uint32_t(-123)},
  };
  // All four transfer commands share the same mapping.
  for (uint32_t op : {uint32_t(VmJmp), uint32_t(VmJz), uint32_t(VmJae), uint32_t(VmCall)}) {
    for (const Case& c : cases) {
      Assembler a;
      // Five nops put the tested command at index 5.
      for (int i = 0; i < 5; i++) a.Op(VmNop);
      Machine m;
      m.Load(a.Op(op, I(c.coded)).Build());
      ASSERT_GE(m.program.code.Count(), 6);
      EXPECT_EQ(m.program.code[5].opA.value, c.target) << "op " << op << " coded " << c.coded;
    }
  }
  // push takes an immediate as it is.
  Assembler a;
  for (int i = 0; i < 5; i++) a.Op(VmNop);
  Machine m;
  // Push is not a transfer, so its immediate is stored unchanged.
  m.Load(a.Op(VmPush, I(7)).Build());
  EXPECT_EQ(m.program.code[5].opA.value, 7u);
}

// A target outside the command list ends the run as a success, so the mov after the jump never
// executes.
TEST(FilterVm, JumpBeyondTheEndEndsNormally) {
  Assembler a;
  for (int i = 0; i < 5; i++) a.Op(VmNop);
  Machine m;
  m.Load(a.Op(VmJmp, I(8)).Op(VmMov, R(0), I(1)).Op(VmRet).Build());  // 8 on command 5: index -3
  EXPECT_TRUE(m.Exec());
  EXPECT_EQ(m.vm.regs[0], 0u);
}

TEST(FilterVm, JumpThroughRegisterIsAbsolute) {
  Machine m;
  m.Load(Assembler()
             .Op(VmJmp, R(1))            // 0
             .Op(VmMov, R(0), I(1))      // 1
             .Op(VmMov, R(2), I(9))      // 2
             .Op(VmRet)
             .Build());
  // Register 1 holds 2, so the jump lands on command 2 as an absolute index, with no mapping, and
  // skips the mov to register 0.
  ASSERT_TRUE(m.Exec({0, 2}));
  EXPECT_EQ(m.vm.regs[0], 0u);
  EXPECT_EQ(m.vm.regs[2], 9u);
}

// One instruction on registers 0 and 1 with the flags given; the result in
// register 0 (and 1 for xchg) and the flags after it.
struct AluCase {
  const char* name;
  uint32_t op;
  // When true, the instruction is emitted with OpB, the byte form, which touches only the low byte
  // of its destination.
  bool bytewise;
  // Either 1 or 2. With 1 the second operand is left empty and register 1 is not read.
  int operands;
  uint32_t a, b, flagsIn;
  // The expected registers 0 and 1 and the full flag word after the single instruction.
  uint32_t r0, r1, flagsOut;
};

void RunAluCases(const AluCase* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const AluCase& c = cases[i];
    Assembler a;
    // A default-constructed Operand stands for "no second operand".
    Operand opB = c.operands == 2 ? R(1) : Operand{};
    if (c.bytewise)
      a.OpB(c.op, R(0), opB);
    else
      a.Op(c.op, R(0), opB);
    Machine m;
    m.Load(a.Build());
    // Registers 0 and 1 start as a and b, and the flags start as flagsIn.
    ASSERT_TRUE(m.Exec({c.a, c.b}, c.flagsIn)) << c.name;
    EXPECT_EQ(m.vm.regs[0], c.r0) << c.name;
    EXPECT_EQ(m.vm.regs[1], c.r1) << c.name;
    EXPECT_EQ(m.vm.statusFlags, c.flagsOut) << c.name;
  }
}

TEST(FilterVm, ArithmeticAndFlags) {
  // Rules shown by the rows. Compare, add, sub, adc, sbb, neg, xor, and, or and test set C, Z and
  // S, with C meaning unsigned carry or borrow. Logic ops and test clear C, and test keeps
  // register 0. Inc and dec set Z and S and clear C. Neg sets C unless the result is 0. Byte forms
  // take their flags from the whole 32-bit register: 0xAAAA00FF + 1 gives 0xAAAA0000 without Z.
  // Not, mov, mul, div, xchg, movzx and movsx leave the flags alone. Division by zero leaves
  // register 0 unchanged.
  const AluCase cases[] = {
      {"cmp 1,2", VmCmp, false, 2, 1, 2, 0, 1, 2, C | S},
      {"cmp 5,5", VmCmp, false, 2, 5, 5, C, 5, 5, Z},
      {"cmp 5,3", VmCmp, false, 2, 5, 3, Z, 5, 3, 0},
      {"cmp.b 1,2", VmCmp, true, 2, 0x101, 2, 0, 0x101, 2, C | S},
      {"add wraps to 0", VmAdd, false, 2, 0xFFFFFFFF, 1, 0, 0, 1, Z},
      {"add carry", VmAdd, false, 2, 0xFFFFFFFF, 2, 0, 1, 2, C},
      {"add sign", VmAdd, false, 2, 0x7FFFFFFF, 1, 0, 0x80000000, 1, S},
      {"add.b 32-bit flags", VmAdd, true, 2, 0xAAAA00FF, 1, 0, 0xAAAA0000, 1, 0},
      {"sub borrow", VmSub, false, 2, 3, 5, 0, 0xFFFFFFFE, 5, C | S},
      {"sub to 0", VmSub, false, 2, 7, 7, C, 0, 7, Z},
      {"adc C, b=-1 gives a", VmAdc, false, 2, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
      {"adc no C", VmAdc, false, 2, 1, 1, 0, 2, 1, 0},
      {"adc C", VmAdc, false, 2, 1, 1, C, 3, 1, 0},
      {"adc C to 0", VmAdc, false, 2, 0xFFFFFFFF, 0, C, 0, 0, Z},
      {"adc C overflow", VmAdc, false, 2, 0xFFFFFFFF, 5, C, 5, 5, C},
      {"sbb C, b=-1 gives a", VmSbb, false, 2, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
      {"sbb C", VmSbb, false, 2, 5, 2, C, 2, 2, 0},
      {"sbb borrow", VmSbb, false, 2, 2, 3, 0, 0xFFFFFFFF, 3, C | S},
      {"sbb to 0", VmSbb, false, 2, 3, 2, C, 0, 2, Z},
      {"xor self", VmXor, false, 2, 5, 5, C, 0, 5, Z},
      {"and sign", VmAnd, false, 2, 0x80000001, 0xF0000000, C, 0x80000000, 0xF0000000, S},
      {"or", VmOr, false, 2, 1, 2, Z, 3, 2, 0},
      {"test keeps a", VmTest, false, 2, 6, 1, C, 6, 1, Z},
      {"neg 0", VmNeg, false, 1, 0, 0, C, 0, 0, Z},
      {"neg 1", VmNeg, false, 1, 1, 0, 0, 0xFFFFFFFF, 0, C | S},
      {"neg.b 1", VmNeg, true, 1, 0x12345601, 0, 0, 0x123456FF, 0, C | S},
      {"inc.b FF", VmInc, true, 1, 0x123456FF, 0, 0, 0x12345600, 0, 0},
      {"inc FFFFFFFF", VmInc, false, 1, 0xFFFFFFFF, 0, C, 0, 0, Z},
      {"dec 0", VmDec, false, 1, 0, 0, 0, 0xFFFFFFFF, 0, S},
      {"dec.b 1", VmDec, true, 1, 0xAB000001, 0, C, 0xAB000000, 0, Z},
      {"not keeps flags", VmNot, false, 1, 0x0F0F0F0F, 0, C, 0xF0F0F0F0, 0, C},
      {"not.b", VmNot, true, 1, 0x12345600, 0, 0, 0x123456FF, 0, 0},
      {"mov.b", VmMov, true, 2, 0x11223344, 0xAB, S, 0x112233AB, 0xAB, S},
      {"mov", VmMov, false, 2, 0x11223344, 0xAB, 0, 0xAB, 0xAB, 0},
      {"mul keeps flags", VmMul, false, 2, 0x10001, 0x10001, Z, 0x00020001, 0x10001, Z},
      {"mul.b", VmMul, true, 2, 0x12345610, 0x10, 0, 0x12345600, 0x10, 0},
      {"div", VmDiv, false, 2, 100, 7, C, 14, 7, C},
      {"div by zero", VmDiv, false, 2, 100, 0, S, 100, 0, S},
      {"div.b", VmDiv, true, 2, 0x1200FF, 0x10, 0, 0x12000F, 0x10, 0},
      {"xchg", VmXchg, false, 2, 1, 2, 0, 2, 1, 0},
      {"xchg.b", VmXchg, true, 2, 0x11111122, 0x33333344, 0, 0x11111144, 0x33333322, 0},
      {"movzx", VmMovzx, false, 2, 0xFFFFFFFF, 0x1280, 0, 0x80, 0x1280, 0},
      {"movsx", VmMovsx, false, 2, 0, 0x1280, 0, 0xFFFFFF80, 0x1280, 0},
      {"movsx positive", VmMovsx, false, 2, 0xFFFFFFFF, 0x7F, 0, 0x7F, 0x7F, 0},
  };
  // The row count is taken from the array's size.
  RunAluCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(FilterVm, Shifts) {
  // The shift count is taken modulo 32, so 33 acts like 1. C is the last bit shifted out. For shl
  // with a count of 0 that is bit 0; for shr it is bit 31. Flags come from the 32-bit register
  // even for byte forms: shl.b of 0xAA80 yields 0xAA00 with no Z or C. Sar.b shifts the low byte
  // in zeros, as shr does, giving 0x80 -> 0x40.
  const AluCase cases[] = {
      {"shl by 0: C is bit 0", VmShl, false, 2, 0x80000001, 0, 0, 0x80000001, 0, C | S},
      {"shl by 0, bit 0 clear", VmShl, false, 2, 2, 0, C, 2, 0, 0},
      {"shl by 33 as by 1", VmShl, false, 2, 1, 33, 0, 2, 33, 0},
      {"shl out to 0", VmShl, false, 2, 0x80000000, 1, 0, 0, 1, C | Z},
      {"shl into sign", VmShl, false, 2, 0x40000000, 1, 0, 0x80000000, 1, S},
      {"shl.b 32-bit flags", VmShl, true, 2, 0xAA80, 1, 0, 0xAA00, 1, 0},
      {"shr last bit out", VmShr, false, 2, 1, 1, 0, 0, 1, C | Z},
      {"shr by 31", VmShr, false, 2, 0x80000000, 31, 0, 1, 31, 0},
      {"shr by 0: C is bit 31", VmShr, false, 2, 0x80000001, 0, 0, 0x80000001, 0, C | S},
      {"sar sign in", VmSar, false, 2, 0x80000000, 4, 0, 0xF8000000, 4, S},
      {"sar C", VmSar, false, 2, 0x80000008, 4, 0, 0xF8000000, 4, C | S},
      {"sar.b as shr", VmSar, true, 2, 0x12345680, 1, 0, 0x12345640, 1, 0},
  };
  RunAluCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(FilterVm, ByteModeMemoryAndImmediates) {
  Machine m;
  // Memory at 0x100 holds 44 33 22 11. Writing 0xAB to byte 0x101 gives 0x1122AB44, and inc.b on
  // byte 0x100 gives 0x1122AB45. The byte load of 0x103 replaces only the low byte of register 2,
  // and movzx reads just the byte at 0x102.
  m.Load(Assembler()
             .Op(VmMov, A(0x100), I(0x11223344))
             .OpB(VmMov, A(0x101), I(0xAB))
             .OpB(VmInc, A(0x100))
             .OpB(VmMov, R(2), A(0x103))
             .Op(VmMovzx, R(3), A(0x102))
             .Build());
  ASSERT_TRUE(m.Exec({0, 0, 0xFFFFFF00}));
  EXPECT_EQ(GetLe32(m.vm.memory + 0x100), 0x1122AB45u);
  EXPECT_EQ(m.vm.regs[2], 0xFFFFFF11u);
  EXPECT_EQ(m.vm.regs[3], 0x22u);
}

TEST(FilterVm, MemoryOperandForms) {
  Machine m;
  // Three addressing forms: a register, a register plus displacement, and an absolute address.
  m.Load(Assembler()
             .Op(VmMov, M(1), I(0xA1))           // [r1]
             .Op(VmMov, M(1, 8), I(0xB2))        // [r1 + 8]
             .Op(VmMov, A(0x2000), I(0xC3))      // [0x2000]
             .Op(VmMov, R(0), M(1, 8))
             .Build());
  // Register 1 is the base used by the register forms.
  ASSERT_TRUE(m.Exec({0, 0x1000}));
  EXPECT_EQ(GetLe32(m.vm.memory + 0x1000), 0xA1u);
  EXPECT_EQ(GetLe32(m.vm.memory + 0x1008), 0xB2u);
  EXPECT_EQ(GetLe32(m.vm.memory + 0x2000), 0xC3u);
  EXPECT_EQ(m.vm.regs[0], 0xB2u);
}

TEST(FilterVm, AddressesAreMaskedAndTopWordReachesSlack) {
  Machine m;
  m.vm.memory[0] = 0x5A;
  // Addresses are masked to the 0x40000-byte memory before access. A 4-byte access at the last
  // byte runs into slack bytes past the end rather than wrapping to 0, which the untouched
  // memory[0] confirms.
  m.Load(Assembler()
             .Op(VmMov, A(0x3FFFF), I(0x11223344))      // top word spills into the slack
             .Op(VmMov, M(1, 2), I(0xCAFE))              // 0xFFFFFFFF + 2 -> 1
             .Op(VmMov, M(2), I(0xBEEF))                 // 0x12345678 -> 0x05678
             .Op(VmMov, A(0xFFFC0010), I(0x77))          // absolute 0xFFFC0010 -> 0x10
             .Op(VmMov, R(0), A(0x3FFFF))
             .Build());
  // Register 1 = 0xFFFFFFFF makes [r1 + 2] wrap to 1; register 2 is masked down to 0x5678.
  ASSERT_TRUE(m.Exec({0, 0xFFFFFFFF, 0x12345678}));
  EXPECT_EQ(m.vm.memory[0x3FFFF], 0x44);
  EXPECT_EQ(m.vm.memory[0x40000], 0x33);
  EXPECT_EQ(m.vm.memory[0x40001], 0x22);
  EXPECT_EQ(m.vm.memory[0x40002], 0x11);
  EXPECT_EQ(m.vm.memory[0], 0x5A);
  EXPECT_EQ(GetLe32(m.vm.memory + 1) & 0xFFFF, 0xCAFEu);
  EXPECT_EQ(GetLe32(m.vm.memory + 0x5678), 0xBEEFu);
  EXPECT_EQ(GetLe32(m.vm.memory + 0x10), 0x77u);
  EXPECT_EQ(m.vm.regs[0], 0x11223344u);
}

TEST(FilterVm, StackPointerStaysUnmaskedWhileAddressesWrap) {
  Machine m;
  // With sp at 0, push moves it to 0xFFFFFFFC unmasked while the store goes to the masked 0x3FFFC.
  // The pop and second push return sp to that same value.
  m.Load(Assembler().Op(VmMov, R(7), I(0)).Op(VmPush, I(0x12345678)).Op(VmPop, R(0)).Op(VmPush, R(0)).Build());
  ASSERT_TRUE(m.Exec());
  EXPECT_EQ(m.vm.regs[7], 0xFFFFFFFCu);
  EXPECT_EQ(m.vm.regs[0], 0x12345678u);
  EXPECT_EQ(GetLe32(m.vm.memory + 0x3FFFC), 0x12345678u);
}

TEST(FilterVm, PushPopAndFlags) {
  Machine m;
  // The two pushes are popped in reverse order, so register 2 gets 0xABCD and register 1 gets back
  // 0x77. Comparing 0x77 with 0xFFFFFFFF borrows, so C is set. Pushf saves C, xor sets Z, and popf
  // restores exactly C.
  m.Load(Assembler()
             .Op(VmPush, R(1))
             .Op(VmPush, I(0xABCD))
             .Op(VmMov, R(1), I(0))
             .Op(VmPop, R(2))
             .Op(VmPop, R(1))
             .Op(VmCmp, R(1), I(0xFFFFFFFF))  // sets C
             .Op(VmPushf)
             .Op(VmXor, R(0), R(0))           // sets Z
             .Op(VmPopf)
             .Build());
  ASSERT_TRUE(m.Exec({0, 0x77}));
  EXPECT_EQ(m.vm.regs[1], 0x77u);
  EXPECT_EQ(m.vm.regs[2], 0xABCDu);
  EXPECT_EQ(m.vm.statusFlags, C);
  // Every push is matched by a pop, so sp ends at the top again.
  EXPECT_EQ(m.vm.regs[7], VmStackTop);
  EXPECT_EQ(GetLe32(m.vm.memory + 0x3FFFC), C);  // pushf reused the slot of the first push
  EXPECT_EQ(GetLe32(m.vm.memory + 0x3FFF8), 0xABCDu);
}

TEST(FilterVm, PushaPopaRestoreEveryRegister) {
  Machine m;
  Assembler a;
  // Saves registers 0 to 7 and lowers sp by 32.
  a.Op(VmPusha);
  // This also overwrites sp, so the next line points it back at the frame pusha left.
  for (uint32_t r = 0; r < 8; r++) a.Op(VmMov, R(r), I(0xDEAD0000 + r));
  a.Op(VmMov, R(7), I(VmStackTop - 32));
  m.Load(a.Op(VmPopa).Build());
  // Registers 0 to 6 start as 10 to 16; popa must bring these back over the 0xDEAD values.
  ASSERT_TRUE(m.Exec({10, 11, 12, 13, 14, 15, 16}));
  for (uint32_t r = 0; r < 7; r++) EXPECT_EQ(m.vm.regs[r], 10 + r) << r;
  EXPECT_EQ(m.vm.regs[7], VmStackTop);
  // Register 0 sits highest, register 7 (as it was) lowest.
  EXPECT_EQ(GetLe32(m.vm.memory + VmStackTop - 4), 10u);
  EXPECT_EQ(GetLe32(m.vm.memory + VmStackTop - 32), VmStackTop);
}

TEST(FilterVm, CallAndReturn) {
  Machine m;
  // Call pushes the index of the next command (1) and jumps to command 3. Ret pops that index, so
  // execution continues at command 1 and then jumps over the subroutine to command 6.
  m.Load(Assembler()
             .Op(VmCall, L("sub"))        // 0
             .Op(VmMov, R(1), I(2))       // 1
             .Op(VmJmp, L("end"))         // 2
             .Label("sub")
             .Op(VmMov, R(0), I(1))       // 3
             .Op(VmMov, R(2), R(7))       // 4
             .Op(VmRet)                   // 5
             .Label("end")
             .Op(VmMov, R(3), I(3))       // 6
             .Build());
  ASSERT_TRUE(m.Exec());
  EXPECT_EQ(m.vm.regs[0], 1u);
  EXPECT_EQ(m.vm.regs[1], 2u);
  // Read inside the subroutine, so it shows the pushed return slot.
  EXPECT_EQ(m.vm.regs[2], VmStackTop - 4);
  EXPECT_EQ(m.vm.regs[3], 3u);
  EXPECT_EQ(m.vm.regs[7], VmStackTop);
  EXPECT_EQ(GetLe32(m.vm.memory + VmStackTop - 4), 1u);  // the return index
}

TEST(FilterVm, ReturnEndsTheRun) {
  struct Case {
    const char* name;
    uint32_t sp;
    uint32_t stacked;
    uint32_t r0;  // 1 when the return went to command 2
    uint32_t spAfter;
  };
  // A ret with sp at or above the top, or with a popped index outside the code, ends the run as a
  // success. In both cases sp is unchanged and command 2 never runs. Only a valid index (2) pops
  // and resumes there.
  const Case cases[] = {
      {"empty stack", VmStackTop, 0, 0, VmStackTop},
      {"above the top", 0x80000000, 0, 0, 0x80000000},
      {"target beyond the end", VmStackTop - 4, 1000, 0, VmStackTop - 4},
      {"target inside", VmStackTop - 4, 2, 1, VmStackTop},
  };
  for (const Case& c : cases) {
    Machine m;
    m.Load(Assembler().Op(VmRet).Op(VmRet).Op(VmMov, R(0), I(1)).Build());
    // The stacked value is placed at the masked sp, where ret will read it.
    PutLe32(m.vm.memory + ((c.sp) & VmMemoryMask), c.stacked);
    // Registers are set by hand instead of via Exec so that sp can take any value.
    for (int i = 0; i < 8; i++) m.vm.regs[i] = 0;
    m.vm.regs[7] = c.sp;
    m.vm.statusFlags = 0;
    ASSERT_TRUE(m.vm.Interpret(m.program.code.Items(), uint32_t(m.program.code.Count()))) << c.name;
    EXPECT_EQ(m.vm.regs[0], c.r0) << c.name;
    EXPECT_EQ(m.vm.regs[7], c.spAfter) << c.name;
  }
}

TEST(FilterVm, ConditionalJumps) {
  struct Case {
    uint32_t op;
    uint32_t flags;
    bool taken;
  };
  // Jz and jnz test Z; js and jns test S; jb and jae test C. Jbe is taken on C or Z, and ja only
  // when both are clear.
  const Case cases[] = {
      {VmJz, Z, true},   {VmJz, 0, false},   {VmJnz, 0, true},    {VmJnz, Z, false},
      {VmJs, S, true},   {VmJs, C, false},   {VmJns, C, true},    {VmJns, S, false},
      {VmJb, C, true},   {VmJb, Z, false},   {VmJbe, Z, true},    {VmJbe, C, true},
      {VmJbe, S, false}, {VmJa, S, true},    {VmJa, C, false},    {VmJa, Z, false},
      {VmJae, Z, true},  {VmJae, C, false},
  };
  for (const Case& c : cases) {
    Machine m;
    // When the jump is taken, the mov to register 0 is skipped. Register 1 is set either way,
    // which shows the run reached the label.
    m.Load(Assembler().Op(c.op, L("skip")).Op(VmMov, R(0), I(1)).Label("skip").Op(VmMov, R(1), I(1)).Build());
    ASSERT_TRUE(m.Exec({}, c.flags));
    EXPECT_EQ(m.vm.regs[0], c.taken ? 0u : 1u) << "op " << c.op << " flags " << c.flags;
    EXPECT_EQ(m.vm.regs[1], 1u);
  }
}

TEST(FilterVm, CountedLoop) {
  // Sums 1..100 with a backward relative jump coded as a negative number.
  Machine m;
  // Dec sets Z once register 1 reaches 0, which ends the loop after adding 100 down to 1.
  m.Load(Assembler()
             .Op(VmMov, R(0), I(0))      // 0
             .Op(VmMov, R(1), I(100))    // 1
             .Op(VmAdd, R(0), R(1))      // 2
             .Op(VmDec, R(1))            // 3
             .Op(VmJnz, I(0xFFFFFFFE))   // 4: back to 2
             .Build());
  ASSERT_TRUE(m.Exec());
  EXPECT_EQ(m.vm.regs[0], 5050u);
}

// Run disables the program after a failed run by making command 0 a ret. The repeated Run
// therefore returns true at once and leaves register 0 at 0.
TEST(FilterVm, BudgetEndsEndlessLoopAndRunDisablesProgram) {
  // Each round is an inc and a jump: the budget runs out at the jump that
  // ends round 12,500,000.
  PendingFilter invocation;
  FilterProgram program;
  FilterVm vm;
  vm.Init();
  std::vector<uint8_t> code = Assembler().Label("loop").Op(VmInc, R(0)).Op(VmJmp, L("loop")).Build();
  vm.Compile(code.data(), uint32_t(code.size()), program);
  invocation.program = &program;
  // Register 4 starts as 16, and the global area holds 16 at offset 0x1C, the output-size slot
  // read back after the run.
  invocation.initRegs[4] = 16;
  invocation.globalArea.SetSize(64);
  std::memset(invocation.globalArea.Items(), 0, 64);
  PutLe32(invocation.globalArea.Items() + 0x1C, 16);
  // 12,500,000 rounds of two counted commands is 25,000,000 instructions before the budget fails.
  EXPECT_FALSE(vm.Run(invocation, 0));
  EXPECT_EQ(vm.regs[0], 12500000u);
  EXPECT_EQ(program.code[0].opcode, uint32_t(VmRet));
  // The output size is still read from the global area after a failed run.
  EXPECT_EQ(invocation.outSize, 16u);

  EXPECT_TRUE(vm.Run(invocation, 0));
  EXPECT_EQ(vm.regs[0], 0u);
}

TEST(FilterVm, StraightLineCodeIsChargedAtTheNextJump) {
  Machine m;
  // Exec does not touch instructionBudget, so each run here sets it first.
  m.vm.instructionBudget = 4;
  // Three counted instructions leave 1; the jump takes it to 0 and fails.
  m.Load(Assembler().Op(VmNop).Op(VmNop).Op(VmNop).Op(VmJmp, L("end")).Label("end").Op(VmNop).Build());
  EXPECT_FALSE(m.Exec());
  // With 5, the jump leaves 1 and the run completes.
  m.vm.instructionBudget = 5;
  m.Load(Assembler().Op(VmNop).Op(VmNop).Op(VmNop).Op(VmJmp, L("end")).Label("end").Op(VmNop).Build());
  EXPECT_TRUE(m.Exec());
  // Without a transfer nothing is checked.
  m.vm.instructionBudget = 1;
  // Only transfers check the budget, so straight-line code ends normally even with a budget of 1.
  m.Load(Assembler().Op(VmNop).Op(VmNop).Op(VmNop).Build());
  EXPECT_TRUE(m.Exec());
}

TEST(FilterVm, WritesToImmediatesPersistAcrossRuns) {
  Machine m;
  // Xchg writes register 0 into the compiled immediate, so the program itself changes.
  m.Load(Assembler().Op(VmXchg, R(0), I(5)).Build());
  ASSERT_TRUE(m.Exec({9}));
  EXPECT_EQ(m.vm.regs[0], 5u);
  // The immediate now holds 9 from the first run, and it swaps that 9 into register 0.
  ASSERT_TRUE(m.Exec({1}));
  EXPECT_EQ(m.vm.regs[0], 9u);
}

TEST(FilterVm, RunSetsUpRegistersAndGlobalArea) {
  FilterVm vm;
  FilterProgram program;
  // Register 3 is expected to start at the global address, so these writes set the output position
  // and size in the global area.
  std::vector<uint8_t> code = Assembler()
                                  .StaticData({0xC1, 0xC2})
                                  .Op(VmMov, M(3, 0x20), I(0x100))  // output position
                                  .Op(VmMov, M(3, 0x1C), I(0x20))   // output size
                                  .Build();
  vm.Init();
  vm.Compile(code.data(), uint32_t(code.size()), program);
  PendingFilter inv;
  inv.program = &program;
  // Register 6 is set to 0x66 here, but Run puts the low half of the file position there instead,
  // as checked below.
  const uint32_t init[7] = {1, 2, 0x3C000, 0x3C000, 0x50, 7, 0x66};
  for (int i = 0; i < 7; i++) inv.initRegs[i] = init[i];
  inv.globalArea.SetSize(68);
  std::memset(inv.globalArea.Items(), 0, 68);
  // The first 28 bytes of the global area repeat the seven register values.
  for (int i = 0; i < 7; i++) PutLe32(inv.globalArea.Items() + 4 * i, init[i]);
  PutLe32(inv.globalArea.Items() + 0x40, 0xFEEDF00D);  // global data
  // Static data goes in through the invocation; Run places it after the 68-byte global area, at
  // offset 0x44.
  inv.constData.Assign(program.constData);

  // The file position 0x123456789 is split into its low half (0x23456789) at +0x24 and its high
  // half (1) at +0x28.
  ASSERT_TRUE(vm.Run(inv, 0x123456789ull));
  EXPECT_EQ(vm.regs[0], 1u);
  EXPECT_EQ(vm.regs[4], 0x50u);
  EXPECT_EQ(vm.regs[5], 7u);
  EXPECT_EQ(vm.regs[6], 0x23456789u);  // the file position, not the defined value
  EXPECT_EQ(vm.regs[7], VmStackTop);
  const uint8_t* g = vm.memory + VmGlobalAddress;
  EXPECT_EQ(GetLe32(g + 0x18), 0x66u);
  EXPECT_EQ(GetLe32(g + 0x24), 0x23456789u);
  EXPECT_EQ(GetLe32(g + 0x28), 1u);
  EXPECT_EQ(GetLe32(g + 0x40), 0xFEEDF00Du);
  EXPECT_EQ(g[0x44], 0xC1);
  EXPECT_EQ(g[0x45], 0xC2);
  // Output data points into VM memory at the position the program wrote.
  EXPECT_EQ(inv.outData, vm.memory + 0x100);
  EXPECT_EQ(inv.outSize, 0x20u);
}

TEST(FilterVm, OutputRangeReachingTheEndIsEmpty) {
  struct Case {
    uint32_t pos, size, outPos, outSize;
  };
  // Position and size are each taken modulo the memory size. When position plus size reaches
  // 0x40000, the range becomes empty at 0.
  const Case cases[] = {
      {0x100, 0x20, 0x100, 0x20},
      {0x3FFF0, 0x10, 0, 0},        // reaches 0x40000
      {0x3FFF0, 0x0F, 0x3FFF0, 0x0F},
      {0x40010, 0x40008, 0x10, 8},  // both taken modulo the memory size
  };
  for (const Case& c : cases) {
    FilterVm vm;
    FilterProgram program;
    // 0x3C020 and 0x3C01C are the output-position and output-size slots of the global area.
    std::vector<uint8_t> code =
        Assembler().Op(VmMov, A(0x3C020), I(c.pos)).Op(VmMov, A(0x3C01C), I(c.size)).Build();
    vm.Init();
    vm.Compile(code.data(), uint32_t(code.size()), program);
    PendingFilter inv;
    inv.program = &program;
    // The invocation has no global area, static data or register values here; only the program's
    // writes matter.
    ASSERT_TRUE(vm.Run(inv, 0));
    EXPECT_EQ(inv.outData, vm.memory + c.outPos) << std::hex << c.pos;
    EXPECT_EQ(inv.outSize, c.outSize) << std::hex << c.pos;
  }
}

TEST(FilterVm, CopyToMemoryClipsAtTheEnd) {
  FilterVm vm;
  vm.Init();
  std::vector<uint8_t> data(16, 0xAB);
  // Starting 4 bytes before the end, only 4 of the 16 bytes are copied.
  vm.CopyToMemory(VmMemorySize - 4, data.data(), 16);
  EXPECT_EQ(vm.memory[VmMemorySize - 1], 0xAB);
  EXPECT_EQ(vm.memory[VmMemorySize], 0);  // slack untouched
  vm.CopyToMemory(VmMemorySize, data.data(), 16);  // beyond: nothing
  vm.CopyToMemory(0, vm.memory, 100);              // already there: nothing
}

TEST(FilterVm, RandomProgramsStayInside) {
  std::mt19937 rng(12345);
  FilterVm vm;
  vm.Init();
  // A small budget keeps random loops short.
  vm.instructionBudget = 20000;
  FilterProgram program;
  PendingFilter inv;
  inv.program = &program;
  inv.globalArea.SetSize(64);
  std::memset(inv.globalArea.Items(), 0, 64);
  for (int round = 0; round < 10000; round++) {
    // Lengths run from 1 to 300 bytes, filled with random bytes.
    size_t length = 1 + rng() % 300;
    std::vector<uint8_t> code(length);
    for (uint8_t& b : code) b = uint8_t(rng());
    // Most get a right checksum so that they are decoded at all.
    if (round % 8 != 0) {
      uint8_t x = 0;
      for (size_t i = 1; i < length; i++) x ^= code[i];
      code[0] = x;
    }
    // Compiling into the same program each round also checks that it is fully rebuilt.
    vm.Compile(code.data(), uint32_t(length), program);
    ASSERT_GE(program.code.Count(), 1);
    ASSERT_EQ(program.code[program.code.Count() - 1].opcode, uint32_t(VmRet));
    for (int i = 0; i < 7; i++) inv.initRegs[i] = uint32_t(rng());
    // The return value is ignored; only the bounds checked below are required.
    vm.Run(inv, rng());
    ASSERT_GE(inv.outData, vm.memory);
    // Whatever the program writes, the output range must lie within memory and never reach the
    // slack.
    ASSERT_LT(inv.outData + inv.outSize, vm.memory + VmMemorySize);
  }
}

TEST(FilterVm, LongCodeStopsAtTheLoadedPart) {
  // 40000 bytes of nops (0xFC 0xFF ... decode as 111111 repeated), a valid checksum.
  std::vector<uint8_t> code(40000, 0xFF);
  uint8_t x = 0;
  for (size_t i = 1; i < code.size(); i++) x ^= code[i];
  code[0] = x;
  code[1] = 0x7F;  // static-data bit 0, then nops
  // Byte 1 has changed, so the checksum is worked out again.
  x = 0;
  for (size_t i = 1; i < code.size(); i++) x ^= code[i];
  code[0] = x;
  FilterVm vm;
  FilterProgram program;
  vm.Init();
  // Compile decodes only a prefix of the 40000 bytes, so the nop count reflects that prefix.
  vm.Compile(code.data(), uint32_t(code.size()), program);
  // 7 + 8 * 32767 bits of code in the loaded part, 6 bits per nop.
  EXPECT_LE(program.code.Count(), (7 + 8 * 32767) / 6 + 2);
  EXPECT_GT(program.code.Count(), (7 + 8 * 32767) / 6 - 2);
}

// Code of a given length whose CRC-32 is the given value and whose checksum
// byte is right: the last five bytes are solved for, since both the CRC and
// the XOR checksum are affine in the bits of the code.
std::vector<uint8_t> CodeWithCrc(uint32_t length, uint32_t crc) {
  std::vector<uint8_t> code(length);
  // Fixed filler; byte 0 stays 0 until the solved bytes make the XOR of bytes 1 onward equal to
  // it.
  for (uint32_t i = 1; i < length; i++) code[i] = uint8_t(i * 37 + 11);
  // The last five bytes give 40 unknown bits, so length must be at least 6.
  const uint32_t first = length - 5;
  auto eval = [&](uint64_t x) {
    std::vector<uint8_t> c = code;
    for (int k = 0; k < 5; k++) c[first + k] = uint8_t(x >> (8 * k));
    uint8_t sum = 0;
    for (uint32_t i = 1; i < length; i++) sum ^= c[i];
    // Bits 0 to 31 hold the CRC, and bits 32 to 39 hold the checksum mismatch; 0 in the mismatch
    // means a valid checksum byte.
    return uint64_t(Crc32(c.data(), length)) | (uint64_t(sum ^ c[0]) << 32);
  };
  const uint64_t base = eval(0);
  uint64_t rows[40];  // column j of the system: effect of bit j
  // Both parts are affine over GF(2), so XOR with base leaves the linear effect of setting bit j
  // alone.
  for (int j = 0; j < 40; j++) rows[j] = eval(uint64_t(1) << j) ^ base;
  // The wanted change: the target CRC in the low 32 bits, and the base mismatch in the high bits
  // so that it cancels to 0.
  uint64_t want = (uint64_t(crc)) ^ base;  // checksum part: XOR 0
  // Gaussian elimination on the columns, tracking which input bits make each.
  uint64_t combo[40];
  for (int j = 0; j < 40; j++) combo[j] = uint64_t(1) << j;
  int pivotBit[40];
  int used = 0;
  for (int bit = 0; bit < 40; bit++) {
    int pivot = -1;
    // This picks the last unused column that has this output bit set.
    for (int j = used; j < 40; j++)
      if ((rows[j] >> bit) & 1) pivot = j;
    if (pivot < 0) continue;
    std::swap(rows[pivot], rows[used]), std::swap(combo[pivot], combo[used]);
    // The pivot bit is cleared from every other column, used or not, so each pivot column ends up
    // alone in its bit. combo records the same XORs in terms of input bits.
    for (int j = 0; j < 40; j++)
      if (j != used && ((rows[j] >> bit) & 1)) rows[j] ^= rows[used], combo[j] ^= combo[used];
    pivotBit[used++] = bit;
  }
  uint64_t x = 0;
  // Since only pivot column j has bit pivotBit[j], XOR-ing the combos of the pivots set in want
  // builds the needed input. The CRC check in the test confirms the result.
  for (int j = 0; j < used; j++)
    if ((want >> pivotBit[j]) & 1) x ^= combo[j];
  for (int k = 0; k < 5; k++) code[first + k] = uint8_t(x >> (8 * k));
  return code;
}

TEST(FilterVm, StandardProgramsAreRecognised) {
  struct Case {
    uint32_t length, crc;
    StandardFilter kind;
  };
  // Recognition depends on both length and CRC. The last row has a matching CRC at the wrong
  // length and gives None.
  const Case cases[] = {
      {53, 0xAD576887, StandardFilter::E8},      {57, 0x3CD7E57E, StandardFilter::E8E9},
      {120, 0x3769893F, StandardFilter::Itanium}, {29, 0x0E06077D, StandardFilter::Delta},
      {149, 0x1C2C5DC8, StandardFilter::Rgb},     {216, 0xBC85E701, StandardFilter::Audio},
      {40, 0x46B9C560, StandardFilter::UpperCase},
      {54, 0xAD576887, StandardFilter::None},     // right CRC, wrong length
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code = CodeWithCrc(c.length, c.crc);
    // Confirms that the solver reached the target CRC.
    ASSERT_EQ(Crc32(code.data(), code.size()), c.crc);
    EXPECT_EQ(IdentifyStandard(code.data(), c.length), c.kind) << c.length;
    FilterVm vm;
    FilterProgram program;
    vm.Compile(code.data(), c.length, program);
    // None cases compile as ordinary code, so no structure is checked for them.
    if (c.kind == StandardFilter::None) continue;
    // A recognised program becomes a VmStandard command carrying the kind in operand A, then a
    // ret, with no static data.
    ASSERT_EQ(program.code.Count(), 2) << c.length;
    EXPECT_EQ(program.code[0].opcode, uint32_t(VmStandard));
    EXPECT_EQ(program.code[0].opA.value, uint32_t(c.kind));
    EXPECT_EQ(program.code[1].opcode, uint32_t(VmRet));
    EXPECT_EQ(program.constData.Count(), 0);
    // With a wrong checksum byte it is not even looked at.
    code[0] ^= 0x80;
    // Flipping the checksum byte also alters the CRC. Either way the result is one command, as in
    // WrongChecksumCompilesToLoneReturn.
    vm.Compile(code.data(), c.length, program);
    EXPECT_EQ(program.code.Count(), 1);
  }
}

TEST(FilterVm, DISABLED_Speed) {
  Machine m;
  // Each of the 25,000,000 rounds runs four commands, 100M in all.
  m.Load(Assembler()
             .Op(VmMov, R(1), I(25000000))
             .Label("loop")
             .Op(VmAdd, R(0), R(1))
             .Op(VmXor, R(2), R(0))
             .Op(VmDec, R(1))
             .Op(VmJnz, L("loop"))
             .Build());
  // Raised above 100M so that the budget does not end the timed loop.
  m.vm.instructionBudget = 200000000;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.Exec());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("100M instructions in %.3f s: %.0f M/s\n", s, 100.0 / s);
}

}  // namespace
}  // namespace vok
