/*
 * Tests the text assembler for filter VM programs against the vmtest Assembler builder, which
 * encodes the same instructions directly, so each case compares two byte strings as hex. Further
 * tests check error messages with their line numbers, the length limit, and the refusal of output
 * that IdentifyStandard takes for a built-in filter. The last tests compile the assembled bytes
 * with FilterVm and run them over data as the decoder does. DataWithProgramCrc builds the data for
 * the built-in case, and RunFilter sets up each run.
 */
#include "pack/vm_assembler.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/crc32.hpp"
#include "support/vm_builder.hpp"
#include "unpack/filter_vm.hpp"

namespace vok {
namespace {

using namespace vmtest;
using Bytes = std::vector<uint8_t>;

// Uses EXPECT rather than ASSERT, so a failed case still returns whatever program was produced and
// the calling test goes on. A success must also leave the error text empty.
Bytes AssembleOrFail(const std::string& source) {
  Bytes program;
  std::string error;
  EXPECT_TRUE(AssembleVmProgram(source, program, error)) << source << "\n" << error;
  EXPECT_EQ(error, "");
  return program;
}

// Compares byte strings as hex text, so a failed EXPECT_EQ prints both encodings readably; each
// byte takes "xx " and the terminator, which fills buf exactly.
std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) std::snprintf(buf, sizeof buf, "%02x ", x), s += buf;
  return s;
}

// Each case pairs assembler text with the builder calls that must give the same bytes, including
// empty text, comments, and spacing and case in mnemonics and registers.
TEST(VmAssembler, MatchesTheBuilder) {
  Assembler nops;
  std::string nopText;
  // 300 nops put the label "far" at instruction 300, an address larger than a byte holds, so its
  // jump uses a wider number than the short label cases.
  for (int i = 0; i < 300; i++) nops.Op(VmNop), nopText += "nop\n";
  // A label used as a constant becomes the index of its instruction: in "mov r1, here" the label
  // marks the second instruction, so the builder expects I(1).
  const struct {
    std::string text;
    Assembler built;
  } cases[] = {
      {"", Assembler()},
      {"; only a comment\n\n   \n", Assembler()},
      {"mov r0, r1", Assembler().Op(VmMov, R(0), R(1))},
      {"mov sp, r6", Assembler().Op(VmMov, R(7), R(6))},
      // Every size class of the number format, and negative numbers as 32 bits.
      {"mov r7, 15", Assembler().Op(VmMov, R(7), I(15))},
      {"mov r2, 16", Assembler().Op(VmMov, R(2), I(16))},
      {"mov r2, 0xff", Assembler().Op(VmMov, R(2), I(0xFF))},
      {"mov r2, 256", Assembler().Op(VmMov, R(2), I(256))},
      {"mov r2, 0xFFFF", Assembler().Op(VmMov, R(2), I(0xFFFF))},
      {"mov r2, 0x10000", Assembler().Op(VmMov, R(2), I(0x10000))},
      {"mov r2, 4294967295", Assembler().Op(VmMov, R(2), I(0xFFFFFFFF))},
      {"mov r2, -1", Assembler().Op(VmMov, R(2), I(0xFFFFFFFF))},
      {"mov r2, -256", Assembler().Op(VmMov, R(2), I(0xFFFFFF00))},
      {"mov r2, -257", Assembler().Op(VmMov, R(2), I(0xFFFFFEFF))},
      {"mov r2, -2147483648", Assembler().Op(VmMov, R(2), I(0x80000000))},
      {"mov r2, 0x12345678", Assembler().Op(VmMov, R(2), I(0x12345678))},
      // Memory operands.
      {"mov r0, [r1]", Assembler().Op(VmMov, R(0), M(1))},
      {"mov [r1+8], r0", Assembler().Op(VmMov, M(1, 8), R(0))},
      {"mov r0, [r3-4]", Assembler().Op(VmMov, R(0), M(3, 0xFFFFFFFC))},
      {"mov [r5+0], r0", Assembler().Op(VmMov, M(5), R(0))},
      {"mov [0x3C020], 0", Assembler().Op(VmMov, A(0x3C020), I(0))},
      {"mov [0], 1", Assembler().Op(VmMov, A(0), I(1))},
      {"  MOV  R1 ,[ r2 + 0x100 ]  ; spaces and case", Assembler().Op(VmMov, R(1), M(2, 0x100))},
      // Byte mode: constants in 8 bits.
      {"mov.b [r2], 0x41", Assembler().OpB(VmMov, M(2), I(0x41))},
      {"add.b r0, -1", Assembler().OpB(VmAdd, R(0), I(0xFF))},
      {"cmp.b [r1+3], 200", Assembler().OpB(VmCmp, M(1, 3), I(200))},
      {"mov.b r0, 5", Assembler().OpB(VmMov, R(0), I(5))},
      {"inc.b [r1]", Assembler().OpB(VmInc, M(1))},
      // Labels: backward, forward, several on one line, used as a constant.
      {"start: nop\njmp start", Assembler().Label("start").Op(VmNop).Op(VmJmp, L("start"))},
      {"jnz end\ninc r0\nend: ret", Assembler().Op(VmJnz, L("end")).Op(VmInc, R(0)).Label("end").Op(VmRet)},
      {"call sub\nret\nsub:\n  a_2: b.c: ret",
       Assembler().Op(VmCall, L("sub")).Op(VmRet).Label("sub").Op(VmRet)},
      {"mov r1, here\nhere: jmp r1", Assembler().Op(VmMov, R(1), I(1)).Op(VmJmp, R(1))},
      {"push after\nafter: pop r0", Assembler().Op(VmPush, I(1)).Op(VmPop, R(0))},
      {nopText + "far: jmp far", Assembler(nops).Label("far").Op(VmJmp, L("far"))},
      {"jmp [r2+4]", Assembler().Op(VmJmp, M(2, 4))},
      // Static data goes first, whatever its place in the text.
      {".data 1, 2, 0xFE\nmov r1, 3", Assembler().StaticData({1, 2, 0xFE}).Op(VmMov, R(1), I(3))},
      {"mov r1, 3\n.data 1\n.data -1, 0x80", Assembler().StaticData({1, 0xFF, 0x80}).Op(VmMov, R(1), I(3))},
  };
  // The text is printed on failure so the failing case can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(AssembleOrFail(c.text)), Hex(c.built.Build())) << c.text;
  }
}

// The names array is indexed by opcode, so names[op] must be the mnemonic of opcode op for all 40
// codes.
TEST(VmAssembler, EveryMnemonicHasItsCode) {
  const char* const names[40] = {"mov", "cmp", "add", "sub", "jz", "jnz", "inc", "dec", "jmp", "xor",
                                 "and", "or", "test", "js", "jns", "jb", "jbe", "ja", "jae", "push",
                                 "pop", "call", "ret", "not", "shl", "shr", "sar", "neg", "pusha", "popa",
                                 "pushf", "popf", "movzx", "movsx", "xchg", "mul", "div", "adc", "sbb", "nop"};
  const int twoOperands[] = {VmMov, VmCmp, VmAdd, VmSub, VmXor, VmAnd, VmOr, VmTest, VmShl, VmShr, VmSar,
                             VmMovzx, VmMovsx, VmXchg, VmMul, VmDiv, VmAdc, VmSbb};
  const int noOperands[] = {VmRet, VmPusha, VmPopa, VmPushf, VmPopf, VmNop};
  for (uint32_t op = 0; op < 40; op++) {
    // Every opcode takes one operand unless it is listed in twoOperands or noOperands.
    int count = 1;
    for (int o : twoOperands) count = o == int(op) ? 2 : count;
    for (int o : noOperands) count = o == int(op) ? 0 : count;
    std::string text = names[op];
    Assembler built;
    if (count == 2) {
      // Two-operand instructions get a register and a memory operand with a displacement, and
      // one-operand instructions get a plain memory operand.
      text += " r1, [r2+3]";
      built.Op(op, R(1), M(2, 3));
    } else if (count == 1) {
      text += " [r5]";
      built.Op(op, M(5));
    } else {
      built.Op(op);
    }
    // One more instruction after it shows that the lengths line up too.
    text += "\nnot r6";
    // The trailing "not r6" must decode right after the tested instruction, which fails if the
    // assembler wrote a different length.
    built.Op(VmNot, R(6));
    EXPECT_EQ(Hex(AssembleOrFail(text)), Hex(built.Build())) << text;
    if (HasByteModeBit(op)) {
      // Inserts ".b" right after the mnemonic, so "add r1, [r2+3]\nnot r6" becomes "add.b r1,
      // [r2+3]\nnot r6"; the trailing not stays in word mode.
      std::string bytewise = std::string(names[op]) + ".b" + text.substr(std::strlen(names[op]));
      Assembler b;
      if (count == 2)
        b.OpB(op, R(1), M(2, 3));
      else
        b.OpB(op, M(5));
      b.Op(VmNot, R(6));
      EXPECT_EQ(Hex(AssembleOrFail(bytewise)), Hex(b.Build())) << bytewise;
    }
  }
}

TEST(VmAssembler, Errors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"mov r0, r1\nnop\njz", "line 3: jz takes one operand"},
      {"jz a, b", "line 1: jz takes one operand"},
      {"ret r0", "line 1: ret takes no operands"},
      {"mov r0", "line 1: mov takes two operands"},
      {"add r0, r1, r2", "line 1: add takes two operands"},
      {"loop: nop\n\n\n\n\n\njmp lop", "line 7: unknown label 'lop'"},
      {"nop\nnop\nnop\njmp.b x", "line 4: byte mode not allowed for jmp"},
      {"movzx.b r0, [r1]", "line 1: byte mode not allowed for movzx"},
      {"fly r0", "line 1: unknown instruction 'fly'"},
      {"mov.w r0, r1", "line 1: unknown instruction 'mov.w'"},
      {"mov r0, 5x", "line 1: bad operand '5x'"},
      {"mov r0, ", "line 1: missing operand"},
      {"mov r0, 0x100000000", "line 1: number 0x100000000 out of range"},
      {"mov r0, -2147483649", "line 1: number -2147483649 out of range"},
      {"mov r0, 99999999999999999999999", "line 1: number 99999999999999999999999 out of range"},
      {"mov.b r0, 256", "line 1: byte constant 256 out of range"},
      {"mov.b r0, -129", "line 1: byte constant -129 out of range"},
      {"mov r0, [r1", "line 1: missing ']' in '[r1'"},
      {"mov r0, []", "line 1: empty memory operand"},
      {"mov r0, [r9+1]", "line 1: bad memory operand '[r9+1]'"},
      {"mov r0, [r1+r2]", "line 1: bad memory operand '[r1+r2]'"},
      {"mov r0, [r1+0x100000000]", "line 1: displacement +0x100000000 out of range"},
      {"mov r0, [0x1FFFFFFFF]", "line 1: address 0x1FFFFFFFF out of range"},
      {"jmp 5", "line 1: jmp needs a label, a register or memory as its target"},
      {"call 0", "line 1: call needs a label, a register or memory as its target"},
      {"a: nop\na: nop", "line 2: label 'a' already defined on line 1"},
      {"r1: nop", "line 1: 'r1' is a register, not a label"},
      {"9lives: nop", "line 1: bad label '9lives'"},
      {".data", "line 1: .data needs at least one byte"},
      {".data 1, 256", "line 1: data byte 256 out of range"},
      {".data 1,,2", "line 1: bad data byte ''"},
      {".text", "line 1: unknown directive '.text'"},
  };
  // Each text must fail, and the error text must match in full.
  for (const auto& c : cases) {
    Bytes program;
    std::string error;
    EXPECT_FALSE(AssembleVmProgram(c.text, program, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// 6000 lines of at least 5 bytes each give 30000 bytes or more. Only the start of the message is
// checked: rfind at position 0 matches a prefix.
TEST(VmAssembler, LongProgramIsRefused) {
  std::string text;
  for (int i = 0; i < 6000; i++) text += "mov [0x12345], 0x12345678\n";  // 5 bytes or more each
  Bytes program;
  std::string error;
  EXPECT_FALSE(AssembleVmProgram(text, program, error));
  EXPECT_EQ(error.rfind("program too long", 0), 0u) << error;
}

// A program that is nothing but static data, with the last five data bytes
// chosen so that the whole program has the given CRC (the CRC and the
// checksum byte are both affine in the bits of the data).
std::vector<uint8_t> DataWithProgramCrc(size_t count, uint32_t crc) {
  // Fills the data with a fixed pattern; only the last five bytes are then changed.
  std::vector<uint8_t> data(count);
  for (size_t i = 0; i < count; i++) data[i] = uint8_t(i * 29 + 3);
  const size_t first = count - 5;
  // Builds the program with x spread over the last five bytes, lowest byte first, and returns the
  // program's CRC.
  auto eval = [&](uint64_t x) {
    std::vector<uint8_t> d = data;
    for (int k = 0; k < 5; k++) d[first + k] = uint8_t(x >> (8 * k));
    Bytes p = Assembler().StaticData(d).Build();
    return Crc32(p.data(), p.size());
  };
  // Because the CRC is affine in the data bits, CRC(x) equals base XORed with the column of each
  // set bit in x.
  const uint32_t base = eval(0);
  uint32_t cols[40];
  uint64_t combo[40];
  // Column j is the change in the CRC from flipping bit j alone; combo[j] records which input bits
  // make up that column, starting with bit j itself.
  for (int j = 0; j < 40; j++) cols[j] = eval(uint64_t(1) << j) ^ base, combo[j] = uint64_t(1) << j;
  int pivotBit[40];
  int used = 0;
  // Gaussian elimination over GF(2): for each CRC bit, pick a column that has it, move it to
  // position used, and clear that bit from every other column.
  for (int bit = 0; bit < 32; bit++) {
    int pivot = -1;
    for (int j = used; j < 40; j++)
      if ((cols[j] >> bit) & 1) pivot = j;
    if (pivot < 0) continue;
    std::swap(cols[pivot], cols[used]), std::swap(combo[pivot], combo[used]);
    for (int j = 0; j < 40; j++)
      if (j != used && ((cols[j] >> bit) & 1)) cols[j] ^= cols[used], combo[j] ^= combo[used];
    pivotBit[used++] = bit;
  }
  // The change needed to turn base into crc.
  const uint32_t want = crc ^ base;
  uint64_t x = 0;
  // After elimination, each pivot column sets only its own pivot bit among the pivot bits, so
  // XORing the combos for the bits set in want gives an x with that effect.
  for (int j = 0; j < used; j++)
    if ((want >> pivotBit[j]) & 1) x ^= combo[j];
  // Writes the solved x back into the last five data bytes, lowest byte first.
  for (int k = 0; k < 5; k++) data[first + k] = uint8_t(x >> (8 * k));
  return data;
}

// Builds data whose program matches the delta filter in both length and CRC, checks that
// IdentifyStandard really takes it for Delta, then checks that the assembler refuses that text.
TEST(VmAssembler, RefusesAnAccidentalBuiltInProgram) {
  // 26 data bytes make a 29-byte program, the length of the delta program.
  std::vector<uint8_t> data = DataWithProgramCrc(26, 0x0E06077D);
  Bytes built = Assembler().StaticData(data).Build();
  ASSERT_EQ(built.size(), 29u);
  ASSERT_EQ(IdentifyStandard(built.data(), uint32_t(built.size())), StandardFilter::Delta);
  std::string text = ".data ";
  for (size_t i = 0; i < data.size(); i++) text += (i ? ", " : "") + std::to_string(data[i]);
  Bytes program;
  std::string error;
  EXPECT_FALSE(AssembleVmProgram(text, program, error));
  EXPECT_NE(error.find("built-in filter program"), std::string::npos) << error;
  // The same data with another byte is an ordinary program.
  EXPECT_TRUE(AssembleVmProgram(text + ", 0", program, error)) << error;
}

// ---------------------------------------------------------------------------
// The example programs, compiled and run as the decoder runs a filter.

std::string ReadProgramText(const char* name) {
  // VOK_TEST_DATA_DIR is a string literal joined with "/vm/" at compile time. A file that cannot
  // be opened gives empty text, which the caller skips or fails on.
  const std::string path = std::string(VOK_TEST_DATA_DIR "/vm/") + name;
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Runs a program over block in place: block at address 0, register 4 its
// length, output from the global area (by default the whole block).
Bytes RunFilter(FilterVm& vm, FilterProgram& program, const Bytes& block, bool* finished = nullptr) {
  // Fills in a PendingFilter as the decoder would: the program, the block length in register 4 and
  // the global area address in register 3.
  PendingFilter inv;
  inv.program = &program;
  inv.blockSize = uint32_t(block.size());
  inv.initRegs[3] = VmGlobalAddress;
  inv.initRegs[4] = uint32_t(block.size());
  // The fixed global area starts zeroed, so a run does not depend on what an earlier run left
  // there.
  inv.globalArea.SetSize(int32_t(VmFixedGlobalSize));
  std::memset(inv.globalArea.Items(), 0, VmFixedGlobalSize);
  // Sets the output length at offset 0x1C to the block length, so by default the output is the
  // whole block; a program may rewrite it, as the static-data test does.
  PutLe32(inv.globalArea.Items() + 0x1C, uint32_t(block.size()));
  inv.constData.Assign(program.constData);
  // Init comes before the block is copied in, and an empty block is not copied at all.
  vm.Init();
  if (!block.empty()) vm.CopyToMemory(0, block.data(), uint32_t(block.size()));
  bool ok = vm.Run(inv, 0x1000);
  if (finished != nullptr) *finished = ok;
  // Copies the output out right away, because the next run works in the same VM memory.
  return Bytes(inv.outData, inv.outData + inv.outSize);
}

// Each reference function gives the bytes its example program must produce from the same input.
Bytes Xor5A(Bytes b) {
  for (uint8_t& x : b) x ^= 0x5A;
  return b;
}
// Swaps the bytes of each whole 4-byte word and leaves a trailing part alone: of 7 bytes, the
// first 4 are reversed and the last 3 stay as they are.
Bytes Bswap32(Bytes b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
  return b;
}
// Each byte becomes the sum, modulo 256, of itself and every earlier byte: 1, 2, 3 becomes 1, 3,
// 6.
Bytes RunningSum(Bytes b) {
  uint8_t sum = 0;
  for (uint8_t& x : b) x = sum = uint8_t(sum + x);
  return b;
}

TEST(VmAssembler, ExamplePrograms) {
  const struct {
    const char* file;
    Bytes (*expected)(Bytes);
  } programs[] = {
      {"xor.vmasm", Xor5A},
      {"bswap32.vmasm", Bswap32},
      {"running_sum.vmasm", RunningSum},
  };
  // A fixed seed makes the random blocks the same on every run.
  std::mt19937 rng(7);
  for (const auto& p : programs) {
    std::string text = ReadProgramText(p.file);
#ifdef VOK_TEST_WINDOWS
    if (text.empty()) GTEST_SKIP() << "the example programs are not reachable from here";
#endif
    ASSERT_FALSE(text.empty()) << p.file;
    Bytes code = AssembleOrFail(text);
    FilterVm vm;
    FilterProgram program;
    vm.Init();
    vm.Compile(code.data(), uint32_t(code.size()), program);
    ASSERT_GT(program.code.Count(), 1) << p.file;
    // The sizes include an empty block, lengths that are not multiples of 4, and one just over
    // 0x10000.
    for (size_t size : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 1000u, 0x10003u}) {
      Bytes block(size);
      for (uint8_t& b : block) b = uint8_t(rng());
      // Twice: a program runs again on memory the first run left behind.
      for (int round = 0; round < 2; round++) {
        bool finished = false;
        Bytes out = RunFilter(vm, program, block, &finished);
        EXPECT_TRUE(finished) << p.file << " size " << size;
        EXPECT_EQ(out, p.expected(block)) << p.file << " size " << size;
      }
    }
  }
}

// r0 loads the four data bytes as the little-endian word 0x44332211; the call adds it to itself,
// giving 0x88664422. The output is set to start at 0x100 and be 4 bytes long, so the expected
// bytes are 22 44 66 88.
TEST(VmAssembler, ProgramsUseRegistersStackAndStaticData) {
  // A call that uses the stack, the static data behind the fixed global area,
  // and a label used as a jump address in a register.
  const char* text =
      ".data 0x11, 0x22, 0x33, 0x44\n"
      "        mov r0, [0x3C040]      ; the static data\n"
      "        call twice\n"
      "        mov r2, done\n"
      "        jmp r2\n"
      "        mov r0, 0              ; skipped\n"
      "twice:  push r0\n"
      "        pop r1\n"
      "        add r0, r1\n"
      "        ret\n"
      "done:   mov [0x3C020], 0x100\n"
      "        mov [0x3C01C], 4\n"
      "        mov [0x100], r0\n";
  Bytes code = AssembleOrFail(text);
  FilterVm vm;
  FilterProgram program;
  vm.Init();
  vm.Compile(code.data(), uint32_t(code.size()), program);
  // The four .data bytes become the program's constant data.
  ASSERT_EQ(program.constData.Count(), 4);
  Bytes out = RunFilter(vm, program, Bytes(16, 0));
  EXPECT_EQ(out, (Bytes{0x22, 0x44, 0x66, 0x88}));
  // r7 is the stack pointer, and the balanced call/ret and push/pop leave it back at VmStackTop.
  EXPECT_EQ(vm.regs[7], VmStackTop);
}

}  // namespace
}  // namespace vok
