// The PPM model: block headers, its fixed tables and sub-allocator, encoder ->
// decoder round trips, and damaged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/ppm_encoder.hpp"
#include "unpack/ppm_allocator.hpp"
#include "unpack/ppm_model.hpp"

namespace vok {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the bytes of a buffer, zeros past its end, and counts reads.
class VectorSource : public PpmByteSource {
 public:
  explicit VectorSource(const Bytes& bytes) : bytes_(bytes) {}
  uint32_t NextByte() override {
    const uint32_t b = pos < bytes_.size() ? bytes_[pos] : 0;
    pos++;
    return b;
  }
  size_t pos = 0;

 private:
  const Bytes& bytes_;
};

// ---- Inputs of different kinds, all made here and deterministic. ----

Bytes MakeText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "of",     "and",      "a",        "to",      "in",      "is",       "archive", "model",  "context",
      "symbol",  "block",  "window",   "decoder",  "encoder", "order",   "frequency", "escape", "memory", "arena",
      "stream",  "header", "file",     "folder",   "extract", "compress", "table",    "range",  "count",  "state",
      "between", "which",  "because",  "although", "never",   "always",  "sometimes", "while",  "after",  "before",
      "small",   "large",  "quick",    "brown",    "fox",     "jumps",   "over",      "lazy",   "dog",    "river"};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 64);
  int sentence = 0;
  while (out.size() < size) {
    std::string word = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    if (sentence == 0) word[0] = char(word[0] - 32);
    if (rng() % 23 == 0) word += std::to_string(rng() % 100000);
    out += word;
    if (++sentence > 6 + int(rng() % 10)) {
      out += rng() % 5 == 0 ? ".\n" : ". ";
      sentence = 0;
    } else {
      out += rng() % 9 == 0 ? ", " : " ";
    }
  }
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

Bytes MakeSource(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* const kTypes[] = {"int", "uint32_t", "size_t", "bool", "const char*"};
  static const char* const kNames[] = {"count", "index", "limit", "offset", "total", "value", "next", "left"};
  std::string out;
  int fn = 0;
  while (out.size() < size) {
    out += "static " + std::string(kTypes[rng() % 5]) + " Function" + std::to_string(fn++) + "(int " +
           kNames[rng() % 8] + ") {\n";
    const int lines = 2 + int(rng() % 8);
    for (int i = 0; i < lines; i++) {
      const char* a = kNames[rng() % 8];
      const char* b = kNames[rng() % 8];
      switch (rng() % 4) {
        case 0: out += "  if (" + std::string(a) + " > " + b + ") return " + std::to_string(rng() % 64) + ";\n"; break;
        case 1: out += "  for (int i = 0; i < " + std::string(a) + "; i++) " + b + " += i;\n"; break;
        case 2: out += "  " + std::string(a) + " = " + b + " * " + std::to_string(rng() % 1000) + ";\n"; break;
        default: out += "  // " + std::string(a) + " follows " + b + "\n"; break;
      }
    }
    out += "  return 0;\n}\n\n";
  }
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

Bytes MakeBinary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t counter = 1000;
  while (out.size() < size) {
    // Records of 16 bytes: a counter, a small code, a float-like value, padding.
    counter += 1 + rng() % 3;
    const uint32_t code = rng() % 7;
    const float value = float(counter) * 0.25f;
    uint8_t record[16] = {};
    std::memcpy(record, &counter, 4);
    std::memcpy(record + 4, &code, 4);
    std::memcpy(record + 8, &value, 4);
    record[12] = uint8_t(rng() % 2 ? 0xFF : 0);
    out.insert(out.end(), record, record + 16);
  }
  out.resize(size);
  return out;
}

Bytes MakeRandom(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

struct Encoded {
  Bytes bytes;
  uint32_t restarts = 0;
};

Encoded EncodeOneBlock(const Bytes& input, int order, int mib) {
  PpmEncoder encoder;
  Encoded e;
  encoder.StartBlock(e.bytes, true, order, mib, -1);
  for (uint8_t b : input) encoder.EncodeByte(b, e.bytes);
  encoder.EndBlock(e.bytes);
  EXPECT_TRUE(encoder.Ok());
  e.restarts = encoder.restarts;
  return e;
}

// Decodes `count` bytes; stops early at -1.
Bytes DecodeBytes(PpmModel& model, size_t count) {
  Bytes out;
  out.reserve(count);
  for (size_t i = 0; i < count; i++) {
    const int c = model.DecodeByte();
    if (c < 0) break;
    out.push_back(uint8_t(c));
  }
  return out;
}

// ---- (a) Block headers. ----

struct HeaderCase {
  const char* what;
  Bytes header;
  bool ok;
  int order;     // when ok
  uint32_t mib;  // ArenaMiB() after the call
};

TEST(PpmHeader, OrderAndMemoryFields) {
  const HeaderCase cases[] = {
      {"code 1 gives order 2", {0xA1, 0x00}, true, 2, 1},
      {"code 15 gives order 16", {0xAF, 0x00}, true, 16, 1},
      {"code 16 gives order 19", {0xB0, 0x01}, true, 19, 2},
      {"code 17 gives order 22", {0xB1, 0x00}, true, 22, 1},
      {"code 31 gives order 64", {0xBF, 0x07}, true, 64, 8},
      {"code 0 frees the arena", {0xA0, 0x00}, false, 0, 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    PpmModel model;
    // Give the model an arena first, so that the code-0 case has one to free.
    Bytes warm = {0xA5, 0x03, 0, 0, 0, 0};
    VectorSource warmSource(warm);
    uint32_t escape = 2;
    ASSERT_TRUE(model.InitFromStream(warmSource, escape));
    ASSERT_EQ(model.ArenaMiB(), 4u);
    Bytes bytes = c.header;
    for (int i = 0; i < 4; i++) bytes.push_back(0);
    VectorSource source(bytes);
    EXPECT_EQ(model.InitFromStream(source, escape), c.ok);
    EXPECT_EQ(model.ArenaMiB(), c.mib);
    EXPECT_EQ(escape, 2u);
    if (c.ok) {
      EXPECT_EQ(model.MaxOrder(), c.order);
      EXPECT_EQ(source.pos, bytes.size());  // flags, memory, four coder bytes
    } else {
      EXPECT_EQ(model.DecodeByte(), -1);
    }
  }
}

TEST(PpmHeader, MemoryByteExtremes) {
  PpmModel model;
  uint32_t escape = 2;
  Bytes small = {0xA3, 0x00, 0, 0, 0, 0};
  VectorSource s1(small);
  ASSERT_TRUE(model.InitFromStream(s1, escape));
  EXPECT_EQ(model.ArenaMiB(), 1u);
  Bytes large = {0xA3, 0xFF, 0, 0, 0, 0};
  VectorSource s2(large);
  ASSERT_TRUE(model.InitFromStream(s2, escape));
  EXPECT_EQ(model.ArenaMiB(), 256u);
  model.FreeArena();
  EXPECT_EQ(model.ArenaMiB(), 0u);
  // The fuzz targets' limit: a larger request gets the limit, a smaller one
  // what it asked for.
  model.arenaLimitMiB = 2;
  VectorSource s3(large);
  ASSERT_TRUE(model.InitFromStream(s3, escape));
  EXPECT_EQ(model.ArenaMiB(), 2u);
  VectorSource s4(small);
  ASSERT_TRUE(model.InitFromStream(s4, escape));
  EXPECT_EQ(model.ArenaMiB(), 1u);
}

TEST(PpmHeader, ContinuationNeedsAnArena) {
  PpmModel model;
  uint32_t escape = 2;
  Bytes bytes = {0x85, 0, 0, 0, 0};
  VectorSource source(bytes);
  EXPECT_FALSE(model.InitFromStream(source, escape));
  EXPECT_EQ(model.DecodeByte(), -1);
  // With an arena, the same header continues the model.
  Bytes start = {0xA5, 0x00, 0, 0, 0, 0};
  VectorSource s2(start);
  ASSERT_TRUE(model.InitFromStream(s2, escape));
  VectorSource s3(bytes);
  EXPECT_TRUE(model.InitFromStream(s3, escape));
  EXPECT_EQ(s3.pos, 5u);
}

TEST(PpmHeader, EscapeByte) {
  struct Case {
    Bytes bytes;
    uint32_t escape;
    size_t used;
  } cases[] = {
      {{0xE5, 0x00, 0x7B, 0, 0, 0, 0}, 0x7B, 7},  // new model and escape
      {{0xA5, 0x00, 0, 0, 0, 0}, 2, 6},           // new model, escape kept
  };
  for (const Case& c : cases) {
    PpmModel model;
    uint32_t escape = 2;
    VectorSource source(c.bytes);
    ASSERT_TRUE(model.InitFromStream(source, escape));
    EXPECT_EQ(escape, c.escape);
    EXPECT_EQ(source.pos, c.used);
  }
  // On a continued model too.
  PpmModel model;
  uint32_t escape = 2;
  Bytes start = {0xA5, 0x00, 0, 0, 0, 0};
  VectorSource s1(start);
  ASSERT_TRUE(model.InitFromStream(s1, escape));
  Bytes cont = {0xC5, 0x11, 0, 0, 0, 0};
  VectorSource s2(cont);
  ASSERT_TRUE(model.InitFromStream(s2, escape));
  EXPECT_EQ(escape, 0x11u);
}

// ---- (b) Fixed tables and starting values. ----

TEST(PpmTables, FixedTables) {
  const struct {
    int i;
    int seeRow;
  } seeRows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 5}, {8, 5},
                 {9, 6}, {12, 6}, {13, 7}, {17, 7}, {18, 8}, {254, 24}, {255, 24}};
  for (const auto& c : seeRows) EXPECT_EQ(PpmModel::SeeRowOf(c.i), c.seeRow) << c.i;
  const struct {
    int i;
    int col;
  } binCols[] = {{0, 0}, {1, 2}, {2, 4}, {10, 4}, {11, 6}, {255, 6}};
  for (const auto& c : binCols) EXPECT_EQ(PpmModel::BinColOf(c.i), c.col) << c.i;
  const struct {
    int i;
    int bit;
  } highBits[] = {{0, 0}, {0x3F, 0}, {0x40, 8}, {0x80, 8}, {0xFF, 8}};
  for (const auto& c : highBits) EXPECT_EQ(PpmModel::HighBitOf(c.i), c.bit) << c.i;
}

TEST(PpmTables, StartingProbabilities) {
  PpmModel model;
  ASSERT_TRUE(model.StartModel(6, 1 << 20));
  // 16384 - t[k] / (row + 2), the same for every group of 8 columns.
  const struct {
    int row, col;
    uint16_t value;
  } cases[] = {
      {0, 0, 16384 - 0x3CDD / 2},  {0, 8, 16384 - 0x3CDD / 2},  {0, 1, 16384 - 0x1F3F / 2},
      {5, 63, 16384 - 0x6051 / 7}, {127, 4, 16384 - 0x64A1 / 129}, {127, 7, 16193},
  };
  for (const auto& c : cases) EXPECT_EQ(model.BinProb(c.row, c.col), c.value) << c.row << "," << c.col;
  const struct {
    int row, col;
    uint16_t sum;
  } sees[] = {{0, 0, 80}, {0, 15, 80}, {1, 3, 120}, {24, 15, 1040}};
  for (const auto& c : sees) {
    const PpmSee e = model.See(c.row, c.col);
    EXPECT_EQ(e.sum, c.sum);
    EXPECT_EQ(e.shift, 3);
    EXPECT_EQ(e.count, 4);
  }
  EXPECT_EQ(model.SeeFallback().shift, 7);
}

TEST(PpmTables, UnitListSizes) {
  const struct {
    uint32_t units;
    int index;
  } cases[] = {{1, 0},   {2, 1},   {4, 3},   {5, 4},   {6, 4},   {7, 5},   {12, 7},  {13, 8},
               {15, 8},  {16, 9},  {24, 11}, {25, 12}, {28, 12}, {29, 13}, {125, 37}, {128, 37}};
  for (const auto& c : cases) EXPECT_EQ(PpmAllocator::IndexOf(c.units), c.index) << c.units;
  const struct {
    int index;
    uint32_t units;
  } sizes[] = {{0, 1}, {3, 4}, {4, 6}, {7, 12}, {8, 15}, {11, 24}, {12, 28}, {13, 32}, {36, 124}, {37, 128}};
  for (const auto& c : sizes) EXPECT_EQ(PpmAllocator::UnitsOf(c.index), c.units) << c.index;
  // Every size fits its list and not the one below.
  for (uint32_t n = 1; n <= 128; n++) {
    const int i = PpmAllocator::IndexOf(n);
    EXPECT_GE(PpmAllocator::UnitsOf(i), n);
    if (i > 0) { EXPECT_LT(PpmAllocator::UnitsOf(i - 1), n); }
  }
}

// The first symbol of a fresh model comes from the order-0 context: 256
// symbols of frequency 1 and a total of 257, so the range is 0xFFFFFFFF / 257
// = 0xFF00FF per count and the symbol is code / 0xFF00FF; counts 256 (the
// escape) and 257 (past the total) fail, as order 0 has nothing below it.
TEST(PpmCoder, FirstSymbolFromTheCount) {
  const struct {
    uint32_t code;
    int symbol;
  } cases[] = {{0x00000000, 0},   {0x00FF00FE, 0},   {0x00FF00FF, 1},  {0x41000000, 'A'},
               {0xFF000000, 255}, {0xFF800000, -1}, {0xFFFFFFFF, -1}};
  for (const auto& c : cases) {
    const Bytes bytes = {0xA3, 0x00, uint8_t(c.code >> 24), uint8_t(c.code >> 16), uint8_t(c.code >> 8),
                         uint8_t(c.code), 0, 0, 0, 0};
    PpmModel model;
    VectorSource source(bytes);
    uint32_t escape = 2;
    ASSERT_TRUE(model.InitFromStream(source, escape));
    EXPECT_EQ(model.DecodeByte(), c.symbol) << std::hex << c.code;
  }
}

// Encoding 'A' first: low = 65 * 0xFF00FF = 0x40BF40BF and range 0xFF00FF need
// no normalising shift, so the block is its header and the four bytes of low.
TEST(PpmCoder, FirstSymbolEncodedAndFlushed) {
  PpmEncoder encoder;
  Bytes out;
  encoder.StartBlock(out, true, 4, 1, -1);
  encoder.EncodeByte('A', out);
  encoder.EndBlock(out);
  EXPECT_EQ(out, (Bytes{0xA3, 0x00, 0x40, 0xBF, 0x40, 0xBF}));
  // With a new escape byte, and continuing: flags 0x80 | 0x40 | code, escape.
  Bytes more;
  encoder.StartBlock(more, false, 4, 1, 0x21);
  ASSERT_GE(more.size(), 2u);
  EXPECT_EQ(more[0], 0xC3);
  EXPECT_EQ(more[1], 0x21);
}

// ---- (b) Model steps worked out by hand on a fresh order-2 model. ----
//
// With a 1 MiB arena the units area is 84 * (1048576 / 96) = 917448 bytes, so
// it starts at 131128; the order-0 context is the top unit (1048564) and its
// 256 states fill 128 units from 131128 on.
//
// First 'x': found in order 0 (freq 1 -> 5, moves up one place), the
// order-0 total becomes 261, and x goes to the text area at offset 0.
// Second 'x': freq 5 -> 9 (up one more place), total 265; x is written at
// offset 1 and the successor made from offset 1 is a one-symbol order-1
// context at 1048552 whose state gets freq 1 + (2*8 + 3*1 - 1) / (2*1) = 10,
// with c = 9 - 1 and s = 265 - 256 - 8 = 1.

// Codes one symbol on the model and returns the coding steps it took.
std::vector<PpmModel::Step> EncodeSymbol(PpmModel& model, int c) {
  std::vector<PpmModel::Step> steps;
  PpmModel::Step step{};
  for (;;) {
    if (!model.EncodeStep(c, step)) {
      ADD_FAILURE() << "cannot code " << c;
      return steps;
    }
    steps.push_back(step);
    if (model.Found()) break;
  }
  EXPECT_TRUE(model.FinishSymbol());
  return steps;
}

constexpr uint32_t kOrder1Context = 1048552;

// The third symbol is coded in the one-symbol order-1 context. Its
// probability sits in binProb row freq - 1 = 9, column lastHit (0) +
// binColOf[256 - 1] (6) + highBits of the previous symbol + 2 * highBitOf of
// the state's symbol + 0x20 (runLen is still negative): 62 for a letter, 38
// for a digit. Both start at 16384 - 0x6632 / 11 = 14006; a hit adds
// 128 - (14006 + 32) / 128 = 19.
TEST(PpmSteps, BinaryContextHit) {
  const struct {
    int sym;
    int column;
  } cases[] = {{'x', 62}, {'a', 62}, {'0', 38}, {'?', 38}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sym);
    PpmModel model;
    ASSERT_TRUE(model.StartModel(2, 1 << 20));
    EncodeSymbol(model, c.sym);
    EncodeSymbol(model, c.sym);
    ASSERT_EQ(model.Allocator().HighUnit(), kOrder1Context);
    const uint8_t* ctx = model.Allocator().Base() + kOrder1Context;
    EXPECT_EQ(ctx[0] | ctx[1] << 8, 1);  // one symbol
    EXPECT_EQ(ctx[2], c.sym);
    EXPECT_EQ(ctx[3], 10);  // its freq
    ASSERT_EQ(model.BinProb(9, c.column), 14006);
    const auto steps = EncodeSymbol(model, c.sym);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(steps[0].binary);
    EXPECT_EQ(steps[0].subLow, 0u);
    EXPECT_EQ(steps[0].subHigh, 14006u);
    EXPECT_EQ(model.BinProb(9, c.column), 14025);
    EXPECT_EQ(model.BinProb(9, c.column ^ 0x20), 14006);  // the other run-length half is untouched
    EXPECT_EQ(ctx[3], 11);
  }
}

// "aab": the 'b' escapes from the order-1 context (p 14006 -> 13897, so the
// escape estimate is escTable[13897 >> 10] = 2), then is found in order 0
// with 'a' excluded: 255 symbols of freq 1 plus a total of 1 from the
// fallback estimator, 'b' being the 98th of them. The update turns the
// order-1 context into a two-symbol one: 'a' doubles to 20, the sum starts
// at 20 + 2 + 1 = 23; the new 'b' (freq 5 in order 0, s0 = 269 - 256 - 4 = 9)
// has cf = 2 * 5 * 29 = 290 against sf = 32: 290 >= 6 * 32 gives
// 4 + (290 >= 288) = 5, and the sum ends at 28.
TEST(PpmSteps, EscapeFromABinaryContextAndTheNewState) {
  PpmModel model;
  ASSERT_TRUE(model.StartModel(2, 1 << 20));
  EncodeSymbol(model, 'a');
  EncodeSymbol(model, 'a');
  const auto steps = EncodeSymbol(model, 'b');
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(steps[0].binary);
  EXPECT_EQ(steps[0].subLow, 14006u);
  EXPECT_EQ(steps[0].subHigh, 16384u);
  EXPECT_FALSE(steps[1].binary);
  EXPECT_EQ(steps[1].subLow, 97u);
  EXPECT_EQ(steps[1].subHigh, 98u);
  EXPECT_EQ(steps[1].total, 256u);
  EXPECT_EQ(model.BinProb(9, 62), 13897);

  const uint8_t* base = model.Allocator().Base();
  EXPECT_EQ(model.Allocator().textTop, 3u);
  EXPECT_EQ(base[0], 'a');
  EXPECT_EQ(base[1], 'a');
  EXPECT_EQ(base[2], 'b');
  const uint8_t* ctx = base + kOrder1Context;
  auto get16 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); };
  auto get32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
  EXPECT_EQ(get16(ctx), 2u);                  // symbols
  EXPECT_EQ(get16(ctx + 2), 28u);             // freq sum
  EXPECT_EQ(get32(ctx + 8), 1048564u);        // suffix: order 0
  const uint32_t states = get32(ctx + 4);
  EXPECT_EQ(states, 131128u + 128 * 12);      // one unit from the low unit
  const uint8_t* s = base + states;
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[1], 20);
  EXPECT_EQ(get32(s + 2), 2u);  // the text after "aa"
  EXPECT_EQ(s[6], 'b');
  EXPECT_EQ(s[7], 5);
  EXPECT_EQ(get32(s + 8), 3u);  // the text after "aab"
}

// After "aaba" the order-1 context of 'a' holds a (freq 20 + 4 = 24 after the
// fifth symbol) and b (5) with a sum of 32, and the fifth 'a' made the
// order-2 context "aa" holding only b, with freq 1 + (5 * 4 > 26 ? 1 : 0) = 1.
// A sixth symbol other than b escapes from it: binProb row 0, column
// lastHit (1) + binColOf[2 - 1] (2) + 8 + 2 * 8 + 0x20 = 59, which starts at
// 16384 - 0x48F3 / 2 = 7047. In the order-1 context one of two symbols is
// excluded (d = 1): the estimator is seeCtx[seeRowOf[0]][k] with k = 1 (as
// 1 < 256 - 2) + 0 (32 is not below 22) + 0 (1 is not above 1) + 8 (the
// last symbol is a letter) = 9, whose sum 80 gives a total of 80 >> 3 = 10
// and leaves 70. Found there, the estimator's count drops from 4 to 3; on an
// escape its sum grows by the whole total 10 + 24.
TEST(PpmSteps, MaskedStepWithItsEstimator) {
  const struct {
    int last;
    std::vector<PpmModel::Step> steps;
    uint16_t seeSum;
    uint8_t seeCount;
  } cases[] = {
      {'a', {{7047, 16384, 16384, true}, {0, 24, 34, false}}, 70, 3},
      // Escapes on to order 0 where a and b are both excluded: 254 symbols
      // of freq 1 and a total of 1 more; 'c' is the 98th of them.
      {'c', {{7047, 16384, 16384, true}, {24, 34, 34, false}, {97, 98, 255, false}}, 104, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    PpmModel model;
    ASSERT_TRUE(model.StartModel(2, 1 << 20));
    for (char sym : std::string("aabaa")) EncodeSymbol(model, sym);
    ASSERT_EQ(model.See(0, 9).sum, 80);
    const auto steps = EncodeSymbol(model, c.last);
    ASSERT_EQ(steps.size(), c.steps.size());
    for (size_t i = 0; i < steps.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(steps[i].binary, c.steps[i].binary);
      EXPECT_EQ(steps[i].subLow, c.steps[i].subLow);
      EXPECT_EQ(steps[i].subHigh, c.steps[i].subHigh);
      if (!steps[i].binary) { EXPECT_EQ(steps[i].total, c.steps[i].total); }
    }
    EXPECT_EQ(model.BinProb(0, 59), 6992);  // 7047 - (7047 + 32) / 128
    const PpmSee e = model.See(0, 9);
    EXPECT_EQ(e.sum, c.seeSum);
    EXPECT_EQ(e.shift, 3);
    EXPECT_EQ(e.count, c.seeCount);
  }
}

// Rescaling the order-0 context (a hand-set fixture: the frequencies of the
// first states and the sum are written into a fresh model). The model is below
// its top order, so halving rounds up: (f + 1) >> 1.
//  - 0:122 1:2 2:1 3:9, 252 more of 1, sum 390. Coding 0 takes it to 126:
//    +4 more for the rescale gives 130 and the escape part 398 - 130 - 2 - 1
//    - 9 - 252 = 4. Halved: 65, 1, 1, 5, then 1s; 3 (now 5) moves up past 2
//    and 1 but not past 0. Sum 65 + 1 + 1 + 5 + 252 = 324, plus 4 - 4 / 2.
//  - 0:50 1:121, 254 more of 1, sum 430. Coding 1 (sub-range 50..171) takes
//    it to 125 and in front of 0; 129 halves to 65, 50 to 25; the escape
//    part 438 - 129 - 50 - 254 = 5 adds 5 - 2.
TEST(PpmSteps, RescaleHalvesRoundingUpAndKeepsOrder) {
  const struct {
    std::vector<uint8_t> freqs;  // of symbols 0, 1, ...; the rest have 1
    uint16_t sum;
    int sym;
    uint32_t subLow, subHigh;
    std::vector<uint8_t> symsAfter, freqsAfter;
    uint16_t sumAfter;
  } cases[] = {
      {{122, 2, 1, 9}, 390, 0, 0, 122, {0, 3, 1, 2, 4}, {65, 5, 1, 1, 1}, 326},
      {{50, 121}, 430, 1, 50, 171, {1, 0, 2}, {65, 25, 1}, 347},
  };
  constexpr uint32_t kOrder0 = 1048564, kOrder0States = 131128;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sym);
    PpmModel model;
    ASSERT_TRUE(model.StartModel(2, 1 << 20));
    uint8_t* base = model.Allocator().Base();
    for (size_t i = 0; i < c.freqs.size(); i++) base[kOrder0States + 6 * i + 1] = c.freqs[i];
    base[kOrder0 + 2] = uint8_t(c.sum);
    base[kOrder0 + 3] = uint8_t(c.sum >> 8);
    const auto steps = EncodeSymbol(model, c.sym);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].subLow, c.subLow);
    EXPECT_EQ(steps[0].subHigh, c.subHigh);
    EXPECT_EQ(steps[0].total, c.sum);
    EXPECT_EQ(base[kOrder0] | base[kOrder0 + 1] << 8, 256);
    EXPECT_EQ(base[kOrder0 + 2] | base[kOrder0 + 3] << 8, c.sumAfter);
    for (size_t i = 0; i < c.symsAfter.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(base[kOrder0States + 6 * i], c.symsAfter[i]);
      EXPECT_EQ(base[kOrder0States + 6 * i + 1], c.freqsAfter[i]);
    }
  }
}

// ---- (b) The sub-allocator on a small arena. ----

// An arena of 9600 bytes: 8400 bytes (700 units) of units area above 1200
// bytes of text area.
class SmallArena : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.Start(9600));
    a.Reset();
    ASSERT_EQ(a.UnitsStart(), 1200u);
    ASSERT_EQ(a.HighUnit(), 9600u);
  }
  // Takes every unit between the low and the high unit as contexts, marked
  // as live records (a symbol count of 1).
  void FillWithContexts() {
    while (a.LowUnit() != a.HighUnit()) {
      const uint32_t c = a.AllocContext();
      ASSERT_NE(c, 0u);
      a.Base()[c] = 1;
      a.Base()[c + 1] = 0;
    }
  }
  void MarkLive(uint32_t block) {
    a.Base()[block] = 'x';
    a.Base()[block + 1] = 1;
  }
  PpmAllocator a;
};

TEST_F(SmallArena, ContextsFromTheTopUnitsFromTheBottom) {
  EXPECT_EQ(a.AllocContext(), 9588u);
  EXPECT_EQ(a.AllocContext(), 9576u);
  EXPECT_EQ(a.AllocUnits(5), 1200u);  // a block of 6 units
  EXPECT_EQ(a.LowUnit(), 1272u);
  EXPECT_EQ(a.AllocUnits(1), 1272u);
  // Freed blocks come back first, last in first out.
  a.FreeUnits(1200, 6);
  a.FreeUnits(1272, 1);
  const uint32_t other = a.AllocUnits(2);
  EXPECT_EQ(other, 1284u);  // list 1 is empty: from the low unit
  a.FreeUnits(other, 2);
  EXPECT_EQ(a.AllocUnits(5), 1200u);
  EXPECT_EQ(a.AllocUnits(2), other);
  EXPECT_EQ(a.AllocContext(), 9564u);
}

TEST_F(SmallArena, GlueJoinsNeighbours) {
  const uint32_t x = a.AllocUnits(3);
  const uint32_t y = a.AllocUnits(3);
  ASSERT_EQ(y, x + 36);
  FillWithContexts();
  a.FreeUnits(x, 3);
  a.FreeUnits(y, 3);
  EXPECT_EQ(a.ListLength(2), 2u);
  EXPECT_EQ(a.GlueCount(), 0);
  // No list-4 block and no room: the rare path glues first, and the two
  // blocks become one of 6 units.
  EXPECT_EQ(a.AllocUnits(6), x);
  EXPECT_EQ(a.GlueCount(), 255);
  for (int i = 0; i < PpmAllocator::kListCount; i++) EXPECT_EQ(a.ListLength(i), 0u) << i;
}

TEST_F(SmallArena, GlueStopsAtLiveRecords) {
  const uint32_t x = a.AllocUnits(3);
  const uint32_t live = a.AllocUnits(1);
  const uint32_t y = a.AllocUnits(3);
  MarkLive(live);
  FillWithContexts();
  a.FreeUnits(x, 3);
  a.FreeUnits(y, 3);
  // Glue finds nothing to join; both stay 3-unit blocks, so a 6-unit request
  // has nothing to split and fails: the text area is full.
  a.textTop = 1190;
  EXPECT_EQ(a.AllocUnits(6), 0u);
  EXPECT_EQ(a.ListLength(2), 2u);
  // Glued blocks go back to their lists front to back: y, freed last, is the head.
  EXPECT_EQ(a.AllocUnits(3), y);
  EXPECT_EQ(a.AllocUnits(3), x);
}

TEST_F(SmallArena, SplitsALargerBlock) {
  const uint32_t big = a.AllocUnits(128);
  ASSERT_EQ(big, 1200u);
  FillWithContexts();
  a.FreeUnits(big, 128);
  // 128 - 6 = 122 units remain: a 120-unit block and a 2-unit block.
  EXPECT_EQ(a.AllocUnits(5), big);
  EXPECT_EQ(a.ListHead(35), big + 6 * 12);
  EXPECT_EQ(a.ListHead(1), big + 126 * 12);
  EXPECT_EQ(a.ListLength(35), 1u);
  EXPECT_EQ(a.ListLength(1), 1u);
  // 4 units from the 120: 116 is a list size, no second piece.
  EXPECT_EQ(a.AllocUnits(4), big + 72);
  EXPECT_EQ(a.ListHead(34), big + 72 + 48);
}

TEST_F(SmallArena, UnitsAreaGrowsIntoTheTextGap) {
  FillWithContexts();
  a.textTop = 1000;
  // Nothing on any list: the units boundary moves down by the block's size.
  EXPECT_EQ(a.AllocUnits(2), 1176u);
  EXPECT_EQ(a.UnitsStart(), 1176u);
  EXPECT_EQ(a.UnitsBoundary(), 1176u);
  EXPECT_EQ(a.GlueCount(), 254);
  a.textTop = 1164;
  // A gap of exactly 12 bytes is not enough for one unit (it must be larger).
  EXPECT_EQ(a.AllocUnits(1), 0u);
  EXPECT_EQ(a.GlueCount(), 253);
  a.textTop = 1163;
  EXPECT_EQ(a.AllocUnits(1), 1164u);
}

TEST_F(SmallArena, GrowAndShrink) {
  uint32_t b = a.AllocUnits(1);
  MarkLive(b);
  // 1 -> 2 changes list: the block moves and its contents go along.
  const uint32_t moved = a.ExpandUnits(b, 1);
  EXPECT_NE(moved, b);
  EXPECT_EQ(a.Base()[moved], 'x');
  EXPECT_EQ(a.ListHead(0), b);
  // 5 -> 6 stays on list 4.
  const uint32_t six = a.AllocUnits(5);
  EXPECT_EQ(a.ExpandUnits(six, 5), six);
  EXPECT_EQ(a.ShrinkUnits(six, 6, 5), six);
  // 6 -> 1 with a free 1-unit block: moves there.
  MarkLive(six);
  const uint32_t small = a.ShrinkUnits(six, 6, 1);
  EXPECT_EQ(small, b);
  EXPECT_EQ(a.Base()[small], 'x');
  EXPECT_EQ(a.ListHead(4), six);
  // 6 -> 1 with list 0 empty: split in place, 5 units left as 4 + 1.
  const uint32_t other = a.AllocUnits(6);
  EXPECT_EQ(other, six);
  EXPECT_EQ(a.ShrinkUnits(other, 6, 1), other);
  EXPECT_EQ(a.ListHead(3), other + 12);
  EXPECT_EQ(a.ListHead(0), other + 60);
}

// ---- (c) Round trips. ----

struct Kind {
  const char* name;
  Bytes (*make)(size_t, uint32_t);
};
const Kind kKinds[] = {{"text", MakeText}, {"source", MakeSource}, {"binary", MakeBinary}, {"random", MakeRandom}};

TEST(PpmRoundTrip, KindsOrdersAndMemory) {
  const int orders[] = {2, 4, 6, 8, 16, 32, 64};
  const int memories[] = {1, 8, 64};
  uint32_t seed = 1;
  for (const Kind& kind : kKinds) {
    for (int order : orders) {
      for (int mib : memories) {
        SCOPED_TRACE(std::string(kind.name) + " order " + std::to_string(order) + " " + std::to_string(mib) + " MiB");
        const Bytes input = kind.make(24000 + seed * 37, seed);
        seed++;
        const Encoded e = EncodeOneBlock(input, order, mib);
        if (kind.make != MakeRandom) { EXPECT_LT(e.bytes.size(), input.size() * 3 / 4); }
        PpmModel model;
        VectorSource source(e.bytes);
        uint32_t escape = 2;
        ASSERT_TRUE(model.InitFromStream(source, escape));
        EXPECT_EQ(model.MaxOrder(), PpmModel::OrderOfCode(PpmEncoder::OrderCode(order)));  // 32 -> 31
        EXPECT_EQ(model.ArenaMiB(), uint32_t(mib));
        const Bytes output = DecodeBytes(model, input.size());
        ASSERT_EQ(output.size(), input.size());
        EXPECT_TRUE(output == input);
        EXPECT_EQ(source.pos, e.bytes.size());  // the decoder used exactly the encoder's bytes
      }
    }
  }
}

TEST(PpmRoundTrip, OrdersThatCannotBeCodedAreRounded) {
  const struct {
    int order;
    uint32_t code;
    int coded;
  } cases[] = {{0, 1, 2}, {1, 1, 2}, {2, 1, 2}, {9, 8, 9}, {16, 15, 16}, {17, 15, 16},
               {18, 16, 19}, {19, 16, 19}, {20, 16, 19}, {21, 17, 22}, {63, 31, 64}, {64, 31, 64}, {99, 31, 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(PpmEncoder::OrderCode(c.order), c.code) << c.order;
    EXPECT_EQ(PpmModel::OrderOfCode(c.code), c.coded) << c.order;
  }
}

TEST(PpmRoundTrip, FullArenaRestartsInLockStep) {
  const Bytes input = MakeText(10 << 20, 77);
  const Encoded e = EncodeOneBlock(input, 8, 1);
  PpmModel model;
  VectorSource source(e.bytes);
  uint32_t escape = 2;
  ASSERT_TRUE(model.InitFromStream(source, escape));
  const Bytes output = DecodeBytes(model, input.size());
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input);
  EXPECT_GT(e.restarts, 10u);
  EXPECT_EQ(model.restarts, e.restarts);
  EXPECT_EQ(source.pos, e.bytes.size());
  std::printf("10 MiB at 1 MiB: %u restarts, %u bytes\n", unsigned(e.restarts), unsigned(e.bytes.size()));
}

// Several blocks in one byte stream, as a decoder sees them: each block's
// header follows the previous block's last coder byte, and plain bytes
// after the last block start exactly where the decoder stopped.
struct BlockPlan {
  bool newModel;
  int order;
  int mib;
  int escape;
  size_t size;
  uint32_t seed;
};

void RunBlocks(const std::vector<BlockPlan>& plan, size_t tailBytes) {
  PpmEncoder encoder;
  Bytes stream;
  std::vector<Bytes> inputs;
  for (const BlockPlan& b : plan) {
    inputs.push_back(b.seed % 2 ? MakeText(b.size, b.seed) : MakeBinary(b.size, b.seed));
    encoder.StartBlock(stream, b.newModel, b.order, b.mib, b.escape);
    for (uint8_t c : inputs.back()) encoder.EncodeByte(c, stream);
    encoder.EndBlock(stream);
    ASSERT_TRUE(encoder.Ok());
  }
  Bytes tail;
  for (size_t i = 0; i < tailBytes; i++) tail.push_back(uint8_t(0xA0 + i));
  stream.insert(stream.end(), tail.begin(), tail.end());

  PpmModel model;
  VectorSource source(stream);
  uint32_t escape = 2;
  for (size_t i = 0; i < plan.size(); i++) {
    SCOPED_TRACE("block " + std::to_string(i));
    ASSERT_TRUE(model.InitFromStream(source, escape));
    if (plan[i].escape >= 0) { EXPECT_EQ(escape, uint32_t(plan[i].escape)); }
    const Bytes output = DecodeBytes(model, inputs[i].size());
    ASSERT_EQ(output.size(), inputs[i].size());
    EXPECT_TRUE(output == inputs[i]);
  }
  for (uint8_t expected : tail) EXPECT_EQ(source.NextByte(), expected);
  EXPECT_EQ(source.pos, stream.size());
  EXPECT_EQ(model.restarts, encoder.restarts);
}

TEST(PpmRoundTrip, BlocksContinuingOneModel) {
  RunBlocks({{true, 6, 4, -1, 20000, 1}, {false, 6, 4, -1, 15000, 3}, {false, 6, 4, -1, 1, 5}}, 0);
}

TEST(PpmRoundTrip, BlocksWithNewModels) {
  RunBlocks({{true, 4, 1, -1, 9000, 1}, {true, 16, 2, -1, 8000, 2}, {false, 16, 2, -1, 7000, 3},
             {true, 64, 1, -1, 6000, 5}},
            0);
}

TEST(PpmRoundTrip, EscapeChangesAndPlainBytesAfter) {
  RunBlocks({{true, 8, 2, 7, 5000, 1}, {false, 8, 2, 0xF0, 5000, 2}, {false, 8, 2, -1, 5000, 3}}, 16);
}

TEST(PpmRoundTrip, TinyBlocksBackToBack) {
  // Blocks of 0, 1 and 2 symbols: the flush alone has to line up.
  RunBlocks({{true, 5, 1, -1, 0, 1}, {false, 5, 1, -1, 1, 2}, {false, 5, 1, 9, 2, 3}, {false, 5, 1, -1, 0, 4}}, 5);
}

TEST(PpmRoundTrip, LongRunsAndEveryByteValue) {
  Bytes input(30000, 'a');
  for (int i = 0; i < 256; i++) input[1000 + i * 7] = uint8_t(i);
  for (size_t i = 20000; i < input.size(); i++) input[i] = uint8_t(i % 3 == 0 ? 0 : 0xFF);
  for (int order : {2, 12, 64}) {
    const Encoded e = EncodeOneBlock(input, order, 1);
    PpmModel model;
    VectorSource source(e.bytes);
    uint32_t escape = 2;
    ASSERT_TRUE(model.InitFromStream(source, escape));
    EXPECT_TRUE(DecodeBytes(model, input.size()) == input) << order;
    EXPECT_EQ(source.pos, e.bytes.size());
  }
}

// ---- (d) Damaged input. ----

// Runs the model over bytes; returns how many symbols came out before -1,
// or the limit.
size_t DecodeUntilFailure(const Bytes& stream, size_t limit) {
  PpmModel model;
  VectorSource source(stream);
  uint32_t escape = 2;
  if (!model.InitFromStream(source, escape)) return 0;
  size_t n = 0;
  while (n < limit && model.DecodeByte() >= 0) n++;
  // Calls after a failure return, whatever they return.
  for (int i = 0; n < limit && i < 100; i++) model.DecodeByte();
  return n;
}

TEST(PpmDamage, RandomBytesAfterValidHeaders) {
  std::mt19937 rng(12345);
  size_t failures = 0, runs = 0;
  for (uint32_t code = 1; code < 32; code += 2) {
    for (int mib : {1, 2}) {
      for (int round = 0; round < 3; round++) {
        Bytes stream = {uint8_t(0xA0 | code), uint8_t(mib - 1)};
        const size_t size = 64 + rng() % 20000;
        for (size_t i = 0; i < size; i++) stream.push_back(uint8_t(rng()));
        const size_t n = DecodeUntilFailure(stream, 60000);
        runs++;
        if (n < 60000) failures++;
      }
    }
  }
  EXPECT_EQ(runs, 96u);
  // All that counts is that every run ended; most end with -1 soon.
  EXPECT_GT(failures, 0u);
  std::printf("random data: %u of %u runs ended with -1\n", unsigned(failures), unsigned(runs));
}

TEST(PpmDamage, CorruptedValidStreams) {
  const Bytes input = MakeText(40000, 9);
  for (int order : {3, 8, 24, 64}) {
    const Encoded e = EncodeOneBlock(input, order, 1);
    std::mt19937 rng{uint32_t(order)};
    for (int round = 0; round < 12; round++) {
      Bytes damaged = e.bytes;
      const int flips = 1 + round % 4;
      for (int f = 0; f < flips; f++) damaged[2 + rng() % (damaged.size() - 2)] ^= uint8_t(1 << (rng() % 8));
      if (round % 3 == 2) damaged.resize(damaged.size() / 2);
      DecodeUntilFailure(damaged, input.size() + 5000);
    }
  }
}

TEST(PpmDamage, ConstantBytes) {
  // Streams of one repeated byte drive the coder to its extremes.
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80), uint8_t(0x7F)}) {
    for (uint32_t code : {1u, 5u, 31u}) {
      Bytes stream(30000, fill);
      stream[0] = uint8_t(0xA0 | code);
      stream[1] = 0;
      DecodeUntilFailure(stream, 40000);
    }
  }
}

}  // namespace
}  // namespace vok
