#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "extract/packed_stream.hpp"
#include "support/archive_builder.hpp"
#include "support/lz_rig.hpp"
#include "support/scripted_ui.hpp"
#include "pack/ppm_encoder.hpp"
#include "pack/standard_programs.hpp"
#include "unpack/lz_decoder.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The format's constant slots, typed in again from the rules.
const uint32_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint32_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct Slot {
  uint32_t slot, base, bits;
};
// Distance slot of dist (1 to 0x400000).
Slot DistSlot(uint32_t dist) {
  const uint32_t perBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  uint32_t slot = 0, base = 0;
  for (uint32_t b = 0; b < 19; b++)
    for (uint32_t i = 0; i < perBits[b]; i++, slot++, base += 1u << b)
      if (dist - 1 < base + (1u << b)) return {slot, base, b};
  ADD_FAILURE() << "no slot for " << dist;
  return {0, 0, 0};
}
// Length slot of an extra length over the slot minimum.
Slot LengthSlot(uint32_t extra) {
  for (uint32_t k = 0; k < 28; k++)
    if (extra < LengthBase[k] + (1u << LengthBits[k])) return {k, LengthBase[k], LengthBits[k]};
  ADD_FAILURE() << "no length slot for " << extra;
  return {0, 0, 0};
}

class BitWriter {
 public:
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      if (count_ % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (count_ % 8));
      count_++;
    }
  }
  void Align() {
    while (count_ % 8 != 0) Put(0, 1);
  }
  Bytes bytes;

 private:
  uint32_t count_ = 0;
};

// Canonical codes: shorter codes first, equal lengths by symbol value.
struct Codes {
  Codes() = default;
  explicit Codes(const uint8_t* lengths, uint32_t n) : len(lengths, lengths + n), code(n) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : len) count[l]++;
    count[0] = 0;
    for (uint32_t l = 1, c = 0; l < 16; l++) next[l] = c = (c + count[l - 1]) << 1;
    for (uint32_t i = 0; i < n; i++)
      if (len[i] != 0) code[i] = next[len[i]]++;
  }
  void Put(BitWriter& w, uint32_t symbol) const {
    ASSERT_LT(symbol, len.size());
    ASSERT_NE(len[symbol], 0) << "symbol " << symbol << " has no code";
    ASSERT_LT(code[symbol], 1u << len[symbol]) << "over-subscribed lengths give symbol " << symbol << " no code";
    w.Put(code[symbol], len[symbol]);
  }
  std::vector<uint8_t> len;
  std::vector<uint32_t> code;
};

using Lengths = std::vector<uint8_t>;  // 404 of them

// Every symbol of every table coded, with fixed lengths per table.
Lengths Uniform(uint8_t main = 9, uint8_t dist = 6, uint8_t low = 5, uint8_t rep = 5) {
  Lengths l(404);
  std::fill(l.begin(), l.begin() + 299, main);
  std::fill(l.begin() + 299, l.begin() + 359, dist);
  std::fill(l.begin() + 359, l.begin() + 376, low);
  std::fill(l.begin() + 376, l.end(), rep);
  return l;
}

// Writes LZ streams symbol by symbol and keeps the bytes they must decode to.
class LzWriter {
 public:
  // A block header and table set; with previous, lengths are coded as
  // differences (header bit 0x4000).
  void Tables(const Lengths& lengths, const Lengths* previous = nullptr) {
    w.Align();
    w.Put(previous != nullptr ? 1 : 0, 2);
    for (int i = 0; i < 20; i++) w.Put(5, 4);  // every pre-symbol 5 bits long
    uint8_t pre[20];
    std::fill(pre, pre + 20, 5);
    Codes preCodes(pre, 20);
    for (size_t i = 0; i < 404; i++) preCodes.Put(w, (lengths[i] - (previous ? (*previous)[i] : 0)) & 15);
    UseTables(lengths);
  }
  void UseTables(const Lengths& lengths) {
    main = Codes(lengths.data(), 299);
    dist = Codes(lengths.data() + 299, 60);
    low = Codes(lengths.data() + 359, 17);
    rep = Codes(lengths.data() + 376, 28);
    lastLow = 0;
    lowRepeat = 0;
  }
  void Literal(uint8_t b) {
    main.Put(w, b);
    expected.push_back(b);
  }
  void Literals(const std::string& text) {
    for (char c : text) Literal(uint8_t(c));
  }
  // A new match (symbols 271 to 298); useLowRepeat writes low symbol 16.
  void Match(uint32_t len, uint32_t d, bool useLowRepeat = false) {
    uint32_t bonus = (d >= 0x2000) + (d >= 0x40000);
    Slot ls = LengthSlot(len - 3 - bonus);
    main.Put(w, 271 + ls.slot);
    if (ls.bits) w.Put(len - 3 - bonus - ls.base, ls.bits);
    Slot ds = DistSlot(d);
    dist.Put(w, ds.slot);
    uint32_t extra = d - 1 - ds.base;
    if (ds.bits > 0 && ds.slot > 9) {
      if (ds.bits > 4) w.Put(extra >> 4, ds.bits - 4);
      if (lowRepeat > 0) {
        EXPECT_EQ(extra & 15, lastLow) << "distance " << d << " needs another low part";
        lowRepeat--;
      } else if (useLowRepeat) {
        EXPECT_EQ(extra & 15, lastLow);
        low.Put(w, 16);
        lowRepeat = 15;
      } else {
        low.Put(w, extra & 15);
        lastLow = extra & 15;
      }
    } else if (ds.bits > 0) {
      w.Put(extra, ds.bits);
    }
    Push(d);
    Copy(len, d);
  }
  void Short(uint32_t d) {
    uint32_t k = 7;
    while (ShortBase[k] + 1 > d) k--;
    main.Put(w, 263 + k);
    w.Put(d - 1 - ShortBase[k], ShortBits[k]);
    Push(d);
    Copy(2, d);
  }
  void Recent(uint32_t k, uint32_t len) {
    main.Put(w, 259 + k);
    uint32_t d = recent[k];
    for (uint32_t i = k; i > 0; i--) recent[i] = recent[i - 1];
    recent[0] = d;
    Slot ls = LengthSlot(len - 2);
    rep.Put(w, ls.slot);
    if (ls.bits) w.Put(len - 2 - ls.base, ls.bits);
    prevLen = len;
    prevDist = d;
    Copy(len, d);
  }
  void RepeatLast() {
    main.Put(w, 258);
    if (prevLen != 0) Copy(prevLen, prevDist);
  }
  // 256 then 00 or 01.
  void EndOfFile(bool nextHasTables = false) {
    main.Put(w, 256);
    w.Put(nextHasTables ? 1 : 0, 2);
  }
  // 256 then 1 and a table set.
  void NewBlock(const Lengths& lengths, const Lengths* previous = nullptr) {
    main.Put(w, 256);
    w.Put(1, 1);
    Tables(lengths, previous);
  }
  // The next file of a solid stream: new bits, the same decoding state.
  void NextFile() {
    w = BitWriter();
    expected.clear();
  }

  BitWriter w;
  Bytes expected;  // the whole output of the current file
  Bytes history;   // everything decoded before it, for matches reaching back
  uint32_t recent[4] = {};
  uint32_t prevLen = 0, prevDist = 0;
  Codes main, dist, low, rep;
  uint32_t lastLow = 0;
  int lowRepeat = 0;

 private:
  void Push(uint32_t d) {
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = d;
  }
  // Byte by byte, so an overlapping copy repeats; before the first byte the
  // window holds zeros.
  void Copy(uint32_t len, uint32_t d) {
    if (d != prevDist || len != prevLen) {
      prevLen = len;
      prevDist = d;
    }
    for (uint32_t i = 0; i < len; i++) {
      size_t total = history.size() + expected.size();
      uint8_t b = 0;
      if (d <= total) {
        size_t at = total - d;
        b = at < history.size() ? history[at] : expected[at - history.size()];
      }
      expected.push_back(b);
    }
  }

 public:
  void Commit() {
    history.insert(history.end(), expected.begin(), expected.end());
  }
};

using Rig = test::LzRig;

// Bytes of the current file, checked in full.
void ExpectDecodes(Rig& rig, const LzWriter& lz, bool solid = false) {
  Bytes got = rig.Run(lz.w.bytes, int64_t(lz.expected.size()), solid);
  ASSERT_EQ(got.size(), lz.expected.size());
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], lz.expected[i]) << "byte " << i;
}

TEST(LzDecoder, EachMainSymbolKind) {
  struct Case {
    const char* name;
    void (*write)(LzWriter&);
    const char* output;  // nullptr: only the writer's own expectation
  };
  const Case cases[] = {
      {"literals", [](LzWriter& l) { l.Literals("abc"); }, "abc"},
      {"new match", [](LzWriter& l) { l.Literals("abcd"), l.Match(5, 3); }, "abcdbcdbc"},
      {"distance 1 repeats one byte", [](LzWriter& l) { l.Literal('x'), l.Match(10, 1); }, "xxxxxxxxxxx"},
      {"repeat before any match does nothing", [](LzWriter& l) { l.RepeatLast(), l.Literal('q'); }, "q"},
      {"repeat the last match", [](LzWriter& l) { l.Literals("ab"), l.Match(3, 2), l.RepeatLast(); }, "abababab"},
      {"short distances",
       [](LzWriter& l) {
         l.Literals("0123456789"), l.Short(1), l.Short(4), l.Short(5), l.Short(9), l.Short(10);
       },
       "01234567899989997889"},
      {"recent distances rotate",
       [](LzWriter& l) {
         l.Literals("abcdefgh"), l.Match(3, 8), l.Match(3, 5), l.Match(3, 2), l.Match(3, 7);
         l.Recent(2, 2), l.Recent(3, 2), l.Recent(0, 4), l.Recent(1, 3), l.RepeatLast();
       },
       nullptr},
      {"long lengths and low distances",
       [](LzWriter& l) {
         for (int i = 0; i < 300; i++) l.Literal(uint8_t(i * 37 + (i >> 3)));
         l.Match(258, 290), l.Match(227, 33), l.Match(100, 48), l.Recent(1, 257), l.Match(4, 299);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    LzWriter lz;
    lz.Tables(Uniform());
    c.write(lz);
    lz.EndOfFile();
    if (c.output != nullptr) {
      EXPECT_EQ(std::string(lz.expected.begin(), lz.expected.end()), c.output);
    }
    ExpectDecodes(rig, lz);
  }
}

TEST(LzDecoder, LengthBonusDependsOnTheDistance) {
  struct Case {
    uint32_t dist, symbolLength, outputLength;
  };
  // The length slot codes 3; far distances add one or two.
  const Case cases[] = {
      {0x1FFF, 3, 3}, {0x2000, 3, 4}, {0x3FFFF, 3, 4}, {0x40000, 3, 5}, {0x400000, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dist);
    Rig rig;
    LzWriter lz;
    lz.Tables(Uniform());
    lz.Literal('z');
    lz.Match(c.outputLength, c.dist);
    lz.RepeatLast();  // the repeat takes the corrected length too
    lz.Recent(0, 2);  // recent-distance matches get no bonus
    lz.Short(1);
    lz.EndOfFile();
    Bytes got = rig.Run(lz.w.bytes, 1000);
    EXPECT_EQ(got.size(), 1 + 2 * c.outputLength + 2 + 2);
    EXPECT_EQ(rig.decoder.prevMatchLen, 2u);
    EXPECT_EQ(rig.decoder.recentDists[1], c.dist);
  }
}

TEST(LzDecoder, LowDistanceRepeatCoversTheNext15Distances) {
  Rig rig;
  LzWriter lz;
  lz.Tables(Uniform());
  for (int i = 0; i < 600; i++) lz.Literal(uint8_t(i * 91 + 7));
  lz.Match(3, 33 + 5);       // slot 10: low bits 5 from the low table
  lz.Match(3, 33 + 5, true); // symbol 16: 5 again, for this and 15 more
  for (int i = 0; i < 15; i++) lz.Match(4, (i % 2 ? 49 : 257) + 5 + (i % 3) * 16);
  lz.Match(3, 40 + 0);       // slot 10 with 7: read from the table again
  lz.Match(3, 9);            // slots up to 9 take their bits directly
  lz.EndOfFile();
  EXPECT_EQ(lz.lowRepeat, 0);
  ExpectDecodes(rig, lz);
  EXPECT_EQ(rig.decoder.lastLowDist, 7);
}

TEST(LzDecoder, PreTableEscapes) {
  struct Case {
    std::vector<uint8_t> fields;  // 4-bit fields
    std::vector<uint8_t> lengths;
    int fieldsRead;
  };
  const Case cases[] = {
      {{15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1, 2, 3, 4, 5},
       {15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1, 2, 3, 4, 5},
       21},
      {{4, 15, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
       {4, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
       19},
      {{2, 2, 2, 15, 15}, {2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5},
      {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 15, 1, 9},
       {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0},
       20},
  };
  for (const Case& c : cases) {
    BitWriter w;
    for (uint8_t f : c.fields) w.Put(f, 4);
    w.Put(0, 16);
    BitReader reader;
    std::memcpy(reader.buffer, w.bytes.data(), w.bytes.size());
    uint8_t lengths[20];
    LzDecoder::ReadPreTable(reader, lengths);
    EXPECT_EQ(Bytes(lengths, lengths + 20), c.lengths);
    EXPECT_EQ(reader.bytePos * 8 + reader.bitPos, c.fieldsRead * 4);
  }
}

// A table set written with run codes; the decoder must keep the same lengths
// and then decode symbols with them.
TEST(LzDecoder, RunCodesAndDeltaLengths) {
  uint8_t pre[20];
  std::fill(pre, pre + 20, 5);
  Codes preCodes(pre, 20);
  struct Run {
    uint32_t symbol, extraBits, extra;  // extraBits 0: a plain length
  };
  const Run runs[] = {
      {19, 7, 97 - 11},  // 0..96 zero
      {3, 0, 0},         // 97 ('a')
      {16, 3, 0},        // 98..100 repeat it
      {19, 7, 127},      // 101..238 zero
      {18, 3, 7},        // 239..248 zero
      {18, 3, 4},        // 249..255 zero
      {5, 0, 0},         // 256
      {17, 7, 0},        // 257..267 repeat it
      {19, 7, 121},      // 268..399 zero
      {4, 0, 0},         // 400
      {16, 3, 7},        // ten repeats, cut after three at 404
  };
  // The same lengths worked out by hand: absolute, and on top of the
  // uniform set (9, 6, 5, 5), where runs of zeros stay zero and repeats copy
  // the sum.
  struct Span {
    int from, to;
    uint8_t absolute, delta;
  };
  const Span spans[] = {{97, 101, 3, 12}, {256, 268, 5, 14}, {400, 404, 4, 9}};
  for (bool delta : {false, true}) {
    SCOPED_TRACE(delta ? "on top of the previous lengths" : "absolute");
    Rig rig;
    LzWriter lz;
    Lengths first = Uniform();
    Lengths expectLengths(404, 0);
    for (const Span& span : spans)
      for (int i = span.from; i < span.to; i++) expectLengths[i] = delta ? span.delta : span.absolute;
    lz.Tables(first);
    lz.Literal('!');
    lz.main.Put(lz.w, 256);
    lz.w.Put(1, 1);
    lz.w.Align();
    lz.w.Put(delta ? 1 : 0, 2);
    for (int i = 0; i < 20; i++) lz.w.Put(5, 4);
    for (const Run& r : runs) {
      preCodes.Put(lz.w, r.symbol);
      if (r.extraBits) lz.w.Put(r.extra, r.extraBits);
    }
    lz.UseTables(expectLengths);
    lz.Literals("dabc");
    lz.EndOfFile();
    ExpectDecodes(rig, lz);
    EXPECT_EQ(Bytes(rig.decoder.savedLengths, rig.decoder.savedLengths + 404), expectLengths);
    EXPECT_TRUE(rig.decoder.tablesValid);
  }
}

TEST(LzDecoder, NewTablesWithinAFile) {
  Rig rig;
  LzWriter lz;
  Lengths a = Uniform(), b = Uniform(10, 7, 6, 6);
  lz.Tables(a);
  lz.Literals("first ");
  lz.NewBlock(b, &a);
  lz.Literals("second ");
  lz.Match(6, 7);
  lz.NewBlock(a);
  lz.Literals("third");
  lz.EndOfFile();
  ExpectDecodes(rig, lz);
}

TEST(LzDecoder, SolidFilesAndTheEndOfFileCodes) {
  struct Case {
    const char* name;
    bool nextHasTables;
  };
  for (Case c : {Case{"00: the next file keeps the tables", false}, Case{"01: the next file has its own", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    LzWriter lz;
    Lengths a = Uniform(), b = Uniform(10, 7, 6, 6);
    lz.Tables(a);
    lz.Literals("solid one, ");
    lz.Match(4, 5);
    lz.EndOfFile(c.nextHasTables);
    ExpectDecodes(rig, lz);
    EXPECT_EQ(rig.decoder.tablesValid, !c.nextHasTables);
    lz.Commit();
    lz.NextFile();
    if (c.nextHasTables) lz.Tables(b, &a);
    lz.Literals("two");
    lz.Match(8, 15);  // reaches back into the first file
    lz.RepeatLast();
    lz.Recent(1, 2);
    lz.EndOfFile();
    ExpectDecodes(rig, lz, true);
  }
}

TEST(LzDecoder, NonSolidFileStartsAfresh) {
  Rig rig;
  LzWriter lz;
  lz.Tables(Uniform());
  lz.Literals("abc");
  lz.Match(3, 3);
  lz.EndOfFile();
  ExpectDecodes(rig, lz);
  LzWriter fresh;
  fresh.Tables(Uniform(9, 6, 5, 5));
  fresh.RepeatLast();  // no last match any more
  fresh.Literal('k');
  fresh.EndOfFile();
  ExpectDecodes(rig, fresh);
  EXPECT_EQ(rig.decoder.recentDists[1], 0u);
}

TEST(LzDecoder, OutputIsClippedAtTheUnpackedSize) {
  struct Case {
    int64_t expectedSize;
    size_t written;
  };
  for (Case c : {Case{0, 0}, Case{4, 4}, Case{13, 13}, Case{14, 14}, Case{100, 14}}) {
    SCOPED_TRACE(c.expectedSize);
    Rig rig;
    LzWriter lz;
    lz.Tables(Uniform());
    lz.Literals("0123456789");
    lz.Match(4, 10);
    lz.EndOfFile();
    Bytes got = rig.Run(lz.w.bytes, c.expectedSize);
    EXPECT_EQ(got.size(), c.written);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), lz.expected.begin()));
    EXPECT_EQ(rig.decoder.producedSize, 14u);
  }
}

// Long output: periodic flushes, the window wrapping around, refills of the
// input buffer, and decoding stopped early once a flush passed the size.
TEST(LzDecoder, LongRandomStreamAcrossTheWindowEdge) {
  std::mt19937 random(36);
  LzWriter lz;
  lz.Tables(Uniform());
  for (int i = 0; i < 1000; i++) lz.Literal(uint8_t(random()));
  while (lz.expected.size() < 5u * 1024 * 1024) {
    uint32_t size = uint32_t(lz.expected.size());
    switch (random() % 6) {
      case 0: lz.Literal(uint8_t(random())); break;
      case 1: lz.Short(1 + random() % 256); break;
      case 2: lz.Recent(random() % 4, 2 + random() % 256); break;
      case 3: lz.RepeatLast(); break;
      default: {
        uint32_t d = 1 + random() % std::min<uint32_t>(size, random() % 2 ? 0x400000 : 300);
        uint32_t bonus = (d >= 0x2000) + (d >= 0x40000);
        lz.Match(3 + bonus + random() % (255 - bonus), d);
      }
    }
  }
  lz.EndOfFile();
  ASSERT_GT(lz.w.bytes.size(), 65536u);
  {
    Rig rig;
    ExpectDecodes(rig, lz);
  }
  {
    // A size below the output: only that much is written, and decoding ends at
    // the first periodic flush past it.
    Rig rig;
    Bytes got = rig.Run(lz.w.bytes, 3000000);
    ASSERT_EQ(got.size(), 3000000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), lz.expected.begin()));
    EXPECT_LT(rig.decoder.producedSize, 3000000u + LzDecoder::WindowSize);
    EXPECT_LT(rig.decoder.input.bytePos + 0, rig.decoder.dataEnd);
  }
}

// Once the window has wrapped, a distance close to the window size reaches
// the bytes just ahead of the output, written a lap before. Short matches
// may store whole words: the bytes past their end must stay as they were.
// Right after the wrap, a source a lap back at the window's end lies ahead
// of the output and is copied in one piece.
TEST(LzDecoder, MatchesReachingALapBack) {
  constexpr uint32_t W = LzDecoder::WindowSize;
  std::mt19937 random(29);
  LzWriter lz;
  lz.Tables(Uniform());
  for (int i = 0; i < 4096; i++) lz.Literal(uint8_t(random()));
  while (lz.expected.size() < W - 5000) {
    if (random() % 3 == 0) {
      lz.Literal(uint8_t(random()));
    } else {
      uint32_t d = 1 + random() % 60000;
      lz.Match(3 + (d >= 0x2000) + random() % 200, d);
    }
  }
  for (int i = 0; i < 5100; i++) lz.Literal(uint8_t(random()));
  // Output position about 100: sources a lap back, inside and across the end.
  for (uint32_t d : {1000u, 150u, 5000u, 120u}) {
    lz.Match(60, d);
    lz.Literal(uint8_t(random()));
  }
  lz.Match(60, uint32_t(lz.expected.size() - W) + 30);
  struct Probe {
    uint32_t len, dist;  // the match before the far one; len 2: symbol 263+
    bool recent;          // repeat it through recent distance 0
  };
  const Probe probes[] = {{2, 9, false},   {5, 8, false},   {8, 100, false}, {9, 20, false},
                          {16, 16, false}, {16, 3000, false}, {7, 40, true}, {15, 9, true}};
  for (const Probe& p : probes) {
    for (uint32_t ahead : {1u, 3u, 8u, 15u}) {
      if (p.len == 2) {
        lz.Short(p.dist);
      } else {
        lz.Match(p.len + (p.dist >= 0x2000), p.dist);
        if (p.recent) lz.Recent(0, p.len);
      }
      lz.Match(12, W - ahead);
      lz.Literal(uint8_t(random()));
    }
  }
  lz.EndOfFile();
  Rig rig;
  ExpectDecodes(rig, lz);
}

TEST(LzDecoder, RefillAppendsUpToHalfTheBufferThenMovesTheRest) {
  struct Case {
    int32_t bytePos, dataEnd;
    int32_t bytePosAfter, dataEndAfter;
    int32_t movedFrom;  // where buffer[0] came from, -1: not moved
  };
  const Case cases[] = {
      {16384, 20000, 16384, 20000 + 12768, -1},  // 12768 = (32768 - 20000) in whole 16s
      {16385, 20000, 0, 3615 + 29152, 16385},    // 29153 room, 29152 asked
      {100, 32760, 100, 32760, -1},              // less than 16 bytes of room: asks for none
      {30000, 32768, 0, 2768 + 30000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytePos);
    Rig rig;
    Bytes packed(40000);
    for (size_t i = 0; i < packed.size(); i++) packed[i] = uint8_t(i * 13 + 1);
    // A stream over the packed bytes, read by hand.
    rig.Run({}, 0);
    std::string path = (rig.folder / "refill").string();
    ASSERT_TRUE(test::WriteBytes(path, packed));
    rig.reader.Close();
    ASSERT_TRUE(rig.reader.Open(path.c_str(), nullptr));
    rig.stream.remainingPacked = int64_t(packed.size());
    for (int32_t i = 0; i < BitReader::BufferSize; i++) rig.decoder.input.buffer[i] = uint8_t(i * 7);
    rig.decoder.input.bytePos = c.bytePos;
    rig.decoder.input.bitPos = 3;
    rig.decoder.dataEnd = c.dataEnd;
    ASSERT_TRUE(rig.decoder.Refill());
    EXPECT_EQ(rig.decoder.input.bytePos, c.bytePosAfter);
    EXPECT_EQ(rig.decoder.input.bitPos, 3);
    EXPECT_EQ(rig.decoder.dataEnd, c.dataEndAfter);
    EXPECT_EQ(rig.decoder.refillLimit, c.dataEndAfter - 30);
    EXPECT_EQ(rig.decoder.input.buffer[0], uint8_t((c.movedFrom < 0 ? 0 : c.movedFrom) * 7));
    const int32_t appendedAt = c.movedFrom < 0 ? c.dataEnd : c.dataEnd - c.movedFrom;
    if (c.dataEndAfter > appendedAt) {
      EXPECT_EQ(rig.decoder.input.buffer[appendedAt], packed[0]);
      EXPECT_EQ(rig.decoder.input.buffer[c.dataEndAfter - 1], packed[size_t(c.dataEndAfter - appendedAt - 1)]);
    }
  }
}

TEST(LzDecoder, RefillPastTheValidDataFails) {
  Rig rig;
  rig.Run({}, 0);
  rig.decoder.dataEnd = 10;
  rig.decoder.input.bytePos = 11;
  EXPECT_FALSE(rig.decoder.Refill());
  rig.decoder.input.bytePos = 10;
  EXPECT_TRUE(rig.decoder.Refill());  // at the end, with nothing more to come
}

TEST(LzDecoder, DataEndingWithoutAnEndCodeStopsAndFlushes) {
  Rig rig;
  LzWriter lz;
  lz.Tables(Uniform(8, 6, 5, 5));  // literals fill whole bytes
  lz.Literals("cut short");
  lz.w.Align();
  // Past the end the reader sees zeros: literal 0 with these tables.
  Bytes got = rig.Run(lz.w.bytes, 1000);
  ASSERT_GE(got.size(), 9u);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 9), "cut short");
  EXPECT_LT(got.size(), 9u + 64u);
}

TEST(LzDecoder, OnlyVersions29And36AreDecoded) {
  LzWriter lz;
  lz.Tables(Uniform());
  lz.Literals("versioned");
  lz.EndOfFile();
  struct Case {
    int version;
    size_t written;
  };
  const Case cases[] = {{29, 9}, {36, 9}, {0, 0}, {15, 0}, {20, 0}, {26, 0}, {28, 0}, {30, 0}, {35, 0}, {50, 0}};
  for (const Case& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.Run(lz.w.bytes, 9, false, c.version).size(), c.written) << c.version;
  }
}

TEST(LzDecoder, UnsupportedBlocksEndTheFileCleanly) {
  {
    // A PPM block header at the start: nothing is written.
    Rig rig;
    Bytes got = rig.Run({0x80, 0x00, 0x11, 0x22, 0x33}, 100);
    EXPECT_EQ(got.size(), 0u);
    EXPECT_EQ(rig.decoder.blockKind, LzDecoder::BlockKind::Ppm);
  }
  {
    // A filter definition that names a program beyond the table: what came
    // before is written, then the file ends.
    Rig rig;
    LzWriter lz;
    lz.Tables(Uniform());
    lz.Literals("before");
    lz.main.Put(lz.w, 257);
    lz.w.Put(0x80, 8);  // a program number, one byte of body
    lz.w.Put(0x14, 8);  // number 5: program 4
    lz.Literals("after");
    lz.EndOfFile();
    EXPECT_EQ(rig.Run(lz.w.bytes, 100), Bytes({'b', 'e', 'f', 'o', 'r', 'e'}));
  }
  {
    // A PPM block after an LZ block: the LZ part is written.
    Rig rig;
    LzWriter lz;
    lz.Tables(Uniform());
    lz.Literals("lz part");
    lz.main.Put(lz.w, 256);
    lz.w.Put(1, 1);
    lz.w.Align();
    lz.w.Put(0xE0, 8);
    lz.w.Put(0, 32);
    EXPECT_EQ(rig.Run(lz.w.bytes, 100), Bytes({'l', 'z', ' ', 'p', 'a', 'r', 't'}));
  }
}

TEST(LzDecoder, HostileBytesStaySafeAndWithinTheSize) {
  std::mt19937 random(404);
  Rig rig;
  for (int round = 0; round < 300; round++) {
    Bytes packed;
    if (round % 3 != 0) {
      // A valid table set followed by noise: exercises every symbol kind.
      LzWriter lz;
      Lengths lengths(404);
      for (uint8_t& l : lengths) l = uint8_t(random() % (round % 2 ? 16 : 10));
      lz.Tables(lengths);
      packed = lz.w.bytes;
    }
    size_t noise = random() % (round % 10 == 0 ? 100000 : 2000);
    for (size_t i = 0; i < noise; i++) packed.push_back(uint8_t(random()));
    int64_t size = int64_t(random() % (round % 7 == 0 ? 5000000 : 20000));
    Bytes got = rig.Run(packed, size, round % 4 == 3);
    ASSERT_LE(int64_t(got.size()), size);
  }
}


// ---- Filter definitions --------------------------------------------------

// The number form of filter definitions, written with the shortest form.
void PutNumber(BitWriter& w, uint32_t v) {
  if (v < 16) {
    w.Put(0, 2);
    w.Put(v, 4);
  } else if (v < 256) {
    w.Put(1, 2);
    w.Put(v, 8);
  } else if (v < 65536) {
    w.Put(2, 2);
    w.Put(v, 16);
  } else {
    w.Put(3, 2);
    w.Put(v >> 16, 16);
    w.Put(v & 0xFFFF, 16);
  }
}

// A definition body field by field; -1 leaves a field out (its flag clear).
struct Definition {
  int64_t program = -1;  // number as coded: 0 clears, n names program n - 1
  uint32_t start = 0;
  bool plus258 = false;
  int64_t length = -1;
  uint32_t regMask = 0;
  uint32_t regs[7] = {};
  Bytes code;  // for a new program
  int64_t globalSize = -1;

  uint32_t Flags() const {
    return (program >= 0 ? 0x80 : 0) | (plus258 ? 0x40 : 0) | (length >= 0 ? 0x20 : 0) | (regMask ? 0x10 : 0) |
           (globalSize >= 0 ? 0x08 : 0);
  }
  Bytes Body() const {
    BitWriter w;
    if (program >= 0) PutNumber(w, uint32_t(program));
    PutNumber(w, start);
    if (length >= 0) PutNumber(w, uint32_t(length));
    if (regMask != 0) {
      w.Put(regMask, 7);
      for (int i = 0; i < 7; i++)
        if (regMask & (1u << i)) PutNumber(w, regs[i]);
    }
    if (!code.empty()) {
      PutNumber(w, uint32_t(code.size()));
      for (uint8_t b : code) w.Put(b, 8);
    }
    if (globalSize >= 0) {
      PutNumber(w, uint32_t(globalSize));
      for (int64_t i = 0; i < globalSize; i++) w.Put(uint32_t(0xA0 + i), 8);
    }
    w.Align();
    return w.bytes;
  }
};

// The shortest program: its checksum byte (0, the XOR of no bytes) only.
const Bytes ReturnOnly = {0x00};

uint32_t GlobalWord(const PendingFilter& f, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, f.globalArea.Items() + offset, 4);
  return v;
}

TEST(LzFilters, DefinitionFlagsBuildTheTableAndTheInvocations) {
  Rig rig;
  LzDecoder& d = rig.decoder;
  d.outPos = d.flushPos = 1000;
  auto parse = [&](const Definition& def) {
    Bytes body = def.Body();
    return d.ParseFilter(def.Flags(), body.data(), uint32_t(body.size()));
  };

  // A new program: number 1 names program 0.
  Definition first;
  first.program = 1;
  first.start = 5;
  first.length = 100;
  first.code = ReturnOnly;
  ASSERT_TRUE(parse(first));
  ASSERT_EQ(d.programs.Count(), 1);
  ASSERT_EQ(d.pending.Count(), 1);
  const PendingFilter* f = d.pending[0];
  EXPECT_EQ(f->blockPos, 1005u);
  EXPECT_EQ(f->blockSize, 100u);
  EXPECT_EQ(f->runCount, 0u);
  EXPECT_FALSE(f->deferred);
  const uint32_t regs0[7] = {0, 0, 0, 0x3C000, 100, 0, 0};
  for (int i = 0; i < 7; i++) EXPECT_EQ(f->initRegs[i], regs0[i]) << i;
  ASSERT_EQ(f->globalArea.Count(), 64);
  EXPECT_EQ(GlobalWord(*f, 0x0C), 0x3C000u);
  EXPECT_EQ(GlobalWord(*f, 0x1C), 100u);
  EXPECT_EQ(GlobalWord(*f, 0x2C), 0u);
  EXPECT_EQ(d.lastBlockLengths[0], 100u);

  // No program number: the last program again; no length: its last length;
  // the run count goes up; 0x40 adds 258 to the start.
  Definition again;
  again.start = 2;
  again.plus258 = true;
  ASSERT_TRUE(parse(again));
  ASSERT_EQ(d.programs.Count(), 1);
  ASSERT_EQ(d.pending.Count(), 2);
  f = d.pending[1];
  EXPECT_EQ(f->blockPos, 1000u + 260u);
  EXPECT_EQ(f->blockSize, 100u);
  EXPECT_EQ(f->runCount, 1u);
  EXPECT_EQ(f->initRegs[5], 1u);
  EXPECT_EQ(GlobalWord(*f, 0x2C), 1u);

  // Registers 0, 1 and 6 set; the global copy keeps register 6 as defined.
  // Global data follows the 64 fixed bytes.
  Definition regs;
  regs.program = 1;
  regs.length = 0x12345;
  regs.regMask = 0x43;
  regs.regs[0] = 3;
  regs.regs[1] = 0xFFFFFF80;  // the negative 8-bit form
  regs.regs[6] = 77;
  regs.globalSize = 3;
  ASSERT_TRUE(parse(regs));
  f = d.pending[2];
  EXPECT_EQ(f->runCount, 2u);
  EXPECT_EQ(f->initRegs[0], 3u);
  EXPECT_EQ(f->initRegs[1], 0xFFFFFF80u);
  EXPECT_EQ(f->initRegs[4], 0x12345u);
  EXPECT_EQ(f->initRegs[6], 77u);
  ASSERT_EQ(f->globalArea.Count(), 67);
  EXPECT_EQ(GlobalWord(*f, 0x18), 77u);
  EXPECT_EQ(f->globalArea[64], 0xA0);
  EXPECT_EQ(f->globalArea[66], 0xA2);
  EXPECT_EQ(d.lastBlockLengths[0], 0x12345u);

  // A second program, then the first again by number.
  Definition second;
  second.program = 2;
  second.length = 8;
  second.code = ReturnOnly;
  ASSERT_TRUE(parse(second));
  EXPECT_EQ(d.programs.Count(), 2);
  EXPECT_EQ(d.lastProgram, 1u);
  Definition back;
  back.program = 1;
  ASSERT_TRUE(parse(back));
  EXPECT_EQ(d.pending[4]->blockSize, 0x12345u);
  EXPECT_EQ(d.pending[4]->program, d.programs[0]);
  EXPECT_EQ(d.lastProgram, 0u);

  // Slots that have run are squeezed out before a new one is placed.
  d.pending[1]->~PendingFilter();
  Free(d.pending[1]);
  d.pending[1] = nullptr;
  ASSERT_TRUE(parse(back));
  ASSERT_EQ(d.pending.Count(), 5);
  EXPECT_NE(d.pending[3], nullptr);
  EXPECT_EQ(d.pending[3]->runCount, 3u);
  EXPECT_EQ(d.pending[4]->runCount, 4u);

  // Number 0 clears everything and starts again with a new program 0.
  Definition clear;
  clear.program = 0;
  clear.length = 9;
  clear.code = ReturnOnly;
  ASSERT_TRUE(parse(clear));
  EXPECT_EQ(d.programs.Count(), 1);
  ASSERT_EQ(d.pending.Count(), 1);
  EXPECT_EQ(d.pending[0]->runCount, 0u);
  EXPECT_EQ(d.lastBlockLengths.Count(), 1);
}

TEST(LzFilters, DefinitionsThatFail) {
  struct Case {
    const char* what;
    Definition def;
  };
  auto make = [](int64_t program, Bytes code, int64_t globalSize = -1) {
    Definition def;
    def.program = program;
    def.length = 10;
    def.code = std::move(code);
    def.globalSize = globalSize;
    return def;
  };
  Bytes big(0x10000, 0);
  const Case cases[] = {
      {"a program beyond the table", make(3, ReturnOnly)},
      {"a negative program number", make(0xFFFFFF90, ReturnOnly)},
      {"a new program of no bytes (the size reads as 0)", make(1, {})},
      {"code of 64 KiB", make(1, big)},
  };
  for (const Case& c : cases) {
    Rig rig;
    Bytes body = c.def.Body();
    EXPECT_FALSE(rig.decoder.ParseFilter(c.def.Flags(), body.data(), uint32_t(body.size()))) << c.what;
  }
  // A body cut short before the end of its code or of its global data.
  Definition code = make(1, Bytes(40, 0));
  Definition global = make(1, ReturnOnly, 200);
  struct Cut {
    const Definition* def;
    int shorter;
    bool ok;
  };
  for (const Cut& c : {Cut{&code, 1, false}, Cut{&code, 0, true}, Cut{&global, 1, false}, Cut{&global, 0, true}}) {
    Rig rig;
    Bytes body = c.def->Body();
    EXPECT_EQ(rig.decoder.ParseFilter(c.def->Flags(), body.data(), uint32_t(body.size() - c.shorter)), c.ok)
        << body.size() << " " << c.shorter;
  }
  Rig rig;
  EXPECT_FALSE(rig.decoder.ParseFilter(0, ReturnOnly.data(), 0)) << "a body of no bytes";
}

// The delta filter's output for one channel, worked out here.
Bytes DeltaDecoded(const Bytes& in) {
  Bytes out;
  uint8_t prev = 0;
  for (uint8_t b : in) out.push_back(prev = uint8_t(prev - b));
  return out;
}

Bytes StandardProgram(StandardFilter kind) {
  uint32_t length = 0;
  const uint8_t* bytes = StandardProgramBytes(kind, length);
  return Bytes(bytes, bytes + length);
}

// Decoded bytes already in the window, written out by Flush into memory.
struct FlushRig {
  FlushRig() {
    rig.stream.Reset();
    out.assign(4096, 0xEE);
    rig.stream.SetMemoryOutput(out.data(), int64_t(out.size()));
    rig.decoder.expectedSize = 4096;
  }
  bool Define(const Definition& def) {
    Bytes body = def.Body();
    return rig.decoder.ParseFilter(def.Flags(), body.data(), uint32_t(body.size()));
  }
  Bytes Written() const { return Bytes(out.begin(), out.begin() + rig.stream.unpWritten); }
  Rig rig;
  Bytes out;
};

TEST(LzFilters, BlocksWaitUntilCompleteAndChainOnTheSameStart) {
  FlushRig f;
  LzDecoder& d = f.rig.decoder;
  Bytes data;
  for (int i = 0; i < 20; i++) data.push_back(uint8_t(i * 7 + 1));
  std::memcpy(d.window, data.data(), data.size());

  // Two invocations of the delta filter over bytes 4 to 11: the second takes
  // the first's output (8 bytes at 8), so they chain.
  Definition first;
  first.program = 1;
  first.start = 4;
  first.length = 8;
  first.regMask = 1;
  first.regs[0] = 1;
  first.code = StandardProgram(StandardFilter::Delta);
  Definition second;
  second.start = 4;
  second.regMask = 1;
  second.regs[0] = 1;
  ASSERT_TRUE(f.Define(first));
  ASSERT_TRUE(f.Define(second));

  // Decoded up to 10: the bytes before the block go out, the block waits.
  d.outPos = 10;
  d.Flush();
  EXPECT_EQ(f.Written(), Bytes(data.begin(), data.begin() + 4));
  EXPECT_EQ(d.flushPos, 4u);

  d.outPos = 20;
  d.Flush();
  Bytes expected(data.begin(), data.begin() + 4);
  Bytes twice = DeltaDecoded(DeltaDecoded(Bytes(data.begin() + 4, data.begin() + 12)));
  expected.insert(expected.end(), twice.begin(), twice.end());
  expected.insert(expected.end(), data.begin() + 12, data.end());
  EXPECT_EQ(f.Written(), expected);
  EXPECT_EQ(d.flushPos, 20u);
  EXPECT_EQ(d.pending[0], nullptr);
  EXPECT_EQ(d.pending[1], nullptr);
  // The window keeps the bytes as decoded, for later matches.
  EXPECT_EQ(Bytes(d.window, d.window + 20), data);
}

TEST(LzFilters, ABlockBeyondTheUnwrittenOutputWaitsOneFlushMore) {
  FlushRig f;
  LzDecoder& d = f.rig.decoder;
  for (uint32_t i = 0; i < 64; i++) d.window[i] = uint8_t(i + 1);
  // 30 bytes decoded and not written; room to the unwritten output ahead is
  // the rest of the window.
  d.flushPos = 0;
  d.outPos = 30;
  Definition near;
  near.program = 1;
  near.start = 0;
  near.length = 4;
  near.regMask = 1;
  near.regs[0] = 1;
  near.code = StandardProgram(StandardFilter::Delta);
  ASSERT_TRUE(f.Define(near));
  EXPECT_FALSE(d.pending[0]->deferred);
  Definition far = near;
  far.program = -1;
  far.code.clear();
  far.start = LzDecoder::WindowSize - 30;  // the block starts at the unwritten output
  ASSERT_TRUE(f.Define(far));
  EXPECT_TRUE(d.pending[1]->deferred);
  EXPECT_EQ(d.pending[1]->blockPos, 0u);

  // The first flush skips the deferred block (which is complete) once.
  d.outPos = 40;
  d.Flush();
  ASSERT_NE(d.pending[1], nullptr);
  EXPECT_FALSE(d.pending[1]->deferred);
  EXPECT_EQ(f.Written().size(), 40u);
}

// ---- PPM blocks inside a file ----------------------------------------------

TEST(LzPpm, BlocksSwitchBetweenLzAndPpmWithEscapes) {
  // LZ, then a PPM block with literals, a long match (escape 4), a run
  // (escape 5), the escape byte as a literal, a filter defined inside the
  // block, then back to LZ (escape 0) and the end of the file in LZ.
  LzWriter lz;
  lz.Tables(Uniform());
  lz.Literals("lz one ");
  lz.main.Put(lz.w, 256);
  lz.w.Put(1, 1);
  lz.w.Align();
  Bytes stream = lz.w.bytes;
  Bytes expected = lz.expected;

  PpmEncoder ppm;
  const uint32_t esc = 2;
  ppm.StartBlock(stream, true, 6, 1, -1);
  auto literal = [&](uint8_t c) {
    ppm.EncodeByte(c, stream);
    if (c == esc) ppm.EncodeByte(1, stream);  // any value but 0 and 2 to 5
    expected.push_back(c);
  };
  for (char c : std::string("ppm text, ppm text")) literal(uint8_t(c));
  literal(esc);
  // A match of 40 bytes from 10 back: escape, 4, distance - 2 in 3 bytes, length - 32.
  for (int v : {int(esc), 4, 0, 0, 8, 8}) ppm.EncodeByte(v, stream);
  for (int i = 0; i < 40; i++) expected.push_back(expected[expected.size() - 10]);
  // A run of 9 copies of the last byte: escape, 5, length - 4.
  for (int v : {int(esc), 5, 5}) ppm.EncodeByte(v, stream);
  for (int i = 0; i < 9; i++) expected.push_back(expected.back());
  // The delta filter over the next 8 bytes, defined from the PPM block.
  Definition def;
  def.program = 1;
  def.start = 0;
  def.length = 8;
  def.regMask = 1;
  def.regs[0] = 1;
  def.code = StandardProgram(StandardFilter::Delta);
  const Bytes body = def.Body();
  ppm.EncodeByte(int(esc), stream);
  ppm.EncodeByte(3, stream);
  ASSERT_GE(body.size(), 7u);
  ASSERT_LE(body.size(), 262u);
  ppm.EncodeByte(int(def.Flags() | 6), stream);
  ppm.EncodeByte(int(body.size() - 7), stream);
  for (uint8_t b : body) ppm.EncodeByte(b, stream);
  const Bytes block = {10, 20, 30, 40, 50, 60, 70, 80};
  for (uint8_t b : block) ppm.EncodeByte(b, stream);
  Bytes filtered = DeltaDecoded(block);
  expected.insert(expected.end(), filtered.begin(), filtered.end());
  // Back to LZ.
  ppm.EncodeByte(int(esc), stream);
  ppm.EncodeByte(0, stream);
  ppm.EndBlock(stream);
  ASSERT_TRUE(ppm.Ok());

  LzWriter tail;
  tail.Tables(Uniform());
  tail.Literals("lz two");
  tail.EndOfFile();
  stream.insert(stream.end(), tail.w.bytes.begin(), tail.w.bytes.end());
  expected.insert(expected.end(), tail.expected.begin(), tail.expected.end());

  Rig rig;
  Bytes got = rig.Run(stream, int64_t(expected.size()));
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(rig.decoder.ppmFailed);
  EXPECT_EQ(rig.decoder.blockKind, LzDecoder::BlockKind::Lz);
}

TEST(LzPpm, SolidFilesContinueTheModelAndTheEscape) {
  // The first file makes a model and changes the escape to 7; the second
  // (solid) continues the model with a header of its own; a file that is not
  // solid gets the escape 2 back, and a header that does not make a model
  // fails there only if no model exists.
  Rig rig;
  PpmEncoder ppm;
  const std::string one = "first file of a solid stream, first file";
  Bytes a;
  ppm.StartBlock(a, true, 8, 2, 7);
  for (char c : one) ppm.EncodeByte(uint8_t(c), a);
  ppm.EncodeByte(7, a);
  ppm.EncodeByte(2, a);
  ppm.EndBlock(a);
  EXPECT_EQ(rig.Run(a, int64_t(one.size())), Bytes(one.begin(), one.end()));
  EXPECT_EQ(rig.decoder.ppmEscape, 7u);

  const std::string two = "second file, first file";
  Bytes b;
  ppm.StartBlock(b, false, 8, 2, -1);
  for (char c : two) ppm.EncodeByte(uint8_t(c), b);
  ppm.EncodeByte(7, b);
  ppm.EncodeByte(2, b);
  ppm.EndBlock(b);
  EXPECT_EQ(rig.Run(b, int64_t(two.size()), true), Bytes(two.begin(), two.end()));
  EXPECT_EQ(rig.decoder.ppmEscape, 7u);

  // Not solid: the escape is 2 again; the model's arena still exists, so a
  // header without a new model continues it.
  rig.Run(Bytes{0x85, 0, 0, 0, 0}, 10, false);
  EXPECT_EQ(rig.decoder.ppmEscape, 2u);
  EXPECT_EQ(rig.decoder.ppm.ArenaMiB(), 2u);

  // A fresh decoder has no arena: the same header fails at once.
  Rig fresh;
  EXPECT_EQ(fresh.Run(Bytes{0x85, 0, 0, 0, 0}, 10, false).size(), 0u);
  EXPECT_EQ(fresh.decoder.ppm.ArenaMiB(), 0u);
}

}  // namespace
}  // namespace vok
