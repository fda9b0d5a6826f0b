// Compressor -> decoder round trips: every level over inputs of different
// kinds, decoded through the PackedStream path the extractor uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "extract/packed_stream.hpp"
#include "pack/filter_transforms.hpp"
#include "pack/filtered_source.hpp"
#include "pack/lz_encoder.hpp"
#include "pack/standard_programs.hpp"
#include "support/archive_builder.hpp"
#include "support/lz_rig.hpp"
#include "support/scripted_ui.hpp"
#include "unpack/lz_decoder.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

class MemorySource : public LzSource {
 public:
  MemorySource(const Bytes& data, uint32_t piece = 0xFFFFFFFFu) : data_(data), piece_(piece) {}
  int32_t Read(uint8_t* buffer, uint32_t count) override {
    if (failAt_ != SIZE_MAX && at_ >= failAt_) return -1;
    size_t n = std::min<size_t>({count, piece_, data_.size() - at_});
    if (n > 0) std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return int32_t(n);
  }
  size_t failAt_ = SIZE_MAX;

 private:
  const Bytes& data_;
  size_t at_ = 0;
  uint32_t piece_;
};

class MemorySink : public LzSink {
 public:
  bool Write(const uint8_t* data, uint32_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return bytes.size() <= limit;
  }
  Bytes bytes;
  size_t limit = SIZE_MAX;
};

Bytes Compress(const Bytes& input, int level, uint32_t piece = 0xFFFFFFFFu) {
  static LzEncoder encoder;  // one encoder for every file, as the packer has it
  MemorySource source(input, piece);
  MemorySink sink;
  EXPECT_EQ(encoder.Encode(source, sink, level), LzResult::Done);
  EXPECT_EQ(encoder.consumed, input.size());
  EXPECT_EQ(encoder.produced, sink.bytes.size());
  return sink.bytes;
}

using Rig = test::LzRig;

void ExpectRoundTrip(Rig& rig, const Bytes& input, const Bytes& packed, const std::string& what) {
  Bytes got = rig.Run(packed, int64_t(input.size()));
  ASSERT_EQ(got.size(), input.size()) << what;
  auto diff = std::mismatch(got.begin(), got.end(), input.begin());
  ASSERT_TRUE(diff.first == got.end()) << what << ": first difference at byte " << (diff.first - got.begin());
  // The stream ends with its own end code, not by running out of data.
  EXPECT_LE(rig.decoder.input.bytePos, rig.decoder.dataEnd) << what;
}

// ---- Inputs --------------------------------------------------------------

Bytes EnglishText(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the",   "of",     "and",    "to",      "in",     "a",       "is",     "that",   "for",    "it",
      "as",    "was",    "with",   "be",      "by",     "on",      "not",    "he",     "this",   "are",
      "or",    "his",    "from",   "at",      "which",  "but",     "have",   "an",     "had",    "they",
      "you",   "were",   "their",  "one",     "all",    "we",      "can",    "her",    "has",    "there",
      "been",  "if",     "more",   "when",    "will",   "would",   "who",    "so",     "no",     "river",
      "house", "garden", "letter", "evening", "window", "morning", "friend", "quietly", "remember", "between"};
  std::mt19937 rng(seed);
  std::string s;
  bool capital = true;
  while (s.size() < size) {
    std::string w = words[rng() % (sizeof words / sizeof *words)];
    if (capital) w[0] = char(w[0] - 'a' + 'A');
    capital = false;
    s += w;
    uint32_t r = rng() % 20;
    if (r == 0) {
      s += ". ";
      capital = true;
    } else if (r == 1) {
      s += ", ";
    } else if (r == 2) {
      s += ".\n\n";
      capital = true;
    } else {
      s += ' ';
    }
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes SourceText(size_t size, uint32_t seed) {
  static const char* const names[] = {"count", "buffer", "index", "length", "result", "value", "offset", "table"};
  std::mt19937 rng(seed);
  std::string s;
  int indent = 0;
  while (s.size() < size) {
    const char* a = names[rng() % 8];
    const char* b = names[rng() % 8];
    s.append(size_t(indent) * 2, ' ');
    switch (rng() % 5) {
      case 0:
        s += std::string("for (uint32_t ") + a + " = 0; " + a + " < " + b + "; " + a + "++) {\n";
        indent = std::min(indent + 1, 6);
        break;
      case 1:
        s += std::string("if (") + a + " != " + std::to_string(rng() % 1000) + ") return " + b + ";\n";
        break;
      case 2:
        s += std::string(a) + "[" + b + "] = " + a + "_" + std::to_string(rng() % 16) + ";\n";
        break;
      case 3:
        s += "// " + std::string(a) + " of the " + b + "\n";
        break;
      default:
        s += "}\n";
        indent = std::max(indent - 1, 0);
        break;
    }
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

Bytes Periodic(size_t size) {
  Bytes b(size);
  const char pattern[] = "abcdefghij0123456789ABCDEFG";  // 27 bytes
  for (size_t i = 0; i < size; i++) b[i] = uint8_t(pattern[i % 27] + (i / 1000) % 3);
  return b;
}

// Code-like bytes: a few recurring instruction shapes, calls with relative
// targets, small immediates.
Bytes X86Like(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    switch (rng() % 6) {
      case 0: {  // call rel32
        b.push_back(0xE8);
        int32_t rel = int32_t(rng() % 4096) * 16 - int32_t(b.size() % 65536);
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(uint32_t(rel) >> (8 * i)));
        break;
      }
      case 1:  // mov reg, [rbp+disp8]
        b.insert(b.end(), {0x48, 0x8B, uint8_t(0x45 + 8 * (rng() % 4)), uint8_t(0xF0 + rng() % 16)});
        break;
      case 2:  // push/pop pairs
        b.insert(b.end(), {0x55, 0x48, 0x89, 0xE5});
        break;
      case 3:  // mov eax, imm32
        b.push_back(uint8_t(0xB8 + rng() % 8));
        b.insert(b.end(), {uint8_t(rng() % 256), 0, 0, 0});
        break;
      case 4:  // ret and padding
        b.insert(b.end(), {0xC3, 0xCC, 0xCC, 0xCC});
        break;
      default:  // test/jcc
        b.insert(b.end(), {0x85, 0xC0, uint8_t(0x74 + rng() % 2), uint8_t(rng() % 128)});
        break;
    }
  }
  b.resize(size);
  return b;
}

// Pieces of a random 1 MiB library, copied again and again with small edits:
// matches at every distance up to the window size, and repeats from further
// back that the window no longer holds.
Bytes LargeMixed(size_t size) {
  std::mt19937 rng(7);
  Bytes library = RandomBytes(1 << 20, 8);
  Bytes text = EnglishText(1 << 20, 9);
  Bytes b;
  b.reserve(size + 70000);
  while (b.size() < size) {
    const uint32_t kind = rng() % 8;
    const Bytes& from = kind == 0 ? text : library;
    const size_t n = 200 + rng() % 60000;
    const size_t at = rng() % (from.size() - n);
    if (kind == 3 && b.size() > (6u << 20)) {
      // A copy of this output from 4 to 6 MiB back: beyond the window.
      const size_t back = (4u << 20) + rng() % (2u << 20);
      for (size_t i = 0; i < n; i++) b.push_back(b[b.size() - back]);
    } else {
      b.insert(b.end(), from.begin() + at, from.begin() + at + n);
    }
    b.push_back(uint8_t(rng()));
  }
  b.resize(size);
  return b;
}

struct Input {
  const char* name;
  Bytes data;
  // The most the level-1 stream may take, as a share of the input (0: no check).
  double bound;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  inputs.push_back({"empty", {}, 0});
  inputs.push_back({"one byte", {0x41}, 0});
  inputs.push_back({"two bytes", {0x00, 0x00}, 0});
  inputs.push_back({"english", EnglishText(300000, 1), 0.40});
  inputs.push_back({"source", SourceText(300000, 2), 0.25});
  inputs.push_back({"random", RandomBytes(200000, 3), 1.01});
  inputs.push_back({"run", Bytes(500000, 0x5A), 0.005});
  inputs.push_back({"periodic", Periodic(400000), 0.02});
  inputs.push_back({"x86", X86Like(300000, 4), 0.70});
  return inputs;
}

TEST(LzRoundTrip, EveryLevelOverEveryKindOfInput) {
  Rig rig;
  for (const Input& in : Inputs()) {
    size_t level1 = 0;
    for (int level = 1; level <= 5; level++) {
      const std::string what = std::string(in.name) + " at level " + std::to_string(level);
      Bytes packed = Compress(in.data, level);
      ExpectRoundTrip(rig, in.data, packed, what);
      if (level == 1) level1 = packed.size();
      if (in.bound > 0) {
        EXPECT_LE(double(packed.size()), in.bound * double(in.data.size()) + 64) << what;
        // A deeper search never loses much against the first level.
        EXPECT_LE(double(packed.size()), double(level1) * 1.02 + 64) << what;
      }
    }
  }
}

TEST(LzRoundTrip, OutputDoesNotDependOnHowTheInputArrives) {
  Bytes input = SourceText(200000, 5);
  const Bytes whole = Compress(input, 3);
  for (uint32_t piece : {1u, 7u, 4096u, 65537u}) EXPECT_EQ(Compress(input, 3, piece), whole) << "pieces of " << piece;
  // The same encoder twice gives the same stream: nothing leaks between files.
  Compress(RandomBytes(100000, 6), 3);
  EXPECT_EQ(Compress(input, 3), whole);
}

TEST(LzRoundTrip, ManyTableSetsInOneFile) {
  // Far more symbols than one table set takes, with statistics that change.
  Bytes input = EnglishText(400000, 10);
  Bytes tail = X86Like(300000, 11);
  input.insert(input.end(), tail.begin(), tail.end());
  Rig rig;
  for (int level : {1, 5}) ExpectRoundTrip(rig, input, Compress(input, level), "level " + std::to_string(level));
}

TEST(LzRoundTrip, InputBeyondTheWindow) {
  const Bytes input = LargeMixed((16u << 20) + 12345);
  Rig rig;
  // The fastest search (hash chains, greedy) and the cost-based parse over
  // the binary tree; the levels between differ only in how far they search.
  for (int level : {1, 5}) {
    Bytes packed = Compress(input, level);
    ExpectRoundTrip(rig, input, packed, "level " + std::to_string(level));
    EXPECT_LT(packed.size(), input.size() * 3 / 4) << "level " << level;
  }
}

TEST(LzRoundTrip, TableSetsAsDifferencesAndTheLowDistanceRepeat) {
  // 16-byte records picked at random from a table of 4096: every match is
  // a whole record at a new distance, and every distance is a multiple of 16,
  // so the low distance bits are always the same. Text after it makes the
  // statistics change.
  std::mt19937 rng(21);
  Bytes input = RandomBytes(1 << 16, 20);
  while (input.size() < (1u << 20)) {
    const size_t record = rng() % 4096;
    input.insert(input.end(), input.begin() + record * 16, input.begin() + record * 16 + 16);
  }
  Bytes text = EnglishText(300000, 22);
  input.insert(input.end(), text.begin(), text.end());
  Rig rig;
  LzEncoder encoder;
  for (int level : {2, 4}) {
    MemorySource source(input);
    MemorySink sink;
    ASSERT_EQ(encoder.Encode(source, sink, level), LzResult::Done);
    ExpectRoundTrip(rig, input, sink.bytes, "level " + std::to_string(level));
    EXPECT_GT(encoder.lowRepeats, 100u) << "level " << level;
    EXPECT_GT(encoder.tableSets, 1u) << "level " << level;
    EXPECT_GT(encoder.deltaTableSets, 0u) << "level " << level;
  }
}

// Small files of every kind in one solid stream, as `vok a -s` packs them:
// each decoded by the same decoder, continuing from the file before.
TEST(LzRoundTrip, SolidStreamOfManySmallFiles) {
  // Like the files of a source tree: most start with one of a few long
  // headers, then go their own way.
  std::mt19937 rng(30);
  std::vector<Bytes> headers;
  for (uint32_t h = 0; h < 3; h++) headers.push_back(EnglishText(700, 100 + h));
  std::vector<Bytes> files;
  for (int i = 0; i < 2000; i++) {
    const size_t size = std::vector<size_t>{0, 1, 7, 60, 300, 1500, 4000}[rng() % 7];
    Bytes file;
    switch (rng() % 6) {
      case 0: file = RandomBytes(size, uint32_t(i)); break;
      case 1: file = X86Like(size, uint32_t(i)); break;
      case 2: file = EnglishText(size, uint32_t(i)); break;
      default:
        file = headers[rng() % 3];
        Bytes body = SourceText(size, uint32_t(i));
        file.insert(file.end(), body.begin(), body.end());
        break;
    }
    files.push_back(file);
  }
  // One large file among them: several blocks, and tables of its own.
  files[1000] = LargeMixed(600000);

  for (int level : {1, 3, 5}) {
    LzEncoder encoder;
    Rig rig;
    size_t solidBytes = 0, keptCount = 0, reusedCount = 0, largeSolid = 0;
    bool previousKept = false;
    for (size_t i = 0; i < files.size(); i++) {
      const std::string what = "file " + std::to_string(i) + " at level " + std::to_string(level);
      MemorySource source(files[i]);
      MemorySink sink;
      const LzStream stream = i == 0 ? LzStream::SolidStart : LzStream::SolidNext;
      ASSERT_EQ(encoder.Encode(source, sink, level, stream), LzResult::Done) << what;
      ASSERT_TRUE(encoder.CanContinue());
      (i == 1000 ? largeSolid : solidBytes) += sink.bytes.size();
      if (encoder.keptTables) keptCount++;
      if (previousKept && encoder.tableSets == 0) reusedCount++;
      previousKept = encoder.keptTables;
      const Bytes got = rig.Run(sink.bytes, int64_t(files[i].size()), i != 0);
      ASSERT_TRUE(got == files[i]) << what;
    }
    // The small files each in a stream of its own, for comparison.
    size_t aloneBytes = 0;
    for (const Bytes& f : files) {
      if (&f != &files[1000]) aloneBytes += Compress(f, level).size();
    }
    // Measured: 0.64 at level 1, 0.54 at level 5 (a sixth of the files are random).
    EXPECT_LT(double(solidBytes), 0.7 * double(aloneBytes)) << "level " << level;
    EXPECT_LT(largeSolid, files[1000].size()) << "level " << level;
    EXPECT_GT(keptCount, 1500u) << "level " << level;
    EXPECT_GT(reusedCount, 1000u) << "level " << level;
  }
}

TEST(LzRoundTrip, SolidStreamStartsAgainAfterAStop) {
  const Bytes first = EnglishText(50000, 40);
  const Bytes refused = RandomBytes(50000, 41);
  const Bytes next = EnglishText(50000, 42);
  LzEncoder encoder;
  Rig rig;
  MemorySource a(first);
  MemorySink packedA;
  ASSERT_EQ(encoder.Encode(a, packedA, 3, LzStream::SolidStart), LzResult::Done);
  ExpectRoundTrip(rig, first, packedA.bytes, "first");
  // The packer gives up on a file that does not shrink and stores it: the
  // stream cannot go on from there.
  MemorySource b(refused);
  MemorySink packedB;
  packedB.limit = refused.size();
  ASSERT_EQ(encoder.Encode(b, packedB, 3, LzStream::SolidNext), LzResult::SinkStopped);
  EXPECT_FALSE(encoder.CanContinue());
  // Asked to continue anyway, the encoder starts a new stream, which decodes
  // without the files before it.
  MemorySource c(next);
  MemorySink packedC;
  ASSERT_EQ(encoder.Encode(c, packedC, 3, LzStream::SolidNext), LzResult::Done);
  Rig fresh;
  ExpectRoundTrip(fresh, next, packedC.bytes, "after the stop");
}

TEST(LzRoundTrip, RebasingPositionsChangesNothing) {
  // From the second slide of the input buffer on (past 12 MiB), positions
  // can move back by whole windows. Rebasing at every slide must give the
  // stream that rebasing once in 2 GiB gives.
  const Bytes input = LargeMixed(14u << 20);
  for (int level : {1, 2, 4}) {
    LzEncoder plain, rebased;
    rebased.rebaseAbove = 1;
    MemorySource a(input), b(input);
    MemorySink outA, outB;
    ASSERT_EQ(plain.Encode(a, outA, level), LzResult::Done);
    ASSERT_EQ(rebased.Encode(b, outB, level), LzResult::Done);
    EXPECT_TRUE(outA.bytes == outB.bytes) << "level " << level;
  }
}

TEST(LzRoundTrip, SourceFailureAndSinkStop) {
  const Bytes input = EnglishText(100000, 12);
  LzEncoder encoder;
  {
    MemorySource source(input, 1000);
    source.failAt_ = 50000;
    MemorySink sink;
    EXPECT_EQ(encoder.Encode(source, sink, 2), LzResult::SourceFailed);
  }
  {
    MemorySource source(input);
    MemorySink sink;
    sink.limit = 100;
    EXPECT_EQ(encoder.Encode(source, sink, 2), LzResult::SinkStopped);
  }
  // And the encoder is usable again afterwards.
  MemorySource source(input);
  MemorySink sink;
  EXPECT_EQ(encoder.Encode(source, sink, 2), LzResult::Done);
  Rig rig;
  ExpectRoundTrip(rig, input, sink.bytes, "after failures");
}

// ---- Filtered blocks -----------------------------------------------------

struct Filtered {
  StandardFilter kind;
  size_t start;
  uint32_t length;
  uint32_t reg0 = 0, reg1 = 0;
};

// The input with the given blocks replaced by their forward transforms, and
// definitions placed where each starts.
void AddFiltered(FilteredSource& source, const Bytes& input, const std::vector<Filtered>& blocks) {
  size_t done = 0;
  std::vector<uint8_t> forward;
  for (const Filtered& b : blocks) {
    ASSERT_TRUE(ForwardFilter(b.kind, input.data() + b.start, b.length, b.reg0, b.reg1, uint32_t(b.start), forward))
        << int(b.kind) << " at " << b.start;
    uint32_t length = 0;
    const uint8_t* program = StandardProgramBytes(b.kind, length);
    source.AddPlain(input.data() + done, b.start - done);
    const uint32_t regs[7] = {b.reg0, b.reg1};
    source.AddBlock(std::vector<uint8_t>(program, program + length), forward.data(), uint32_t(forward.size()), regs,
                    (b.reg0 ? 1u : 0u) | (b.reg1 ? 2u : 0u));
    done = b.start + b.length;
  }
  source.AddPlain(input.data() + done, input.size() - done);
}

TEST(LzRoundTrip, FilteredBlocksAtEveryLevel) {
  // Code, then text whose upper-case escapes change the block length, then
  // 3-byte records; then code again past the 4 MiB window, so that a block
  // wraps around the window's end.
  Bytes input = X86Like(600000, 1);
  Bytes text = EnglishText(100000, 2);
  for (size_t i = 0; i < text.size(); i += 7) text[i] = uint8_t(std::toupper(text[i]));
  text.push_back(2);  // the escape byte itself
  input.insert(input.end(), text.begin(), text.end());
  for (uint32_t i = 0; i < 60000; i++) {
    input.push_back(uint8_t(i));
    input.push_back(uint8_t(i * 3 / 7));
    input.push_back(uint8_t(200 - i / 500));
  }
  Bytes filler = Periodic(LzDecoder::WindowSize - input.size() - 1000);
  input.insert(input.end(), filler.begin(), filler.end());
  const size_t wrapAt = input.size();
  Bytes more = X86Like(500000, 4);
  input.insert(input.end(), more.begin(), more.end());

  const std::vector<Filtered> blocks = {
      {StandardFilter::E8E9, 0, 0x3B000},
      {StandardFilter::E8E9, 0x3B000, 0x3B000},
      {StandardFilter::E8E9, 2 * 0x3B000, 600000 - 2 * 0x3B000},
      {StandardFilter::UpperCase, 600000, 50000},
      {StandardFilter::UpperCase, 650000, 50001},
      {StandardFilter::Delta, 700001, 0x1D000, 3},
      {StandardFilter::E8, wrapAt - 5000, 0x30000},
      {StandardFilter::E8, wrapAt - 5000 + 0x30000, 0x30000},
  };
  for (int level = LzEncoder::MinLevel; level <= LzEncoder::MaxLevel; level++) {
    FilterStreamState state;
    FilteredSource source(state);
    AddFiltered(source, input, blocks);
    LzEncoder encoder;
    MemorySink sink;
    ASSERT_EQ(encoder.Encode(source, sink, level, LzStream::Alone, &source), LzResult::Done);
    Rig rig;
    ExpectRoundTrip(rig, input, sink.bytes, "level " + std::to_string(level));
    // Four programs, defined once each.
    EXPECT_EQ(state.programs.size(), 3u + 1u) << level;
  }
}

TEST(LzRoundTrip, SolidFilesShareTheProgramTable) {
  // The second file names the delta program by number without its code, and
  // the third reuses the last program and block length with neither.
  const Bytes a = RandomBytes(5000, 5), b = RandomBytes(6000, 6), c = RandomBytes(5000, 7);
  const std::vector<std::vector<Filtered>> plans = {
      {{StandardFilter::Delta, 100, 4000, 2}},
      {{StandardFilter::E8, 0, 1000}, {StandardFilter::Delta, 1000, 4000, 2}},
      {{StandardFilter::Delta, 0, 4000, 2}},
  };
  const Bytes* files[] = {&a, &b, &c};
  LzEncoder encoder;
  Rig rig;
  FilterStreamState state;
  for (int i = 0; i < 3; i++) {
    FilteredSource source(state);
    AddFiltered(source, *files[i], plans[size_t(i)]);
    MemorySink sink;
    ASSERT_EQ(encoder.Encode(source, sink, 3, i == 0 ? LzStream::SolidStart : LzStream::SolidNext, &source),
              LzResult::Done);
    Bytes got = rig.Run(sink.bytes, int64_t(files[i]->size()), i > 0);
    ASSERT_TRUE(got == *files[i]) << "file " << i;
    EXPECT_EQ(rig.decoder.programs.Count(), i == 0 ? 1 : 2) << "file " << i;
  }
  EXPECT_EQ(state.runCounts[0], 2u);
  // A file that is not solid starts without programs.
  FilterStreamState fresh;
  FilteredSource source(fresh);
  AddFiltered(source, c, plans[2]);
  MemorySink sink;
  ASSERT_EQ(encoder.Encode(source, sink, 3, LzStream::Alone, &source), LzResult::Done);
  ASSERT_TRUE(rig.Run(sink.bytes, int64_t(c.size()), false) == c);
  EXPECT_EQ(rig.decoder.programs.Count(), 1);
}

}  // namespace
}  // namespace vok
