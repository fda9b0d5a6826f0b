// Archives split into volumes: the writer's sets read back through the
// extractor, and the reader's switch to the next volume on damaged, missing,
// foreign and unreadable volumes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "crypt/crc32.hpp"
#include "extract/extractor.hpp"
#include "pack/archive_writer.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RawFile;
using test::ScriptedUi;

// Gives the path as a narrow string of UTF-8 bytes for the char-based archive APIs.
std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Reads the whole file as bytes. A missing file yields an empty string rather than an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private folder with archives/ and dest/, removed afterwards.
struct Folder {
  // The random suffix keeps runs from sharing a folder. The key becomes part of the name, which
  // lets the death test find its own leftover folders.
  explicit Folder(const std::string& key) {
    std::random_device random;
    root = fs::temp_directory_path() / ("vok-volumes-" + key + "-" + std::to_string(random()));
    fs::create_directories(root / "archives");
    fs::create_directories(root / "dest");
  }
  // The error_code overload keeps the destructor from throwing when removal fails.
  ~Folder() {
    std::error_code error;
    fs::remove_all(root, error);
  }
  std::string Archive(const std::string& name) const { return Utf8(root / "archives" / name); }
  fs::path root;
};

// Matches whole log lines only, not substrings.
bool Logged(const ScriptedUi& ui, const std::string& text) {
  for (const test::LogLine& line : ui.log)
    if (line.text == text) return true;
  return false;
}

std::string LogDump(const ScriptedUi& ui) {
  std::string text;
  for (const test::LogLine& line : ui.log) text += line.text + "\n";
  return text;
}

// Extracts every file ("*") starting at the given volume into dest/. The result comes from the
// global g_errorState, which each test resets with test::ResetRunState before running.
int ExtractFrom(const Folder& folder, const std::string& firstVolume, const char* password = "") {
  ExtractionSettings settings;
  settings.fileMasks.AddText("*");
  settings.archiveNames.AddText(folder.Archive(firstVolume).c_str());
  const std::string dest = Utf8(folder.root / "dest") + "\\";
  CopyString(settings.destFolder, dest.c_str(), MaxPath);
  CopyString(settings.password, password, MaxPassword);
  auto extractor = std::make_unique<Extractor>();
  extractor->ExtractAll(settings);
  return g_errorState.exitCode;
}

// Deterministic bytes from a linear congruential generator; the same size and seed always give the
// same text. Each byte takes bits 23 to 30 of the state, not its low bits.
std::string Pattern(size_t size, unsigned seed) {
  std::string text(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : text) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 23);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Writer to reader.

struct WrittenSet {
  const char* label;
  bool extensionScheme;
  const char* password;  // "" for none
  bool headers;
  // The volume names the writer must produce, in order; names[0] is where extraction starts.
  std::vector<std::string> names;  // the volumes expected, in order
};

TEST(Volumes, WriterSetsReadBackAcrossThreeVolumes) {
  // Covers both naming schemes, plain data, encrypted data, and encrypted headers.
  const WrittenSet sets[] = {
      {"numbered", false, "", false, {"set.part1.vok", "set.part2.vok", "set.part3.vok"}},
      {"extension", true, "", false, {"set.vok", "set.v00", "set.v01"}},
      {"encrypted", false, "secret", false, {"set.part1.vok", "set.part2.vok", "set.part3.vok"}},
      {"headers encrypted", true, "secret", true, {"set.vok", "set.v00", "set.v01"}},
  };
  for (const WrittenSet& set : sets) {
    SCOPED_TRACE(set.label);
    test::ResetRunState();
    ScriptedUi ui;
    Folder folder("writer");
    // 150000 bytes in volumes of 64 KiB: a part in each of three volumes.
    const std::string big = Pattern(150000, 7), small = "small file";
    {
      ArchiveWriter writer;
      VolumeNaming naming;
      naming.extensionScheme = set.extensionScheme;
      ASSERT_TRUE(writer.SetVolumes(ArchiveWriter::MinVolumeSize, naming));
      // An empty password means no encryption; the headers flag is only passed along with a
      // password.
      if (set.password[0] != 0) {
        ASSERT_TRUE(writer.SetEncryption(set.password, set.headers));
      }
      ASSERT_TRUE(writer.Create(folder.Archive("set.vok").c_str(), nullptr)) << writer.ErrorMessage();
      ArchiveEntry entry;
      entry.name = "small.txt";
      entry.size = small.size();
      FileBlockOptions options;
      ASSERT_TRUE(writer.AddFileBlock(entry, options, small.data(), small.size(), Crc32(small.data(), small.size())));
      entry.name = "big.bin";
      entry.size = big.size();
      ASSERT_TRUE(writer.AddFileBlock(entry, options, big.data(), big.size(), Crc32(big.data(), big.size())))
          << writer.ErrorMessage();
      ASSERT_TRUE(writer.Finish()) << writer.ErrorMessage();
      // The 150000-byte file plus the small one over 64 KiB volumes take exactly three.
      EXPECT_EQ(writer.VolumeCount(), 3);
    }
    for (const std::string& name : set.names) {
      ASSERT_TRUE(fs::exists(folder.Archive(name))) << name;
      // No volume may exceed the size it was given.
      EXPECT_LE(fs::file_size(folder.Archive(name)), ArchiveWriter::MinVolumeSize) << name;
    }
    EXPECT_EQ(ExtractFrom(folder, set.names[0], set.password), Success) << LogDump(ui);
    EXPECT_EQ(ReadText(folder.root / "dest" / "big.bin"), big);
    EXPECT_EQ(ReadText(folder.root / "dest" / "small.txt"), small);
    // The extractor logs each volume it moves to, which proves it read the second and third
    // volumes.
    EXPECT_TRUE(Logged(ui, "Extracting from " + set.names[1])) << LogDump(ui);
    EXPECT_TRUE(Logged(ui, "Extracting from " + set.names[2])) << LogDump(ui);
  }
}

// Abort must delete every volume already created, leaving the archives folder empty.
TEST(Volumes, AbortedSetLeavesNoVolume) {
  test::ResetRunState();
  Folder folder("abort");
  {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.SetVolumes(ArchiveWriter::MinVolumeSize, VolumeNaming{}));
    ASSERT_TRUE(writer.Create(folder.Archive("gone.vok").c_str(), nullptr));
    const std::string big = Pattern(200000, 3);
    ArchiveEntry entry;
    entry.name = "big.bin";
    entry.size = big.size();
    ASSERT_TRUE(writer.AddFileBlock(entry, FileBlockOptions{}, big.data(), big.size(), 0));
    // 200000 bytes at 64 KiB per volume have already put at least three volumes on disk.
    ASSERT_GE(writer.VolumeCount(), 3);
    writer.Abort();
  }
  EXPECT_TRUE(fs::is_empty(folder.root / "archives"));
}

// Cancelling a block whose data spans three volumes must go back to the first volume, so the next
// block starts there.
TEST(Volumes, TakingBackASpanningBlockReturnsToItsFirstVolume) {
  test::ResetRunState();
  ScriptedUi ui;
  Folder folder("cancel");
  const std::string big = Pattern(150000, 5), after = "after";
  {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.SetVolumes(ArchiveWriter::MinVolumeSize, VolumeNaming{}));
    ASSERT_TRUE(writer.Create(folder.Archive("c.vok").c_str(), nullptr));
    ArchiveEntry entry;
    entry.name = "dropped.bin";
    entry.size = big.size();
    ASSERT_TRUE(writer.BeginFileBlock(entry, FileBlockOptions{}));
    ASSERT_TRUE(writer.WritePacked(big.data(), uint32_t(big.size())));
    ASSERT_EQ(writer.VolumeCount(), 3);
    ASSERT_TRUE(writer.CancelFileBlock()) << writer.ErrorMessage();
    // The default naming is numbered, so the only volume left is c.part1.vok.
    EXPECT_EQ(writer.VolumeCount(), 1);
    entry.name = "after.txt";
    entry.size = after.size();
    ASSERT_TRUE(writer.AddFileBlock(entry, FileBlockOptions{}, after.data(), after.size(), Crc32(after.data(), 5)));
    ASSERT_TRUE(writer.Finish());
  }
  // The second volume, created while writing the dropped block, must no longer exist.
  EXPECT_FALSE(fs::exists(folder.Archive("c.part2.vok")));
  EXPECT_EQ(ExtractFrom(folder, "c.part1.vok"), Success) << LogDump(ui);
  EXPECT_EQ(ReadText(folder.root / "dest" / "after.txt"), after);
  EXPECT_FALSE(fs::exists(folder.root / "dest" / "dropped.bin"));
}

// ---------------------------------------------------------------------------
// Hand-made sets: one entry in three parts, extension-scheme names.

const std::string& Whole() {
  // 3000 bytes that PartOf splits 1000 / 1500 / 500 over the three volumes.
  static const std::string whole = Pattern(3000, 11);
  return whole;
}
std::string PartOf(int index) {
  static const size_t starts[4] = {0, 1000, 2500, 3000};
  return Whole().substr(starts[index], starts[index + 1] - starts[index]);
}

using PartTweak = std::function<void(int index, RawFile&)>;

// Builds one volume: signature, main block, a file block with one part of big.bin, and an end
// block. The split flags mark parts 0 and 1 as continuing and parts 1 and 2 as continued. Parts 0
// and 1 carry the CRC of their own bytes; the last part carries the whole entry's CRC. The tweak
// runs after these fields are set, so it can override any of them.
Bytes VolumeBytes(int index, const PartTweak& tweak = {}) {
  RawFile file;
  const std::string part = PartOf(index);
  file.nameArea.assign({'b', 'i', 'g', '.', 'b', 'i', 'n'});
  file.data.assign(part.begin(), part.end());
  file.flags = uint16_t((index > 0 ? FileSplitBefore : 0) | (index < 2 ? FileSplitAfter : 0));
  file.keepSizes = true;
  file.packSizeLow = uint32_t(part.size());
  file.unpSizeLow = uint32_t(Whole().size());
  file.keepCrc = true;
  file.fileCrc = test::Crc32Of(index < 2 ? part : Whole());
  if (tweak) tweak(index, file);
  test::RawEnd end;
  // Only the first two volumes announce a next volume.
  end.flags = index < 2 ? EndNextVolume : 0;
  return test::Concat({test::Signature(), test::MainBlockBytes(), test::FileBlockBytes(file), test::EndBlockBytes(end)});
}

// Writes the sound set under extension-scheme names, each volume passed through the optional
// tweak.
void WriteSet(const Folder& folder, const PartTweak& tweak = {}) {
  const char* names[3] = {"set.vok", "set.v00", "set.v01"};
  for (int i = 0; i < 3; i++) ASSERT_TRUE(test::WriteBytes(folder.Archive(names[i]), VolumeBytes(i, tweak)));
}

struct CrcCase {
  const char* label;
  PartTweak tweak;
  // Whether the reader must log the packed-data CRC failure for a part.
  bool packedCrcReported;
  int exitCode;
};

TEST(Volumes, PackedPartCrcIsReportedAndTheEntryCrcDecides) {
  const CrcCase cases[] = {
      {"all parts sound", {}, false, Success},
      // The data is intact: the report stands, the entry is still good.
      {"wrong CRC of the first part", [](int i, RawFile& f) { if (i == 0) f.fileCrc ^= 1; }, true, Success},
      // The bytes themselves changed: both checks fail.
      {"damaged data in the second part",
       [](int i, RawFile& f) { if (i == 1) f.data[700] ^= 0x40; }, true, CrcError},
      // The last part is checked by the whole entry's CRC only.
      {"damaged data in the last part",
       [](int i, RawFile& f) { if (i == 2) f.data[10] ^= 0x40; }, false, CrcError},
  };
  for (const CrcCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::ResetRunState();
    ScriptedUi ui;
    Folder folder("crc");
    WriteSet(folder, c.tweak);
    // The exit code follows the entry's CRC only; the packed-part report is checked on its own
    // line below.
    EXPECT_EQ(ExtractFrom(folder, "set.vok"), c.exitCode) << LogDump(ui);
    EXPECT_EQ(Logged(ui, "Packed data CRC failed in big.bin"), c.packedCrcReported) << LogDump(ui);
    if (c.exitCode == Success) {
      EXPECT_EQ(ReadText(folder.root / "dest" / "big.bin"), Whole());
    }
  }
}

// The second volume loses its last 900 bytes. The entry must fail, and no partial big.bin may be
// left in dest.
TEST(Volumes, CutNextVolumeFailsTheEntryWithoutACrash) {
  test::ResetRunState();
  ScriptedUi ui;
  Folder folder("cut");
  WriteSet(folder);
  Bytes second = VolumeBytes(1);
  second.resize(second.size() - 900);
  ASSERT_TRUE(test::WriteBytes(folder.Archive("set.v00"), second));
  EXPECT_NE(ExtractFrom(folder, "set.vok"), Success) << LogDump(ui);
  EXPECT_FALSE(fs::exists(folder.root / "dest" / "big.bin"));
}

// The reader itself, switching from the first part of big.bin.
struct SwitchCase {
  const char* label;
  // Changes the sound set before the switch, for example by removing, renaming or replacing
  // set.v00.
  std::function<void(const Folder&)> prepare;  // after the sound set is written
  // An answer starting with '@' names a file in the archives folder.
  std::vector<std::string> typedNames;         // answers to the volume prompt
  bool switched;
};

TEST(Volumes, SwitchFromTheFirstPart) {
  const SwitchCase cases[] = {
      {"next volume present", {}, {}, true},
      {"missing, prompt cancelled", [](const Folder& f) { fs::remove(f.Archive("set.v00")); }, {}, false},
      {"missing, the user names it",
       [](const Folder& f) { fs::rename(f.Archive("set.v00"), f.Archive("moved.bin")); },
       {"@moved.bin"},
       true},
      {"next volume of another archive",
       [](const Folder& f) {
         test::WriteBytes(f.Archive("set.v00"),
                          test::Concat({test::Signature(), test::MainBlockBytes(), test::StoredFile("other.txt", "x"),
                                        test::EndBlockBytes()}));
       },
       {},
       false},
      {"next part of another size",
       [](const Folder& f) {
         test::WriteBytes(f.Archive("set.v00"), VolumeBytes(1, [](int, RawFile& file) { file.unpSizeLow++; }));
       },
       {},
       false},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::ResetRunState();
    ScriptedUi ui;
    Folder folder("switch");
    WriteSet(folder);
    if (c.prepare) c.prepare(folder);
    for (const std::string& typed : c.typedNames)
      ui.volumeNames.push_back(typed[0] == '@' ? folder.Archive(typed.substr(1)) : typed);

    ExtractionSettings settings;
    ArchiveReader reader(&settings);
    const std::string first = folder.Archive("set.vok");
    ASSERT_TRUE(reader.OpenArchive(first.c_str(), nullptr));
    // Reads big.bin's first header and skips past its data, so the saved position lets a failed
    // switch be checked for returning to the same place.
    ASSERT_GT(reader.ReadBlockHeader(), 0);
    ASSERT_EQ(reader.lastBlockType, FileBlockType);
    reader.SkipToNextBlock();
    const int64_t position = reader.Tell();

    PackedStream stream;
    stream.Attach(&reader, nullptr);
    // The first part's bytes as the stream would have counted them.
    const std::string part = PartOf(0);
    // Preloads the running CRC (start 0xFFFFFFFF, no final XOR) of part 0 as the stream would have
    // counted it. The switch's packed CRC check therefore passes, and no case may log a CRC
    // failure.
    stream.packedCrc = Crc32Update(0xFFFFFFFFu, part.data(), part.size());
    const bool switched = reader.SwitchToNextVolume(&stream, 'X');
    EXPECT_EQ(switched, c.switched) << LogDump(ui);
    EXPECT_FALSE(Logged(ui, "Packed data CRC failed in big.bin"));
    if (switched) {
      EXPECT_TRUE((reader.fileBlock.flags & FileSplitBefore) != 0);
      // After the switch, the stream is set up for part 1: 1500 packed bytes left, split set, the
      // volume byte count and CRC restarted, and the length taken from the new file.
      EXPECT_EQ(stream.remainingPacked, 1500);
      EXPECT_TRUE(stream.split);
      EXPECT_EQ(stream.volumeReadBytes, 0);
      EXPECT_EQ(stream.packedCrc, 0xFFFFFFFFu);
      EXPECT_EQ(stream.volumeLength, reader.FileSize());
      std::string data(1500, '\0');
      EXPECT_EQ(reader.Read(data.data(), 1500), 1500);
      EXPECT_EQ(data, PartOf(1));
    } else {
      // A refused or missing volume is reported, and the reader must stay on the first volume at
      // the saved position.
      EXPECT_TRUE(Logged(ui, "The required volume is absent")) << LogDump(ui);
      // The reader is back where it was, on the volume it had.
      ASSERT_TRUE(reader.IsOpen());
      EXPECT_EQ(std::string(reader.name), first);
      EXPECT_EQ(reader.Tell(), position);
    }
    reader.Close();
  }
}

TEST(VolumesDeathTest, NextVolumeThatIsNotAnArchiveEndsTheRun) {
  // The "threadsafe" style runs the child by re-executing the test binary, so the child writes its
  // own folder and set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::ResetRunState();
        Folder folder("fatal");
        WriteSet(folder);
        std::ofstream(folder.Archive("set.v00"), std::ios::binary) << "this is not an archive at all";
        ExtractFrom(folder, "set.vok");
      },
      ::testing::ExitedWithCode(FatalError), "");
  // The child ends without unwinding: its folder is removed here.
  std::error_code error;
  // Removes every leftover folder with the fatal test's prefix, including any from earlier runs
  // that ended the same way.
  for (const auto& item : fs::directory_iterator(fs::temp_directory_path(), error))
    if (item.path().filename().string().rfind("vok-volumes-fatal-", 0) == 0) fs::remove_all(item.path(), error);
}

}  // namespace
}  // namespace vok
