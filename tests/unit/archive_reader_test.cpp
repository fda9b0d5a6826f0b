/*
 * Unit tests for ArchiveReader that build archives in memory with the test builder helpers, write
 * each to its own temporary file, and check how the reader finds the signature, reads the main
 * block, walks block headers, reports damage and classifies file attributes. Every test runs in a
 * fixture that resets the run state, hands out unique fixture paths that TearDown deletes, and
 * owns a ScriptedUi whose log holds the reported messages. Expectations compare those message
 * texts and g_errorState.exitCode. Most tests open through OpenLenient, as extraction does, then
 * alternate ReadBlockHeader and SkipToNextBlock to step from block to block.
 */
#include "archive/archive_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "crypt/crc32.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"
#include "sfx/settings.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"
#include "ui/ui.hpp"

namespace vok {
namespace {

using test::Bytes;
using test::Concat;
using test::EndBlockBytes;
using test::FileBlockBytes;
using test::GenericBlockBytes;
using test::MainBlockBytes;
using test::RawEnd;
using test::RawFile;
using test::RawMain;
using test::ScriptedUi;
using test::Signature;
using test::SimpleArchive;
using test::StoredFile;

// With the signature at offset 0, the first block after the main block sits at 20. A signature
// moved to offset N puts it at N + 20.
constexpr int64_t kFirstBlock = 7 + 13;  // signature + plain main block

// Message texts the tests expect in the log, compared as whole strings.
const char kHeaderCorrupt[] = "The archive header is corrupt";
const char kUnknownFormat[] = "The archive is either in unknown format or damaged";
const char kUnexpectedEnd[] = "Unexpected end of archive";
const char kUnusableHeader[] = "The file \"???\" header is corrupt";

std::string FileHeaderCorrupt(const std::string& name) { return "The file \"" + name + "\" header is corrupt"; }

// A file entry with the given name bytes and stored content. Every other field keeps the builder's
// defaults.
RawFile NamedFile(const std::string& name, const std::string& content = "") {
  RawFile f;
  f.nameArea.assign(name.begin(), name.end());
  f.data.assign(content.begin(), content.end());
  return f;
}

// Type 0x7A makes the entry a service block, which the reader records in serviceBlock and which
// FindServiceBlock looks for.
RawFile ServiceBlock(const std::string& name, const std::string& content = "") {
  RawFile f = NamedFile(name, content);
  f.blockType = 0x7A;
  return f;
}

// Seals the header checksum over all headerSize bytes, whatever the flags say.
void SealWholeHeader(Bytes& block) {
  // Reads the little-endian head size from bytes 5 and 6, then stores the low 16 bits of CRC32
  // over bytes 2 up to that size in bytes 0 and 1. For a 30-byte header, 28 bytes are covered.
  const size_t headSize = size_t(block[5] | (block[6] << 8));
  const uint16_t crc = uint16_t(Crc32(block.data() + 2, headSize - 2));
  block[0] = uint8_t(crc);
  block[1] = uint8_t(crc >> 8);
}

// Overwrites only the head-size field and leaves the stored checksum as it was.
void SetHeadSize(Bytes& block, uint16_t size) {
  block[5] = uint8_t(size);
  block[6] = uint8_t(size >> 8);
}

class ArchiveReaderTest : public testing::Test {
 protected:
  // Starts each test from a clean run state, so that checks on exitCode read Success unless this
  // test's reads changed it.
  void SetUp() override { test::ResetRunState(); }

  // Writes bytes to a file of its own for this test.
  std::string Fixture(const Bytes& bytes) {
    // The path joins the suite name, the test name and a counter. Several fixtures in one test,
    // and tests of different suites, get different files.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string path = testing::TempDir() + "vok_reader_" + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(fixtureCount_++) + ".bin";
    // EXPECT rather than ASSERT: a failed write is marked, but the path is still recorded for
    // removal and returned.
    EXPECT_TRUE(test::WriteBytes(path, bytes));
    paths_.push_back(path);
    return path;
  }

  // Removes every fixture this test wrote. A file that is already gone only makes remove return an
  // error, which is ignored.
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  // Opens bytes as extraction does: open, then a lenient start.
  bool OpenLenient(ArchiveReader& reader, const Bytes& bytes) {
    const std::string path = Fixture(bytes);
    // A file that cannot be opened counts as a test failure, and the caller sees false as for a
    // rejected archive.
    if (!reader.Open(path.c_str(), nullptr)) {
      ADD_FAILURE() << "cannot open " << path;
      return false;
    }
    // The true argument asks for the lenient start, which goes on past a damaged main header where
    // OpenArchive stops.
    return reader.ReadArchiveStart(true);
  }

  // Opens an archive whose first block is a good file entry and walks past it,
  // so that the block under test is read here and not by the comment look-ahead.
  // Returns the position of the first of blocks, or -1.
  int64_t OpenAfterLead(ArchiveReader& reader, std::initializer_list<Bytes> blocks, bool withEnd = true) {
    // The lead archive is built with no end block, so the blocks under test follow lead.txt
    // directly, and an end block is appended only when asked for.
    Bytes archive = SimpleArchive({StoredFile("lead.txt", "lead")}, 0, false);
    for (const Bytes& block : blocks) archive.insert(archive.end(), block.begin(), block.end());
    if (withEnd) archive = Concat({archive, EndBlockBytes()});
    // Reads lead.txt's header so that the next skip lands on the first block under test. A zero
    // from ReadBlockHeader means no usable header was read.
    if (!OpenLenient(reader, archive) || reader.ReadBlockHeader() == 0) return -1;
    reader.SkipToNextBlock();
    return reader.Tell();
  }

  // Flattens the captured log to its texts so that whole lists can be compared with Lines.
  std::vector<std::string> Log() const {
    std::vector<std::string> texts;
    for (const test::LogLine& line : ui.log) texts.push_back(line.text);
    return texts;
  }

  // Collects what the reader reports through the UI, and counts message pumps in ui.pumps.
  ScriptedUi ui;

 private:
  std::vector<std::string> paths_;
  int fixtureCount_ = 0;
};

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Finding the signature

using ArchiveReaderSignatureTest = ArchiveReaderTest;

TEST_F(ArchiveReaderSignatureTest, FoundAtZeroOrInsideTheScanWindowOnly) {
  // The scan reads 524,272 bytes from offset 7 (file offsets 7 to 524,278).
  // A signature must lie inside those bytes, except that its last byte, 0x00,
  // is matched by the zeroed spare room after them: 524,273 is the last start
  // found.
  struct Case {
    size_t offset;
    bool found;
  };
  // Worked bound: a signature at 524,273 spans 524,273 to 524,279. Only its last byte, at 524,279,
  // lies past the window end of 524,278, and the zeroed spare room matches it. At 524,274 two
  // bytes lie outside, so it is missed. Offsets 1 to 6 fail because the scan checks 0 and then
  // starts at 7.
  const Case cases[] = {{0, true},        {1, false},       {3, false},       {6, false},
                        {7, true},        {8, true},        {100000, true},   {524272, true},
                        {524273, true},   {524274, false},  {524278, false},  {524279, false},
                        {600000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    test::ResetRunState();
    // Filler of exactly c.offset bytes puts the signature's first byte at that offset.
    Bytes module(c.offset, 'x');
    // 'V' opens the signature. A lone one inside the filler must not stop the scan or shift the
    // match.
    if (c.offset > 100) module[50] = 'V';  // a lone 'V' is no match
    const Bytes archive = Concat({module, SimpleArchive({StoredFile("a.txt", "abc")})});
    ArchiveReader reader;
    EXPECT_EQ(OpenLenient(reader, archive), c.found);
    if (c.found) {
      // The reader records where the signature starts and is left positioned at the first block,
      // offset plus 20.
      EXPECT_EQ(reader.signaturePos, int64_t(c.offset));
      EXPECT_EQ(reader.Tell(), int64_t(c.offset) + kFirstBlock);
      EXPECT_GT(reader.ReadBlockHeader(), 0);
      EXPECT_STREQ(reader.fileBlock.name, "a.txt");
    }
    // Whether the signature is found or not, nothing is logged and the exit code is untouched.
    // Reporting is left to the callers.
    EXPECT_EQ(g_errorState.exitCode, Success);
    EXPECT_TRUE(ui.log.empty());
  }
}

TEST_F(ArchiveReaderSignatureTest, NearMissesAndShortFiles) {
  struct Case {
    const char* what;
    Bytes bytes;
    int64_t expected;  // -1: not found
  };
  const Bytes archive = SimpleArchive({StoredFile("a.txt", "abc")});
  // Cases: seven bytes ending in 0x01 are skipped and the real signature at 7 + 9 = 16 is found.
  // The scan takes the earliest of two archives. A signature with no main block after it is not
  // accepted.
  const Case cases[] = {
      {"empty file", {}, -1},
      {"six signature bytes", {'V', 'o', 'k', '!', 0x1A, 0x07}, -1},
      {"last byte differs, real one later", Concat({Bytes{'V', 'o', 'k', '!', 0x1A, 0x07, 0x01}, Bytes(9, 'x'), archive}),
       16},
      {"first of two archives wins", Concat({Bytes(10, 'x'), archive, archive}), 10},
      {"signature at the very end of a short file", Concat({Bytes(10, 'x'), Signature()}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveReader reader;
    const bool ok = OpenLenient(reader, c.bytes);
    EXPECT_EQ(ok, c.expected >= 0);
    if (ok) {
      EXPECT_EQ(reader.signaturePos, c.expected);
    }
  }
}

// ---------------------------------------------------------------------------
// The main block and the start of the archive

using ArchiveReaderStartTest = ArchiveReaderTest;

// A main header failing its checksum: the strict OpenArchive logs both messages and closes the
// file, while the lenient start logs only the damage and goes on to the first file. Neither
// changes the exit code.
TEST_F(ArchiveReaderStartTest, BadMainChecksumFailsStrictAndGoesOnLenient) {
  RawMain main;
  main.badCrc = true;
  const Bytes archive = Concat({Signature(), MainBlockBytes(main), StoredFile("a.txt", "abc"), EndBlockBytes()});

  ArchiveReader strict;
  const std::string path = Fixture(archive);
  EXPECT_FALSE(strict.OpenArchive(path.c_str(), nullptr));
  EXPECT_EQ(Log(), (Lines{kHeaderCorrupt, kUnknownFormat}));
  EXPECT_FALSE(strict.IsOpen());
  EXPECT_EQ(g_errorState.exitCode, Success);

  ui.log.clear();
  ArchiveReader lenient;
  ASSERT_TRUE(OpenLenient(lenient, archive));
  EXPECT_EQ(Log(), (Lines{kHeaderCorrupt}));
  EXPECT_EQ(g_errorState.exitCode, Success);
  EXPECT_GT(lenient.ReadBlockHeader(), 0);
  EXPECT_STREQ(lenient.fileBlock.name, "a.txt");
}

TEST_F(ArchiveReaderStartTest, MainFlagsAndEncryptionVersion) {
  struct Case {
    const char* what;
    RawMain main;
    bool ok;
    int exitCode;
    bool solid;
  };
  // Flag 0x0008 sets solid. An encryption version of 36 is accepted and 37 is refused with a
  // Warning exit code but no message.
  const Case cases[] = {
      {"plain", {}, true, Success, false},
      {"solid", {.flags = 0x0008}, true, Success, true},
      {"version 36", {.withEncryptVersion = true, .encryptVersion = 36}, true, Success, false},
      {"version 37", {.withEncryptVersion = true, .encryptVersion = 37}, false, Warning, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ArchiveReader reader;
    const Bytes archive = Concat({Signature(), MainBlockBytes(c.main), StoredFile("a.txt", "abc"), EndBlockBytes()});
    EXPECT_EQ(OpenLenient(reader, archive), c.ok);
    EXPECT_EQ(g_errorState.exitCode, c.exitCode);
    EXPECT_TRUE(ui.log.empty());  // the callers report
    if (c.ok) {
      EXPECT_EQ(reader.solid, c.solid);
      EXPECT_EQ(reader.mainBlock.encryptVersion, c.main.encryptVersion);
      // After the start the reader stands just past the main block: signature position plus 7
      // signature bytes plus the main head size.
      EXPECT_EQ(reader.Tell(), reader.signaturePos + 7 + reader.mainBlock.headSize);
    }
  }
}

// hasComment is set for a "CMT" service block among the service blocks before the first file, or
// for an old-style comment inside the main block. The name match is case-sensitive. A damaged
// comment header is reported under its altered name and sets no comment.
TEST_F(ArchiveReaderStartTest, CommentPreScanLooksOnlyAtTheLeadingServiceBlocks) {
  RawFile badComment = ServiceBlock("CMT", "text");
  badComment.badCrc = true;
  struct Case {
    const char* what;
    Bytes archive;
    bool hasComment;
    Lines log;
  };
  const Case cases[] = {
      {"comment first", SimpleArchive({FileBlockBytes(ServiceBlock("CMT", "text")), StoredFile("a", "1")}), true, {}},
      {"after another service block",
       SimpleArchive({FileBlockBytes(ServiceBlock("ACL", "x")), FileBlockBytes(ServiceBlock("CMT", "text"))}), true, {}},
      {"after a file", SimpleArchive({StoredFile("a", "1"), FileBlockBytes(ServiceBlock("CMT", "text"))}), false, {}},
      {"wrong case", SimpleArchive({FileBlockBytes(ServiceBlock("cmt", "text"))}), false, {}},
      {"damaged comment header", SimpleArchive({FileBlockBytes(badComment)}), false, {FileHeaderCorrupt("CMT- ???")}},
      {"no blocks at all", SimpleArchive({}, 0, false), false, {}},
      {"old-style comment", Concat({Signature(), test::MainBlockWithOldComment(GenericBlockBytes(0x75, 0, Bytes(8, 'c'))),
                                    EndBlockBytes()}),
       true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.log.clear();
    ArchiveReader reader;
    ASSERT_TRUE(OpenLenient(reader, c.archive));
    EXPECT_EQ(reader.hasComment, c.hasComment);
    EXPECT_EQ(Log(), c.log);
    // The look-ahead leaves the walk where the main block left it.
    EXPECT_EQ(reader.Tell(), 7 + reader.mainBlock.headSize);
    // With the signature at 0 the main block starts at 7, so these are the positions that reading
    // the main block left behind.
    EXPECT_EQ(reader.currentBlockPos, 7);
    EXPECT_EQ(reader.nextBlockPos, 7 + reader.mainBlock.headSize);
  }
}

TEST_F(ArchiveReaderStartTest, OldCommentInsideTheMainBlockIsSkippedWhole) {
  // A 0x75 block with 20 bytes is embedded in the main block, as the old format keeps its comment.
  const Bytes comment = GenericBlockBytes(0x75, 0, Bytes(20, 'c'));
  const Bytes main = test::MainBlockWithOldComment(comment);
  ArchiveReader reader;
  ASSERT_TRUE(OpenLenient(reader, Concat({Signature(), main, StoredFile("a.txt", "abc"), EndBlockBytes()})));
  EXPECT_TRUE(ui.log.empty());  // the checksum covers only the first 13 bytes
  // The main head size spans the embedded comment, so the next header read lands directly on
  // a.txt.
  EXPECT_EQ(reader.mainBlock.headSize, main.size());
  EXPECT_TRUE(reader.hasComment);
  EXPECT_EQ(reader.ReadBlockHeader(), int(FileBlockBytes(NamedFile("a.txt")).size()));
  EXPECT_STREQ(reader.fileBlock.name, "a.txt");
}

// Only the open failure is logged. No format message follows for a file that never opened.
TEST_F(ArchiveReaderStartTest, OpeningAMissingFileReportsOnlyTheOpenError) {
  ArchiveReader reader;
  const std::string path = testing::TempDir() + "vok_reader_no_such_file.bin";
  EXPECT_FALSE(reader.OpenArchive(path.c_str(), nullptr));
  EXPECT_EQ(Log(), (Lines{"Cannot open " + path}));
}

// The constructor copies shareWrite from the settings it is given and defaults to false without
// them. A fresh reader's main block already reads as a plain main header, type 0x73 with 13 bytes.
TEST_F(ArchiveReaderStartTest, ShareWriteComesFromTheSettings) {
  ExtractionSettings shared;
  shared.shareWrite = true;
  EXPECT_TRUE(ArchiveReader(&shared).shareWrite);
  EXPECT_FALSE(ArchiveReader().shareWrite);
  ArchiveReader fresh;
  EXPECT_EQ(fresh.mainBlock.blockType, 0x73);
  EXPECT_EQ(fresh.mainBlock.headSize, 13);
}

// Writes the log to stderr, where a death test can see it.
class StderrUi final : public UiBackend {
 public:
  void AppendLogLine(bool, const char* text) override { std::fprintf(stderr, "log=%s\n", text); }
  bool AskWriteRetry(const char*) override { return false; }
  int RunPasswordPrompt(int, const char*, char*, int) override { return 0; }
  int RunNextVolumePrompt(char*) override { return 0; }
  int RunReplacePrompt(const char*, uint32_t, uint32_t) override { return ReplaceCancel; }
  int RunRenamePrompt(char*) override { return 0; }
};

using ArchiveReaderVolumeDeathTest = ArchiveReaderTest;

TEST_F(ArchiveReaderVolumeDeathTest, VolumeStartOfUnknownFormatEndsTheRun) {
  // The threadsafe style starts the child by running the test binary again, rather than forking a
  // process that holds the fixture's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = Fixture(SimpleArchive({StoredFile("a.txt", "abc")}));
  const std::string bad = Fixture(Bytes(100, 'x'));
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(good.c_str(), nullptr));
  // ReadVolumeStart on a good archive leaves the reader at the first block, offset 20.
  reader.ReadVolumeStart();
  EXPECT_EQ(reader.Tell(), kFirstBlock);

  auto openBad = [&bad]() {
    static StderrUi stderrUi;
    SetUiBackend(&stderrUi);
    ArchiveReader volume;
    // On a file with no signature, ReadVolumeStart must log the format message and end the process
    // with code 2. If it returned instead, the exit(0) below would fail the expected code.
    if (volume.Open(bad.c_str(), nullptr)) volume.ReadVolumeStart();
    std::fprintf(stderr, "returned\n");
    std::exit(0);
  };
  EXPECT_EXIT(openBad(), testing::ExitedWithCode(2), "log=The archive is either in unknown format or damaged");
}

// A refused switch to the next volume logs its message and leaves the current volume open at the
// same position.
TEST_F(ArchiveReaderStartTest, VolumeSwitchIsRefusedAndTheVolumeStaysOpen) {
  ArchiveReader reader;
  ASSERT_TRUE(OpenLenient(reader, SimpleArchive({StoredFile("a.txt", "abc")})));
  ASSERT_GT(reader.ReadBlockHeader(), 0);
  const int64_t position = reader.Tell();
  EXPECT_FALSE(reader.SwitchToNextVolume(nullptr, 'X'));
  EXPECT_EQ(Log(), (Lines{"The required volume is absent"}));
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.Tell(), position);
}

// ---------------------------------------------------------------------------
// Block headers

using ArchiveReaderBlockTest = ArchiveReaderTest;

TEST_F(ArchiveReaderBlockTest, FileBlockFieldsAreParsedInOrder) {
  RawFile f = NamedFile("dir\\file.bin", "payload");
  f.hostOs = 2;
  f.dosTime = 0x3A6B5D2D;
  f.unpVer = 29;
  f.method = '3';
  f.attributes = 0x21;
  f.salt = {1, 2, 3, 4, 5, 6, 7, 8};
  f.flags = 0x0010;
  const Bytes block = FileBlockBytes(f);
  ArchiveReader reader;
  ASSERT_TRUE(OpenLenient(reader, SimpleArchive({block})));
  // ReadBlockHeader returns the header length: the whole block minus its 7 bytes of stored data.
  EXPECT_EQ(reader.ReadBlockHeader(), int(block.size() - f.data.size()));

  const FileBlock& r = reader.fileBlock;
  EXPECT_EQ(reader.lastBlockType, 0x74);
  EXPECT_EQ(r.blockType, 0x74);
  EXPECT_EQ(r.flags, 0x0410);
  EXPECT_EQ(r.headSize, block.size() - f.data.size());
  EXPECT_EQ(r.packSizeLow, 7u);
  EXPECT_EQ(r.unpSizeLow, 7u);
  EXPECT_EQ(r.packSize, 7u);
  EXPECT_EQ(r.unpSize, 7u);
  EXPECT_EQ(r.hostOs, 2);
  EXPECT_EQ(r.fileCrc, test::Crc32Of(std::string("payload")));
  EXPECT_EQ(r.dosTime, 0x3A6B5D2Du);
  EXPECT_EQ(r.unpVer, 29);
  EXPECT_EQ(r.method, '3');
  // 12 is the byte length of "dir\\file.bin", the backslash counting as one byte.
  EXPECT_EQ(r.nameSize, 12);
  EXPECT_EQ(r.attributes, 0x21u);
  EXPECT_STREQ(r.name, "dir\\file.bin");
  EXPECT_EQ(r.wideName[0], 0);
  EXPECT_EQ(Bytes(r.salt, r.salt + 8), f.salt);
  // DOS packed time: the top 7 bits of 0x3A6B5D2D are 29, giving 1980 + 29 = 2009. The low 5 bits
  // are 13, and 13 × 2 gives 26 seconds. No extended time is present, so ctime stays zeroed.
  EXPECT_EQ(r.mtime.year, 2009);
  EXPECT_EQ(r.mtime.second, 26);
  EXPECT_EQ(r.ctime.year, 0);
  // A correctly sealed header: the stored checksum equals the one the reader computed.
  EXPECT_EQ(r.headCrc, reader.computedHeaderCrc);
  EXPECT_EQ(reader.currentBlockPos, kFirstBlock);
  EXPECT_EQ(reader.nextBlockPos, kFirstBlock + int64_t(block.size()));
  EXPECT_FALSE(reader.brokenHeader);
  EXPECT_TRUE(ui.log.empty());
}

TEST_F(ArchiveReaderBlockTest, SizesWithHighPartsAndTheUnknownSizeRule) {
  struct Case {
    const char* what;
    bool withHigh;
    uint32_t packHigh, unpLow, unpHigh;
    uint64_t packSize, unpSize;
    uint32_t unpSizeLow, unpSizeHigh;
  };
  // Without high parts, a low unpacked size of all ones reads as unknown: unpSize becomes
  // 0x7FFFFFFF00000000 and the high part 0x7FFFFFFF, with the low part cleared. With high parts
  // present, all ones is kept as a real size. 64-bit example: high 1, low 4 gives 0x100000004.
  const Case cases[] = {
      {"unknown size", false, 0, 0xFFFFFFFFu, 0, 4, 0x7FFFFFFF00000000ull, 0, 0x7FFFFFFFu},
      {"all ones with high parts", true, 0, 0xFFFFFFFFu, 0, 4, 0xFFFFFFFFull, 0xFFFFFFFFu, 0},
      {"64-bit sizes", true, 1, 5, 2, 0x100000004ull, 0x200000005ull, 5, 2},
      {"plain", false, 0, 9, 0, 4, 9, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawFile f = NamedFile("big", "data");
    f.keepSizes = true;
    f.packSizeLow = 4;
    f.unpSizeLow = c.unpLow;
    f.withHighSizes = c.withHigh;
    f.packSizeHigh = c.packHigh;
    f.unpSizeHigh = c.unpHigh;
    const Bytes block = FileBlockBytes(f);
    ArchiveReader reader;
    ASSERT_TRUE(OpenLenient(reader, SimpleArchive({block})));
    ASSERT_GT(reader.ReadBlockHeader(), 0);
    EXPECT_EQ(reader.fileBlock.packSize, c.packSize);
    EXPECT_EQ(reader.fileBlock.unpSize, c.unpSize);
    EXPECT_EQ(reader.fileBlock.unpSizeLow, c.unpSizeLow);
    EXPECT_EQ(reader.fileBlock.unpSizeHigh, c.unpSizeHigh);
    // The next block lies past the header, which is block.size() minus the 4 data bytes, plus the
    // full packSize. For a 64-bit packSize that position is far beyond the file's end.
    EXPECT_EQ(reader.nextBlockPos, kFirstBlock + int64_t(block.size() - 4 + c.packSize));
    EXPECT_TRUE(ui.log.empty());
  }
}

TEST_F(ArchiveReaderBlockTest, HeaderChecksumCoverage) {
  const Bytes extendedTime = {0x00, 0xF0, 0x01, 0x02, 0x03};
  const Bytes extra = {0xEE, 0xEE, 0xEE};
  // parsedEnd is the offset of the first byte after the extended time, which is where the extra
  // header bytes start.
  const size_t parsedEnd = FileBlockBytes(NamedFile("a.txt")).size() + extendedTime.size();
  struct Case {
    const char* what;
    uint16_t flags;
    bool sealWhole;    // seal over the whole header instead of what the builder covers
    int flipAt;        // header byte changed after sealing, -1 none
    bool reported;
  };
  // With flag 0x0008 the checksum stops after the extended time, so changing an extra byte goes
  // unnoticed, and a checksum sealed over the extra bytes fails. Without the flag every header
  // byte is covered.
  const Case cases[] = {
      {"whole header covered", 0, false, -1, false},
      {"0x0008: extra bytes after the extended time are not covered", 0x0008, false, int(parsedEnd) + 1, false},
      {"0x0008: the extended time is covered", 0x0008, false, int(parsedEnd) - 1, true},
      {"0x0008: a checksum over the extra bytes fails", 0x0008, true, -1, true},
      {"no 0x0008: extra bytes are covered", 0, false, int(parsedEnd) + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ui.log.clear();
    RawFile f = NamedFile("a.txt");
    f.flags = c.flags;
    f.extendedTime = extendedTime;
    f.extraHeaderBytes = extra;
    Bytes block = FileBlockBytes(f);
    if (c.sealWhole) SealWholeHeader(block);
    if (c.flipAt >= 0) block[size_t(c.flipAt)] ^= 0x01;
    ArchiveReader reader;
    ASSERT_GT(OpenAfterLead(reader, {block}), 0);
    // The whole header is consumed whether or not its checksum matched.
    EXPECT_EQ(reader.ReadBlockHeader(), int(block.size()));  // used in either case
    // The mtime fraction is bytes 0x01 0x02 0x03 read little-endian, 0x030201. Flipping the 0x03
    // at parsedEnd - 1 turns it into 0x020201.
    EXPECT_EQ(reader.fileBlock.mtime.fraction, c.flipAt == int(parsedEnd) - 1 ? 0x020201 : 0x030201);
    EXPECT_EQ(reader.brokenHeader, c.reported);
    EXPECT_EQ(Log(), c.reported ? Lines{FileHeaderCorrupt("a.txt")} : Lines{});
    EXPECT_EQ(g_errorState.exitCode, c.reported ? Warning : Success);
    // What the service-data reader checks against covers every byte fetched.
    EXPECT_EQ(reader.computedHeaderCrc, uint16_t(Crc32(block.data() + 2, block.size() - 2)));
    // The walk goes on after a damaged header.
    reader.SkipToNextBlock();
    EXPECT_GT(reader.ReadBlockHeader(), 0);
    // After the damaged block comes the end block, type 0x7B.
    EXPECT_EQ(reader.lastBlockType, 0x7B);
  }
}

TEST_F(ArchiveReaderBlockTest, DamagedNamesAreReportedInTheAnsiCodePage) {
  RawFile f = NamedFile("\x81 n.txt");
  f.badCrc = true;
  ArchiveReader reader;
  ASSERT_GT(OpenAfterLead(reader, {FileBlockBytes(f)}), 0);
  ASSERT_GT(reader.ReadBlockHeader(), 0);
  // Only the message is converted with OemToAnsiStatic. The test needs that conversion to alter
  // byte 0x81, so the shown name really differs.
  EXPECT_STREQ(reader.fileBlock.name, "\x81 n.txt");  // the record keeps the OEM name
  const std::string shown = OemToAnsiStatic("\x81 n.txt");
  EXPECT_NE(shown, "\x81 n.txt");
  EXPECT_EQ(Log(), (Lines{FileHeaderCorrupt(shown)}));
}

TEST_F(ArchiveReaderBlockTest, DamagedServiceBlockIsMarkedAndNoLongerFoundByName) {
  RawFile bad = ServiceBlock("CMT", "text");
  bad.badCrc = true;
  const Bytes archive = SimpleArchive({StoredFile("a.txt", "1"), FileBlockBytes(bad), StoredFile("b.txt", "2")});
  ArchiveReader reader;
  ASSERT_TRUE(OpenLenient(reader, archive));
  ui.log.clear();
  test::ResetRunState();

  EXPECT_EQ(reader.FindServiceBlock("CMT"), 0);
  EXPECT_EQ(reader.lastBlockType, 0x7B);
  EXPECT_STREQ(reader.serviceBlock.name, "CMT- ???");
  EXPECT_EQ(Log(), (Lines{FileHeaderCorrupt("CMT- ???")}));
  EXPECT_EQ(g_errorState.exitCode, Warning);
  EXPECT_TRUE(reader.brokenHeader);
}

// Only type 0x7A blocks whose name equals "CMT" byte for byte match. The file entry "CMT", the
// service block "cmt" and "CMT2" are all passed over.
TEST_F(ArchiveReaderBlockTest, FindServiceBlockMatchesNamesExactly) {
  const Bytes archive =
      SimpleArchive({StoredFile("CMT", "file, not service"), FileBlockBytes(ServiceBlock("cmt", "lower")),
                     FileBlockBytes(ServiceBlock("CMT", "comment")), FileBlockBytes(ServiceBlock("CMT2", "other"))});
  ArchiveReader reader;
  ASSERT_TRUE(OpenLenient(reader, archive));
  EXPECT_GT(reader.FindServiceBlock("CMT"), 0);
  // 7 is the length of "comment", so the match is the third block.
  EXPECT_EQ(reader.serviceBlock.packSize, 7u);
  EXPECT_EQ(reader.serviceBlock.wideName[0], 0);
  reader.SkipToNextBlock();
  // Searching on from past the match finds no second "CMT" service block and returns 0.
  EXPECT_EQ(reader.FindServiceBlock("CMT"), 0);
  EXPECT_TRUE(ui.log.empty());
}

TEST_F(ArchiveReaderBlockTest, ServiceDataAreaByTheSizeRule) {
  struct Case {
    const char* what;
    Bytes serviceData;
    Bytes salt;
    bool withHigh;
    Bytes expected;
  };
  // Service data is the header bytes after the name, and after the salt when there is one.
  const Case cases[] = {
      {"none", {}, {}, false, {}},
      {"stream name", {':', 's', 0}, {}, false, {':', 's', 0}},
      {"with salt", {'x', 'y'}, Bytes(8, 0x55), false, {'x', 'y'}},
      // The rule does not subtract the high sizes: 8 more bytes count as data,
      // and those past the header read as zeros.
      {"with high sizes", {'x'}, {}, true, {'x', 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawFile s = ServiceBlock("STM", "data");
    s.serviceData = c.serviceData;
    s.salt = c.salt;
    s.withHighSizes = c.withHigh;
    ArchiveReader reader;
    ASSERT_TRUE(OpenLenient(reader, SimpleArchive({FileBlockBytes(s)})));
    ASSERT_GT(reader.ReadBlockHeader(), 0);
    const FileBlock& r = reader.serviceBlock;
    EXPECT_EQ(Bytes(r.serviceData.Items(), r.serviceData.Items() + r.serviceData.Count()), c.expected);
    if (!c.salt.empty()) {
      EXPECT_EQ(Bytes(r.salt, r.salt + 8), c.salt);
    }
    EXPECT_STREQ(r.name, "STM");
  }
}

TEST_F(ArchiveReaderBlockTest, EndOfArchiveSilentOrReported) {
  const Bytes file = StoredFile("a.txt", "hello world");
  const Bytes base = SimpleArchive({file}, 0, false);
  struct Case {
    const char* what;
    Bytes archive;
    Lines log;
    int exitCode;
  };
  // A clean end after the last block returns 0 with no message. Data cut short logs an unexpected
  // end with Warning. Three stray bytes, too few for a header, count as an unusable header with
  // CrcError.
  const Case cases[] = {
      {"ends right after the last block", base, {}, Success},
      {"cut inside the data area", Bytes(base.begin(), base.end() - 3), {kUnexpectedEnd}, Warning},
      {"a partial prefix after the last block", Concat({base, Bytes{0x00, 0x00, 0x74}}), {kUnusableHeader}, CrcError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ui.log.clear();
    ArchiveReader reader;
    ASSERT_TRUE(OpenLenient(reader, c.archive));
    ASSERT_GT(reader.ReadBlockHeader(), 0);
    reader.SkipToNextBlock();
    EXPECT_EQ(reader.ReadBlockHeader(), 0);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(g_errorState.exitCode, c.exitCode);
  }
}

TEST_F(ArchiveReaderBlockTest, HeadersThatCannotBeWalkedPast) {
  Bytes tiny = GenericBlockBytes(0x7C, 0, {});
  SetHeadSize(tiny, 0);
  Bytes six = GenericBlockBytes(0x7C, 0, {});
  SetHeadSize(six, 6);
  Bytes fileSix = StoredFile("a.txt", "abc");
  SetHeadSize(fileSix, 6);
  RawFile backwards = NamedFile("back.txt");
  backwards.keepSizes = true;
  backwards.withHighSizes = true;
  backwards.packSizeHigh = 0x80000000u;  // the next position wraps below this one
  struct Case {
    const char* what;
    Bytes block;
  };
  // Head sizes 0 and 6 are below the 7 bytes every header needs, for a generic and for a file
  // block alike. The last case has a next position that wraps backwards. Each one logs the
  // unusable header, sets brokenHeader and ends with CrcError.
  const Case cases[] = {
      {"headSize 0", tiny},
      {"headSize 6", six},
      {"file block with headSize 6", fileSix},
      {"next block before this one", FileBlockBytes(backwards)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ui.log.clear();
    ArchiveReader reader;
    ASSERT_GT(OpenAfterLead(reader, {c.block}), 0);
    EXPECT_EQ(reader.ReadBlockHeader(), 0);
    EXPECT_EQ(Log(), (Lines{kUnusableHeader}));
    EXPECT_EQ(g_errorState.exitCode, CrcError);
    EXPECT_TRUE(reader.brokenHeader);
  }
}

TEST_F(ArchiveReaderBlockTest, OtherBlocksAreReadAndSkipped) {
  struct Case {
    const char* what;
    Bytes block;
    int parsed;  // header bytes
  };
  // Returned sizes: 7 bytes plus the block's own fields. 0x76 with 3 bytes gives 10. With flag
  // 0x8000 a 4-byte data size is added, so 0x79 with one byte gives 12 and 0x70 with none gives
  // 11. The data bytes that size counts, 300 of them for 0x79, are skipped.
  const Case cases[] = {
      {"authenticity 0x76", GenericBlockBytes(0x76, 0, {1, 2, 3}), 10},
      {"authenticity 0x79 with data", GenericBlockBytes(0x79, 0x8000, {9}, Bytes(300, 0x79)), 12},
      {"unknown type with data", GenericBlockBytes(0x70, 0x8000, {}, Bytes(5, 0x70)), 11},
      // Without flag 0x8000 nothing after the header is skipped, so the
      // following bytes must themselves be a block.
      {"unknown type without data", GenericBlockBytes(0x77, 0, {0xFF, 0xFF, 0xFF, 0xFF}), 11},
      {"old comment block alone", GenericBlockBytes(0x75, 0, Bytes(10, 'c')), 13},
      {"authenticity service block", FileBlockBytes(ServiceBlock("AV", "sig")), 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveReader reader;
    ASSERT_TRUE(OpenLenient(reader, SimpleArchive({c.block, StoredFile("after.txt", "x")})));
    EXPECT_EQ(reader.ReadBlockHeader(), c.parsed);
    EXPECT_EQ(reader.lastBlockType, c.block[2]);
    // In every case the next position is just past the whole built block, data included, so the
    // file after it is read next.
    EXPECT_EQ(reader.nextBlockPos, kFirstBlock + int64_t(c.block.size()));
    reader.SkipToNextBlock();
    ASSERT_GT(reader.ReadBlockHeader(), 0);
    EXPECT_STREQ(reader.fileBlock.name, "after.txt");
    EXPECT_TRUE(ui.log.empty());
  }
}

TEST_F(ArchiveReaderBlockTest, EndBlockOptionalFields) {
  struct Case {
    uint16_t flags;
    int parsed;
    uint32_t dword;
    uint16_t word;
  };
  // End block flag 0x0002 adds a 4-byte field (7 + 4 = 11) and 0x0008 a 2-byte one (7 + 2 = 9).
  // 0x000A adds both (13). 0x0001 adds none.
  const Case cases[] = {{0x0000, 7, 0, 0}, {0x0001, 7, 0, 0}, {0x0002, 11, 0xA1B2C3D4u, 0},
                        {0x0008, 9, 0, 0x0102}, {0x000A, 13, 0xA1B2C3D4u, 0x0102}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    RawEnd end;
    end.flags = c.flags;
    end.optionalDword = 0xA1B2C3D4u;
    end.optionalWord = 0x0102;
    ArchiveReader reader;
    ASSERT_TRUE(OpenLenient(reader, Concat({SimpleArchive({}, 0, false), EndBlockBytes(end)})));
    EXPECT_EQ(reader.ReadBlockHeader(), c.parsed);
    EXPECT_EQ(reader.endBlock.flags, c.flags);
    EXPECT_EQ(reader.endBlock.headSize, c.parsed);
    EXPECT_EQ(reader.endBlock.optionalDword, c.dword);
    EXPECT_EQ(reader.endBlock.optionalWord, c.word);
  }
}

TEST_F(ArchiveReaderBlockTest, FindBlockOfTypeStopsAtTheEndBlock) {
  const Bytes archive = SimpleArchive({FileBlockBytes(ServiceBlock("CMT", "c")), GenericBlockBytes(0x76, 0, {}),
                                       StoredFile("a.txt", "1"), GenericBlockBytes(0x70, 0x8000, {}, {1, 2})});
  ArchiveReader reader;
  ASSERT_TRUE(OpenLenient(reader, archive));
  // The search skips the service block and the 0x76 block and stops at the first file.
  EXPECT_GT(reader.FindBlockOfType(0x74), 0);
  EXPECT_STREQ(reader.fileBlock.name, "a.txt");
  reader.SkipToNextBlock();
  const int64_t afterFile = reader.Tell();
  // Searching for another file passes the 0x70 block and stops at the end block, returning 0.
  EXPECT_EQ(reader.FindBlockOfType(0x74), 0);
  EXPECT_EQ(reader.lastBlockType, 0x7B);

  reader.SeekChecked(SeekFromStart, afterFile);
  // Asking for the end block type itself returns its 7-byte header size.
  EXPECT_EQ(reader.FindBlockOfType(0x7B), 7);
  EXPECT_EQ(reader.lastBlockType, 0x7B);
  EXPECT_TRUE(ui.log.empty());
}

TEST_F(ArchiveReaderBlockTest, FindBlockOfTypePollsEvery128Headers) {
  Bytes archive = SimpleArchive({}, 0, false);
  // 300 header-only blocks, then a.txt, make 301 headers before the match.
  for (int i = 0; i < 300; i++) {
    const Bytes block = GenericBlockBytes(0x70, 0, {});
    archive.insert(archive.end(), block.begin(), block.end());
  }
  archive = Concat({archive, StoredFile("a.txt", "1"), EndBlockBytes()});
  ArchiveReader reader;
  ASSERT_TRUE(OpenLenient(reader, archive));
  // The poll does nothing during its first 100 ms; after that it pumps one message.
  PollUserBreak();
  // Sleeping past the poll's first 100 ms makes the later polls inside the search actually pump.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_GT(reader.FindBlockOfType(0x74), 0);
  EXPECT_EQ(ui.pumps, 2);  // after headers 128 and 256 of 301
}

TEST_F(ArchiveReaderBlockTest, AttributesByHostSystem) {
  struct Case {
    uint8_t hostOs;
    uint16_t flags;
    uint32_t attributes;
    uint32_t normalized;
    bool directory;
    bool volumeLabel;
  };
  // Hosts 0 and 2 with attribute bit 0x08 and flags 0 are volume labels. Flags 0x00E0 mark a
  // directory, and 0x00C0 does not. Host 3 modes map to 0x10 for a directory (0x41ED) and 0x20
  // otherwise, bit 0x08 included. Host 5's attributes become 0x20 when the flags do not mark a
  // directory. Hosts 0, 1 and 2 keep theirs.
  const Case cases[] = {
      {0, 0x0000, 0x08, 0x08, false, true},      {2, 0x0000, 0x28, 0x28, false, true},
      {2, 0x00E0, 0x10, 0x10, true, false},      {1, 0x0020, 0x01, 0x01, false, false},
      {3, 0x00E0, 0x41ED, 0x10, true, false},    {3, 0x0000, 0x81A4, 0x20, false, false},
      {3, 0x0000, 0x08, 0x20, false, false},     {5, 0x00C0, 0x10, 0x20, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "host " << int(c.hostOs) << " flags " << c.flags);
    ArchiveReader reader;
    // The fields are set directly, with no archive read, since these checks look only at the
    // parsed record.
    reader.fileBlock.hostOs = c.hostOs;
    reader.fileBlock.flags = c.flags;
    reader.fileBlock.attributes = c.attributes;
    EXPECT_EQ(reader.IsDirectory(), c.directory);
    EXPECT_EQ(reader.IsVolumeLabel(), c.volumeLabel);
    reader.NormalizeAttributes();
    EXPECT_EQ(reader.fileBlock.attributes, c.normalized);
  }
}

}  // namespace
}  // namespace vok
