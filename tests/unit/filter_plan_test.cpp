// The packer's filter planner: hand-built executables, images, sound files,
// records and text, checked block by block; damaged headers must never yield
// a block past the end of the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../bench/media_corpus.hpp"
#include "pack/filter_plan.hpp"

namespace vok {
namespace {

using Bytes = std::vector<uint8_t>;

// Each helper writes little-endian through PutLe16/32/64 at a byte offset into the vector, so the
// offset plus the width must lie inside it.
void Set16(Bytes& b, size_t at, uint32_t v) { PutLe16(b.data() + at, uint16_t(v)); }
void Set32(Bytes& b, size_t at, uint32_t v) { PutLe32(b.data() + at, v); }
void Set64(Bytes& b, size_t at, uint64_t v) { PutLe64(b.data() + at, v); }

// Every planning call in these tests goes through here with the name "file" unless a test passes a
// file name of its own.
std::vector<FilterBlock> Plan(const Bytes& b, std::string_view name = "file") {
  return PlanFilters(name, b.data(), b.size());
}

// The three x86-style kinds get twice the size bound of every other kind: 0x3C000 against 0x1E000.
uint32_t LimitOf(StandardFilter kind) {
  return kind == StandardFilter::E8 || kind == StandardFilter::E8E9 || kind == StandardFilter::Itanium ? 0x3C000
                                                                                                       : 0x1E000;
}

// What every plan must satisfy whatever the input.
void ExpectWellFormed(const std::vector<FilterBlock>& blocks, const uint8_t* data, size_t size) {
  // Starts at zero, so the first block may begin at offset 0. After that, each block must start at
  // or after the previous block's end, which lets blocks touch but not overlap.
  uint64_t previousEnd = 0;
  for (const FilterBlock& b : blocks) {
    ASSERT_GT(b.length, 0u);
    ASSERT_GE(b.start, previousEnd) << "blocks out of order or overlapping";
    // Sums run in 64 bits, so a start near 2^64 plus a length is checked against the real size
    // rather than wrapping inside a narrower type.
    ASSERT_LE(b.start + b.length, size) << "block past the end of the file";
    // For UpperCase blocks, each byte 'A'..'Z' and each byte 2 counts twice. A 100-byte block
    // holding 10 capitals measures 110 against the 0x1E000 bound.
    uint64_t filtered = b.length;
    if (b.kind == StandardFilter::UpperCase)
      for (uint64_t i = b.start; i < b.start + b.length; i++) filtered += (data[i] >= 'A' && data[i] <= 'Z') || data[i] == 2;
    ASSERT_LT(filtered, LimitOf(b.kind));
    // Delta and Audio blocks carry a nonzero reg0. The table tests below set it to the channel,
    // frame or record width.
    if (b.kind == StandardFilter::Delta || b.kind == StandardFilter::Audio) {
      ASSERT_GT(b.reg0, 0u);
    }
    previousEnd = b.start + b.length;
  }
}

void ExpectWellFormed(const Bytes& file) {
  // The trace prints the file size, so a failing truncation or damage case shows which length
  // broke the rule.
  SCOPED_TRACE(testing::Message() << "file of " << file.size() << " bytes");
  ExpectWellFormed(Plan(file), file.data(), file.size());
}

// Both registers default to 0, so a three-field entry such as {kind, start, length} expects reg0
// and reg1 to be zero as well.
struct Expected {
  StandardFilter kind;
  uint64_t start;
  uint32_t length;
  uint32_t reg0 = 0;
  uint32_t reg1 = 0;
};

void ExpectBlocks(const std::vector<FilterBlock>& got, const std::vector<Expected>& want) {
  // The size check is fatal, so the loop below indexes got[i] only when both lists have the same
  // length.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(testing::Message() << "block " << i);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].start, want[i].start);
    EXPECT_EQ(got[i].length, want[i].length);
    EXPECT_EQ(got[i].reg0, want[i].reg0);
    EXPECT_EQ(got[i].reg1, want[i].reg1);
  }
}

// ---- PE ----

struct PeSection {
  // Offset and size of a section's bytes in the file, plus its characteristics flags. MakePe
  // writes this one size as both the virtual and the raw size.
  uint32_t rawPointer, rawSize, characteristics;
};

constexpr uint32_t PeCode = 0x60000020;      // code, execute, read
constexpr uint32_t PeExecuteOnly = 0x20000000;
constexpr uint32_t PeData = 0xC0000040;      // initialised data, read, write
// The PE header sits at 0x80, inside the zeroed first 0x200 bytes, with the offset stored at 0x3C.
constexpr size_t PeHeader = 0x80;

Bytes MakePe(uint16_t machine, bool is64, const std::vector<PeSection>& sections, size_t fileSize) {
  // Bytes past the headers are 0xCC. Only the first 0x200 bytes, or the whole file if it is
  // shorter, are cleared, so the headers and section table must end by 0x200.
  Bytes b(fileSize, 0xCC);
  std::fill(b.begin(), b.begin() + std::min<size_t>(fileSize, 0x200), 0);
  b[0] = 'M';
  b[1] = 'Z';
  Set32(b, 0x3C, PeHeader);
  memcpy(b.data() + PeHeader, "PE\0\0", 4);
  Set16(b, PeHeader + 4, machine);
  Set16(b, PeHeader + 6, uint32_t(sections.size()));
  uint32_t optionalSize = is64 ? 0xF0 : 0xE0;
  Set16(b, PeHeader + 20, optionalSize);
  Set16(b, PeHeader + 24, is64 ? 0x20B : 0x10B);
  // The section table follows the optional header: 0x80 + 24 + 0xE0 = 0x178 for 32-bit and 0x188
  // for 64-bit. Three 64-bit entries of 40 bytes end exactly at 0x200.
  size_t table = PeHeader + 24 + optionalSize;
  for (size_t i = 0; i < sections.size(); i++) {
    size_t e = table + 40 * i;
    // Names follow position, not flags. In AdjacentCodeSections the code section listed second is
    // still named .data.
    memcpy(b.data() + e, i == 0 ? ".text" : ".data", 5);
    Set32(b, e + 8, sections[i].rawSize);
    Set32(b, e + 16, sections[i].rawSize);
    Set32(b, e + 20, sections[i].rawPointer);
    Set32(b, e + 36, sections[i].characteristics);
  }
  return b;
}

struct PeCase {
  const char* what;
  uint16_t machine;
  bool is64;
  uint32_t codeFlags;
  StandardFilter kind;  // None: no blocks
};

TEST(FilterPlanPe, CodeSectionOfEachMachine) {
  const PeCase cases[] = {
      {"i386", 0x14C, false, PeCode, StandardFilter::E8E9},
      {"amd64", 0x8664, true, PeCode, StandardFilter::E8E9},
      {"amd64, execute flag only", 0x8664, true, PeExecuteOnly, StandardFilter::E8E9},
      {"ia64", 0x200, true, PeCode, StandardFilter::Itanium},
      {"arm64: no x86 filter", 0xAA64, true, PeCode, StandardFilter::None},
  };
  for (const PeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A 0x1000-byte code section at 0x400 and a data section at 0x1400 fill the 0x1800-byte file
    // exactly. Only the first section should yield a block.
    Bytes pe = MakePe(c.machine, c.is64, {{0x400, 0x1000, c.codeFlags}, {0x1400, 0x400, PeData}}, 0x1800);
    if (c.kind == StandardFilter::None)
      ExpectBlocks(Plan(pe), {});
    else
      ExpectBlocks(Plan(pe), {{c.kind, 0x400, 0x1000}});
  }
}

TEST(FilterPlanPe, LargeCodeIsCutBelowTheLimit) {
  // A 0x80000-byte code section is expected in cuts of 0x3B000, under the 0x3C000 bound: 0x3B000 +
  // 0x3B000 + 0xA000 = 0x80000, starting at 0x400, 0x3B400 and 0x76400.
  Bytes pe = MakePe(0x14C, false, {{0x400, 0x80000, PeCode}}, 0x80400);
  ExpectBlocks(Plan(pe), {{StandardFilter::E8E9, 0x400, 0x3B000},
                          {StandardFilter::E8E9, 0x3B400, 0x3B000},
                          {StandardFilter::E8E9, 0x76400, 0xA000}});
}

TEST(FilterPlanPe, AdjacentCodeSectionsJoinAndOrderDoesNotMatter) {
  // Listed out of file order; .text2 directly follows .text1.
  Bytes pe = MakePe(0x8664, true, {{0x1400, 0x800, PeCode}, {0x400, 0x1000, PeCode}, {0x1C00, 0x200, PeData}}, 0x2000);
  ExpectBlocks(Plan(pe), {{StandardFilter::E8E9, 0x400, 0x1800}});
}

TEST(FilterPlanPe, SectionRunningPastTheEndIsClipped) {
  // The section claims 0x100000 bytes from 0x400 in a 0x1000-byte file, so only the 0xC00 bytes
  // that exist are expected.
  Bytes pe = MakePe(0x14C, false, {{0x400, 0x100000, PeCode}}, 0x1000);
  ExpectBlocks(Plan(pe), {{StandardFilter::E8E9, 0x400, 0xC00}});
}

// ---- ELF ----

struct ElfSection {
  // The section type, flags, file offset and size, written into a 64-byte section header entry.
  uint32_t type;
  uint64_t flags, offset, size;
};

// A little-endian ELF64 with the given sections (a null section first) and
// no program headers, or with only one PT_LOAD segment when sections is empty.
Bytes MakeElf64(uint16_t machine, const std::vector<ElfSection>& sections, size_t fileSize,
                uint32_t segmentFlags = 5) {
  // Filler bytes are 0x90. The first 0x100 bytes are cleared, so fileSize must be at least 0x100.
  Bytes b(fileSize, 0x90);
  std::fill(b.begin(), b.begin() + 0x100, 0);
  memcpy(b.data(), "\x7F" "ELF", 4);
  b[4] = 2;
  b[5] = 1;
  b[6] = 1;
  Set16(b, 16, 3);
  Set16(b, 18, machine);
  Set16(b, 52, 64);
  if (sections.empty()) {
    // Segment mode: one 56-byte program header at offset 64 describes 0x800 bytes at file offset
    // 0x1000, with segmentFlags at offset 68.
    Set64(b, 32, 64);  // program headers right after the file header
    Set16(b, 54, 56);
    Set16(b, 56, 1);
    Set32(b, 64, 1);
    Set32(b, 68, segmentFlags);
    Set64(b, 72, 0x1000);
    Set64(b, 96, 0x800);
    Set64(b, 104, 0x800);
    return b;
  }
  // The section table sits at the end of the file. For one section in 0x2000 bytes it starts at
  // 0x1F80, with entry 1 at 0x1FC0, which is ElfSection1.
  size_t table = fileSize - 64 * (sections.size() + 1);
  Set64(b, 40, table);
  Set16(b, 58, 64);
  Set16(b, 60, uint32_t(sections.size() + 1));
  // Zeroing the table leaves entry 0 as the all-zero null section and clears the filler under
  // every entry.
  std::fill(b.begin() + table, b.end(), 0);
  for (size_t i = 0; i < sections.size(); i++) {
    size_t e = table + 64 * (i + 1);
    Set32(b, e + 4, sections[i].type);
    Set64(b, e + 8, sections[i].flags);
    Set64(b, e + 24, sections[i].offset);
    Set64(b, e + 32, sections[i].size);
  }
  return b;
}

constexpr uint32_t ElfProgBits = 1, ElfNoBits = 8;
constexpr uint64_t ElfAllocExec = 6, ElfAllocWrite = 3;

TEST(FilterPlanElf, ExecutableSectionsByMachine) {
  const struct {
    uint16_t machine;
    StandardFilter kind;
  } cases[] = {{62, StandardFilter::E8E9}, {3, StandardFilter::E8E9}, {50, StandardFilter::Itanium}, {183, StandardFilter::None}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    // The table occupies 0x3F00..0x4000. The third section starts at 0x3800 with no file bytes, so
    // only 0x1000..0x3000 is expected as code.
    Bytes elf = MakeElf64(c.machine,
                          {{ElfProgBits, ElfAllocExec, 0x1000, 0x2000},
                           {ElfProgBits, ElfAllocWrite, 0x3000, 0x800},
                           {ElfNoBits, ElfAllocExec, 0x3800, 0x10000}},  // occupies no file bytes
                          0x4000);
    if (c.kind == StandardFilter::None)
      ExpectBlocks(Plan(elf), {});
    else
      ExpectBlocks(Plan(elf), {{c.kind, 0x1000, 0x2000}});
  }
}

TEST(FilterPlanElf, ExecutableSegmentWithoutSectionTable) {
  ExpectBlocks(Plan(MakeElf64(62, {}, 0x2000)), {{StandardFilter::E8E9, 0x1000, 0x800}});
  // The same segment with flags 6 instead of the default 5 must yield no block.
  ExpectBlocks(Plan(MakeElf64(62, {}, 0x2000, /*read, write*/ 6)), {});
}

// ---- BMP ----

Bytes MakeBmpFile(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0) {
  // Rows are padded to 4 bytes. Width 5 at 24 bits is 120 bits, so (120 + 31) / 32 * 4 = 16 bytes
  // a row.
  uint32_t rowBytes = (uint32_t(width) * bits + 31) / 32 * 4;
  // A negative height stores the rows top-down, so its magnitude gives the row count: -5 makes 5
  // rows.
  uint32_t rows = uint32_t(height < 0 ? -height : height);
  Bytes b(54 + size_t(rowBytes) * rows, 0);
  b[0] = 'B';
  b[1] = 'M';
  Set32(b, 2, uint32_t(b.size()));
  Set32(b, 10, 54);
  Set32(b, 14, 40);
  Set32(b, 18, uint32_t(width));
  Set32(b, 22, uint32_t(height));
  Set16(b, 26, 1);
  Set16(b, 28, bits);
  Set32(b, 30, compression);
  // The pixel bytes depend on the row index (i / rowBytes), so rows are not byte-for-byte copies
  // of each other.
  for (size_t i = 54; i < b.size(); i++) b[i] = uint8_t(i * 7 + i / rowBytes);
  return b;
}

TEST(FilterPlanBmp, RowLayoutDecidesBetweenRgbAndDelta) {
  const struct {
    int32_t width, height;
    uint16_t bits;
    Expected block;
  } cases[] = {
      // Rows of 3 x width bytes: up is one row back, so reg0 = row bytes + 3.
      {4, 10, 24, {StandardFilter::Rgb, 54, 120, 15, 0}},
      // Top-down rows filter the same way.
      {8, -5, 24, {StandardFilter::Rgb, 54, 120, 27, 0}},
      // Width 3: 9 bytes of pixels + 3 of padding keep triples in step.
      {3, 10, 24, {StandardFilter::Rgb, 54, 120, 15, 0}},
      // Width 5: 15 + 1 bytes a row shift the triples; plain 3-channel delta.
      {5, 10, 24, {StandardFilter::Delta, 54, 160, 3, 0}},
      {6, 10, 24, {StandardFilter::Delta, 54, 200, 3, 0}},
      // A single row has nothing above it.
      {4, 1, 24, {StandardFilter::Delta, 54, 12, 3, 0}},
      {7, 3, 32, {StandardFilter::Delta, 54, 84, 4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    ExpectBlocks(Plan(MakeBmpFile(c.width, c.height, c.bits)), {c.block});
  }
}

TEST(FilterPlanBmp, BlocksHoldWholeRows) {
  // 3000-byte rows: 39 rows (117000 bytes) fit below the limit.
  Bytes bmp = MakeBmpFile(1000, 100, 24);
  // 1000 pixels at 24 bits make 3000-byte rows. 300000 bytes split as 117000 + 117000 + 66000,
  // each a multiple of 3000, with reg0 = 3000 + 3.
  ExpectBlocks(Plan(bmp), {{StandardFilter::Rgb, 54, 117000, 3003, 0},
                           {StandardFilter::Rgb, 54 + 117000, 117000, 3003, 0},
                           {StandardFilter::Rgb, 54 + 234000, 66000, 3003, 0}});
}

TEST(FilterPlanBmp, OtherDepthsAndCompressionsGetNoImageFilter) {
  for (auto [bits, compression] : {std::pair<uint16_t, uint32_t>{8, 0}, {24, 1}, {16, 0}}) {
    Bytes bmp = MakeBmpFile(64, 16, bits, compression);
    // Only the absence of Rgb is checked. Any other kind, or no block at all, passes.
    for (const FilterBlock& b : Plan(bmp)) EXPECT_NE(b.kind, StandardFilter::Rgb);
  }
}

// ---- WAV ----

Bytes MakeWavFile(uint16_t format, uint16_t channels, uint16_t bits, uint32_t dataBytes, bool extensible = false,
                  bool oddChunkFirst = false) {
  Bytes b;
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(t[i]));
  };
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  // Writes the low 16 bits, then the high 16 bits, giving four little-endian bytes like every
  // other header field.
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  // Bytes per frame: 2 channels of 16 bits make 4, and 2 channels of 4 bits make 1.
  uint16_t align = uint16_t(channels * bits / 8);
  tag("RIFF");
  u32(0);
  tag("WAVE");
  // A 3-byte chunk plus its pad byte. The data chunk then starts 12 bytes later than in the plain
  // 44-byte layout.
  if (oddChunkFirst) {
    tag("LIST");
    u32(3);
    for (uint8_t c : {'a', 'b', 'c', '\0'}) b.push_back(c);  // odd length and its pad byte
  }
  tag("fmt ");
  u32(extensible ? 40 : 16);
  // Extensible files store 0xFFFE as the format tag and put the real tag in the first two bytes of
  // the sub-format. The fmt chunk then grows to 40 bytes and the header to 68.
  u16(extensible ? 0xFFFE : format);
  u16(channels);
  u32(44100);
  u32(44100u * align);
  u16(align);
  u16(bits);
  if (extensible) {
    u16(22);
    u16(bits);
    u32(3);
    u16(format);  // first two bytes of the sub-format GUID
    for (int i = 0; i < 14; i++) b.push_back(0);
  }
  tag("data");
  u32(dataBytes);
  size_t start = b.size();
  b.resize(start + dataBytes);
  for (uint32_t i = 0; i < dataBytes; i++) b[start + i] = uint8_t(100 * std::sin(i * 0.05));
  // The RIFF size is written last, once the length is known: total bytes minus the 8 bytes of the
  // "RIFF" tag and size field.
  Set32(b, 4, uint32_t(b.size() - 8));
  return b;
}

TEST(FilterPlanWav, SampleFormats) {
  const struct {
    const char* what;
    uint16_t format, channels, bits;
    bool extensible, oddChunkFirst;
    StandardFilter kind;
    uint32_t reg0;
  } cases[] = {
      {"8-bit mono", 1, 1, 8, false, false, StandardFilter::Audio, 1},
      {"8-bit stereo", 1, 2, 8, false, false, StandardFilter::Audio, 2},
      {"16-bit mono", 1, 1, 16, false, false, StandardFilter::Audio, 2},
      {"16-bit stereo", 1, 2, 16, false, false, StandardFilter::Audio, 4},
      {"16-bit stereo extensible", 1, 2, 16, true, false, StandardFilter::Audio, 4},
      {"16-bit stereo after an odd chunk", 1, 2, 16, false, true, StandardFilter::Audio, 4},
      {"24-bit stereo", 1, 2, 24, false, false, StandardFilter::Delta, 6},
      {"32-bit float mono", 3, 1, 32, false, false, StandardFilter::Delta, 4},
      {"compressed", 2, 2, 4, false, false, StandardFilter::None, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes wav = MakeWavFile(c.format, c.channels, c.bits, 1200, c.extensible, c.oddChunkFirst);
    // The data chunk is always written last, so its samples are the final 1200 bytes, wherever the
    // optional chunks put the header's end.
    uint64_t dataStart = wav.size() - 1200;
    if (c.kind == StandardFilter::None)
      ExpectBlocks(Plan(wav), {});
    else
      ExpectBlocks(Plan(wav), {{c.kind, dataStart, 1200, c.reg0}});
  }
}

TEST(FilterPlanWav, BlocksHoldWholeFrames) {
  // 240000 bytes of 6-byte frames. 118782 = 6 × 19797 twice, then 240000 − 237564 = 2436 bytes, or
  // 406 frames.
  Bytes wav = MakeWavFile(1, 2, 24, 6 * 40000);  // 6-byte frames: 19797 per block
  ExpectBlocks(Plan(wav), {{StandardFilter::Delta, 44, 118782, 6},
                           {StandardFilter::Delta, 44 + 118782, 118782, 6},
                           {StandardFilter::Delta, 44 + 2 * 118782, 2436, 6}});
  // A data chunk that claims more than there is, ending in half a frame.
  Bytes cut = MakeWavFile(1, 2, 16, 1000);
  // The data size field sits at offset 40. After the 3-byte cut, 1041 − 44 = 997 bytes remain, and
  // whole 4-byte frames give the expected 996.
  Set32(cut, 40, 0xFFFFFFFF);
  cut.resize(cut.size() - 3);
  ExpectBlocks(Plan(cut), {{StandardFilter::Audio, 44, 996, 4}});
}

// ---- Files of no known layout ----

Bytes MakeRecords(size_t count) {
  // 12-byte records: a counter, a slowly rising value and a flags word.
  Bytes b;
  for (size_t i = 0; i < count; i++) {
    uint8_t r[12];
    PutLe32(r, uint32_t(1000 + i));
    PutLe32(r + 4, uint32_t(50000 + i * 37 + (i * i) % 13));
    // Only the second field grows irregularly. The counter and the flags word cycle, so every
    // field repeats with a 12-byte stride.
    PutLe32(r + 8, uint32_t(0x100 | (i % 3)));
    b.insert(b.end(), r, r + 12);
  }
  return b;
}

std::string MakeText(size_t bytes, bool allCaps) {
  static const char* const words[] = {"The", "quick", "Brown", "fox", "jumps", "over", "the", "lazy", "Dog", "and",
                                      "London", "Paris", "river", "Monday", "small", "house"};
  std::string t;
  uint32_t x = 12345;
  while (t.size() < bytes) {
    // A fixed linear congruential step from a fixed start, so every call of the same length gives
    // the same text.
    x = x * 1103515245 + 12345;
    t += words[(x >> 16) % 16];
    t += (x >> 8) % 11 == 0 ? ".\n" : " ";
  }
  // The text is cut to exactly the requested length, even in the middle of a word.
  t.resize(bytes);
  if (allCaps)
    for (char& c : t) c = char(toupper(c));
  return t;
}

TEST(FilterPlanStatistics, RecordsGetDeltaWithTheRecordSize) {
  Bytes records = MakeRecords(20000);  // 240000 bytes
  auto blocks = Plan(records, "table.dat");
  ExpectWellFormed(blocks, records.data(), records.size());
  ASSERT_FALSE(blocks.empty());
  // The Delta blocks must cover all 240000 bytes between them, not just part of the file.
  uint64_t covered = 0;
  for (const FilterBlock& b : blocks) {
    EXPECT_EQ(b.kind, StandardFilter::Delta);
    EXPECT_EQ(b.reg0, 12u);
    covered += b.length;
  }
  EXPECT_EQ(covered, records.size());
}

TEST(FilterPlanStatistics, CapitalisedTextGetsUpperCaseBlocksCoveringIt) {
  std::string text = MakeText(300000, false);
  Bytes b(text.begin(), text.end());
  auto blocks = Plan(b, "notes.txt");
  ExpectWellFormed(blocks, b.data(), b.size());
  // 300000 bytes is more than twice the 0x1E000 bound, so at least three blocks are needed even
  // before the capitals are counted twice.
  ASSERT_GE(blocks.size(), 3u);  // more than one block: the escaped length sets the cut
  // Each block must start where the previous one ended, from 0 to the end of the file, with no
  // gaps.
  uint64_t next = 0;
  for (const FilterBlock& block : blocks) {
    EXPECT_EQ(block.kind, StandardFilter::UpperCase);
    EXPECT_EQ(block.start, next);
    next = block.start + block.length;
  }
  EXPECT_EQ(next, b.size());
}

Bytes MakeCallHeavyCode(size_t bytes) {
  // Filler instructions with a call to a nearby target every 30 or so bytes.
  Bytes b;
  uint32_t x = 7;
  while (b.size() < bytes) {
    x = x * 1664525 + 1013904223;
    // Each filler byte is masked to 0..0x7F, so 0xE8 appears only as the planted call opcode. Each
    // group is 25 + 1 + 4 = 30 bytes.
    for (int i = 0; i < 25; i++) b.push_back(uint8_t(x >> (i % 24)) & 0x7F);
    b.push_back(0xE8);
    // The relative target lies in [-100000, 99999] and is stored little-endian after the opcode.
    int32_t target = int32_t(x % 200000) - 100000;
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(uint32_t(target) >> (8 * i)));
  }
  b.resize(bytes);
  return b;
}

TEST(FilterPlanStatistics, WhatEachKindOfContentGets) {
  std::string lower = MakeText(100000, false);
  for (char& c : lower) c = char(tolower(c));
  std::string caps = MakeText(100000, true);
  Bytes random(200000);
  uint64_t x = 99;
  // Each byte is the top byte of a 64-bit linear congruential step, from a fixed seed of 99.
  for (uint8_t& v : random) v = uint8_t((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);

  const struct {
    const char* what;
    Bytes data;
    StandardFilter kind;  // None: no blocks at all
  } cases[] = {
      {"x86 code without headers", MakeCallHeavyCode(200000), StandardFilter::E8E9},
      {"text without capitals", Bytes(lower.begin(), lower.end()), StandardFilter::None},
      {"text in capitals only", Bytes(caps.begin(), caps.end()), StandardFilter::None},
      {"random bytes", random, StandardFilter::None},
      {"zeros", Bytes(200000, 0), StandardFilter::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto blocks = Plan(c.data);
    ExpectWellFormed(blocks, c.data.data(), c.data.size());
    // For None, an empty plan is required. For the rest, at least one block is required, and every
    // block must be of the expected kind.
    if (c.kind == StandardFilter::None) {
      EXPECT_TRUE(blocks.empty());
    } else {
      ASSERT_FALSE(blocks.empty());
      for (const FilterBlock& b : blocks) EXPECT_EQ(b.kind, c.kind);
    }
  }
}

TEST(FilterPlanStatistics, MixedFileGetsBlocksOnlyWhereTheyFit) {
  // 128 KiB of random bytes, then 128 KiB of code: the code's segments only.
  Bytes random(0x20000);
  uint64_t x = 5;
  for (uint8_t& v : random) v = uint8_t((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  Bytes code = MakeCallHeavyCode(0x20000);
  Bytes file = random;
  file.insert(file.end(), code.begin(), code.end());
  // The code half is 0x20000 bytes, under the 0x3C000 bound, so it is expected as a single block
  // starting exactly where the random bytes end.
  ExpectBlocks(Plan(file), {{StandardFilter::E8E9, 0x20000, 0x20000}});
}

// ---- Media corpus generators ----

TEST(FilterPlanCorpus, GeneratedMediaIsPlannedAsMedia) {
  Bytes bmp = bench::MakeBmp(100, 40, 1);  // 300-byte rows
  EXPECT_EQ(bmp.size(), 54u + 300 * 40);
  // Rows of 300 bytes give reg0 = 303, and 40 rows make one 12000-byte block.
  ExpectBlocks(Plan(bmp), {{StandardFilter::Rgb, 54, 12000, 303, 0}});
  // Equal arguments must give identical bytes. A different third argument must change them.
  EXPECT_EQ(bench::MakeBmp(100, 40, 1), bmp);
  EXPECT_NE(bench::MakeBmp(100, 40, 2), bmp);

  Bytes wav = bench::MakeWav(1, 2, 16, 3);
  // 44100 four-byte frames make 176400 data bytes, more than the 0x1E000 bound. That is why
  // exactly two blocks are expected, the second ending at the file's end.
  EXPECT_EQ(wav.size(), 44u + 44100 * 4);
  auto blocks = Plan(wav);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].kind, StandardFilter::Audio);
  EXPECT_EQ(blocks[0].reg0, 4u);
  EXPECT_EQ(blocks[1].start + blocks[1].length, wav.size());
  EXPECT_EQ(bench::MakeWav(1, 2, 16, 3), wav);
}

// ---- Damaged headers ----

struct Damage {
  const char* what;
  Bytes (*make)();
  size_t at;        // where to write
  int width;        // 2, 4 or 8 bytes
  uint64_t value;
};

// Each fixture is rebuilt per case, so one damage never carries over into the next case.
Bytes PeFixture() { return MakePe(0x14C, false, {{0x400, 0x800, PeCode}, {0xC00, 0x200, PeData}}, 0x1000); }
Bytes ElfFixture() { return MakeElf64(62, {{ElfProgBits, ElfAllocExec, 0x1000, 0x800}}, 0x2000); }
Bytes ElfSegmentFixture() { return MakeElf64(62, {}, 0x2000); }
Bytes BmpFixture() { return MakeBmpFile(12, 12, 24); }
Bytes WavFixture() { return MakeWavFile(1, 2, 16, 800); }

// The first section entry of the 32-bit fixture sits at 0x80 + 24 + 0xE0 = 0x178. Its raw size is
// at +16 and its raw pointer at +20.
constexpr size_t PeSection0 = PeHeader + 24 + 0xE0;
// With one section in a 0x2000-byte file, entry 1 is the last 64 bytes of the file.
constexpr size_t ElfSection1 = 0x2000 - 64;

// The value 0xFFE puts the "PE" signature at the last two bytes of the 0x1000-byte file, so its
// four bytes would run past the end.
const Damage damages[] = {
    {"pe: header offset past the end", PeFixture, 0x3C, 4, 0xFFFFFFF0},
    {"pe: header offset at the last bytes", PeFixture, 0x3C, 4, 0xFFE},
    {"pe: 65535 sections", PeFixture, PeHeader + 6, 2, 0xFFFF},
    {"pe: optional header pushes the table out", PeFixture, PeHeader + 20, 2, 0xFFFF},
    {"pe: raw pointer past the end", PeFixture, PeSection0 + 20, 4, 0xFFFFFF00},
    {"pe: raw size past the end", PeFixture, PeSection0 + 16, 4, 0xFFFFFFFF},
    {"pe: zero raw size", PeFixture, PeSection0 + 16, 4, 0},
    {"elf: section table past the end", ElfFixture, 40, 8, 0xFFFFFFFFFFFFFF00ull},
    {"elf: 65535 sections", ElfFixture, 60, 2, 0xFFFF},
    {"elf: huge section entries", ElfFixture, 58, 2, 0xFFFF},
    {"elf: tiny section entries", ElfFixture, 58, 2, 1},
    {"elf: section offset near 2^64", ElfFixture, ElfSection1 + 24, 8, 0xFFFFFFFFFFFFFFF0ull},
    {"elf: section size near 2^64", ElfFixture, ElfSection1 + 32, 8, 0xFFFFFFFFFFFFFFF0ull},
    {"elf: segment offset past the end", ElfSegmentFixture, 72, 8, 0x7FFFFFFFFFFFFFFFull},
    {"elf: segment size near 2^64", ElfSegmentFixture, 96, 8, ~0ull},
    {"elf: 65535 segments", ElfSegmentFixture, 56, 2, 0xFFFF},
    {"bmp: pixel offset past the end", BmpFixture, 10, 4, 0xFFFFFFFF},
    {"bmp: huge width", BmpFixture, 18, 4, 0x7FFFFFFF},
    {"bmp: most negative height", BmpFixture, 22, 4, 0x80000000},
    {"bmp: huge height", BmpFixture, 22, 4, 0x7FFFFFFF},
    {"bmp: zero width", BmpFixture, 18, 4, 0},
    {"wav: data size past the end", WavFixture, 40, 4, 0xFFFFFFFF},
    {"wav: format chunk size past the end", WavFixture, 16, 4, 0xFFFFFFF0},
    {"wav: zero block align", WavFixture, 32, 2, 0},
    {"wav: huge block align", WavFixture, 32, 2, 0xFFFF},
};

TEST(FilterPlanDamage, DamagedHeadersStayInsideTheFile) {
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes b = d.make();
    // Makes sure the patch itself stays inside the fixture before writing it.
    ASSERT_LE(d.at + d.width, b.size());
    // Writes the low `width` bytes of value, little-endian, over whatever the fixture had there.
    for (int i = 0; i < d.width; i++) b[d.at + i] = uint8_t(d.value >> (8 * i));
    ExpectWellFormed(b);
  }
}

TEST(FilterPlanDamage, EveryTruncationStaysInsideTheFile) {
  for (Bytes (*make)() : {PeFixture, ElfFixture, ElfSegmentFixture, BmpFixture, WavFixture}) {
    Bytes full = make();
    // Every length up to 512 is tried, then every 61st. A length of exactly full.size() is reached
    // only when the step lands on it.
    for (size_t n = 0; n <= full.size(); n += n < 512 ? 1 : 61) {
      // A copy of exactly n bytes, so that ASan sees any read past them.
      Bytes cut(full.begin(), full.begin() + n);
      ExpectWellFormed(cut);
      // Fatal asserts inside ExpectWellFormed return only from that helper, so this stops at the
      // first failing length instead of reporting every later one.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vok
