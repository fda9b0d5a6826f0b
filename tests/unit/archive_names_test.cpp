/*
 * Tests how archive headers yield names and times: the compact Unicode form, the name area with
 * its narrow, compact and UTF-8 forms, the fix-ups for folders, attributes and separators, and the
 * DOS and extended times. Table-driven cases first call each function on its own, with inputs that
 * Work and Area build the way the reader fills its work buffer. A fixture then writes one-block
 * archives through SimpleArchive and reads them back with ArchiveReader. This checks that the same
 * results reach fileBlock and serviceBlock after ReadBlockHeader and that the ScriptedUi log stays
 * empty.
 */
#include "archive/names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

using test::Bytes;

// Reads up to the first zero unit, so a terminated WideChar array can be compared and printed by
// the EXPECT macros.
std::u16string Wide(const WideChar* s) { return std::u16string(s); }

// The work buffer as the reader fills it: the area, then zeros.
std::vector<uint8_t> Work(const Bytes& area) {
  // Always NameWorkSize bytes long, so the decoders can read past the area into zeros just as they
  // would in the reader's buffer.
  std::vector<uint8_t> work(NameWorkSize, 0);
  // Bytes beyond NameAreaLimit are dropped, which is how the "area longer than the work buffer"
  // cases get a cut area.
  for (size_t i = 0; i < area.size() && i < size_t(NameAreaLimit); i++) work[i] = area[i];
  return work;
}

// Layout: the narrow name, an optional NUL, then the encoded bytes. For example, Area("ab", {0x41,
// 0xC0, 0x02}) yields six bytes with the NUL at index 2.
Bytes Area(const std::string& narrow, const Bytes& encoded = {}, bool withNul = true) {
  Bytes area(narrow.begin(), narrow.end());
  if (withNul) area.push_back(0);
  area.insert(area.end(), encoded.begin(), encoded.end());
  return area;
}

// ---------------------------------------------------------------------------
// Compact Unicode form

TEST(ArchiveNamesCompactUnicode, Opcodes) {
  // One DecodeCompactUnicode call: the encoded bytes, the narrow name that copy opcodes read from,
  // the output capacity in units, and the expected result.
  struct Case {
    const char* what;
    std::string narrow;
    Bytes encoded;
    int capacity;
    std::u16string expected;  // the units before the terminator
  };
  // Capacity includes the terminator, so a capacity of N leaves at most N - 1 units. The
  // capacity-2 case therefore keeps only "a".
  const Case cases[] = {
      {"opcode 0, bytes run out after the third", "abc", {0x00, 0x00, 'a', 'b', 'c'}, 1024, u"abc"},
      {"opcode 1 uses the shared high byte", "xyz", {0x04, 0x54, 0x10, 0x11, 0x12}, 1024, u"\u0410\u0411\u0412"},
      {"opcode 2 stores both bytes", "x", {0x00, 0x80, 0x3A, 0x26}, 1024, u"\u263A"},
      {"opcode 3 copies L + 2 narrow characters", "hello", {0x00, 0xC0, 0x01}, 1024, u"hel"},
      {"opcode 3 with L = 0 copies two", "hello", {0x00, 0xC0, 0x00}, 1024, u"he"},
      {"opcode 3 with correction and high byte", "abc", {0x04, 0xC0, 0x81, 0x10}, 1024, u"\u0471\u0472\u0473"},
      {"correction wraps within the low byte", "\xF8\x01", {0x04, 0xC0, 0x80, 0x10}, 1024, u"\u0408\u0411"},
      {"opcode 3 then opcode 0 at the next position", "ab", {0x00, 0xC0, 0x00, 'Z'}, 1024, u"abZ"},
      {"a second flag byte after four opcodes", "", {0x00, 0x00, 'a', 'b', 'c', 'd', 0x00, 'e'}, 1024, u"abcde"},
      {"mixed opcodes in one flag byte", "", {0x01, 0x1B, 'a', 0x42, 0x3A, 0x26}, 1024, u"a\u0142\u263A"},
      {"only the high byte", "abc", {0x00}, 1024, u""},
      {"nothing at all", "abc", {}, 1024, u""},
      // An opcode whose operand lies past the encoded bytes reads zeros.
      {"opcode 2 cut short", "", {0x00, 0x80, 0x3A}, 1024, u"\u003A"},
      // Capacity counts the terminator: the last unit written is overwritten.
      {"opcode 0 at capacity", "", {0x00, 0x00, 'a', 'b', 'c'}, 2, u"a"},
      {"opcode 3 stops at capacity", "abcdef", {0x00, 0xC0, 0x05}, 4, u"abc"},
      {"capacity 1", "abc", {0x00, 0x00, 'a'}, 1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sentinel-filled, with eight spare units, so out[capacity] is a valid index whose sentinel
    // proves no write went past the given capacity.
    std::vector<WideChar> out(size_t(c.capacity) + 8, WideChar(0xBEEF));
    // Returns the number of units before the terminator; the result is built from that count
    // rather than from the terminator.
    const int length = DecodeCompactUnicode(c.encoded.data(), int(c.encoded.size()),
                                            reinterpret_cast<const uint8_t*>(c.narrow.data()), int(c.narrow.size()),
                                            out.data(), c.capacity);
    EXPECT_EQ(std::u16string(out.data(), size_t(length)), c.expected);
    // The terminator must sit right after the returned length, even when the capacity cuts the
    // output short.
    EXPECT_EQ(out[size_t(length)], 0);
    EXPECT_EQ(out[size_t(c.capacity)], WideChar(0xBEEF));  // nothing written past the capacity
  }
}

TEST(ArchiveNamesCompactUnicode, CopiesFromTheWorkBufferByPosition) {
  // Opcode 3 takes the byte at the same index of the work buffer, even past the
  // narrow name's NUL: there stand the NUL and then the encoded bytes.
  const Bytes area = Area("ab", {0x41, 0xC0, 0x02});
  // Starting at work.data() + 3 skips "ab" and its NUL. The encoded length is area.size() - 3 = 3,
  // while the narrow source is the whole work buffer.
  const std::vector<uint8_t> work = Work(area);
  WideChar out[16];
  // Because the narrow length passed is NameWorkSize, a copy may reach index 3. The fourth
  // expected unit is the work buffer's byte at index 3, the first encoded byte.
  const int length = DecodeCompactUnicode(work.data() + 3, int(area.size()) - 3, work.data(), NameWorkSize, out, 16);
  EXPECT_EQ(std::u16string(out, size_t(length)), (std::u16string{u'a', u'b', 0, u'A'}));
}

// ---------------------------------------------------------------------------
// Name area

TEST(ArchiveNamesArea, NarrowCompactAndUtf8Forms) {
  // flagsAfter records when decoding clears the Unicode flag: the test cases expect this each time
  // the wide name comes out empty on a file block.
  struct Case {
    const char* what;
    Bytes area;
    uint16_t flags;
    bool fileBlock;
    std::string name;
    std::u16string wide;
    uint16_t flagsAfter;
  };
  const Case cases[] = {
      {"narrow only", Area("dir/a.txt", {}, false), 0, true, "dir/a.txt", u"", 0},
      {"narrow with a NUL and no Unicode flag", Area("a.txt", {0x00, 0x00, 'z'}), 0, true, "a.txt", u"", 0},
      {"UTF-8 without NUL", Area("abc", {}, false), 0x0200, true, "abc", u"abc", 0x0200},
      {"compact form", Area("abc", {0x00, 0x00, 'a', 'b', 'c'}), 0x0200, true, "abc", u"abc", 0x0200},
      {"compact form of another name", Area("a_b", {0x04, 0x10, 'a', 0x31, 'b'}), 0x0200, true, "a_b",
       u"a\u0431b", 0x0200},
      {"compact form decoding to nothing", Area("abc", {0x00}), 0x0200, true, "abc", u"", 0},
      {"NUL right at the end", Area("abc"), 0x0200, true, "abc", u"", 0},
      {"service blocks keep the narrow name", Area("CMT", {0x00, 0x00, 'x'}), 0x0200, false, "CMT", u"", 0x0200},
      {"service block name without NUL", Area("STM", {}, false), 0x0200, false, "STM", u"", 0x0200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileBlock record;
    record.flags = c.flags;
    // A marker in the first unit, so a case expecting u"" proves that DecodeName wrote a
    // terminator rather than leaving the field alone.
    record.wideName[0] = u'?';
    // The whole area size is passed as the name size, NUL and encoded bytes included.
    DecodeName(Work(c.area).data(), int(c.area.size()), c.fileBlock, record);
    EXPECT_EQ(std::string(record.name), c.name);
    EXPECT_EQ(Wide(record.wideName), c.wide);
    EXPECT_EQ(record.flags, c.flagsAfter);
  }
}

// With no NUL in the area, the bytes are taken as UTF-8. The narrow name is converted, not copied.
TEST(ArchiveNamesArea, Utf8NameKeepsAnOemTwin) {
  // "ü.txt" in UTF-8: the wide name is exact, the narrow twin is OEM text.
  const Bytes area = {0xC3, 0xBC, '.', 't', 'x', 't'};
  FileBlock record;
  record.flags = FileUnicodeName;
  DecodeName(Work(area).data(), int(area.size()), true, record);
  EXPECT_EQ(Wide(record.wideName), u"\u00FC.txt");
  char ansi[MaxPath];
  // Converts the exact wide name to narrow text. This must match the OEM twin after OemToAnsi,
  // which ties the twin to the wide name.
  ASSERT_TRUE(WideToNarrow(record.wideName, ansi, MaxPath));
  char backToAnsi[MaxPath];
  OemToAnsi(record.name, backToAnsi, MaxPath);
  EXPECT_STREQ(backToAnsi, ansi);
  // The narrow twin must differ from the raw UTF-8 bytes at the start of the work buffer.
  EXPECT_STRNE(record.name, reinterpret_cast<const char*>(Work(area).data()));
}

// nameSize and the bytes actually present differ, so these cases test the cut at the area limit
// separately from the cut at the name buffer.
TEST(ArchiveNamesArea, LimitsOfTheAreaAndTheResult) {
  struct Case {
    const char* what;
    int nameSize;
    int areaBytes;  // 'n' bytes put into the work buffer
    uint16_t flags;
    size_t nameLength;
  };
  const Case cases[] = {
      {"narrow name cut to 1023 bytes", 2000, 2000, 0, 1023},
      {"area of exactly 1023 bytes", 1023, 1023, 0, 1023},
      {"area longer than the work buffer", 5000, NameAreaLimit, 0, 1023},
      // Without a NUL in the 4095 bytes taken the name is not UTF-8 (it is
      // shorter than nameSize), and no encoded bytes were taken either.
      {"long area with the Unicode flag", 5000, NameAreaLimit, 0x0200, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileBlock record;
    record.flags = c.flags;
    const Bytes area(size_t(c.areaBytes), 'n');
    // nameSize may exceed what Work kept; the decoder must rely on the zeros past NameAreaLimit
    // instead of reading the missing bytes.
    DecodeName(Work(area).data(), c.nameSize, true, record);
    EXPECT_EQ(std::string(record.name), std::string(c.nameLength, 'n'));
    // No wide name comes out in any case, and the Unicode flag is cleared even where it was set on
    // entry.
    EXPECT_EQ(record.wideName[0], 0);
    EXPECT_EQ(record.flags, 0);
  }
}

// 1500 bytes without a NUL are read as UTF-8. Both the wide name and its narrow twin stop at 1023
// characters.
TEST(ArchiveNamesArea, LongUtf8NameIsCutToTheWideRoom) {
  const Bytes area(1500, 'u');
  FileBlock record;
  record.flags = FileUnicodeName;
  DecodeName(Work(area).data(), int(area.size()), true, record);
  EXPECT_EQ(Wide(record.wideName), std::u16string(1023, u'u'));
  EXPECT_EQ(std::string(record.name), std::string(1023, 'u'));
}

// ---------------------------------------------------------------------------
// File-name fix-ups

TEST(ArchiveNamesFixups, FoldersAttributesAndSeparators) {
  struct Case {
    const char* what;
    uint8_t unpVer, hostOs;
    uint16_t flags;
    uint32_t attributes;
    uint16_t flagsAfter;
    uint32_t attributesAfter;
  };
  // Each case lists the unpacked version, the host, and the flags and attributes before and after,
  // checking when a folder is marked by the attribute and when host attributes are replaced.
  const Case cases[] = {
      {"old version marks folders by attribute", 15, 0, 0x0000, 0x10, 0x00E0, 0x10},
      {"from version 20 the attribute alone is no folder", 20, 0, 0x0000, 0x10, 0x0000, 0x10},
      {"old version without the attribute", 15, 0, 0x0000, 0x20, 0x0000, 0x20},
      {"other folder-mask values stay", 29, 2, 0x00A0, 0x10, 0x00A0, 0x10},
      {"host 6 folder", 29, 6, 0x00E0, 0x1234, 0x00E0, 0x10},
      {"host 7 file", 29, 7, 0x0000, 0x81A4, 0x0000, 0x20},
      {"host 7 folder by old attribute", 15, 7, 0x0000, 0x10, 0x00E0, 0x10},
      {"host 5 keeps its attributes", 29, 5, 0x0000, 0x81A4, 0x0000, 0x81A4},
      {"host 3 keeps its attributes until normalised", 29, 3, 0x00E0, 0x41ED, 0x00E0, 0x41ED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileBlock record;
    record.unpVer = c.unpVer;
    record.hostOs = c.hostOs;
    record.flags = c.flags;
    record.attributes = c.attributes;
    ApplyFileNameFixups(record);
    EXPECT_EQ(record.flags, c.flagsAfter);
    EXPECT_EQ(record.attributes, c.attributesAfter);
  }

  // A separate record checks separators: every '/' becomes '\\' in both the narrow and the wide
  // name, and an existing '\\' stays.
  FileBlock record;
  std::snprintf(record.name, MaxPath, "%s", "a/b\\c/d.txt");
  const std::u16string wide = u"a/\u0431/d.txt";
  // u16string::copy writes no terminator, hence the next line.
  wide.copy(record.wideName, wide.size());
  record.wideName[wide.size()] = 0;
  ApplyFileNameFixups(record);
  EXPECT_STREQ(record.name, "a\\b\\c\\d.txt");
  EXPECT_EQ(Wide(record.wideName), u"a\\\u0431\\d.txt");
}

// ---------------------------------------------------------------------------
// Times

TEST(ArchiveNamesTimes, DosAndExtendedTimes) {
  struct Expected {
    int year, second, fraction;
  };
  // consumed is what DecodeTimes returns. The four Expected values cover mtime, ctime, atime and
  // arcTime in that order.
  struct Case {
    const char* what;
    bool extended;
    Bytes bytes;
    int consumed;
    Expected mtime, ctime, atime, arcTime;
  };
  // dosTime 0x3A6B5D2D: 2009-03-11 11:41:26. 0x4C215A2B: 2018-01-01 11:17:22.
  const Bytes dos2018 = {0x2B, 0x5A, 0x21, 0x4C};
  // All zeros: a time not present in the header must be cleared, not left over from a previous
  // header.
  const Expected none = {0, 0, 0};
  const Expected plain = {2009, 26, 0};
  const Case cases[] = {
      {"no extended time", false, {0x00, 0xF0}, 0, plain, none, none, none},
      {"mtime +1 s with 3 fraction bytes", true, {0x00, 0xF0, 0x01, 0x02, 0x03}, 5, {2009, 27, 0x030201}, none, none,
       none},
      {"mtime with 1 fraction byte", true, {0x00, 0x91, 0xAB}, 3, {2009, 26, 0xAB0000}, none, none, none},
      {"mtime with 2 fraction bytes", true, {0x00, 0xA2, 0x01, 0x02}, 4, {2009, 26, 0x020100}, none, none, none},
      {"ctime only", true, test::Concat({Bytes{0x00, 0x08}, dos2018}), 6, plain, {2018, 22, 0}, none, none},
      {"mtime marked present, nothing more", true, {0x00, 0x80}, 2, plain, none, none, none},
      {"groups without the present bit carry nothing", true, {0x77, 0x77, 0xFF}, 2, plain, none, none, none},
      {"all four", true,
       test::Concat({Bytes{0x8D, 0x9F, 0x01}, dos2018, Bytes{0xFF, 0xEE, 0xDD}, dos2018, dos2018, Bytes{0x05}}), 19,
       {2009, 26, 0x010000}, {2018, 23, 0xDDEEFF}, {2018, 22, 0}, {2018, 23, 0x050000}},
      // Only the bytes given are read; the rest count as zeros.
      {"cut short", true, {0x00, 0x08, 0x2B}, 6, plain, {1980, 22, 0}, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileBlock record;
    record.dosTime = 0x3A6B5D2D;
    record.flags = c.extended ? FileExtendedTime : 0;
    // Stale values seeded on purpose. The expectations of zero for ctime and of the fraction for
    // mtime prove that DecodeTimes overwrites both.
    record.ctime.year = 1999;  // stale values from an earlier header
    record.mtime.fraction = 77;
    EXPECT_EQ(DecodeTimes(c.bytes.data(), int(c.bytes.size()), record), c.consumed);
    // Parallel arrays, so one loop with SCOPED_TRACE(i) checks all four times and reports which
    // one failed.
    const TimeRecord* times[] = {&record.mtime, &record.ctime, &record.atime, &record.arcTime};
    const Expected* expected[] = {&c.mtime, &c.ctime, &c.atime, &c.arcTime};
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(times[i]->year, expected[i]->year);
      EXPECT_EQ(times[i]->second, expected[i]->second);
      EXPECT_EQ(times[i]->fraction, expected[i]->fraction);
    }
  }
  FileBlock record;
  record.dosTime = 0x3A6B5D2D;
  // With no extended bytes at all, mtime must still be filled from dosTime; this is checked down
  // to the minute.
  DecodeTimes(nullptr, 0, record);
  EXPECT_EQ(record.mtime.month, 3);
  EXPECT_EQ(record.mtime.day, 11);
  EXPECT_EQ(record.mtime.hour, 11);
  EXPECT_EQ(record.mtime.minute, 41);
}

// ---------------------------------------------------------------------------
// Through the reader: names and times as ReadBlockHeader leaves them

class ArchiveNamesInHeadersTest : public testing::Test {
 protected:
  // Resets the shared run state, so each test's ScriptedUi log and errors begin empty.
  void SetUp() override { test::ResetRunState(); }
  void TearDown() override {
    // Removes every archive ReadFirst wrote, including those of tests that failed an ASSERT part
    // way.
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  // Reads the first block after the main block of an archive holding block.
  bool ReadFirst(ArchiveReader& reader, const Bytes& block) {
    // The path holds the test name and a count of earlier calls, so two archives in one test never
    // share a file.
    const std::string path = testing::TempDir() + "vok_names_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(paths_.size()) + ".bin";
    paths_.push_back(path);
    if (!test::WriteBytes(path, test::SimpleArchive({block}))) return false;
    // Succeeds only if the archive opens, its start reads, and ReadBlockHeader returns a positive
    // result for the block after the main block.
    return reader.Open(path.c_str(), nullptr) && reader.ReadArchiveStart(true) && reader.ReadBlockHeader() > 0;
  }

  // Records log lines that the run reports. Each test expects none, so a reported header error
  // fails the test.
  test::ScriptedUi ui;

 private:
  std::vector<std::string> paths_;
};

// Combines DecodeName and the fix-ups as the reader applies them, for example slashes turning into
// backslashes in both the narrow and wide forms.
TEST_F(ArchiveNamesInHeadersTest, FileBlockNamesAreDecodedAndFixedUp) {
  struct Case {
    const char* what;
    Bytes area;
    uint16_t flags;
    uint8_t unpVer, hostOs;
    uint32_t attributes;
    std::string name;
    std::u16string wide;
    uint16_t flagsAfter;
    uint32_t attributesAfter;
  };
  const Case cases[] = {
      {"slashes in a narrow name", Area("a/b/c.txt", {}, false), 0, 29, 2, 0x20, "a\\b\\c.txt", u"", 0, 0x20},
      {"slashes in both forms", Area("a/b", {0x00, 0x00, 'a', '/', 'b'}), 0x0200, 29, 2, 0x20, "a\\b", u"a\\b", 0x0200,
       0x20},
      {"UTF-8 name", Area("x/y", {}, false), 0x0200, 29, 3, 0x81A4, "x\\y", u"x\\y", 0x0200, 0x81A4},
      {"Unicode name decoding to nothing", Area("abc", {0x00}), 0x0200, 29, 2, 0x20, "abc", u"", 0, 0x20},
      {"old folder", Area("old", {}, false), 0, 15, 0, 0x10, "old", u"", 0x00E0, 0x10},
      {"foreign host folder", Area("dir", {}, false), 0x00E0, 29, 7, 0x41ED, "dir", u"", 0x00E0, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RawFile f;
    f.nameArea = c.area;
    f.flags = c.flags;
    f.unpVer = c.unpVer;
    f.hostOs = c.hostOs;
    f.attributes = c.attributes;
    ArchiveReader reader;
    ASSERT_TRUE(ReadFirst(reader, test::FileBlockBytes(f)));
    EXPECT_EQ(std::string(reader.fileBlock.name), c.name);
    EXPECT_EQ(Wide(reader.fileBlock.wideName), c.wide);
    EXPECT_EQ(reader.fileBlock.flags, c.flagsAfter);
    EXPECT_EQ(reader.fileBlock.attributes, c.attributesAfter);
    EXPECT_TRUE(ui.log.empty());  // decoding changes nothing the checksum covers
  }
}

// A service block keeps its slashes and attributes, and gets no wide name even with the Unicode
// flag and encoded bytes.
TEST_F(ArchiveNamesInHeadersTest, ServiceBlockNameIsNotFixedUp) {
  test::RawFile s;
  s.blockType = 0x7A;
  s.nameArea = Area("a/b", {0x00, 0x00, 'a', '/', 'b'});
  s.flags = 0x0200;
  s.hostOs = 7;
  s.attributes = 0x1234;
  ArchiveReader reader;
  ASSERT_TRUE(ReadFirst(reader, test::FileBlockBytes(s)));
  EXPECT_STREQ(reader.serviceBlock.name, "a/b");
  EXPECT_EQ(reader.serviceBlock.wideName[0], 0);
  EXPECT_EQ(reader.serviceBlock.attributes, 0x1234u);
}

// Only 4095 bytes of a 5000-byte area are taken, yet nameSize keeps 5000. Later fields are then
// read from the header as laid out.
TEST_F(ArchiveNamesInHeadersTest, TimesFollowTheSaltAndTheLongArea) {
  test::RawFile f;
  f.nameArea = Bytes(5000, 'n');  // only 4095 bytes are taken, the rest is read as later fields
  ArchiveReader reader;
  ASSERT_TRUE(ReadFirst(reader, test::FileBlockBytes(f)));
  EXPECT_EQ(std::string(reader.fileBlock.name), std::string(1023, 'n'));
  EXPECT_EQ(reader.fileBlock.nameSize, 5000);

  test::RawFile timed;
  timed.nameArea = Area("t", {}, false);
  timed.salt = Bytes(8, 0x11);
  // The extended time is placed after an eight-byte salt. Reading a ctime year of 2018 shows that
  // the salt was skipped before the times were decoded.
  timed.extendedTime = {0x00, 0x08, 0x2B, 0x5A, 0x21, 0x4C};
  ArchiveReader second;
  ASSERT_TRUE(ReadFirst(second, test::FileBlockBytes(timed)));
  EXPECT_EQ(second.fileBlock.ctime.year, 2018);
  EXPECT_EQ(second.fileBlock.mtime.year, 2009);
  // The salt's last byte must come back intact, so the times did not overlap it.
  EXPECT_EQ(second.fileBlock.salt[7], 0x11);
  EXPECT_TRUE(ui.log.empty());
}

}  // namespace
}  // namespace vok
