// Encrypted archives end to end inside the engine: what the writer lays down
// (checked by decrypting it by hand), and what the reader, the stream and the
// extractor make of it with the right password, a wrong one, and none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "crypt/aes.hpp"
#include "crypt/crc32.hpp"
#include "crypt/key_derivation.hpp"
#include "extract/extractor.hpp"
#include "extract/packed_stream.hpp"
#include "pack/archive_writer.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"
#include "sfx/settings.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScriptedUi;

constexpr const char kPassword[] = "correct horse";
constexpr const char kWrongCrc[] = "CRC failed in the encrypted file %s (wrong password ?)";

// Copies the path's UTF-8 text into a plain std::string. In C++20 u8string holds char8_t, so the
// bytes are copied through iterators rather than converted.
std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Deterministic pseudo-random content: the same size and seed always give the same bytes, so a
// test can rebuild what it wrote without keeping it. Each byte is bits 16 to 23 of a 32-bit linear
// congruential step, which wraps modulo 2^32.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    bytes[i] = uint8_t(x >> 16);
  }
  return bytes;
}

uint32_t CrcOf(const Bytes& bytes) { return Crc32(bytes.data(), bytes.size()); }

// Little-endian readers used on raw archive bytes and decrypted headers; there is no bounds check,
// so the caller must make sure at+1 (or at+3) lies inside the buffer.
uint16_t Le16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Decrypts CBC data with the key and iv that password and salt give.
Bytes DecryptByHand(const char* password, const uint8_t* salt, Bytes data) {
  // Switch clear and oldVersion false, to match the unpack version 29 the writer records.
  // AesCbcDecrypt handles only whole 16-byte blocks, so callers pass padded lengths. Data is taken
  // by value, so the caller's ciphertext stays intact.
  AesDecryptor aes;
  DeriveKey(aes, password, salt, false, false);
  AesCbcDecrypt(aes, data.data(), int64_t(data.size()));
  return data;
}

// One entry for Write: the name stored in the archive, the plain bytes (stored, so they are also
// the packed bytes), and the chunking used to feed them.
struct FileToPack {
  std::string name;
  Bytes content;
  // The content goes to WritePacked in pieces of these sizes, round and round.
  std::vector<uint32_t> pieces{65536};
};

// Each test gets a fresh temporary root with an empty dest folder. Write builds archives there,
// Extract unpacks into dest, and the ScriptedUi records log lines and password questions for
// checking.
class EncryptionTest : public testing::Test {
 protected:
  void SetUp() override {
    // Extract reports through the global g_errorState.exitCode, so run state is reset before every
    // test, and again inside tests that extract more than once.
    test::ResetRunState();
    InitDbcsTable();
    std::random_device random;
    // A random suffix keeps concurrent test processes from sharing one folder.
    root_ = fs::temp_directory_path() / ("vok_encryption_" + std::to_string(random()));
    fs::create_directories(root_ / "dest");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  std::string Path(const std::string& name) const { return Utf8(root_ / name); }

  // Writes stored entries (the packed bytes are the content) through the
  // streaming calls, with the password on data and optionally headers.
  void Write(const std::vector<FileToPack>& files, bool headers, const char* password = kPassword,
             const std::string& name = "enc.vok") {
    // SetEncryption must come before Create; the last test shows it is refused afterwards.
    ArchiveWriter writer;
    ASSERT_TRUE(writer.SetEncryption(password, headers)) << writer.ErrorMessage();
    ASSERT_TRUE(writer.Create(Path(name).c_str(), nullptr)) << writer.ErrorMessage();
    for (const FileToPack& file : files) {
      ArchiveEntry entry;
      entry.name = file.name.c_str();
      entry.size = file.content.size();
      FileBlockOptions options;
      ASSERT_TRUE(writer.BeginFileBlock(entry, options)) << writer.ErrorMessage();
      // k cycles through the piece sizes and the last piece is clipped to what remains. For
      // example, 17 bytes with {5, 11} go out as 5, 11 and 1.
      size_t at = 0, k = 0;
      while (at < file.content.size()) {
        size_t n = file.pieces[k++ % file.pieces.size()];
        if (n > file.content.size() - at) n = file.content.size() - at;
        ASSERT_TRUE(writer.WritePacked(file.content.data() + at, uint32_t(n)));
        at += n;
      }
      // The CRC is taken over the plain content, not over the encrypted and padded bytes.
      ASSERT_TRUE(writer.EndFileBlock(CrcOf(file.content))) << writer.ErrorMessage();
    }
    ASSERT_TRUE(writer.Finish()) << writer.ErrorMessage();
  }

  // Extracts the archive into dest with password in the settings (none: asked).
  int Extract(const char* password, const std::string& name = "enc.vok") {
    ExtractionSettings settings;
    // The mask "*" selects every entry. A null password leaves settings.password unset, so the
    // extractor has to ask the scripted UI.
    settings.fileMasks.AddText("*");
    const std::string archive = Path(name);
    settings.archiveNames.AddText(archive.c_str());
    const std::string dest = Path("dest") + "/";
    CopyString(settings.destFolder, dest.c_str(), MaxPath);
    if (password != nullptr) CopyString(settings.password, password, MaxPassword);
    auto extractor = std::make_unique<Extractor>();
    extractor->ExtractAll(settings);
    // The result is the exit code the run left in the global error state, not anything returned by
    // ExtractAll.
    return g_errorState.exitCode;
  }

  Bytes Extracted(const std::string& name) const { return test::ReadBytes(Utf8(root_ / "dest" / name)); }
  bool ExtractedExists(const std::string& name) const { return fs::exists(root_ / "dest" / name); }

  // Matches whole log lines exactly, so callers build the expected text with Formatted.
  bool Logged(const std::string& text) const {
    for (const test::LogLine& line : ui.log)
      if (line.text == text) return true;
    return false;
  }

  ScriptedUi ui;
  fs::path root_;
};

// Fills one %s format; anything past 1023 characters is cut off.
std::string Formatted(const char* format, const std::string& argument) {
  char text[1024];
  std::snprintf(text, sizeof text, format, argument.c_str());
  return text;
}

// ---------------------------------------------------------------------------
// The layout as written

TEST_F(EncryptionTest, FileDataIsPaddedToWholeBlocksAndDecryptsWithTheStoredSalt) {
  // Sizes around the block edges, fed in awkward pieces.
  struct Case {
    size_t size;
    std::vector<uint32_t> pieces;
  };
  // Sizes around the 16-byte block edge plus one large file. Piece sizes such as 7 or 5 and 11
  // make the writer carry partial blocks between WritePacked calls.
  const Case cases[] = {{0, {1}}, {1, {1}}, {15, {7}}, {16, {16}}, {17, {5, 11}}, {100003, {1, 4099, 65536}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes content = Pattern(c.size, uint32_t(c.size));
    Write({{"f.bin", content, c.pieces}}, false);
    const Bytes archive = test::ReadBytes(Path("enc.vok"));
    // Offset 20 is where the first file header starts: the plain main block ends there.
    const size_t block = 7 + 13;  // the main block stays plain
    ASSERT_GT(archive.size(), block + 32);
    // The header fields are read at fixed offsets from the block start: flags at +3, header size
    // at +5, packed size at +7.
    const uint16_t flags = Le16(archive, block + 3);
    EXPECT_EQ(flags & (FileEncrypted | FileSalt), FileEncrypted | FileSalt);
    EXPECT_EQ(archive[block + 24], 29);  // unpack version: the key derivation's switch stays clear
    const uint16_t headSize = Le16(archive, block + 5);
    const uint32_t packSize = Le32(archive, block + 7);
    // Packed size is the content rounded up to whole AES blocks: 17 gives 32, 16 stays 16, and 0
    // stays 0 with no data block at all.
    EXPECT_EQ(packSize, (c.size + 15) / 16 * 16);
    // The salt is stored as the last 8 bytes of the file header, and the encrypted data follows
    // the header directly.
    const uint8_t* salt = archive.data() + block + headSize - 8;
    Bytes data(archive.begin() + long(block + headSize), archive.begin() + long(block + headSize + packSize));
    const Bytes plain = DecryptByHand(kPassword, salt, data);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), plain.begin()));
    for (size_t i = c.size; i < plain.size(); i++) EXPECT_EQ(plain[i], 0) << "padding at " << i;
    // The ciphertext can be compared with a full 16 content bytes only when the file has at least
    // that many.
    if (c.size >= 16) {
      EXPECT_NE(std::memcmp(data.data(), content.data(), 16), 0);
    }
  }
}

TEST_F(EncryptionTest, HeadersAfterTheMainBlockAreSaltedEncryptedAndPadded) {
  Write({{"first.txt", Pattern(40, 1)}, {"second.txt", Pattern(3, 2)}}, true);
  const Bytes archive = test::ReadBytes(Path("enc.vok"));
  // The first 7 bytes precede the main block, whose header stays plain and carries the
  // MainEncryptedHeaders flag.
  size_t at = 7;
  EXPECT_EQ(archive[at + 2], MainBlockType);
  EXPECT_EQ(Le16(archive, at + 3) & MainEncryptedHeaders, MainEncryptedHeaders);
  at += Le16(archive, at + 5);
  std::vector<uint8_t> types;
  Bytes firstSalt;
  while (at < archive.size()) {
    // With encrypted headers, each block after the main one is an 8-byte salt followed by the
    // padded, encrypted header.
    const Bytes salt(archive.begin() + long(at), archive.begin() + long(at + 8));
    if (firstSalt.empty()) firstSalt = salt;
    EXPECT_EQ(salt, firstSalt);  // one header key per archive
    // The first block tells the size; then the whole padded header decrypts.
    Bytes first(archive.begin() + long(at + 8), archive.begin() + long(at + 24));
    const Bytes prefix = DecryptByHand(kPassword, salt.data(), first);
    const uint16_t headSize = Le16(prefix, 5);
    const size_t padded = (headSize + 15u) / 16u * 16u;
    ASSERT_LE(at + 8 + padded, archive.size());
    const Bytes header =
        DecryptByHand(kPassword, salt.data(), Bytes(archive.begin() + long(at + 8), archive.begin() + long(at + 8 + padded)));
    // The stored header CRC is the low 16 bits of CRC-32 over the header after its own two bytes,
    // and it is computed before padding.
    EXPECT_EQ(Le16(header, 0), uint16_t(Crc32(header.data() + 2, headSize - 2)));
    for (size_t i = headSize; i < padded; i++) EXPECT_EQ(header[i], 0);
    types.push_back(header[2]);
    // Only file blocks are followed by packed data to skip; the end block has none.
    const uint32_t packSize = header[2] == FileBlockType ? Le32(header, 7) : 0;
    at += 8 + padded + packSize;
  }
  // The walk must land exactly on the end of the file, which proves that every size and padding
  // step was right.
  EXPECT_EQ(at, archive.size());
  EXPECT_EQ(types, (std::vector<uint8_t>{FileBlockType, FileBlockType, EndBlockType}));
  // The data salt is another one: the headers' key does not open the data.
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(Path("enc.vok").c_str(), nullptr));
  CopyString(reader.settings.password, kPassword, MaxPassword);
  ASSERT_TRUE(reader.ReadArchiveStart(false));
  ASSERT_NE(reader.ReadBlockHeader(), 0);
  // The reader decrypts the headers with the password and exposes the file's own salt, which must
  // differ from the header salt.
  EXPECT_NE(Bytes(reader.fileBlock.salt, reader.fileBlock.salt + 8), firstSalt);
}

TEST_F(EncryptionTest, SaltsDifferFromArchiveToArchive) {
  Write({{"a", Pattern(16, 1)}}, true, kPassword, "one.vok");
  Write({{"a", Pattern(16, 1)}}, true, kPassword, "two.vok");
  const Bytes one = test::ReadBytes(Path("one.vok")), two = test::ReadBytes(Path("two.vok"));
  ASSERT_EQ(one.size(), two.size());
  // Bytes 20 to 27 are the first header salt; equal inputs must still give different salts and
  // different files.
  EXPECT_NE(Bytes(one.begin() + 20, one.begin() + 28), Bytes(two.begin() + 20, two.begin() + 28));
  EXPECT_NE(one, two);
}

TEST_F(EncryptionTest, RandomBytesFillsWholeBuffers) {
  uint8_t a[64] = {}, b[64] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof a));
  ASSERT_TRUE(RandomBytes(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  int zeros = 0;
  for (uint8_t v : a) zeros += v == 0;
  // Sixty-four random bytes average one zero byte; sixteen or more would point to a buffer that
  // was not filled.
  EXPECT_LT(zeros, 16);
}

// ---------------------------------------------------------------------------
// Reading it back

TEST_F(EncryptionTest, RoundTripWithPlainAndEncryptedHeaders) {
  const std::vector<FileToPack> files = {
      {"empty.bin", {}, {1}}, {"tiny.txt", Pattern(5, 3), {1}}, {"edge.bin", Pattern(32, 4), {16}},
      {"big.bin", Pattern(200001, 5), {3, 65536, 17}}};
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "encrypted headers" : "plain headers");
    test::ResetRunState();
    fs::remove_all(root_ / "dest");
    fs::create_directories(root_ / "dest");
    Write(files, headers);
    EXPECT_EQ(Extract(kPassword), Success);
    for (const FileToPack& file : files) EXPECT_EQ(Extracted(file.name), file.content) << file.name;
    // A password in the settings must satisfy both the header and the file decryption without
    // asking.
    EXPECT_TRUE(ui.passwordQuestions.empty());
  }
}

TEST_F(EncryptionTest, EqualFilesGetSaltsOfTheirOwnAndDifferentCiphertext) {
  const Bytes content = Pattern(64, 5);
  Write({{"a.bin", content}, {"b.bin", content}}, false);
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(Path("enc.vok").c_str(), nullptr));
  ASSERT_TRUE(reader.ReadArchiveStart(false));
  std::vector<Bytes> salts, data;
  const Bytes archive = test::ReadBytes(Path("enc.vok"));
  while (reader.ReadBlockHeader() != 0 && salts.size() < 2) {
    if (reader.lastBlockType == FileBlockType) {
      salts.emplace_back(reader.fileBlock.salt, reader.fileBlock.salt + 8);
      // The reader stands after the header, so the data starts packSize bytes before nextBlockPos.
      const size_t at = size_t(reader.nextBlockPos - int64_t(reader.fileBlock.packSize));
      data.emplace_back(archive.begin() + long(at), archive.begin() + long(at + reader.fileBlock.packSize));
    }
    reader.SeekChecked(SeekFromStart, reader.nextBlockPos);
  }
  ASSERT_EQ(salts.size(), 2u);
  EXPECT_NE(salts[0], salts[1]);
  EXPECT_NE(Bytes(data[0].begin(), data[0].begin() + 16), Bytes(data[1].begin(), data[1].begin() + 16));
}

TEST_F(EncryptionTest, StreamDecryptsAcrossReadsOfAnySizeInWholeBlocks) {
  const Bytes content = Pattern(1000, 9);
  Write({{"f.bin", content}}, false);
  // Read sizes of one block, three blocks, and more than the whole file.
  for (int32_t step : {16, 48, 1024}) {
    SCOPED_TRACE(step);
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(Path("enc.vok").c_str(), nullptr));
    ASSERT_TRUE(reader.ReadArchiveStart(false));
    ASSERT_NE(reader.ReadBlockHeader(), 0);
    // The stream is attached with the reader positioned at the first data byte, and
    // remainingPacked caps it at this entry's packed size.
    reader.SeekChecked(SeekFromStart, reader.nextBlockPos - int64_t(reader.fileBlock.packSize));
    PackedStream stream;
    stream.progress = false;
    stream.Attach(&reader, nullptr);
    stream.remainingPacked = int64_t(reader.fileBlock.packSize);
    stream.SetKey(reader.fileBlock.unpVer, kPassword, false, reader.fileBlock.salt);
    Bytes got;
    Bytes buffer(static_cast<size_t>(step));
    for (;;) {
      const int32_t n = stream.Read(buffer.data(), step);
      if (n <= 0) break;
      EXPECT_EQ(n % 16, 0);
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    // 1000 bytes padded to whole blocks give 1008; the padding comes back too and is not trimmed
    // by the stream.
    ASSERT_EQ(got.size(), 1008u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin()));
  }
}

TEST_F(EncryptionTest, StreamKeyOfOneEntryDoesNotCarryToTheNext) {
  const Bytes content = Pattern(64, 2);
  Write({{"f.bin", content}}, false);
  ArchiveReader reader;
  ASSERT_TRUE(reader.Open(Path("enc.vok").c_str(), nullptr));
  ASSERT_TRUE(reader.ReadArchiveStart(false));
  ASSERT_NE(reader.ReadBlockHeader(), 0);
  PackedStream stream;
  stream.SetKey(29, kPassword, false, reader.fileBlock.salt);
  EXPECT_NE(stream.decryptVersion, 0);
  // Not encrypted, an empty password, an old version: no key at all.
  struct Case {
    int version;
    const char* password;
    int decryptVersion;
  };
  // The stream is reused after a keyed SetKey. An unencrypted version, an empty password or an old
  // version must each leave no AES key behind; version 20 is still recorded in decryptVersion.
  for (const Case& c : {Case{0, kPassword, 0}, Case{29, "", 0}, Case{20, kPassword, 20}}) {
    stream.SetKey(c.version, c.password, false, reader.fileBlock.salt);
    EXPECT_EQ(stream.decryptVersion, c.decryptVersion);
    EXPECT_NE(stream.cipher.direction, 1);
  }
}

TEST_F(EncryptionTest, WrongPasswordForDataIsACrcErrorAndLeavesNoFile) {
  Write({{"one.txt", Pattern(100, 1)}, {"two.txt", Pattern(20, 2)}}, false);
  // Data decrypted with the wrong key fails its CRC. Each file is reported under its own name, and
  // no partial file is left in dest.
  EXPECT_EQ(Extract("not it"), CrcError);
  for (const char* name : {"one.txt", "two.txt"}) {
    EXPECT_TRUE(Logged(Formatted(kWrongCrc, name))) << name;
    EXPECT_FALSE(ExtractedExists(name)) << name;
  }
}

TEST_F(EncryptionTest, WrongPasswordForHeadersIsReportedOnceWithTheArchiveName) {
  Write({{"one.txt", Pattern(100, 1)}}, true);
  // Whatever noise a wrong key makes of the first header (any type, any
  // size), the one report is the password's, with the archive's name.
  for (int k = 0; k < 24; k++) {
    const std::string wrong = "not it " + std::to_string(k);
    SCOPED_TRACE(wrong);
    test::ResetRunState();
    ui.log.clear();
    EXPECT_EQ(Extract(wrong.c_str()), CrcError);
    ASSERT_EQ(ui.log.size(), 1u) << ui.log[0].text;
    EXPECT_EQ(ui.log[0].text, Formatted(kWrongCrc, Path("enc.vok")));
    EXPECT_FALSE(ExtractedExists("one.txt"));
  }
}

TEST_F(EncryptionTest, HeaderPasswordIsAskedOnceAndServesTheFilesToo) {
  Write({{"one.txt", Pattern(10, 1)}, {"two.txt", Pattern(30, 2)}}, true);
  ui.passwords = {kPassword};
  EXPECT_EQ(Extract(nullptr), Success);
  ASSERT_EQ(ui.passwordQuestions.size(), 1u);
  // The question text starting "2:" is the header-password kind; "1:" below is asked per file and
  // carries the file name.
  EXPECT_EQ(ui.passwordQuestions[0].substr(0, 2), "2:");
  EXPECT_EQ(Extracted("two.txt"), Pattern(30, 2));
}

TEST_F(EncryptionTest, FilePasswordIsAskedOnceForAllFiles) {
  Write({{"one.txt", Pattern(10, 1)}, {"two.txt", Pattern(30, 2)}}, false);
  ui.passwords = {kPassword};
  EXPECT_EQ(Extract(nullptr), Success);
  ASSERT_EQ(ui.passwordQuestions.size(), 1u);
  EXPECT_EQ(ui.passwordQuestions[0], "1:one.txt");
  EXPECT_EQ(Extracted("one.txt"), Pattern(10, 1));
}

using EncryptionDeathTest = EncryptionTest;

TEST_F(EncryptionDeathTest, CancelAtTheHeaderPasswordEndsTheRunAsAStop) {
  // The threadsafe style re-runs the test binary for the child, so the archive is written in the
  // child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Write({{"one.txt", Pattern(10, 1)}}, true);
  auto run = [this]() {
    ui.passwords = {test::kCancel};
    Extract(nullptr);
    // If Extract returned instead of ending the process, exit code 0 would fail the UserBreak
    // expectation.
    std::exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(UserBreak), "");
}

// ---------------------------------------------------------------------------
// The writer's cipher state

TEST_F(EncryptionTest, CancelledBlockLeavesNoCipherStateBehind) {
  const Bytes kept = Pattern(40, 7);
  {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.SetEncryption(kPassword, true));
    ASSERT_TRUE(writer.Create(Path("enc.vok").c_str(), nullptr));
    ArchiveEntry dropped;
    dropped.name = "dropped.bin";
    dropped.size = 21;
    ASSERT_TRUE(writer.BeginFileBlock(dropped, FileBlockOptions()));
    // 21 bytes: one block out, five waiting for more.
    const Bytes waste = Pattern(21, 8);
    ASSERT_TRUE(writer.WritePacked(waste.data(), uint32_t(waste.size())));
    ASSERT_TRUE(writer.CancelFileBlock());
    ArchiveEntry entry;
    entry.name = "kept.bin";
    entry.size = kept.size();
    ASSERT_TRUE(writer.BeginFileBlock(entry, FileBlockOptions()));
    ASSERT_TRUE(writer.WritePacked(kept.data(), uint32_t(kept.size())));
    ASSERT_TRUE(writer.EndFileBlock(CrcOf(kept)));
    ASSERT_TRUE(writer.Finish());
  }
  EXPECT_EQ(Extract(kPassword), Success);
  EXPECT_EQ(Extracted("kept.bin"), kept);
  EXPECT_FALSE(ExtractedExists("dropped.bin"));
}

TEST_F(EncryptionTest, FoldersStoredFilesAndOtherBlocksUnderEncryptedHeaders) {
  const std::string source = Path("source.bin");
  const Bytes content = Pattern(70000, 3);
  ASSERT_TRUE(test::WriteBytes(source, content));
  {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.SetEncryption(kPassword, true));
    ASSERT_TRUE(writer.Create(Path("enc.vok").c_str(), nullptr));
    ArchiveEntry folder;
    folder.name = "dir";
    ASSERT_TRUE(writer.AddFolder(folder));
    ServiceBlockSpec marker;
    marker.name = "XYZ";
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    marker.data = data;
    marker.dataSize = sizeof data;
    ASSERT_TRUE(writer.AddServiceBlock(marker));
    const uint8_t body[3] = {9, 9, 9};
    ASSERT_TRUE(writer.AddGenericBlock(0x7C, 0, body, sizeof body, data, sizeof data));
    DiskFile file;
    ASSERT_TRUE(file.Open(source.c_str(), nullptr));
    ArchiveEntry stored;
    // The name is stored with a backslash separator and is expected to extract as dir/stored.bin.
    stored.name = "dir\\stored.bin";
    stored.size = content.size();
    ASSERT_TRUE(writer.AddStoredFile(stored, file)) << writer.ErrorMessage();
    ASSERT_TRUE(writer.Finish());
  }
  EXPECT_EQ(Extract(kPassword), Success);
  EXPECT_EQ(Extracted("dir/stored.bin"), content);
}

TEST_F(EncryptionTest, EncryptionIsChosenBeforeCreateAndNeedsAUsablePassword) {
  ArchiveWriter writer;
  EXPECT_FALSE(writer.SetEncryption("", false));
  // A 128-character password is refused and 127 is accepted, which matches the 127-unit limit.
  EXPECT_FALSE(writer.SetEncryption(std::string(128, 'x').c_str(), false));
  EXPECT_TRUE(writer.SetEncryption(std::string(127, 'x').c_str(), false));
  // The caller may not ask for the flag itself.
  EXPECT_FALSE(writer.Create(Path("x.vok").c_str(), nullptr, MainEncryptedHeaders));
  ASSERT_TRUE(writer.Create(Path("x.vok").c_str(), nullptr));
  EXPECT_FALSE(writer.SetEncryption(kPassword, true));
  ArchiveEntry old;
  old.name = "old.bin";
  FileBlockOptions options;
  options.unpVer = 20;
  // An old unpack version is refused for an encrypted entry without putting the writer into the
  // failed state, so Abort still cleans up normally.
  EXPECT_FALSE(writer.BeginFileBlock(old, options));
  EXPECT_FALSE(writer.Failed());
  writer.Abort();
}

}  // namespace
}  // namespace vok
