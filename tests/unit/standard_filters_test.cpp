#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/crc32.hpp"
#include "pack/filter_transforms.hpp"
#include "pack/standard_programs.hpp"
#include "unpack/filter_vm.hpp"

namespace vok {
namespace {

using Bytes = std::vector<uint8_t>;

const StandardFilter AllKinds[] = {StandardFilter::E8,    StandardFilter::E8E9,  StandardFilter::Itanium,
                                   StandardFilter::Delta, StandardFilter::Rgb,   StandardFilter::Audio,
                                   StandardFilter::UpperCase};

// Runs the native filters the way the decoder does: a compiled standard
// program, an invocation with its registers and global area, FilterVm::Run.
class Runner {
 public:
  Runner() {
    vm.Init();
    for (StandardFilter kind : AllKinds) {
      uint32_t length = 0;
      const uint8_t* code = StandardProgramBytes(kind, length);
      vm.Compile(code, length, programs[uint32_t(kind)]);
    }
  }

  // The output of one run over block; outPos gets the output's offset in
  // memory.
  Bytes Run(StandardFilter kind, const Bytes& block, uint32_t reg0 = 0, uint32_t reg1 = 0, uint32_t filePos = 0,
            uint32_t* outPos = nullptr) {
    PendingFilter inv;
    inv.program = &programs[uint32_t(kind)];
    inv.blockSize = uint32_t(block.size());
    inv.initRegs[0] = reg0;
    inv.initRegs[1] = reg1;
    inv.initRegs[3] = VmGlobalAddress;
    inv.initRegs[4] = inv.blockSize;
    inv.globalArea.SetSize(int32_t(VmFixedGlobalSize));
    std::memset(inv.globalArea.Items(), 0, VmFixedGlobalSize);
    for (int i = 0; i < 7; i++) PutLe32(inv.globalArea.Items() + 4 * i, inv.initRegs[i]);
    PutLe32(inv.globalArea.Items() + 0x1C, inv.blockSize);
    if (!block.empty()) vm.CopyToMemory(0, block.data(), uint32_t(block.size()));
    EXPECT_TRUE(vm.Run(inv, filePos));
    if (outPos != nullptr) *outPos = uint32_t(inv.outData - vm.memory);
    return Bytes(inv.outData, inv.outData + inv.outSize);
  }

  FilterVm vm;
  FilterProgram programs[8];
};

Runner& SharedRunner() {
  static Runner runner;
  return runner;
}

// ---------------------------------------------------------------------------
// The program bytes

TEST(StandardFilter, ProgramsAreRecognisedAndCompiled) {
  struct Case {
    StandardFilter kind;
    uint32_t length, crc;
  };
  const Case cases[] = {
      {StandardFilter::E8, 53, 0xAD576887},      {StandardFilter::E8E9, 57, 0x3CD7E57E},
      {StandardFilter::Itanium, 120, 0x3769893F}, {StandardFilter::Delta, 29, 0x0E06077D},
      {StandardFilter::Rgb, 149, 0x1C2C5DC8},     {StandardFilter::Audio, 216, 0xBC85E701},
      {StandardFilter::UpperCase, 40, 0x46B9C560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(uint32_t(c.kind));
    uint32_t length = 0;
    const uint8_t* code = StandardProgramBytes(c.kind, length);
    ASSERT_NE(code, nullptr);
    ASSERT_EQ(length, c.length);
    EXPECT_EQ(Crc32(code, length), c.crc);
    uint8_t x = 0;
    for (uint32_t i = 1; i < length; i++) x ^= code[i];
    EXPECT_EQ(code[0], x) << "checksum byte";
    EXPECT_EQ(IdentifyStandard(code, length), c.kind);

    FilterVm vm;
    FilterProgram program;
    vm.Compile(code, length, program);
    ASSERT_EQ(program.code.Count(), 2);
    EXPECT_EQ(program.code[0].opcode, uint32_t(VmStandard));
    EXPECT_EQ(program.code[0].opA.value, uint32_t(c.kind));
    EXPECT_EQ(program.code[1].opcode, uint32_t(VmRet));
  }
  uint32_t length = 99;
  EXPECT_EQ(StandardProgramBytes(StandardFilter::None, length), nullptr);
  EXPECT_EQ(length, 0u);
}

// ---------------------------------------------------------------------------
// Native filters on hand-worked blocks

struct FilterCase {
  const char* name;
  StandardFilter kind;
  uint32_t reg0, reg1, filePos;
  Bytes in;
  Bytes out;
  uint32_t outPos;  // where the output lies in memory
};

void RunCases(const std::vector<FilterCase>& cases) {
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t pos = 0;
    Bytes got = SharedRunner().Run(c.kind, c.in, c.reg0, c.reg1, c.filePos, &pos);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(pos, c.outPos);
  }
}

TEST(StandardFilter, X86Calls) {
  const auto E8 = StandardFilter::E8;
  const auto E8E9 = StandardFilter::E8E9;
  // With the block at file position 0x1000, the address bytes after an
  // opcode at offset 0 lie at 0x1001.
  RunCases({
      {"small address becomes relative: 0x10 - 0x1001", E8, 0, 0, 0x1000,
       {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90}, {0xE8, 0x0F, 0xF0, 0xFF, 0xFF, 0x90, 0x90, 0x90}, 0},
      {"negative, a + off >= 0: plus 16 MiB", E8, 0, 0, 0x1000,
       {0xE8, 0x0F, 0xF0, 0xFF, 0xFF, 0x90}, {0xE8, 0x0F, 0xF0, 0xFF, 0x00, 0x90}, 0},
      {"negative, a + off < 0: stays", E8, 0, 0, 0x1000,
       {0xE8, 0x00, 0xE0, 0xFF, 0xFF, 0x90}, {0xE8, 0x00, 0xE0, 0xFF, 0xFF, 0x90}, 0},
      {"16 MiB and up: stays", E8, 0, 0, 0x1000,
       {0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}, {0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}, 0},
      // 0xE8 - 0x1001 = 0xFFFFF0E7; the 0xE8 among the address bytes is not
      // an opcode, and the next one at 5 has its address at 0x1006:
      // 0x20 - 0x1006 = 0xFFFFF01A.
      {"address bytes are skipped", E8, 0, 0, 0x1000,
       {0xE8, 0xE8, 0x00, 0x00, 0x00, 0xE8, 0x20, 0x00, 0x00, 0x00, 0x00},
       {0xE8, 0xE7, 0xF0, 0xFF, 0xFF, 0xE8, 0x1A, 0xF0, 0xFF, 0xFF, 0x00}, 0},
      {"0xE9 is not a call for the E8 filter", E8, 0, 0, 0x1000,
       {0xE9, 0x10, 0x00, 0x00, 0x00, 0x90}, {0xE9, 0x10, 0x00, 0x00, 0x00, 0x90}, 0},
      {"0xE9 is a jump for the E8/E9 filter", E8E9, 0, 0, 0x1000,
       {0xE9, 0x10, 0x00, 0x00, 0x00, 0x90}, {0xE9, 0x0F, 0xF0, 0xFF, 0xFF, 0x90}, 0},
      {"E8/E9 filter still converts 0xE8", E8E9, 0, 0, 0x1000,
       {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90}, {0xE8, 0x0F, 0xF0, 0xFF, 0xFF, 0x90}, 0},
      // 0xEA and 0xE0 share all but one or two bits with the opcodes.
      {"near misses are no opcodes", E8E9, 0, 0, 0,
       {0xEA, 0xE0, 0x68, 0xF8, 0xE1, 0x10, 0x00, 0x00, 0x00}, {0xEA, 0xE0, 0x68, 0xF8, 0xE1, 0x10, 0x00, 0x00, 0x00}, 0},
      {"block of 4 bytes changes nothing", E8, 0, 0, 0, {0xE8, 0x10, 0x00, 0x00}, {0xE8, 0x10, 0x00, 0x00}, 0},
      {"block of 5: offset 0 is converted (0x10 - 1)", E8, 0, 0, 0,
       {0xE8, 0x10, 0x00, 0x00, 0x00}, {0xE8, 0x0F, 0x00, 0x00, 0x00}, 0},
      {"opcode at size - 5 is converted (0x10 - 4)", E8, 0, 0, 0,
       {0x90, 0x90, 0x90, 0xE8, 0x10, 0x00, 0x00, 0x00}, {0x90, 0x90, 0x90, 0xE8, 0x0C, 0x00, 0x00, 0x00}, 0},
      {"opcode in the last four bytes is left alone", E8E9, 0, 0, 0,
       {0x90, 0x90, 0x90, 0x90, 0xE8, 0x10, 0x00, 0x00}, {0x90, 0x90, 0x90, 0x90, 0xE8, 0x10, 0x00, 0x00}, 0},
      // Offset 9 + 1 + 0x7FFFFFF6 = 0x80000000: 0x80000010 + 0x80000000
      // wraps to 0x10 >= 0.
      {"file position arithmetic wraps at 32 bits", E8, 0, 0, 0x7FFFFFF6,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x10, 0x00, 0x00, 0x80, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x10, 0x00, 0x00, 0x81, 0}, 0},
  });
}

TEST(StandardFilter, X86CallsEndingAtTheBlockEndInFreshMemory) {
  // The scan resumes past the last address; with no 0xE8 or 0xE9 anywhere
  // else in memory it must still stop at the block end.
  for (StandardFilter kind : {StandardFilter::E8, StandardFilter::E8E9}) {
    Runner fresh;
    Bytes in(64, 0);
    in[59] = 0xE8, in[60] = 0x40;  // address bytes at 60: 0x40 - 60
    Bytes want = in;
    want[60] = 0x04;
    EXPECT_EQ(fresh.Run(kind, in), want) << uint32_t(kind);
  }
}

TEST(StandardFilter, DeltaAndUpperCase) {
  const auto Delta = StandardFilter::Delta;
  const auto Upper = StandardFilter::UpperCase;
  RunCases({
      // Channel 0 takes 1, 2 into positions 0, 2: 0-1 = FF, FF-2 = FD;
      // channel 1 takes 3, 4 into 1, 3: 0-3 = FD, FD-4 = F9.
      {"two channels", Delta, 2, 0, 0, {1, 2, 3, 4}, {0xFF, 0xFD, 0xFD, 0xF9}, 4},
      // 0-10 = F6, F6-20 = E2, E2-30 = C4.
      {"one channel", Delta, 1, 0, 0, {10, 20, 30}, {0xF6, 0xE2, 0xC4}, 3},
      {"more channels than bytes", Delta, 7, 0, 0, {5, 7}, {0xFB, 0xF9}, 2},
      {"empty block", Delta, 2, 0, 0, {}, {}, 0},
      {"escaped 2", Upper, 0, 0, 0, {2, 2}, {2}, 2},
      {"escaped letter", Upper, 0, 0, 0, {2, 0x61}, {0x41}, 2},
      {"one pair among plain bytes", Upper, 0, 0, 0, {'a', 2, 'b', 'c'}, {'a', 'B', 'c'}, 4},
      {"two pairs", Upper, 0, 0, 0, {2, 'h', 'i', 2, 2, 2, 'z'}, {'H', 'i', 2, 'Z'}, 7},
      {"any byte after 2 goes down by 32", Upper, 0, 0, 0, {2, 0x20, 2, 0x10}, {0x00, 0xF0}, 4},
      {"no escapes", Upper, 0, 0, 0, {'t', 'e', 'x', 't'}, {'t', 'e', 'x', 't'}, 4},
  });
}

TEST(StandardFilter, UpperCaseTakesAFinalPartnerFromBehindTheBlock) {
  // A lone 2 at the end pairs with memory[size], which by then holds the
  // first output byte ('a' here): 'a' - 32 = 'A'.
  Bytes got = SharedRunner().Run(StandardFilter::UpperCase, {'a', 'b', 2});
  EXPECT_EQ(got, (Bytes{'a', 'b', 'A'}));
}

// Sets the bits [at, at + width) of bytes to value, one bit at a time.
void SetBits(Bytes& bytes, uint32_t at, uint32_t width, uint32_t value) {
  for (uint32_t k = 0; k < width; k++) {
    uint32_t bit = at + k;
    if ((value >> k) & 1)
      bytes[bit / 8] |= uint8_t(1u << (bit % 8));
    else
      bytes[bit / 8] &= uint8_t(~(1u << (bit % 8)));
  }
}

TEST(StandardFilter, ItaniumHandMadeBundle) {
  // Template 0x10 allows a branch in slot 2 only (bits 87..127). Its opcode
  // nibble, bits 124..127, is the top of byte 15: 5. Its 20-bit target, bits
  // 100..119, is the top nibble of byte 12 and bytes 13 and 14: 0x12345.
  // File position 0x100 is bundle number 0x10: 0x12345 - 0x10 = 0x12335.
  // The low nibble of byte 12 (0xA) is not part of the field.
  Bytes in(32, 0);
  in[0] = 0x10;
  in[12] = 0x5A, in[13] = 0x34, in[14] = 0x12, in[15] = 0x50;
  Bytes want = in;
  want[13] = 0x33;
  EXPECT_EQ(SharedRunner().Run(StandardFilter::Itanium, in, 0, 0, 0x100), want);

  // Without the opcode nibble 5 the slot stays.
  in[15] = 0x40;
  EXPECT_EQ(SharedRunner().Run(StandardFilter::Itanium, in, 0, 0, 0x100), in);
}

TEST(StandardFilter, ItaniumSlotsByTemplate) {
  struct Case {
    uint8_t templ;  // low 5 bits of byte 0
    bool slots[3];  // which slots the template lets through
  };
  const Case cases[] = {
      {0x00, {false, false, false}}, {0x0F, {false, false, false}}, {0x10, {false, false, true}},
      {0x12, {false, true, true}},   {0x14, {false, false, false}}, {0x16, {true, true, true}},
      {0x18, {false, false, true}},  {0x1A, {false, false, false}}, {0x1D, {false, false, true}},
      {0x1F, {false, false, false}},
  };
  // Two bundles, so the second one's number is the first's plus one; every
  // slot carries opcode 5 and target 0x00003 (which wraps below zero).
  const uint32_t filePos = 0x50;  // bundle number 5
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.templ));
    Bytes in(38, 0xCC);
    Bytes want;
    for (uint32_t b = 0; b < 2; b++) {
      Bytes bundle(16, 0);
      bundle[0] = uint8_t(0xE0 | c.templ);  // the top 3 bits are no part of the template
      for (uint32_t s = 0; s < 3; s++) {
        SetBits(bundle, s * 41 + 5 + 37, 4, 5);
        SetBits(bundle, s * 41 + 5 + 13, 20, 3);
      }
      std::copy(bundle.begin(), bundle.end(), in.begin() + 16 * b);
    }
    want = in;
    for (uint32_t b = 0; b < 2; b++) {
      Bytes bundle(want.begin() + 16 * b, want.begin() + 16 * b + 16);
      for (uint32_t s = 0; s < 3; s++)
        if (c.slots[s]) SetBits(bundle, s * 41 + 5 + 13, 20, (3 - (5 + b)) & 0xFFFFF);
      std::copy(bundle.begin(), bundle.end(), want.begin() + 16 * b);
    }
    EXPECT_EQ(SharedRunner().Run(StandardFilter::Itanium, in, 0, 0, filePos), want);
  }
}

TEST(StandardFilter, ItaniumNeedsTwentyTwoBytesPerBundle) {
  // A bundle at i is looked at only while i + 21 < size.
  for (uint32_t size : {16u, 21u, 22u}) {
    Bytes in(size, 0);
    in[0] = 0x10;
    in[15] = 0x50;
    in[13] = 0x01;  // target 0x00010, bundle number 1: becomes 0x0000F
    Bytes want = in;
    if (size == 22) want[12] = 0xF0, want[13] = 0x00;
    EXPECT_EQ(SharedRunner().Run(StandardFilter::Itanium, in, 0, 0, 0x10), want) << size;
  }
}

TEST(StandardFilter, RgbHandWorked) {
  // Width 9 bytes (3 pixels), so the predictor looks at u = i - 6 and u - 3.
  // Before the green step, the colours decode as (source byte in brackets):
  //   colour 0: 0-[F6]=10, 10-[F6]=20, u<3: 20-[05]=15,
  //             i=9: up=20 ul=10 prev=15, pr=25 pa=10 pb=5 pc=15 -> up: 20-[03]=17
  //   colour 1: 0-[F6]=10, 10-[FE]=12, 12-[DA]=50,
  //             i=10: up=12 ul=10 prev=50, pr=52 pa=2 pb=40 pc=42 -> prev: 50-[03]=47
  //   colour 2: 0-[CE]=50, 50-[28]=10, 10-[B0]=90,
  //             i=11: up=10 ul=50 prev=90, pr=50 pa=40 pb=40 pc=0 -> ul: 50-[03]=47
  // giving 10,10,50, 20,12,10, 15,50,90, 17,47,47.
  const Bytes in = {0xF6, 0xF6, 0x05, 0x03, 0xF6, 0xFE, 0xDA, 0x03, 0xCE, 0x28, 0xB0, 0x03};
  RunCases({
      {"red position past the end: no green step", StandardFilter::Rgb, 9, 12, 0, in,
       {10, 10, 50, 20, 12, 10, 15, 50, 90, 17, 47, 47}, 12},
      // i = 0, 3, 6, 9 add the green of their pixel to bytes i and i + 2.
      {"red at 0", StandardFilter::Rgb, 9, 0, 0, in, {20, 10, 60, 32, 12, 22, 65, 50, 140, 64, 47, 94}, 12},
      // i = 1, 4, 7 add byte i + 1 to bytes i and i + 2 (10 is not < 12 - 2).
      {"red at 1", StandardFilter::Rgb, 9, 1, 0, in, {10, 60, 50, 70, 22, 10, 25, 140, 90, 107, 47, 47}, 12},
  });
}

TEST(StandardFilter, AudioHandWorked) {
  // With all weights 0 the prediction is the previous output, and the
  // output is prediction minus source.
  //   channel 0: 0-[FB]=05, 05-[FD]=08;  channel 1: 0-[02]=FE, FE-[01]=FD.
  RunCases({
      {"two channels", StandardFilter::Audio, 2, 0, 0, {0xFB, 0xFD, 0x02, 0x01}, {0x05, 0xFE, 0x08, 0xFD}, 4},
      {"one channel", StandardFilter::Audio, 1, 0, 0, {0xFB, 0xFD, 0x02}, {0x05, 0x08, 0x06}, 3},
  });

  // A steady slope of 1 per sample: outputs FF, FE, ... Over samples 1 to 32
  // (D = 8, d1 = -1, d2 and d3 mostly 0) the sums are dif0 = 256,
  // dif1 = 288, dif2 = 224, dif3 = 9+8*31 = 257, dif4 = 7+8*31 = 255,
  // dif5 = 8+9+8*30 = 257, dif6 = 8+7+8*30 = 255: dif2 wins at sample 32 and
  // k1 becomes 1. Sample 33: (8*0xDF - 1) >> 3 = 0xDE, minus 1 = 0xDD.
  // Sample 34: d1 = -2, (8*0xDD - 2) >> 3 = 0xDC, minus 1 = 0xDB.
  Bytes in(35, 0x01), want;
  for (int i = 0; i <= 32; i++) want.push_back(uint8_t(0xFF - i));
  want.push_back(0xDD);
  want.push_back(0xDB);
  EXPECT_EQ(SharedRunner().Run(StandardFilter::Audio, in, 1), want);
}

// ---------------------------------------------------------------------------
// Blocks at and over the limits

TEST(StandardFilter, CodeFiltersLeaveBlocksAtTheLimitAlone) {
  for (StandardFilter kind : {StandardFilter::E8, StandardFilter::E8E9, StandardFilter::Itanium}) {
    SCOPED_TRACE(uint32_t(kind));
    for (uint32_t size : {StandardCodeLimit - 1, StandardCodeLimit}) {
      // A call to address 0x10 and a branch in every 16 bytes.
      Bytes in(size, 0);
      for (uint32_t i = 0; i + 16 <= size; i += 16) in[i] = 0x10, in[i + 1] = 0xE8, in[i + 2] = 0x10, in[i + 15] = 0x50;
      uint32_t pos = 1;
      Bytes got = SharedRunner().Run(kind, in, 0, 0, 0x1000, &pos);
      EXPECT_EQ(pos, 0u);
      ASSERT_EQ(got.size(), size);
      if (size == StandardCodeLimit)
        EXPECT_TRUE(got == in);
      else
        EXPECT_FALSE(got == in);
    }
  }
}

TEST(StandardFilter, DataFiltersAtTheLimitOutputWhatLiesBehindTheBlock) {
  Runner runner;
  const uint32_t size = StandardDataLimit;
  // What an earlier run left behind the block.
  Bytes stale(size, 0x5A);
  runner.vm.CopyToMemory(size, stale.data(), size);
  Bytes in(size, 0x01);
  for (StandardFilter kind : {StandardFilter::Delta, StandardFilter::Rgb, StandardFilter::Audio}) {
    SCOPED_TRACE(uint32_t(kind));
    uint32_t pos = 0;
    Bytes got = runner.Run(kind, in, 3, 0, 0, &pos);
    EXPECT_EQ(pos, size);
    EXPECT_TRUE(got == stale);
  }
  // Upper-case text leaves the block as it is.
  Bytes text(size, 2);
  uint32_t pos = 1;
  Bytes got = runner.Run(StandardFilter::UpperCase, text, 0, 0, 0, &pos);
  EXPECT_EQ(pos, 0u);
  EXPECT_TRUE(got == text);

  // One byte less is filtered: delta of all 1s counts down.
  Bytes below(size - 1, 0x01);
  got = runner.Run(StandardFilter::Delta, below, 1, 0, 0, &pos);
  EXPECT_EQ(pos, size - 1);
  ASSERT_EQ(got.size(), size - 1);
  EXPECT_EQ(got[0], 0xFF);
  EXPECT_EQ(got[size - 2], uint8_t(0 - (size - 1)));
  got = runner.Run(StandardFilter::UpperCase, Bytes(size - 1, 2), 0, 0, 0, &pos);
  EXPECT_EQ(pos, size - 1);
  EXPECT_EQ(got, Bytes((size - 1) / 2 + 1, 2));  // the odd last 2 pairs with the first output byte, a 2
}

TEST(StandardFilter, HostileParametersStayInside) {
  // Channel counts and widths anywhere in the 32-bit range must neither loop
  // for ages nor read outside memory.
  Bytes in(300);
  for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i * 37);
  for (uint32_t reg : {0u, 1u, 2u, 3u, 4u, 299u, 300u, 301u, 0x7FFFFFFFu, 0x80000000u, 0x80000004u, 0xFFFFFFFFu}) {
    for (StandardFilter kind : {StandardFilter::Delta, StandardFilter::Rgb, StandardFilter::Audio}) {
      Bytes got = SharedRunner().Run(kind, in, reg, reg);
      EXPECT_EQ(got.size(), in.size());
    }
  }
}

// ---------------------------------------------------------------------------
// Round trips: native(forward(x)) == x

Bytes RandomBytes(std::mt19937& rng, uint32_t size) {
  Bytes b(size);
  for (uint8_t& v : b) v = uint8_t(rng());
  return b;
}

// Code-like bytes: calls and jumps with addresses of every kind the mapping
// distinguishes, and branch bundles.
Bytes CodeBytes(std::mt19937& rng, uint32_t size) {
  Bytes b = RandomBytes(rng, size);
  const uint32_t addresses[] = {0, 0x10, 0xFFFFFFF0, 0x00FFFFFF, 0x01000000, 0x80000000, 0x7FFFFFFF, 0xFF000000};
  for (uint32_t i = 0; i + 5 <= size; i += 1 + rng() % 12) {
    b[i] = rng() % 2 ? 0xE8 : 0xE9;
    uint32_t a = rng() % 3 ? addresses[rng() % 8] + rng() % 64 - 32 : uint32_t(rng());
    std::memcpy(&b[i + 1], &a, 4);
  }
  for (uint32_t i = 0; i + 16 <= size; i += 16)
    if (rng() % 2) b[i] = uint8_t(0x10 + rng() % 16), b[i + 15] = 0x50 | (b[i + 15] & 0x0F);
  return b;
}

Bytes TextBytes(std::mt19937& rng, uint32_t size) {
  static const char alphabet[] = "The Quick brown FOX jumps, over 12 lazy DOGS.\n\x02\x02@[`{";
  Bytes b(size);
  for (uint8_t& v : b) v = uint8_t(alphabet[rng() % (sizeof alphabet - 1)]);
  return b;
}

// Smooth signals in interleaved channels (sound, pixels).
Bytes WaveBytes(std::mt19937& rng, uint32_t size, uint32_t channels) {
  Bytes b(size);
  double phase = rng() % 100;
  for (uint32_t i = 0; i < size; i++) b[i] = uint8_t(128 + 100 * std::sin(phase + 0.01 * (i / channels) + (i % channels)) + rng() % 3);
  return b;
}

struct Params {
  uint32_t reg0, reg1;
};

std::vector<Params> ParamsFor(StandardFilter kind) {
  switch (kind) {
    case StandardFilter::Delta:
    case StandardFilter::Audio:
      return {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {7, 0}, {16, 0}, {1000, 0}, {0xFFFFFFFF, 0}};
    case StandardFilter::Rgb:
      return {{3, 0}, {6, 0}, {9, 1}, {12, 2}, {300, 0}, {3 * 33, 2}, {4, 0}, {3000, 0}};
    default:
      return {{0, 0}};
  }
}

void CheckRoundTrip(StandardFilter kind, const Bytes& data, Params p, uint32_t filePos, bool mustSucceed) {
  Bytes stored;
  bool ok = ForwardFilter(kind, data.data(), uint32_t(data.size()), p.reg0, p.reg1, filePos, stored);
  if (mustSucceed) {
    ASSERT_TRUE(ok) << "size " << data.size() << " reg0 " << p.reg0;
  }
  if (!ok) return;
  if (kind != StandardFilter::UpperCase) {
    ASSERT_EQ(stored.size(), data.size());
  }
  Bytes back = SharedRunner().Run(kind, stored, p.reg0, p.reg1, filePos);
  ASSERT_TRUE(back == data) << "kind " << uint32_t(kind) << " size " << data.size() << " reg0 " << p.reg0
                            << " reg1 " << p.reg1 << " filePos " << filePos;
}

TEST(StandardFilterRoundTrip, ManySizesAndRegisters) {
  std::mt19937 rng(2024);
  for (StandardFilter kind : AllKinds) {
    SCOPED_TRACE(uint32_t(kind));
    const bool code = kind == StandardFilter::E8 || kind == StandardFilter::E8E9 || kind == StandardFilter::Itanium;
    const uint32_t limit = code ? StandardCodeLimit : StandardDataLimit;
    for (uint32_t size : {0u, 1u, 2u, 4u, 5u, 6u, 15u, 16u, 21u, 22u, 23u, 37u, 38u, 99u, 255u, 1001u, 4097u, 65537u,
                          limit - 1}) {
      if (kind == StandardFilter::UpperCase && size > limit / 2) size = limit / 2 - 1;  // escapes may double it
      for (Params p : ParamsFor(kind)) {
        // Widths not a multiple of 3, or of one pixel, make the predictor
        // look at bytes not decoded yet; the forward transform may refuse
        // those.
        const bool mustSucceed = kind != StandardFilter::Rgb || (p.reg0 % 3 == 0 && p.reg0 >= 6);
        for (uint32_t filePos : {0u, 0x1000u, 0x12345u, 0x6FFFFFFFu}) {
          Bytes data = code                                ? CodeBytes(rng, size)
                       : kind == StandardFilter::UpperCase ? TextBytes(rng, size)
                       : rng() % 2                         ? WaveBytes(rng, size, p.reg0 == 0xFFFFFFFF ? 1 : p.reg0)
                                                           : RandomBytes(rng, size);
          CheckRoundTrip(kind, data, p, filePos, mustSucceed);
          if (size > 5000 && filePos != 0) break;  // big blocks: one position is enough
        }
      }
    }
  }
}

TEST(StandardFilterRoundTrip, FilePositionsNearTheTopOfTheRange) {
  // There the decoder's address mapping is no longer onto; the transform
  // either refuses the block or gives it back exactly.
  std::mt19937 rng(7);
  for (uint32_t filePos : {0x7FFFFFF0u, 0x80000000u, 0xFEFFFFF0u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
    for (int round = 0; round < 20; round++) {
      CheckRoundTrip(StandardFilter::E8E9, CodeBytes(rng, 200), {0, 0}, filePos, false);
      CheckRoundTrip(StandardFilter::Itanium, CodeBytes(rng, 200), {0, 0}, filePos, true);
    }
  }
}

TEST(StandardFilterRoundTrip, RefusesWhatTheDecoderCannotUndo) {
  Bytes out;
  Bytes big(StandardCodeLimit, 0);
  struct Case {
    const char* name;
    StandardFilter kind;
    uint32_t size, reg0, reg1;
  };
  const Case cases[] = {
      {"E8 at the limit", StandardFilter::E8, StandardCodeLimit, 0, 0},
      {"Itanium at the limit", StandardFilter::Itanium, StandardCodeLimit, 0, 0},
      {"delta at the limit", StandardFilter::Delta, StandardDataLimit, 1, 0},
      {"audio at the limit", StandardFilter::Audio, StandardDataLimit, 1, 0},
      {"RGB at the limit", StandardFilter::Rgb, StandardDataLimit, 3, 0},
      {"delta without channels", StandardFilter::Delta, 10, 0, 0},
      {"audio without channels", StandardFilter::Audio, 10, 0, 0},
      {"RGB predicting from undecoded bytes", StandardFilter::Rgb, 30, 4, 0},
      {"none", StandardFilter::None, 10, 0, 0},
  };
  for (const Case& c : cases) EXPECT_FALSE(ForwardFilter(c.kind, big.data(), c.size, c.reg0, c.reg1, 0, out)) << c.name;
  // Upper-case text whose escaped form reaches the limit.
  Bytes upper(StandardDataLimit / 2, 'A');
  EXPECT_FALSE(ForwardFilter(StandardFilter::UpperCase, upper.data(), uint32_t(upper.size()), 0, 0, 0, out));
  upper.pop_back();
  EXPECT_TRUE(ForwardFilter(StandardFilter::UpperCase, upper.data(), uint32_t(upper.size()), 0, 0, 0, out));
  EXPECT_EQ(out.size(), StandardDataLimit - 2);
}

TEST(StandardFilterRoundTrip, ForwardFormsCompressWell) {
  Bytes out;
  // Two calls to the same target from different places store the same
  // absolute address: target 0x2000 from the call at 0x10 (next instruction
  // 0x15) and at 0x30 (0x35).
  Bytes code(0x40, 0x90);
  code[0x10] = 0xE8;
  PutLe32(&code[0x11], 0x2000 - 0x15);
  code[0x30] = 0xE8;
  PutLe32(&code[0x31], 0x2000 - 0x35);
  ASSERT_TRUE(ForwardFilter(StandardFilter::E8, code.data(), uint32_t(code.size()), 0, 0, 0, out));
  // The file position the decoder adds is that of the address bytes, 4
  // before the next instruction: 0x2000 - 4.
  EXPECT_EQ(GetLe32(&out[0x11]), 0x1FFCu);
  EXPECT_EQ(GetLe32(&out[0x31]), 0x1FFCu);

  // Upper-case letters travel as 2 and the lower-case letter; 2 as 2, 2;
  // nothing else is escaped.
  const std::string text = "Ab\x02[@z";
  ASSERT_TRUE(ForwardFilter(StandardFilter::UpperCase, reinterpret_cast<const uint8_t*>(text.data()),
                            uint32_t(text.size()), 0, 0, 0, out));
  EXPECT_EQ(out, (Bytes{2, 'a', 'b', 2, 2, '[', '@', 'z'}));

  // A steady ramp in each of two channels turns into constant bytes.
  Bytes ramp;
  for (int i = 0; i < 8; i++) ramp.push_back(uint8_t(i % 2 ? 100 + 3 * (i / 2) : 10 + 5 * (i / 2)));
  ASSERT_TRUE(ForwardFilter(StandardFilter::Delta, ramp.data(), uint32_t(ramp.size()), 2, 0, 0, out));
  EXPECT_EQ(out, (Bytes{0xF6, 0xFB, 0xFB, 0xFB, 0x9C, 0xFD, 0xFD, 0xFD}));
}

}  // namespace
}  // namespace vok
