// PpmEncoder::EncodeBytes with its match and run codes, decoded by the real
// LzDecoder: what comes out must be the data, whichever codes were chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pack/ppm_encoder.hpp"
#include "support/lz_rig.hpp"
#include "unpack/lz_decoder.hpp"

namespace vok {
namespace {

using test::Bytes;

static_assert(PpmEncoder::WindowSize == LzDecoder::WindowSize);

// Lines of words from a small vocabulary: text the model likes, with few
// repeats of 32 bytes or more by chance.
void AppendWords(Bytes& out, std::mt19937& rng, size_t bytes) {
  static const char* const words[] = {"the",    "archive", "file",   "of",    "packed", "window", "model",
                                      "escape", "match",   "run",    "block", "header", "a",      "to",
                                      "is",     "stream",  "solid",  "byte",  "order",  "memory", "and"};
  const size_t end = out.size() + bytes;
  size_t line = 0;
  while (out.size() < end) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + std::strlen(w));
    line += std::strlen(w) + 1;
    out.push_back(line > 60 ? '\n' : ' ');
    if (line > 60) line = 0;
  }
  out.resize(end);
}

void AppendRandom(Bytes& out, std::mt19937& rng, size_t bytes) {
  for (size_t i = 0; i < bytes; i++) out.push_back(uint8_t(rng()));
}

// Copies count bytes from dist back, byte by byte (overlapping copies repeat).
void AppendCopy(Bytes& out, size_t dist, size_t count) {
  for (size_t i = 0; i < count; i++) out.push_back(out[out.size() - dist]);
}

// Text in which earlier paragraphs come back whole, some several hundred
// bytes long (more than one match each), some from far back.
Bytes Repeats() {
  std::mt19937 rng(1);
  Bytes d;
  AppendWords(d, rng, 4000);
  for (int i = 0; i < 40; i++) {
    AppendWords(d, rng, 200 + rng() % 300);
    const size_t len = 40 + rng() % 900;
    AppendCopy(d, len + rng() % (d.size() - len), len);
  }
  return d;
}

// Underlines, padding and a long stretch of one byte between text.
Bytes Runs() {
  std::mt19937 rng(2);
  Bytes d;
  for (int i = 0; i < 30; i++) {
    AppendWords(d, rng, 100 + rng() % 200);
    d.push_back('\n');
    d.insert(d.end(), 3 + rng() % 120, "=- _"[i % 4]);
    d.push_back('\n');
  }
  d.insert(d.end(), 3000, ' ');
  AppendWords(d, rng, 100);
  return d;
}

// Every byte value, the escape bytes (2 and 0xE5) among them as single
// bytes, in runs and inside repeats.
Bytes AllValues() {
  std::mt19937 rng(3);
  Bytes d;
  for (int v = 0; v < 256; v++) d.push_back(uint8_t(v));
  for (uint8_t esc : {uint8_t(2), uint8_t(0xE5)}) {
    d.insert(d.end(), 70, esc);
    d.push_back('x');
    d.push_back(esc);
    d.push_back(esc);
  }
  AppendRandom(d, rng, 500);
  AppendCopy(d, 900, 600);
  for (int v = 255; v >= 0; v--) d.insert(d.end(), 1 + v % 7, uint8_t(v));
  AppendCopy(d, 1300, 1300);
  return d;
}

// Random bytes repeated at lengths around the longest match code (287) and
// the run code (259), and at the shortest distances.
Bytes LengthLimits() {
  std::mt19937 rng(4);
  Bytes d;
  for (size_t len : {31u, 32u, 33u, 259u, 260u, 261u, 286u, 287u, 288u, 574u, 575u, 2000u}) {
    AppendRandom(d, rng, 600);
    AppendCopy(d, 400, len);
    AppendRandom(d, rng, 50);
    d.insert(d.end(), len, uint8_t(len));
  }
  AppendRandom(d, rng, 3);
  AppendCopy(d, 2, 700);  // period 2: distance 2, the shortest a match has
  AppendCopy(d, 3, 700);
  return d;
}

// A block of random bytes at the start, then one byte until it comes back
// at the farthest distance a match may have, or one further.
Bytes FarCopy(size_t dist) {
  std::mt19937 rng(5);
  Bytes d;
  AppendRandom(d, rng, 400);
  d.insert(d.end(), dist - d.size(), 0);
  AppendCopy(d, dist, 400);
  AppendRandom(d, rng, 10);
  return d;
}
Bytes FarthestCopy() { return FarCopy(PpmEncoder::MaxMatchDistance); }
Bytes TooFarCopy() { return FarCopy(PpmEncoder::MaxMatchDistance + 1); }

// Text varied enough to fill a 1 MiB model, with repeats all along.
Bytes LongText() {
  std::mt19937 rng(6);
  Bytes d;
  AppendRandom(d, rng, 20000);
  for (int i = 0; i < 60; i++) {
    AppendWords(d, rng, 3000);
    AppendRandom(d, rng, 500);
    AppendCopy(d, 2000 + rng() % 20000, 300 + rng() % 300);
  }
  return d;
}

// The second half repeats stretches of the first, none of them twice (so
// that every match reaches into the first half).
Bytes HalvesRepeat() {
  std::mt19937 rng(7);
  Bytes d;
  AppendWords(d, rng, 3000);
  for (size_t i = 0; i < 6; i++) {
    AppendCopy(d, d.size() - 400 * i - 10, 150 + 40 * i);
    AppendWords(d, rng, 100);
  }
  return d;
}

enum class Split {
  None,        // one block
  TwoCalls,    // one block, EncodeBytes on the halves
  SameCoder,   // two blocks (escape, 0 between them), the model continued
  OtherCoder,  // the first half coded by another encoder, as an LZ block would be
};

enum Want : unsigned { WantMatches = 1, WantRuns = 2, WantRestarts = 4, WantNoMatches = 8 };

struct Case {
  const char* name;
  Bytes (*make)();
  int order, memoryMiB, escape;  // escape -1: the default 2
  Split split;
  unsigned want;
  uint32_t minMatch = 0, minRun = 0;  // 0: the encoder's own
};

const Case cases[] = {
    {"repeats", Repeats, 6, 16, -1, Split::None, WantMatches},
    {"repeats order 2", Repeats, 2, 1, -1, Split::None, WantMatches},
    {"repeats order 64", Repeats, 64, 8, -1, Split::None, WantMatches},
    {"shortest codes", Repeats, 8, 4, -1, Split::None, WantMatches, 32, 4},
    {"runs", Runs, 6, 4, -1, Split::None, WantRuns},
    {"runs, escape ' '", Runs, 8, 4, ' ', Split::None, WantRuns},
    {"every byte value", AllValues, 6, 4, -1, Split::None, WantMatches | WantRuns},
    {"every byte value, escape 0xE5", AllValues, 8, 4, 0xE5, Split::None, WantMatches | WantRuns},
    {"every byte value, shortest codes", AllValues, 3, 1, 0xE5, Split::None, WantMatches | WantRuns, 32, 4},
    {"length limits", LengthLimits, 6, 4, -1, Split::None, WantMatches | WantRuns, 32, 4},
    {"farthest distance", FarthestCopy, 4, 1, -1, Split::None, WantMatches | WantRuns},
    {"one past the farthest distance", TooFarCopy, 4, 1, -1, Split::None, WantNoMatches | WantRuns},
    {"order 2, 1 MiB", LongText, 2, 1, -1, Split::None, WantMatches},
    {"order 8, 1 MiB", LongText, 8, 1, -1, Split::None, WantMatches | WantRestarts},
    {"order 64, 1 MiB", LongText, 64, 1, -1, Split::None, WantMatches | WantRestarts},
    {"two calls", HalvesRepeat, 6, 4, -1, Split::TwoCalls, WantMatches},
    {"two blocks", HalvesRepeat, 6, 4, 0x7F, Split::SameCoder, WantMatches},
    {"first half from another block", HalvesRepeat, 6, 4, -1, Split::OtherCoder, WantMatches},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PpmEncodeBytes : public ::testing::TestWithParam<Case> {};

TEST_P(PpmEncodeBytes, DecodesToTheData) {
  const Case& c = GetParam();
  const Bytes data = c.make();
  const size_t half = data.size() / 2;
  PpmEncoder ppm, other;
  if (c.minMatch != 0) ppm.minMatch = c.minMatch;
  if (c.minRun != 0) ppm.minRun = c.minRun;
  Bytes packed;
  uint32_t matches = 0, runs = 0;
  switch (c.split) {
    case Split::None:
    case Split::TwoCalls:
      ppm.StartBlock(packed, true, c.order, c.memoryMiB, c.escape);
      if (c.split == Split::None) {
        ppm.EncodeBytes(data.data(), 0, data.size(), packed);
      } else {
        ppm.EncodeBytes(data.data(), 0, half, packed);
        ppm.EncodeBytes(data.data(), half, data.size(), packed);
      }
      break;
    case Split::SameCoder:
      ppm.StartBlock(packed, true, c.order, c.memoryMiB, c.escape);
      ppm.EncodeBytes(data.data(), 0, half, packed);
      matches += ppm.matches;
      runs += ppm.runs;
      ppm.SwitchToLz(packed);
      ppm.StartBlock(packed, false, c.order, c.memoryMiB, -1);
      ppm.EncodeBytes(data.data(), half, data.size(), packed);
      break;
    case Split::OtherCoder:
      other.useEscapes = false;
      other.StartBlock(packed, true, c.order, c.memoryMiB, c.escape);
      other.EncodeBytes(data.data(), 0, half, packed);
      other.SwitchToLz(packed);
      ASSERT_TRUE(other.Ok());
      EXPECT_EQ(other.matches + other.runs, 0u);
      ppm.StartBlock(packed, true, c.order, c.memoryMiB, c.escape);
      ppm.EncodeBytes(data.data(), half, data.size(), packed);
      break;
  }
  matches += ppm.matches;
  runs += ppm.runs;
  ppm.EndFile(packed);
  ASSERT_TRUE(ppm.Ok());

  test::LzRig rig;
  const Bytes got = rig.Run(packed, int64_t(data.size()));
  EXPECT_FALSE(rig.decoder.ppmFailed);
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "first difference at "
                           << std::mismatch(got.begin(), got.end(), data.begin()).first - got.begin();
  if (c.want & WantMatches) {
    EXPECT_GT(matches, 0u);
  }
  if (c.want & WantNoMatches) {
    EXPECT_EQ(matches, 0u);
  }
  if (c.want & WantRuns) {
    EXPECT_GT(runs, 0u);
  }
  if (c.want & WantRestarts) {
    EXPECT_GT(ppm.restarts, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ppm, PpmEncodeBytes, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; p++) name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
});

TEST(PpmEncoder, EscapesOffCodesLiteralsOnly) {
  // The same repeats without escapes: no match or run, and larger.
  const Bytes data = Repeats();
  size_t sizes[2];
  for (bool on : {false, true}) {
    PpmEncoder ppm;
    ppm.useEscapes = on;
    Bytes packed;
    ppm.StartBlock(packed, true, 6, 16, -1);
    ppm.EncodeBytes(data.data(), 0, data.size(), packed);
    EXPECT_EQ(ppm.matches + ppm.runs > 0, on);
    ppm.EndFile(packed);
    test::LzRig rig;
    EXPECT_TRUE(rig.Run(packed, int64_t(data.size())) == data);
    sizes[on] = packed.size();
  }
  EXPECT_LT(sizes[1], sizes[0]);
}

TEST(PpmEncoder, EscapeInForce) {
  // A header's escape holds until another header changes it or a stream
  // that is not solid starts; the counters start again with each block.
  struct Step {
    int newEscape;  // -1: a header without one; -2: NewStream
    int escape;
  };
  const Step steps[] = {{-1, 2}, {9, 9}, {-1, 9}, {0, 0}, {-2, 2}, {-1, 2}, {255, 255}, {-2, 2}};
  PpmEncoder ppm;
  Bytes out;
  const Bytes runOf(100, 'r');
  for (const Step& s : steps) {
    if (s.newEscape == -2) {
      ppm.NewStream();
    } else {
      ppm.StartBlock(out, true, 4, 1, s.newEscape);
      EXPECT_EQ(ppm.runs, 0u);
      ppm.EncodeBytes(runOf.data(), 0, runOf.size(), out);
      EXPECT_EQ(ppm.runs, 1u);
    }
    EXPECT_EQ(ppm.Escape(), s.escape);
  }
}

TEST(PpmEncoder, SolidFileAfterAFileContinuesTheWindow) {
  // A solid stream: the second file's bytes follow the first's in the
  // window and in data; the decoder keeps the escape of the first header.
  const Bytes data = HalvesRepeat();
  const size_t half = data.size() / 2;
  PpmEncoder ppm;
  Bytes first, second;
  ppm.StartBlock(first, true, 6, 4, 0x11);
  ppm.EncodeBytes(data.data(), 0, half, first);
  ppm.EndFile(first);
  ppm.StartBlock(second, false, 6, 4, -1);
  ppm.EncodeBytes(data.data(), half, data.size(), second);
  EXPECT_GT(ppm.matches, 0u);
  ppm.EndFile(second);
  ASSERT_TRUE(ppm.Ok());

  test::LzRig rig;
  EXPECT_TRUE(rig.Run(first, int64_t(half)) == Bytes(data.begin(), data.begin() + long(half)));
  EXPECT_TRUE(rig.Run(second, int64_t(data.size() - half), true) == Bytes(data.begin() + long(half), data.end()));
  EXPECT_EQ(rig.decoder.ppmEscape, 0x11u);
}

}  // namespace
}  // namespace vok
