/*
 * Unit tests for PackedStream, which reads an entry's packed bytes from an open ArchiveReader and
 * sends unpacked bytes to a DiskFile, to a memory buffer or nowhere, keeping running CRCs and byte
 * counts. StreamOverFile writes the packed bytes to a temporary file, opens the reader on it and
 * attaches the stream with remainingPacked and volumeLength set to the file size; tests then lower
 * or change fields before calling Read, Write or CopyStored. Each test first calls
 * test::ResetRunState and creates a ScriptedUi, whose lastTotal, lastDone and pumps fields record
 * what the stream reported.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_reader.hpp"
#include "crypt/crc32.hpp"
#include "extract/packed_stream.hpp"
#include "platform/files.hpp"
#include "sfx/settings.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScriptedUi;

// Reset puts both CRCs at this value, and it stays there when no bytes are counted, so comparing
// with it shows that a CRC was skipped.
constexpr uint32_t AllOnes = 0xFFFFFFFFu;

// u8string holds char8_t, so the bytes are copied into a std::string to give the reader and
// DiskFile a plain char path.
std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    // The random suffix makes it unlikely that two test runs at the same time share a folder.
    path = fs::temp_directory_path() / ("vok-stream-" + std::to_string(random()));
    fs::create_directories(path);
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code error;
    fs::remove_all(path, error);
  }
  std::string File(const char* name) const { return Utf8(path / name); }
  fs::path path;
};

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  // Byte i is the low 8 bits of i*7 + i/256, so blocks at different offsets differ; for example
  // i=256 gives 1792+1=0x701, stored as 0x01, where i=0 gave 0.
  for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 7 + (i >> 8));
  return bytes;
}

// A stream reading from a plain file of packed bytes: the reader is used only
// as the open file the bytes come from.
struct StreamOverFile {
  explicit StreamOverFile(const Bytes& packed) {
    {
      std::ofstream out(folder.path / "packed.bin", std::ios::binary);
      out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    }
    EXPECT_TRUE(reader.Open(folder.File("packed.bin").c_str(), nullptr));
    stream.Attach(&reader, nullptr);
    stream.remainingPacked = int64_t(packed.size());
    stream.volumeLength = int64_t(packed.size());
  }
  TempFolder folder;
  ArchiveReader reader;
  PackedStream stream;
};

TEST(PackedStream, ResetAndAttach) {
  PackedStream stream;
  DiskFile file;
  FileBlock record;
  uint8_t memory[4];
  // Every field is set away from its reset value so that each check below shows Reset's effect.
  stream.skipMode = stream.split = stream.switchFailed = true;
  stream.progress = false;
  stream.remainingPacked = stream.volumeReadBytes = stream.unpWritten = 9;
  stream.unpCrc = stream.packedCrc = 1;
  stream.SetMemoryOutput(memory, 4);
  stream.entryRecord = &record;
  stream.Attach(nullptr, &file);
  stream.Reset();
  EXPECT_FALSE(stream.skipMode || stream.split || stream.switchFailed);
  EXPECT_TRUE(stream.progress);
  EXPECT_EQ(stream.remainingPacked + stream.volumeReadBytes + stream.unpWritten, 0);
  EXPECT_EQ(stream.unpCrc, AllOnes);
  EXPECT_EQ(stream.packedCrc, AllOnes);
  EXPECT_EQ(stream.memoryOutput, nullptr);
  EXPECT_EQ(stream.entryRecord, nullptr);
  // Attach sets only what it is given.
  EXPECT_EQ(stream.outFile, &file);
  stream.Attach(nullptr, nullptr);
  EXPECT_EQ(stream.outFile, &file);
}

TEST(PackedStream, KeyVersionOnlyWithAPassword) {
  PackedStream stream;
  // The version is kept only with a non-empty password and a non-zero version; the second call
  // also clears the 29 set by the first.
  stream.SetKey(29, "pw", false, nullptr);
  EXPECT_EQ(stream.decryptVersion, 29);
  stream.SetKey(36, "", true, nullptr);
  EXPECT_EQ(stream.decryptVersion, 0);
  stream.SetKey(0, "pw", false, nullptr);
  EXPECT_EQ(stream.decryptVersion, 0);
}

TEST(PackedStream, ReadOfZeroReturnsZeroAndStillReportsAndPolls) {
  test::ResetRunState();
  ScriptedUi ui;
  StreamOverFile s(Pattern(100));
  // The expected done value 1020 is currentBlockPos 1000 plus volumeReadBytes 20, and the total is
  // volumeLength 5000.
  s.reader.currentBlockPos = 1000;
  s.stream.volumeLength = 5000;
  s.stream.volumeReadBytes = 20;
  // The first poll starts its timer; sleeping 120 ms passes the 100 ms mark, so the zero-length
  // read below pumps exactly once.
  PollUserBreak();  // the poll pumps only after its first 100 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  uint8_t buffer[16];
  EXPECT_EQ(s.stream.Read(buffer, 0), 0);
  EXPECT_EQ(ui.lastTotal, 5000u);
  EXPECT_EQ(ui.lastDone, 1020u);
  EXPECT_EQ(ui.pumps, 1);
  EXPECT_EQ(s.stream.remainingPacked, 100);
}

TEST(PackedStream, ReadStopsAtTheEntrysPackedData) {
  test::ResetRunState();
  ScriptedUi ui;
  Bytes packed = Pattern(100000);
  StreamOverFile s(packed);
  // The limit is below the file's 100000 bytes: the first read fills 65536, the second gets
  // 70000-65536=4464, and the third gets 0.
  s.stream.remainingPacked = 70000;
  std::vector<uint8_t> buffer(65536);
  EXPECT_EQ(s.stream.Read(buffer.data(), 65536), 65536);
  EXPECT_EQ(s.stream.Read(buffer.data(), 65536), 70000 - 65536);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + (70000 - 65536), packed.begin() + 65536));
  EXPECT_EQ(s.stream.Read(buffer.data(), 65536), 0);
  EXPECT_EQ(s.stream.volumeReadBytes, 70000);
  EXPECT_EQ(s.stream.remainingPacked, 0);
  EXPECT_EQ(ui.lastDone, 70000u);
  // Nothing is reported for data that is not a split entry's.
  EXPECT_EQ(s.stream.packedCrc, AllOnes);
}

TEST(PackedStream, PackedCrcOnlyForSplitEntries) {
  Bytes packed = Pattern(3000);
  uint32_t expected = Crc32Update(AllOnes, packed.data(), packed.size());
  struct Case {
    const char* what;
    uint16_t fileFlags;
    bool serviceRecord;
    uint16_t serviceFlags;
    bool kept;
  };
  // When entryRecord is set, its flags decide and the reader's fileBlock flags are ignored, so the
  // third case gives no CRC although the file flag is set.
  const Case cases[] = {
      {"file entry, not split", 0, false, 0, false},
      {"file entry continued", 0x0002, false, 0, true},
      {"service record decides", 0x0002, true, 0, false},
      {"split service record", 0, true, 0x0002, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    StreamOverFile s(packed);
    FileBlock service;
    service.flags = c.serviceFlags;
    s.reader.fileBlock.flags = c.fileFlags;
    if (c.serviceRecord) s.stream.entryRecord = &service;
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(s.stream.Read(buffer.data(), 4096), 3000);
    EXPECT_EQ(s.stream.packedCrc, c.kept ? expected : AllOnes);
  }
}

TEST(PackedStream, ReadFailsWithoutAnOpenArchive) {
  test::ResetRunState();
  ScriptedUi ui;
  uint8_t buffer[16];
  PackedStream detached;
  // A stream with no reader fails with -1 even though packed bytes remain.
  detached.remainingPacked = 10;
  EXPECT_EQ(detached.Read(buffer, 16), -1);
  StreamOverFile s(Pattern(10));
  s.reader.Close();
  EXPECT_EQ(s.stream.Read(buffer, 16), -1);
}

TEST(PackedStream, WriteTargets) {
  const Bytes data = Pattern(16);
  const uint32_t dataCrc = Crc32Update(AllOnes, data.data(), data.size());
  struct Case {
    const char* what;
    int64_t memoryRoom;  // -1: no memory output
    bool skipMode;
    bool discardOutput;
    size_t inMemory;
    size_t inFile;
    bool crcKept;
  };
  // skipMode writes nothing and counts no CRC; discardOutput counts the CRC but writes nothing;
  // memory without room for all 16 bytes takes none of them, leaves memoryRoom at 10 and writes
  // nothing to the file either.
  const Case cases[] = {
      {"file", -1, false, false, 0, 16, true},
      {"skipped", -1, true, false, 0, 0, false},
      {"checked only", -1, false, true, 0, 0, true},
      {"memory with room", 16, false, false, 16, 0, true},
      {"memory too small", 10, false, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    TempFolder folder;
    DiskFile out;
    ASSERT_TRUE(out.Create(folder.File("out.bin").c_str(), nullptr));
    PackedStream stream;
    stream.Attach(nullptr, &out);
    stream.skipMode = c.skipMode;
    stream.discardOutput = c.discardOutput;
    Bytes memory(32, 0xEE);
    if (c.memoryRoom >= 0) stream.SetMemoryOutput(memory.data(), c.memoryRoom);
    stream.Write(data.data(), int32_t(data.size()));
    // unpWritten counts all 16 bytes in every case, including the skipped one.
    EXPECT_EQ(stream.unpWritten, 16);
    EXPECT_EQ(stream.unpCrc, c.crcKept ? dataCrc : AllOnes);
    if (c.memoryRoom >= 0) {
      EXPECT_EQ(stream.memoryRoom, c.memoryRoom - int64_t(c.inMemory));
    }
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(c.inMemory), memory.begin()));
    // The byte just past the expected memory contents must still be 0xEE, so nothing was written
    // beyond it.
    EXPECT_EQ(memory[c.inMemory], 0xEE);
    out.Close();
    Bytes written = test::ReadBytes(folder.File("out.bin"));
    EXPECT_EQ(written.size(), c.inFile);
  }
}

TEST(PackedStream, CopyStoredWritesAtMostTheStoredSize) {
  struct Case {
    size_t packed;
    int64_t size;
    size_t copied;
  };
  // The copied count is the smaller of packed and size; for example 150000 packed with size 70000
  // copies one 65536-byte block plus 4464 bytes of the second.
  const Case cases[] = {
      {20, 8, 8},
      {150000, 150000, 150000},  // several 64 KiB blocks
      {150000, 70000, 70000},    // cut inside the second block
      {100, 500, 100},           // the packed data ends first
      {0, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packed) + " packed, size " + std::to_string(c.size));
    test::ResetRunState();
    ScriptedUi ui;
    Bytes packed = Pattern(c.packed);
    StreamOverFile s(packed);
    // The memory is 16 bytes longer than the packed data, so a copy past the limit shows up as
    // memory[copied] no longer being 0xEE.
    Bytes memory(c.packed + 16, 0xEE);
    s.stream.SetMemoryOutput(memory.data(), int64_t(memory.size()));
    s.stream.CopyStored(c.size);
    EXPECT_EQ(s.stream.unpWritten, int64_t(c.copied));
    EXPECT_TRUE(std::equal(packed.begin(), packed.begin() + long(c.copied), memory.begin()));
    EXPECT_EQ(memory[c.copied], 0xEE);
    // The packed data is always used up.
    EXPECT_EQ(s.stream.remainingPacked, 0);
    // The CRC covers only the bytes that were copied, not the whole packed data.
    EXPECT_EQ(s.stream.unpCrc, Crc32Update(AllOnes, packed.data(), c.copied));
  }
}

}  // namespace
}  // namespace vok
