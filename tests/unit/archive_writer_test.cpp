// The archive writer: the bytes it lays down, checked field by field against
// the format's rules, its failure handling, and round trips through the reader.
#include "pack/archive_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "crypt/crc32.hpp"
#include "pack/name_encoding.hpp"
#include "platform/os_files.hpp"
#include "platform/text.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Offset of the first block after the main block: the 7 signature bytes plus the 13-byte main
// header. ParseAll starts here, and the failure tests expect Position() to come back to it when
// nothing was kept.
constexpr size_t kFirstBlock = 7 + 13;  // signature + main block

// Builds a TimeRecord field by field. The fraction defaults to 0, which the extended-time cases
// treat as needing no fraction bytes.
TimeRecord Time(int year, int month, int day, int hour, int minute, int second, int fraction = 0) {
  TimeRecord t;
  t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
  t.fraction = fraction;
  return t;
}

// 2009-03-11 11:41:26 in the packed DOS form: 29 << 25 | 3 << 21 | 11 << 16 | 11 << 11 | 41 << 5 | 13.
const TimeRecord kMtime = Time(2009, 3, 11, 11, 41, 26);
// kMtime packed by hand rather than through TimeToDos: 2009 - 1980 = 29 goes in the top bits and
// the seconds field holds 26 / 2 = 13, giving 0x3A000000 + 0x600000 + 0xB0000 + 0x5800 + 0x520 +
// 0xD.
constexpr uint32_t kMtimeDos = 0x3A6B5D2D;

// Default entry: the archive attribute and the whole, even-second kMtime, so it needs no
// extended-time field unless a test changes the time.
ArchiveEntry Entry(const char* name, uint64_t size = 0) {
  ArchiveEntry e;
  e.name = name;
  e.attributes = AttrArchive;
  e.mtime = kMtime;
  e.size = size;
  return e;
}

// One block as the reading rules lay it out.
struct Block {
  // Offset of the block's first byte within the archive.
  size_t at = 0;
  uint16_t headCrc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  // Covers the whole header, including anything after the name. A block's data, if any, starts
  // right after it.
  uint16_t headSize = 0;
  // File and service blocks:
  uint32_t packLow = 0, unpLow = 0, fileCrc = 0, dosTime = 0, attributes = 0;
  // Read only when FileLargeSizes is set, and stay 0 otherwise.
  uint32_t packHigh = 0, unpHigh = 0;
  uint8_t hostOs = 0, unpVer = 0, method = 0;
  Bytes name;
  // Holds the salt, the extended-time field or service data, in the order the tests below expect.
  Bytes afterName;  // to the end of the header
  // packHigh:packLow joined. This is how far next moves past the header.
  uint64_t packSize = 0;
  size_t next = 0;  // where the next block starts
};

// Reads the 7 common bytes first: checksum, type, flags and header size. For file and service
// blocks it then reads the fixed 32-byte layout, the optional high size fields and the name.
Block ParseBlock(const Bytes& bytes, size_t at) {
  Block b;
  b.at = at;
  const uint8_t* p = bytes.data() + at;
  b.headCrc = GetLe16(p);
  b.type = p[2];
  b.flags = GetLe16(p + 3);
  b.headSize = GetLe16(p + 5);
  b.next = at + b.headSize;
  if (b.type == FileBlockType || b.type == ServiceBlockType) {
    b.packLow = GetLe32(p + 7);
    b.unpLow = GetLe32(p + 11);
    b.hostOs = p[15];
    b.fileCrc = GetLe32(p + 16);
    b.dosTime = GetLe32(p + 20);
    b.unpVer = p[24];
    b.method = p[25];
    const uint16_t nameSize = GetLe16(p + 26);
    b.attributes = GetLe32(p + 28);
    // The fixed file-header part ends at 32. The two high size fields add 8 bytes, so the name
    // then starts at 40.
    size_t pos = 32;
    if (b.flags & FileLargeSizes) {
      b.packHigh = GetLe32(p + 32);
      b.unpHigh = GetLe32(p + 36);
      pos = 40;
    }
    b.name.assign(p + pos, p + pos + nameSize);
    b.afterName.assign(p + pos + nameSize, p + b.headSize);
    b.packSize = (uint64_t(b.packHigh) << 32) | b.packLow;
    // Data follows its header, so the next block is at at + headSize + packSize.
    b.next += b.packSize;
  } else if (b.type != EndBlockType && (b.flags & BlockHasData)) {
    // Other blocks flagged as carrying data hold a 32-bit data size right after the 7 common
    // bytes. An end block is never followed by data here.
    b.next += GetLe32(p + 7);
  }
  return b;
}

// The header checksum by its rule: low 16 bits of CRC32 over bytes 2 .. headSize.
uint16_t RuleCrc(const Bytes& bytes, size_t at) {
  // headSize is taken from the archive bytes themselves, so the checksum covers exactly as much as
  // the header claims.
  const uint16_t headSize = GetLe16(bytes.data() + at + 5);
  return uint16_t(Crc32(bytes.data() + at + 2, headSize - 2u));
}

// Walks every block from kFirstBlock, checking each header checksum against RuleCrc. At the end it
// checks that the blocks tile the file exactly.
std::vector<Block> ParseAll(const Bytes& bytes) {
  std::vector<Block> blocks;
  size_t at = kFirstBlock;
  // Stops once fewer than 7 bytes, the smallest header, remain.
  while (at + 7 <= bytes.size()) {
    Block b = ParseBlock(bytes, at);
    EXPECT_EQ(b.headCrc, RuleCrc(bytes, at)) << "block at " << at;
    blocks.push_back(b);
    // A header size below 7 would leave next at or before at and loop forever. Breaking here
    // leaves at short of the end, so the check below fails.
    if (b.headSize < 7) break;
    at = b.next;
  }
  // Catches trailing bytes as well as a block whose sizes run past the end.
  EXPECT_EQ(at, bytes.size());
  return blocks;
}

// The raw characters with no terminator, for comparing names and data.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ArchiveWriterTest : public testing::Test {
 protected:
  // Each test gets fresh run state and its own randomly named temporary folder, so archives from
  // different tests do not collide.
  void SetUp() override {
    test::ResetRunState();
    InitDbcsTable();
    std::random_device random;
    root_ = fs::temp_directory_path() / ("vok_writer_" + std::to_string(random()));
    fs::create_directories(root_);
  }

  void TearDown() override {
    // -1 switches injected short writes off, so one test's setting cannot carry over into the
    // next.
    SetShortWriteForTests(-1);
    std::error_code ec;
    // Uses the error_code overload, so a cleanup failure does not throw from TearDown.
    fs::remove_all(root_, ec);
  }

  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

  // A source file with the given content, open for reading in source.
  void Source(DiskFile& source, const std::string& name, const std::string& content) {
    // A fatal ASSERT inside this void helper returns only from the helper, not from the calling
    // test.
    ASSERT_TRUE(test::WriteBytes(Path(name), Text(content)));
    ASSERT_TRUE(source.Open(Path(name).c_str(), nullptr));
  }

  // mainFlags defaults to 0, which matches the zero flags word that TinyArchiveIsByteExact
  // expects.
  bool CreateArchive(ArchiveWriter& writer, const std::string& name = "out.vok", uint16_t mainFlags = 0) {
    return writer.Create(Path(name).c_str(), nullptr, mainFlags);
  }

  Bytes ArchiveBytes(const std::string& name = "out.vok") const { return test::ReadBytes(Path(name)); }

  test::ScriptedUi ui;
  fs::path root_;
};

// ---------------------------------------------------------------------------
// The bytes

TEST_F(ArchiveWriterTest, TinyArchiveIsByteExact) {
  // The whole archive is compared byte for byte against bytes built by hand, with the header
  // checksums computed by their rule.
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  DiskFile source;
  Source(source, "hello.txt", "Hello, world");
  ASSERT_TRUE(writer.AddStoredFile(Entry("hello.txt", 12), source));
  ASSERT_TRUE(writer.Finish()) << writer.ErrorMessage();
  EXPECT_STREQ(writer.ErrorMessage(), "");

  Bytes expected = {'V', 'o', 'k', '!', 0x1A, 0x07, 0x00};
  // Main block: checksum, type, flags 0, headSize 13, six reserved zero bytes.
  Bytes main = {0, 0, 0x73, 0x00, 0x00, 0x0D, 0x00, 0, 0, 0, 0, 0, 0};
  // File block: 32 fixed bytes and the 9-byte name.
  Bytes file = {0, 0, 0x74, 0x00, 0x00, 41, 0x00};
  // For stored data both sizes are the 12 bytes of "Hello, world".
  test::PutU32(file, 12);  // packSizeLow
  test::PutU32(file, 12);  // unpSizeLow
  file.push_back(2);       // hostOs: DOS-style attributes
  test::PutU32(file, test::Crc32Of(std::string("Hello, world")));
  test::PutU32(file, kMtimeDos);
  file.push_back(29);   // unpVer
  file.push_back('0');  // stored
  test::PutU16(file, 9);
  // Entry's AttrArchive comes out as 0x20, with no directory bit, since this is a file.
  test::PutU32(file, 0x20);
  for (char c : std::string("hello.txt")) file.push_back(uint8_t(c));
  // The end block is a bare 7-byte header with no data.
  Bytes end = {0, 0, 0x7B, 0x00, 0x00, 0x07, 0x00};
  for (Bytes* header : {&main, &file, &end}) {
    // Each checksum is filled in last because it covers every header byte after itself. It is
    // stored low byte first.
    const uint16_t crc = uint16_t(Crc32(header->data() + 2, header->size() - 2));
    (*header)[0] = uint8_t(crc);
    (*header)[1] = uint8_t(crc >> 8);
  }
  // Order: signature, main block, file header, the 12 data bytes right after their header, then
  // the end block.
  expected = test::Concat({expected, main, file, Text("Hello, world"), end});
  EXPECT_EQ(ArchiveBytes(), expected);
}

TEST_F(ArchiveWriterTest, FolderEntriesCarryTheFolderFlagsAndAttribute) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  ArchiveEntry folder = Entry("docs");
  folder.attributes = AttrReadOnly | AttrHidden;
  // The writer has to write zero sizes and CRC here. Otherwise ParseAll would skip 1234 bytes and
  // fail its end check.
  folder.size = 1234;  // a folder has no data whatever the entry says
  ASSERT_TRUE(writer.AddFolder(folder));
  ASSERT_TRUE(writer.Finish());
  const std::vector<Block> blocks = ParseAll(ArchiveBytes());
  ASSERT_EQ(blocks.size(), 2u);
  const Block& b = blocks[0];
  EXPECT_EQ(b.type, FileBlockType);
  // Exactly the directory mask, with no extended-time flag, because kMtime is a whole, even
  // second.
  EXPECT_EQ(b.flags, FileDirectoryMask);
  EXPECT_EQ(b.attributes, AttrReadOnly | AttrHidden | AttrDirectory);
  EXPECT_EQ(b.packLow, 0u);
  EXPECT_EQ(b.unpLow, 0u);
  EXPECT_EQ(b.fileCrc, 0u);
  EXPECT_EQ(b.hostOs, 2);
  EXPECT_EQ(b.unpVer, 29);
  EXPECT_EQ(b.method, '0');
  EXPECT_EQ(b.dosTime, kMtimeDos);
  EXPECT_EQ(b.name, Text("docs"));
  // Nothing follows the name: no salt and no extended time.
  EXPECT_TRUE(b.afterName.empty());
  EXPECT_EQ(blocks[1].type, EndBlockType);
}

TEST_F(ArchiveWriterTest, FilesNeverCarryTheFolderAttribute) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  ArchiveEntry file = Entry("f");
  file.attributes = AttrDirectory | AttrReadOnly;
  // With no data and zero sizes and CRC, only the header is written.
  ASSERT_TRUE(writer.AddFileBlock(file, FileBlockOptions(), nullptr, 0, 0));
  ASSERT_TRUE(writer.Finish());
  const Block b = ParseBlock(ArchiveBytes(), kFirstBlock);
  // The directory bit is dropped and the other attributes are kept.
  EXPECT_EQ(b.attributes, AttrReadOnly);
  EXPECT_EQ(b.flags & FileDirectoryMask, 0);
}

struct TimeCase {
  const char* what;
  TimeRecord mtime, ctime, atime;
  Bytes field;  // empty: no extended-time field
};

Bytes Dos(const TimeRecord& t) {
  Bytes b;
  // The 4-byte little-endian DOS time, as it appears inside the extended-time field for creation
  // and access times.
  test::PutU32(b, TimeToDos(t));
  return b;
}

TEST_F(ArchiveWriterTest, ExtendedTimeUsesTheFewestFractionBytes) {
  const TimeRecord c = Time(2001, 2, 3, 4, 5, 6);
  const TimeRecord a = Time(2002, 3, 4, 5, 6, 7, 0x010000);
  // The field opens with a little-endian flag word holding one 4-bit group per time: mtime in the
  // top nibble, then ctime, then atime, as the cases show. In each group 8 marks it present, 4
  // adds an odd second and the low two bits count fraction bytes, kept from the top. For example,
  // "three bytes" gives group 0xB = 8|3 followed by 0x56 0x34 0x12. In "middle byte only",
  // 0x005000 drops its zero low byte but keeps the zero top byte. ctime and atime also carry their
  // own DOS times.
  const TimeCase cases[] = {
      {"whole even second", kMtime, {}, {}, {}},
      {"odd second", Time(2009, 3, 11, 11, 41, 27), {}, {}, {0x00, 0xC0}},
      {"top byte only", Time(2009, 3, 11, 11, 41, 26, 0x120000), {}, {}, {0x00, 0x90, 0x12}},
      {"two bytes", Time(2009, 3, 11, 11, 41, 26, 0x123400), {}, {}, {0x00, 0xA0, 0x34, 0x12}},
      {"three bytes", Time(2009, 3, 11, 11, 41, 26, 0x123456), {}, {}, {0x00, 0xB0, 0x56, 0x34, 0x12}},
      {"odd second and lowest bit", Time(2009, 3, 11, 11, 41, 27, 1), {}, {}, {0x00, 0xF0, 0x01, 0x00, 0x00}},
      {"largest fraction", Time(2009, 3, 11, 11, 41, 26, 9999999), {}, {}, {0x00, 0xB0, 0x7F, 0x96, 0x98}},
      {"middle byte only", Time(2009, 3, 11, 11, 41, 26, 0x005000), {}, {}, {0x00, 0xA0, 0x50, 0x00}},
      {"creation time alone", kMtime, c, {}, test::Concat({{0x00, 0x08}, Dos(c)})},
      {"access time, odd, one byte", kMtime, {}, a, test::Concat({{0xD0, 0x00}, Dos(a), {0x01}})},
      {"all three", Time(2009, 3, 11, 11, 41, 26, 0x005000), c, a,
       test::Concat({{0xD0, 0xA8, 0x50, 0x00}, Dos(c), Dos(a), {0x01}})},
  };
  // All cases go into one archive as folders, so ParseAll's blocks line up with the cases by
  // index. The extra block is the end block.
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  for (const TimeCase& t : cases) {
    ArchiveEntry e = Entry("t");
    e.mtime = t.mtime;
    e.ctime = t.ctime;
    e.atime = t.atime;
    ASSERT_TRUE(writer.AddFolder(e));
  }
  ASSERT_TRUE(writer.Finish());
  const std::vector<Block> blocks = ParseAll(ArchiveBytes());
  ASSERT_EQ(blocks.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    // The header's DOS time always comes from mtime, even when the extended field adds the odd
    // second.
    EXPECT_EQ(blocks[i].dosTime, TimeToDos(cases[i].mtime));
    // The flag is set exactly when a field is expected. A whole, even mtime with no ctime or atime
    // writes none.
    EXPECT_EQ((blocks[i].flags & FileExtendedTime) != 0, !cases[i].field.empty());
    EXPECT_EQ(blocks[i].afterName, cases[i].field);
  }
}

TEST_F(ArchiveWriterTest, TimesOutsideTheDosRangeArePinnedToItsEnds) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  ArchiveEntry early = Entry("early");
  // A time before 1980 is pinned to 1980-01-01 00:00:00 and its fraction of 5 is dropped with it,
  // so no extended field follows.
  early.mtime = Time(1970, 1, 1, 0, 0, 1, 5);
  ArchiveEntry late = Entry("late");
  // A time after the range is pinned to 2107-12-31 23:59:58, the last even second the packed form
  // holds.
  late.mtime = Time(2200, 6, 1, 0, 0, 0);
  ArchiveEntry none = Entry("none");
  // A default TimeRecord is also written as 1980-01-01.
  none.mtime = TimeRecord();
  for (const ArchiveEntry* e : {&early, &late, &none}) ASSERT_TRUE(writer.AddFolder(*e));
  ASSERT_TRUE(writer.Finish());
  const std::vector<Block> blocks = ParseAll(ArchiveBytes());
  EXPECT_EQ(blocks[0].dosTime, TimeToDos(Time(1980, 1, 1, 0, 0, 0)));
  EXPECT_TRUE(blocks[0].afterName.empty());
  EXPECT_EQ(blocks[1].dosTime, TimeToDos(Time(2107, 12, 31, 23, 59, 58)));
  EXPECT_EQ(blocks[2].dosTime, TimeToDos(Time(1980, 1, 1, 0, 0, 0)));
}

TEST_F(ArchiveWriterTest, SaltComesBeforeTheExtendedTime) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  ArchiveEntry e = Entry("s");
  e.hasSalt = true;
  // Distinct salt bytes make their order visible in afterName.
  for (int i = 0; i < 8; i++) e.salt[i] = uint8_t(0xA0 + i);
  // The odd second forces an extended-time field with group 0xC (present, odd second) and no
  // fraction bytes.
  e.mtime.second = 27;
  ASSERT_TRUE(writer.AddFileBlock(e, FileBlockOptions(), nullptr, 0, 0));
  ASSERT_TRUE(writer.Finish());
  const Block b = ParseBlock(ArchiveBytes(), kFirstBlock);
  EXPECT_EQ(b.flags, FileSalt | FileExtendedTime);
  // The 8 salt bytes come first, then the 2-byte flag word 0xC000, stored low byte first.
  EXPECT_EQ(b.afterName, Bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0x00, 0xC0}));
}

TEST_F(ArchiveWriterTest, UnicodeNamesSetTheirFlag) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  // The true name uses a backslash separator. The narrow twin below only approximates it with
  // question marks.
  const std::u16string wide = u"\u65E5\u672C\u8A9E\\\u30D5\u30A1\u30A4\u30EB.txt";
  ArchiveEntry e = Entry("???\\????.txt");
  e.wideName = reinterpret_cast<const WideChar*>(wide.c_str());
  ASSERT_TRUE(writer.AddFolder(e));
  ASSERT_TRUE(writer.Finish());
  const Block b = ParseBlock(ArchiveBytes(), kFirstBlock);
  EXPECT_EQ(b.flags & FileUnicodeName, FileUnicodeName);
  NameArea area;
  // The expected name area is whatever BuildNameArea produces for the same narrow and wide pair.
  ASSERT_EQ(BuildNameArea(e.name, e.wideName, area), NameProblem::None);
  EXPECT_EQ(b.name, Bytes(area.bytes, area.bytes + area.size));
}

struct SizeCase {
  const char* what;
  uint64_t size;
  uint8_t method;
  bool unknown;
  uint64_t bound;
  bool highFields;
  uint32_t unpLow, unpHigh;
};

TEST_F(ArchiveWriterTest, HighSizeFieldsAreReservedWhenEitherSizeMayNeedThem) {
  constexpr uint64_t Auto = FileBlockOptions::AutoPackBound;
  // The low field alone holds up to 0xFFFFFFFE. 0xFFFFFFFF with no high fields marks an unknown
  // size, as the last row shows, so a real size of that value needs the high fields. With method
  // '3' and the automatic bound, 0xF0000000 reserves them because packed output may outgrow 4 GiB.
  // A caller-given bound of the same value does not reserve them.
  const SizeCase cases[] = {
      {"small stored", 1000, '0', false, Auto, false, 1000, 0},
      {"largest low-only size", 0xFFFFFFFE, '0', false, Auto, false, 0xFFFFFFFE, 0},
      {"all ones would read as unknown", 0xFFFFFFFF, '0', false, Auto, true, 0xFFFFFFFF, 0},
      {"five gigabytes", 5ull << 30, '0', false, Auto, true, 0x40000000, 1},
      {"packed may outgrow 4 GiB", 0xF0000000, '3', false, Auto, true, 0xF0000000, 0},
      {"packed stays far below", 0x10000000, '3', false, Auto, false, 0x10000000, 0},
      {"bound given by the caller", 0xF0000000, '3', false, 0xF0000000, false, 0xF0000000, 0},
      {"unknown size", 123, '3', true, Auto, false, 0xFFFFFFFF, 0},
  };
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  for (const SizeCase& c : cases) {
    ArchiveEntry e = Entry("n", c.size);
    e.sizeUnknown = c.unknown;
    FileBlockOptions options;
    options.method = c.method;
    options.packSizeBound = c.bound;
    // Every block carries the same 3 data bytes and the same CRC, so only the size fields differ.
    ASSERT_TRUE(writer.AddFileBlock(e, options, "xyz", 3, 0xCAFEF00D)) << c.what;
  }
  ASSERT_TRUE(writer.Finish());
  const std::vector<Block> blocks = ParseAll(ArchiveBytes());
  ASSERT_EQ(blocks.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); i++) {
    const SizeCase& c = cases[i];
    SCOPED_TRACE(c.what);
    // For example, five gigabytes is 5 << 30 = 0x140000000, which splits into high 1 and low
    // 0x40000000.
    EXPECT_EQ((blocks[i].flags & FileLargeSizes) != 0, c.highFields);
    EXPECT_EQ(blocks[i].unpLow, c.unpLow);
    EXPECT_EQ(blocks[i].unpHigh, c.unpHigh);
    // The pack size stays 3 even when the high fields are reserved, because the high pack field is
    // 0.
    EXPECT_EQ(blocks[i].packSize, 3u);
    EXPECT_EQ(blocks[i].method, c.method);
    EXPECT_EQ(blocks[i].fileCrc, 0xCAFEF00Du);
  }
}

TEST_F(ArchiveWriterTest, PackedDataOfUnknownLengthIsPatchedIn) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  FileBlockOptions options;
  options.method = '3';
  options.extraFlags = FileSolid;
  // The entry announces 100000 unpacked bytes, but the packed length is unknown when the header is
  // written.
  ASSERT_TRUE(writer.BeginFileBlock(Entry("packed", 100000), options));
  // The position right after the header is where packed data begins. It is used below to slice the
  // data out.
  const int64_t dataStart = writer.Position();
  ASSERT_TRUE(writer.WritePacked("abc", 3));
  ASSERT_TRUE(writer.WritePacked("defgh", 5));
  // A zero-length write succeeds and adds nothing.
  ASSERT_TRUE(writer.WritePacked("", 0));
  EXPECT_EQ(writer.Position(), dataStart + 8);
  // Sets the packed length of 8 and the CRC in the header already written. ParseAll's checksum
  // check shows the header checksum was recomputed as well.
  ASSERT_TRUE(writer.EndFileBlock(0x12345678));
  ASSERT_TRUE(writer.Finish());
  const Bytes bytes = ArchiveBytes();
  const std::vector<Block> blocks = ParseAll(bytes);
  ASSERT_EQ(blocks.size(), 2u);
  // extraFlags pass through unchanged, and 100000 bytes with the automatic bound adds no
  // large-size flag.
  EXPECT_EQ(blocks[0].flags, FileSolid);
  EXPECT_EQ(blocks[0].packLow, 8u);
  EXPECT_EQ(blocks[0].unpLow, 100000u);
  EXPECT_EQ(blocks[0].fileCrc, 0x12345678u);
  EXPECT_EQ(Bytes(bytes.begin() + dataStart, bytes.begin() + dataStart + 8), Text("abcdefgh"));
}

TEST_F(ArchiveWriterTest, ServiceBlocksFollowTheirLayout) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  const std::string comment = "Title=Setup\r\n";
  ServiceBlockSpec service;
  service.name = "CMT";
  service.data = reinterpret_cast<const uint8_t*>(comment.data());
  service.dataSize = uint32_t(comment.size());
  const uint8_t serviceData[] = {'x', 'y'};
  service.serviceData = serviceData;
  service.serviceDataSize = 2;
  // The sub flags land in the attributes field, as the check below shows.
  service.subFlags = 1;
  service.hasSalt = true;
  for (int i = 0; i < 8; i++) service.salt[i] = uint8_t(i + 1);
  ASSERT_TRUE(writer.AddServiceBlock(service));
  ASSERT_TRUE(writer.Finish());
  const Bytes bytes = ArchiveBytes();
  const std::vector<Block> blocks = ParseAll(bytes);
  ASSERT_EQ(blocks.size(), 2u);
  const Block& b = blocks[0];
  EXPECT_EQ(b.type, ServiceBlockType);
  EXPECT_EQ(b.flags, FileSalt);
  EXPECT_EQ(b.name, Text("CMT"));
  EXPECT_EQ(b.attributes, 1u);
  // The stored comment: packed and unpacked sizes both equal its length, and the CRC is over its
  // bytes.
  EXPECT_EQ(b.packLow, comment.size());
  EXPECT_EQ(b.unpLow, comment.size());
  EXPECT_EQ(b.fileCrc, test::Crc32Of(comment));
  // The reader's rule for the service data area: headSize - 32 - nameSize - 8 (salt).
  EXPECT_EQ(b.headSize - 32 - 3 - 8, 2);
  // The service data comes first, then the salt. That is 13 + ... bytes: headSize - 32 - 3 - 8
  // leaves exactly the 2 service bytes.
  EXPECT_EQ(b.afterName, Bytes({'x', 'y', 1, 2, 3, 4, 5, 6, 7, 8}));
  // The comment data lies between the header's end and the next block.
  EXPECT_EQ(Bytes(bytes.begin() + long(b.at + b.headSize), bytes.begin() + long(b.next)), Text(comment));
}

TEST_F(ArchiveWriterTest, GenericBlocksAnnounceTheirData) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  const uint8_t body[] = {1, 2, 3};
  // The first block has a 4-byte data part, the second has none.
  ASSERT_TRUE(writer.AddGenericBlock(0x77, 0x0004, body, 3, "data", 4));
  ASSERT_TRUE(writer.AddGenericBlock(0x78, 0, body, 3, nullptr, 0));
  ASSERT_TRUE(writer.Finish());
  const Bytes bytes = ArchiveBytes();
  const std::vector<Block> blocks = ParseAll(bytes);
  ASSERT_EQ(blocks.size(), 3u);
  // Because data follows, the writer adds 0x8000 to the caller's 0x0004.
  EXPECT_EQ(blocks[0].flags, 0x8004);
  // 7 common bytes, the 4-byte data size and the 3 body bytes. The data itself is not counted in
  // headSize.
  EXPECT_EQ(blocks[0].headSize, 7 + 4 + 3);
  EXPECT_EQ(GetLe32(bytes.data() + kFirstBlock + 7), 4u);
  // The body starts right after the size field, at kFirstBlock + 11. The header ends at +14, where
  // the data begins.
  EXPECT_EQ(Bytes(bytes.begin() + kFirstBlock + 11, bytes.begin() + kFirstBlock + 18), Bytes({1, 2, 3, 'd', 'a', 't', 'a'}));
  EXPECT_EQ(blocks[1].flags, 0);
  // With no data there is no size field and no added flag, so the header is 7 + 3 bytes.
  EXPECT_EQ(blocks[1].headSize, 7 + 3);
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(ArchiveWriterTest, SourcesThatChangeSizeAreRefusedAndTakenBack) {
  struct Case {
    const char* what;
    std::string content;
    uint64_t announced;
    WriterError error;
  };
  // 200000 bytes is three full 65536-byte pieces plus 3392, so the mismatch surfaces after several
  // pieces.
  const std::string big(200000, 'b');  // more than one 64 KiB piece
  const Case cases[] = {
      {"shorter", "12345", 10, WriterError::SourceShorter},
      {"longer", "12345", 3, WriterError::SourceLonger},
      {"shorter after several pieces", big, big.size() + 1, WriterError::SourceShorter},
      {"longer by one byte after several pieces", big, big.size() - 1, WriterError::SourceLonger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveWriter writer;
    ASSERT_TRUE(CreateArchive(writer));
    DiskFile changing;
    Source(changing, "changing.bin", c.content);
    // The size mismatch is found while copying. The Position check below shows that the partly
    // written entry is taken back.
    EXPECT_FALSE(writer.AddStoredFile(Entry("changing.bin", c.announced), changing));
    EXPECT_EQ(writer.Error(), c.error);
    // A refused source does not fail the archive: Failed() stays false and later calls still work.
    EXPECT_FALSE(writer.Failed());
    // The message names the source file's path.
    EXPECT_NE(std::string(writer.ErrorMessage()).find(Path("changing.bin")), std::string::npos)
        << writer.ErrorMessage();
    EXPECT_EQ(writer.Position(), int64_t(kFirstBlock));
    // The archive goes on as if the entry had never been offered.
    DiskFile good;
    Source(good, "good.txt", "fine");
    ASSERT_TRUE(writer.AddStoredFile(Entry("good.txt", 4), good));
    ASSERT_TRUE(writer.Finish());
    // Only good.txt and the end block remain.
    const std::vector<Block> blocks = ParseAll(ArchiveBytes());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].name, Text("good.txt"));
    EXPECT_EQ(blocks[0].fileCrc, test::Crc32Of(std::string("fine")));
  }
}

TEST_F(ArchiveWriterTest, AbortAndAbandonLeaveNoFileBehind) {
  {
    ArchiveWriter writer;
    ASSERT_TRUE(CreateArchive(writer, "aborted.vok"));
    DiskFile source;
    Source(source, "a.txt", "aaaa");
    ASSERT_TRUE(writer.AddStoredFile(Entry("a.txt", 4), source));
    EXPECT_TRUE(Exists("aborted.vok"));
    // Abort deletes the partly written archive, and calling it again has no further effect.
    writer.Abort();
    EXPECT_FALSE(Exists("aborted.vok"));
    writer.Abort();  // twice is harmless
  }
  {
    // A writer that goes out of scope without Finish also leaves no file.
    ArchiveWriter writer;
    ASSERT_TRUE(CreateArchive(writer, "abandoned.vok"));
    ASSERT_TRUE(writer.AddFolder(Entry("d")));
  }
  EXPECT_FALSE(Exists("abandoned.vok"));
  {
    ArchiveWriter writer;
    // Finish keeps the file after the writer is destroyed.
    ASSERT_TRUE(CreateArchive(writer, "finished.vok"));
    ASSERT_TRUE(writer.Finish());
  }
  EXPECT_TRUE(Exists("finished.vok"));
}

TEST_F(ArchiveWriterTest, AWriteFailureFailsTheArchiveWithItsName) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer, "broken.vok"));
  // The next header write comes out short, so adding the folder fails.
  SetShortWriteForTests(3);
  EXPECT_FALSE(writer.AddFolder(Entry("d")));
  // Unlike a refused entry, a write failure marks the whole writer failed.
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(writer.Error(), WriterError::WriteFailed);
  EXPECT_NE(std::string(writer.ErrorMessage()).find(Path("broken.vok")), std::string::npos) << writer.ErrorMessage();
  // Everything after fails too, and keeps the first reason.
  EXPECT_FALSE(writer.AddFolder(Entry("e")));
  EXPECT_FALSE(writer.Finish());
  EXPECT_EQ(writer.Error(), WriterError::WriteFailed);
  // Abort still removes the file after a failure.
  writer.Abort();
  EXPECT_FALSE(Exists("broken.vok"));
}

TEST_F(ArchiveWriterTest, CreateFailureNamesThePathAndDeletesNothing) {
  ArchiveWriter writer;
  // The parent folder does not exist, so Create fails with a message naming the archive.
  const std::string path = Path("missing-folder") + "/x.vok";
  EXPECT_FALSE(writer.Create(path.c_str(), nullptr));
  EXPECT_EQ(writer.Error(), WriterError::CreateFailed);
  EXPECT_NE(std::string(writer.ErrorMessage()).find("x.vok"), std::string::npos);
  // Abort after a failed Create deletes nothing, which the existing-folder case below checks
  // directly.
  writer.Abort();
  // A folder of the archive's name cannot be created over, and is left alone.
  fs::create_directories(root_ / "taken.vok");
  ArchiveWriter second;
  EXPECT_FALSE(CreateArchive(second, "taken.vok"));
  second.Abort();
  EXPECT_TRUE(fs::is_directory(root_ / "taken.vok"));
}

TEST_F(ArchiveWriterTest, NamesTheReaderCannotTakeAreRefusedBeforeAnythingIsWritten) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  // 1024 bytes are refused and 1023 are accepted below, so 1023 is the longest name taken.
  const std::string tooLong(1024, 'n');
  DiskFile source;
  Source(source, "s.txt", "s");
  EXPECT_FALSE(writer.AddStoredFile(Entry(tooLong.c_str(), 1), source));
  EXPECT_EQ(writer.Error(), WriterError::NameTooLong);
  EXPECT_NE(std::string(writer.ErrorMessage()).find("too long"), std::string::npos);
  // An empty name is refused as well.
  EXPECT_FALSE(writer.AddFolder(Entry("")));
  EXPECT_EQ(writer.Error(), WriterError::NameEmpty);
  // Both refusals leave the writer usable, with nothing written.
  EXPECT_FALSE(writer.Failed());
  EXPECT_EQ(writer.Position(), int64_t(kFirstBlock));
  const std::string longest(1023, 'n');
  EXPECT_TRUE(writer.AddFolder(Entry(longest.c_str())));
  EXPECT_TRUE(writer.Finish());
}

TEST_F(ArchiveWriterTest, CallsOutOfOrderOrAgainstTheFormatAreRefused) {
  ArchiveWriter writer;
  // Before Create, every call is refused.
  EXPECT_FALSE(writer.AddFolder(Entry("early")));
  EXPECT_EQ(writer.Error(), WriterError::BadRequest);
  EXPECT_FALSE(writer.Finish());
  // Each of these main flags is refused at Create, and no file is left behind.
  for (uint16_t flags : {MainOldComment, MainEncryptedHeaders, MainEncryptVersion}) {
    EXPECT_FALSE(CreateArchive(writer, "flags.vok", flags));
    EXPECT_EQ(writer.Error(), WriterError::BadRequest);
  }
  EXPECT_FALSE(Exists("flags.vok"));
  // MainSolid is accepted and written into the main header.
  ASSERT_TRUE(CreateArchive(writer, "out.vok", MainSolid));
  // A second Create is refused while an archive is open.
  EXPECT_FALSE(CreateArchive(writer, "second.vok"));
  FileBlockOptions owned;
  // The writer sets FileLargeSizes itself from the sizes, so asking for it is refused.
  owned.extraFlags = FileLargeSizes;
  EXPECT_FALSE(writer.AddFileBlock(Entry("x"), owned, nullptr, 0, 0));
  EXPECT_EQ(writer.Error(), WriterError::BadRequest);
  // Block types that have their own layout cannot be written as generic blocks.
  for (uint8_t type : {MainBlockType, FileBlockType, OldCommentBlockType, ServiceBlockType, EndBlockType})
    EXPECT_FALSE(writer.AddGenericBlock(type, 0, nullptr, 0, nullptr, 0)) << int(type);
  // Packed writes and ending a block are refused while no file block is open.
  EXPECT_FALSE(writer.WritePacked("x", 1));
  EXPECT_FALSE(writer.EndFileBlock(0));
  ASSERT_TRUE(writer.BeginFileBlock(Entry("open"), FileBlockOptions()));
  // While a block is open, other blocks and Finish are refused.
  EXPECT_FALSE(writer.AddFolder(Entry("meanwhile")));
  EXPECT_FALSE(writer.Finish());
  // Cancelling takes back the open block without failing the writer, as the lone end block below
  // shows.
  ASSERT_TRUE(writer.CancelFileBlock());
  EXPECT_FALSE(writer.Failed());
  ASSERT_TRUE(writer.Finish());
  // A second Finish is refused, and so is anything added after Finish.
  EXPECT_FALSE(writer.Finish());
  EXPECT_FALSE(writer.AddFolder(Entry("late")));
  const Bytes bytes = ArchiveBytes();
  // The main flags word sits at offset 7 + 3: after the signature, the 2-byte checksum and the
  // type byte.
  EXPECT_EQ(GetLe16(bytes.data() + 7 + 3), MainSolid);
  EXPECT_EQ(ParseAll(bytes).size(), 1u);  // the end block alone
}

// ---------------------------------------------------------------------------
// Round trips through the reader

std::string AnsiOf(const std::u16string& wide) {
  // Room for up to 4 narrow bytes per UTF-16 unit plus the terminator. The result is empty if
  // conversion fails.
  std::vector<char> narrow(wide.size() * 4 + 1);
  if (!WideToNarrow(reinterpret_cast<const WideChar*>(wide.c_str()), narrow.data(), int(narrow.size()))) return "";
  return std::string(narrow.data());
}

// What the reader made of one file block.
struct ReadEntry {
  std::string name;  // ANSI
  std::u16string wideName;
  uint64_t packSize = 0, unpSize = 0;
  uint32_t attributes = 0, fileCrc = 0;
  bool folder = false;
  TimeRecord mtime, ctime, atime, arcTime;
};

void ExpectSameTime(const TimeRecord& read, const TimeRecord& written, const char* which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(read.year, written.year);
  // Year 0 means no time was given, so only the year is compared.
  if (written.year == 0) return;
  EXPECT_EQ(read.month, written.month);
  EXPECT_EQ(read.day, written.day);
  EXPECT_EQ(read.hour, written.hour);
  EXPECT_EQ(read.minute, written.minute);
  EXPECT_EQ(read.second, written.second);
  // Fractions must match exactly, so the extended field has to keep every fraction byte, for
  // example 9999999.
  EXPECT_EQ(read.fraction, written.fraction);
}

class ArchiveWriterRoundTripTest : public ArchiveWriterTest {
 protected:
  // Walks the archive as extraction does and keeps every file block.
  std::vector<ReadEntry> ReadBack(ArchiveReader& reader, const std::string& name = "out.vok") {
    std::vector<ReadEntry> entries;
    EXPECT_TRUE(reader.Open(Path(name).c_str(), nullptr));
    EXPECT_TRUE(reader.ReadArchiveStart(false));
    // The walk ends when ReadBlockHeader returns 0 or less.
    while (reader.ReadBlockHeader() > 0) {
      types.push_back(reader.lastBlockType);
      if (reader.lastBlockType == FileBlockType) {
        const FileBlock& f = reader.fileBlock;
        ReadEntry e;
        e.name = OemToAnsiStatic(f.name);
        // Empty when the block carried no Unicode name.
        e.wideName = reinterpret_cast<const char16_t*>(f.wideName);
        e.packSize = f.packSize;
        e.unpSize = f.unpSize;
        e.attributes = f.attributes;
        e.fileCrc = f.fileCrc;
        e.folder = reader.IsDirectory();
        e.mtime = f.mtime, e.ctime = f.ctime, e.atime = f.atime, e.arcTime = f.arcTime;
        entries.push_back(e);
      }
      // Skips every block's data, whatever its type, so the next header read starts at the next
      // block.
      reader.SkipToNextBlock();
    }
    EXPECT_FALSE(reader.brokenHeader);
    // gtest evaluates the streamed front() text only when the expectation fails, which means the
    // log is not empty.
    EXPECT_TRUE(ui.log.empty()) << ui.log.front().text;
    return entries;
  }

  // Every block type the walk met, including the end block, in order.
  std::vector<uint8_t> types;
};

TEST_F(ArchiveWriterRoundTripTest, NamesSizesTimesAndAttributesComeBack) {
  struct Written {
    std::u16string wide;  // the true name
    std::string narrow;   // as the caller has it; may be an approximation
    bool giveTwin;
    bool folder;
    std::string content;
    uint32_t attributes;
    TimeRecord mtime, ctime, atime;
  };
  const Written written[] = {
      {u"docs", "docs", false, true, "", AttrReadOnly | AttrHidden, Time(2011, 12, 31, 23, 59, 59, 1),
       Time(2010, 1, 2, 3, 4, 5, 0x120000), Time(2012, 6, 7, 8, 9, 10)},
      {u"docs\\readme.txt", "docs\\readme.txt", false, false, "read me", AttrReadOnly | AttrArchive,
       Time(2020, 2, 29, 12, 0, 1, 0x123456), {}, {}},
      {u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC.txt", "", false, false, "alpha", AttrArchive,
       Time(2015, 5, 5, 5, 5, 4, 9999999), {}, Time(2016, 1, 1, 0, 0, 0, 0x000100)},
      {u"\u65E5\u672C\u8A9E\\\u30D5\u30A1\u30A4\u30EB.txt", "???\\????.txt", true, false, "nihongo",
       AttrArchive, kMtime, {}, {}},
      {u"party \U0001F389 plan.doc", "", true, false, std::string(70000, 'p'), AttrArchive | AttrSystem, kMtime,
       {}, {}},
      {u"caf\u00E9", "", false, true, "", 0, kMtime, {}, {}},
  };
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  const std::string comment = "Title=Round trip";
  ServiceBlockSpec cmt;
  cmt.name = "CMT";
  cmt.data = reinterpret_cast<const uint8_t*>(comment.data());
  cmt.dataSize = uint32_t(comment.size());
  ASSERT_TRUE(writer.AddServiceBlock(cmt));
  int sourceCount = 0;
  for (const Written& w : written) {
    // Uses the narrow name given, if any. Otherwise a twin-only entry gets an empty narrow name,
    // and the rest use AnsiOf of the wide name.
    const std::string narrow = !w.narrow.empty() ? w.narrow : w.giveTwin ? std::string() : AnsiOf(w.wide);
    ArchiveEntry e;
    // narrow lives until the end of the iteration, which covers the Add call that reads it.
    e.name = narrow.c_str();
    e.wideName = w.giveTwin ? reinterpret_cast<const WideChar*>(w.wide.c_str()) : nullptr;
    e.attributes = w.attributes;
    e.mtime = w.mtime, e.ctime = w.ctime, e.atime = w.atime;
    e.size = w.content.size();
    if (w.folder) {
      ASSERT_TRUE(writer.AddFolder(e)) << writer.ErrorMessage();
    } else {
      DiskFile source;
      // Each stored entry gets its own uniquely named source file.
      Source(source, "src" + std::to_string(sourceCount++), w.content);
      ASSERT_TRUE(writer.AddStoredFile(e, source)) << writer.ErrorMessage();
    }
  }
  ASSERT_TRUE(writer.Finish());

  ArchiveReader reader;
  const std::vector<ReadEntry> entries = ReadBack(reader);
  // The CMT service block written first is reported by the reader as a comment.
  EXPECT_TRUE(reader.hasComment);
  ASSERT_EQ(entries.size(), std::size(written));
  for (size_t i = 0; i < entries.size(); i++) {
    const Written& w = written[i];
    const ReadEntry& r = entries[i];
    SCOPED_TRACE(i);
    // Names written without the Unicode flag come back only in narrow form, so they are compared
    // through AnsiOf.
    if (!r.wideName.empty()) {
      EXPECT_EQ(r.wideName, w.wide);
    } else {
      EXPECT_EQ(r.name, AnsiOf(w.wide));  // stored as plain OEM text
    }
    EXPECT_EQ(r.folder, w.folder);
    // Folders read back with AttrDirectory added to the attributes given.
    EXPECT_EQ(r.attributes, w.attributes | (w.folder ? AttrDirectory : 0));
    EXPECT_EQ(r.unpSize, w.content.size());
    // For stored entries the packed size equals the content size. 70000 bytes span more than one
    // piece.
    EXPECT_EQ(r.packSize, w.content.size());
    EXPECT_EQ(r.fileCrc, w.folder ? 0u : test::Crc32Of(w.content));
    ExpectSameTime(r.mtime, w.mtime, "mtime");
    ExpectSameTime(r.ctime, w.ctime, "ctime");
    ExpectSameTime(r.atime, w.atime, "atime");
    // No archive time is ever written.
    EXPECT_EQ(r.arcTime.year, 0);
  }
  // The names that needed it really did go in as Unicode.
  EXPECT_EQ(entries[3].wideName, written[3].wide);
  EXPECT_EQ(entries[4].wideName, written[4].wide);
  // The plain ASCII name stays narrow.
  EXPECT_TRUE(entries[1].wideName.empty());
}

TEST_F(ArchiveWriterRoundTripTest, SizeRulesComeBackAsTheReaderDefinesThem) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  ArchiveEntry unknown = Entry("unknown");
  unknown.sizeUnknown = true;
  // An unknown size still carries 3 data bytes and a real CRC.
  ASSERT_TRUE(writer.AddFileBlock(unknown, FileBlockOptions(), "zzz", 3, test::Crc32Of(std::string("zzz"))));
  ArchiveEntry allOnes = Entry("all-ones", 0xFFFFFFFFu);
  ASSERT_TRUE(writer.AddFileBlock(allOnes, FileBlockOptions(), nullptr, 0, 0));
  ArchiveEntry huge = Entry("huge", (5ull << 30) + 7);
  ASSERT_TRUE(writer.AddFileBlock(huge, FileBlockOptions(), "h", 1, 0));
  // Stored data of unknown length, streamed to its end.
  DiskFile source;
  Source(source, "stream.bin", std::string(100000, 's'));
  ArchiveEntry streamed = Entry("streamed");
  streamed.sizeUnknown = true;
  ASSERT_TRUE(writer.AddStoredFile(streamed, source));
  ASSERT_TRUE(writer.Finish());

  ArchiveReader reader;
  const std::vector<ReadEntry> entries = ReadBack(reader);
  ASSERT_EQ(entries.size(), 4u);
  // The reader turns an unknown size into 0x7FFFFFFF00000000.
  EXPECT_EQ(entries[0].unpSize, 0x7FFFFFFF00000000ull);
  EXPECT_EQ(entries[0].packSize, 3u);
  // All ones reads back as an exact size because the high fields were reserved.
  EXPECT_EQ(entries[1].unpSize, 0xFFFFFFFFull);
  EXPECT_EQ(entries[2].unpSize, (5ull << 30) + 7);
  EXPECT_EQ(entries[2].packSize, 1u);
  // The streamed entry keeps the unknown marker, while its pack size was set to the 100000 bytes
  // copied.
  EXPECT_EQ(entries[3].unpSize, 0x7FFFFFFF00000000ull);
  EXPECT_EQ(entries[3].packSize, 100000u);
  EXPECT_EQ(entries[3].fileCrc, test::Crc32Of(std::string(100000, 's')));
  // No service or other blocks were added, so only file blocks and the end block appear.
  EXPECT_EQ(types, std::vector<uint8_t>({FileBlockType, FileBlockType, FileBlockType, FileBlockType, EndBlockType}));
}

TEST_F(ArchiveWriterRoundTripTest, ServiceAndGenericBlocksAreWalkedOver) {
  ArchiveWriter writer;
  ASSERT_TRUE(CreateArchive(writer));
  const uint8_t body[] = {9, 9};
  // A generic block with 7 data bytes that the reader must skip.
  ASSERT_TRUE(writer.AddGenericBlock(0x77, 0, body, 2, "skip me", 7));
  ServiceBlockSpec stm;
  stm.name = "STM";
  const uint8_t streamName[] = {':', 's'};
  stm.serviceData = streamName;
  stm.serviceDataSize = 2;
  stm.data = reinterpret_cast<const uint8_t*>("stream");
  stm.dataSize = 6;
  ASSERT_TRUE(writer.AddServiceBlock(stm));
  ASSERT_TRUE(writer.AddFolder(Entry("after")));
  ASSERT_TRUE(writer.Finish());

  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(Path("out.vok").c_str(), nullptr));
  ASSERT_TRUE(reader.ReadArchiveStart(false));
  // There is no CMT block, so the reader reports no comment.
  EXPECT_FALSE(reader.hasComment);
  ASSERT_GT(reader.ReadBlockHeader(), 0);
  EXPECT_EQ(reader.lastBlockType, 0x77);
  reader.SkipToNextBlock();
  ASSERT_GT(reader.ReadBlockHeader(), 0);
  EXPECT_EQ(reader.lastBlockType, ServiceBlockType);
  EXPECT_STREQ(reader.serviceBlock.name, "STM");
  ASSERT_EQ(reader.serviceBlock.serviceData.Count(), 2);
  EXPECT_EQ(reader.serviceBlock.serviceData[1], 's');
  EXPECT_EQ(reader.serviceBlock.packSize, 6u);
  // The reader's recomputed header checksum matches the stored one.
  EXPECT_EQ(reader.computedHeaderCrc, reader.serviceBlock.headCrc);
  reader.SkipToNextBlock();
  ASSERT_GT(reader.ReadBlockHeader(), 0);
  EXPECT_EQ(reader.lastBlockType, FileBlockType);
  // Reaching the folder proves both earlier blocks' data was skipped correctly.
  EXPECT_STREQ(reader.fileBlock.name, "after");
  EXPECT_FALSE(reader.brokenHeader);
}

}  // namespace
}  // namespace vok
