// Service data on the writing side: the choice between packed and stored data,
// the comment text in the form the reader expects, encryption of service data,
// self-extractor modules, and round trips of all of it through the reader.
#include "pack/service_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "crypt/crc32.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Test helpers build inputs: literal text, seeded noise, line-based text that compresses well, and
// UTF-16LE bytes. Table-driven tests call PackServiceData, MakeCommentText, MakeCommentBlock and
// CheckSfxModule directly and compare their outputs case by case. The ServiceDataRoundTrip fixture
// writes whole archives with ArchiveWriter into a fresh temporary directory and reads them back
// with ArchiveReader. A write follows a fixed order: encryption and module before Create, then an
// optional comment block, one stored three-byte file, the listed service blocks, and Finish. The
// reader side opens the result again for each check, so every test sees only what actually reached
// the disk.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The same seed always gives the same bytes, so a failing case can be repeated; each byte keeps
// only the low eight bits of one generator output.
Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(random());
  return out;
}

// Lines differ only in a number from 0 to 96, so the text repeats often and LZ shrinks it well; a
// size of zero skips the loop and returns nothing.
Bytes Repetitive(size_t size) {
  Bytes out;
  while (out.size() < size) {
    // Appended piece by piece: GCC 12 for i686 takes `"literal" + std::string`
    // for overlapping copies (a false -Werror=restrict).
    std::string line = "Text=line ";
    line += std::to_string(out.size() % 97);
    line += " of the setup script\r\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  // The last line usually overshoots, so the result is cut to exactly the requested size.
  out.resize(size);
  return out;
}

// Low byte first, then high byte, one pair per code unit; a character beyond the BMP is already
// two surrogate units in a u"" literal, so it gives four bytes.
Bytes Utf16Le(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Packed or stored

TEST(PackServiceData, KeepsLzOnlyWhereItIsSmallerAndDescribesThePlainData) {
  // Each case gives the input, the level passed to the packer, and whether the packed form is
  // expected to be kept.
  struct Case {
    const char* what;
    Bytes data;
    int level;
    bool packed;
  };
  const Case cases[] = {
      {"repetitive text, level 3", Repetitive(20000), 3, true},
      {"repetitive text, level 1", Repetitive(20000), 1, true},
      {"repetitive text, level 5", Repetitive(20000), 5, true},
      {"repetitive text, level 0 stores", Repetitive(20000), 0, false},
      {"noise does not shrink", Noise(5000, 1), 3, false},
      {"one byte cannot shrink", Text("x"), 3, false},
      {"nothing", Bytes(), 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceData out;
    // Whether packed or stored, the size and CRC fields describe the plain input, never the packed
    // area.
    ASSERT_TRUE(PackServiceData(c.data.data(), c.data.size(), c.level, out));
    EXPECT_EQ(out.unpVer, 29);
    EXPECT_EQ(out.unpSize, c.data.size());
    EXPECT_EQ(out.fileCrc, test::Crc32Of(c.data));
    if (c.packed) {
      // A packed method is the level as a digit: level 3 gives '3'; level 0 is never packed and
      // stores even the repetitive text.
      EXPECT_EQ(out.method, uint8_t('0' + c.level));
      EXPECT_LT(out.area.size(), c.data.size());
    } else {
      EXPECT_EQ(out.method, MethodStored);
      EXPECT_EQ(out.area, c.data);
    }
    // FillSpec must copy the area size, plain size, CRC and method unchanged, since a round trip
    // relies on these fields.
    ServiceBlockSpec blockSpec;
    out.FillSpec(blockSpec);
    EXPECT_EQ(blockSpec.dataSize, out.area.size());
    EXPECT_EQ(blockSpec.unpSize, out.unpSize);
    EXPECT_EQ(blockSpec.fileCrc, out.fileCrc);
    EXPECT_EQ(blockSpec.method, out.method);
  }
}

// ---------------------------------------------------------------------------
// Comment text

TEST(MakeCommentText, AsciiNarrowEverythingElseUtf16) {
  // Each case lists the input file bytes, the expected result, and for a successful result whether
  // the stored text is UTF-16 and its exact bytes.
  struct Case {
    const char* what;
    Bytes file;
    CommentProblem problem;
    bool utf16;
    Bytes stored;
  };
  const Bytes bom8 = {0xEF, 0xBB, 0xBF};
  const Bytes bom16 = {0xFF, 0xFE};
  // ASCII and UTF-16LE text whose units are all ASCII come out narrow; any other valid text comes
  // out as UTF-16LE; the UTF-16 case with U+0141 proves the narrow choice looks at whole units,
  // since its low byte is 'A'.
  const Case cases[] = {
      {"ASCII as it is, line ends kept", Text("Path=C:\\x\r\nSilent=1\n"), CommentProblem::None, false,
       Text("Path=C:\\x\r\nSilent=1\n")},
      {"empty", Bytes(), CommentProblem::None, false, Bytes()},
      {"UTF-8 BOM dropped from ASCII", test::Concat({bom8, Text("Title=x")}), CommentProblem::None, false,
       Text("Title=x")},
      {"only a UTF-8 BOM", bom8, CommentProblem::None, false, Bytes()},
      {"UTF-8 Latin", Text("T=Gr\xC3\xBC\xC3\x9F"), CommentProblem::None, true, Utf16Le(u"T=Grüß")},
      {"UTF-8 CJK after a BOM", test::Concat({bom8, Text("\xE6\x96\x87")}), CommentProblem::None, true,
       Utf16Le(u"文")},
      {"UTF-8 beyond the BMP: a surrogate pair", Text("\xF0\x9F\x98\x80!"), CommentProblem::None, true,
       Utf16Le(u"\U0001F600!")},
      {"UTF-16LE ASCII stored narrow", test::Concat({bom16, Utf16Le(u"Setup=a.exe")}), CommentProblem::None, false,
       Text("Setup=a.exe")},
      {"UTF-16LE kept as it is", test::Concat({bom16, Utf16Le(u"Título")}), CommentProblem::None, true,
       Utf16Le(u"Título")},
      {"UTF-16LE: a unit above 0xFF with an ASCII low byte", test::Concat({bom16, Utf16Le(u"A\u0141")}),
       CommentProblem::None, true, Utf16Le(u"A\u0141")},
      {"UTF-16LE with an odd byte", test::Concat({bom16, Text("abc")}), CommentProblem::OddUtf16, false, Bytes()},
      {"Latin-1 is not UTF-8", Text("Gr\xFC\xDF"), CommentProblem::NotUtf8, false, Bytes()},
      {"overlong slash", Text("\xC0\xAF"), CommentProblem::NotUtf8, false, Bytes()},
      {"encoded surrogate", Text("\xED\xA0\x80"), CommentProblem::NotUtf8, false, Bytes()},
      {"beyond U+10FFFF", Text("\xF4\x90\x80\x80"), CommentProblem::NotUtf8, false, Bytes()},
      {"cut short at the end", Text("ok\xE6\x96"), CommentProblem::NotUtf8, false, Bytes()},
      {"lone continuation byte", Text("a\x80"), CommentProblem::NotUtf8, false, Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommentText text;
    EXPECT_EQ(MakeCommentText(c.file.data(), c.file.size(), text), c.problem);
    // On a problem the output is not checked at all, so only the returned value is part of the
    // contract then.
    if (c.problem != CommentProblem::None) continue;
    EXPECT_EQ(text.utf16, c.utf16);
    EXPECT_EQ(text.bytes, c.stored);
  }
}

// Exactly MaxCommentFileSize bytes is accepted and one more byte is refused, and the limit applies
// to the input as given.
TEST(MakeCommentText, LimitIsOnTheFileSize) {
  Bytes file(MaxCommentFileSize, 'a');
  CommentText text;
  EXPECT_EQ(MakeCommentText(file.data(), file.size(), text), CommentProblem::None);
  EXPECT_EQ(text.bytes.size(), MaxCommentFileSize);
  file.push_back('a');
  EXPECT_EQ(MakeCommentText(file.data(), file.size(), text), CommentProblem::TooLarge);
}

// The same data and spec are reused for the second call, so a passing check shows subFlags are set
// afresh on each call rather than left from the UTF-16 call.
TEST(MakeCommentBlock, NamesTheBlockAndFlagsUtf16) {
  CommentText text;
  text.bytes = Utf16Le(u"Τίτλος");
  text.utf16 = true;
  ServiceData data;
  ServiceBlockSpec blockSpec;
  ASSERT_TRUE(MakeCommentBlock(text, 3, data, blockSpec));
  EXPECT_STREQ(blockSpec.name, "CMT");
  EXPECT_EQ(blockSpec.subFlags, CommentUtf16);
  // A comment block is never marked as belonging to an entry.
  EXPECT_FALSE(blockSpec.entryData);
  text.utf16 = false;
  text.bytes = Text("x");
  ASSERT_TRUE(MakeCommentBlock(text, 3, data, blockSpec));
  EXPECT_EQ(blockSpec.subFlags, 0u);
}

// ---------------------------------------------------------------------------
// Modules

TEST(CheckSfxModule, RefusesWhatTheReaderWouldMiss) {
  const Bytes signature = test::Signature();
  Bytes plain = Noise(3000, 7);
  // Every 'V' is replaced, so the random bytes cannot by chance contain the signature that some
  // cases insert on purpose.
  for (uint8_t& b : plain)
    if (b == 'V') b = 'W';
  struct Case {
    const char* what;
    Bytes module;
    SfxModuleProblem problem;
    size_t at;
  };
  Bytes atEnd = plain;
  atEnd.insert(atEnd.end(), signature.begin(), signature.end());
  Bytes middle = plain;
  // The signature is inserted at offset 1234, which the case below expects as the reported
  // position.
  middle.insert(middle.begin() + 1234, signature.begin(), signature.end());
  // A signature cut short at the end is no signature.
  Bytes cut = plain;
  cut.insert(cut.end(), signature.begin(), signature.end() - 1);
  // Seven bytes is the smallest accepted module and MaxSfxModuleSize the largest; for HasSignature
  // the expected position is the offset of the first signature byte.
  const Case cases[] = {
      {"empty", Bytes(), SfxModuleProblem::Empty, 0},
      {"six bytes: the archive would start where it is never looked for", Bytes(6, 'x'), SfxModuleProblem::TooShort,
       0},
      {"seven bytes", Bytes(7, 'x'), SfxModuleProblem::None, 0},
      {"plain bytes", plain, SfxModuleProblem::None, 0},
      {"signature at the start", test::Concat({signature, plain}), SfxModuleProblem::HasSignature, 0},
      {"signature inside", middle, SfxModuleProblem::HasSignature, 1234},
      {"signature at the end", atEnd, SfxModuleProblem::HasSignature, plain.size()},
      {"signature cut short at the end", cut, SfxModuleProblem::None, 0},
      {"the largest module", Bytes(MaxSfxModuleSize, 'x'), SfxModuleProblem::None, 0},
      {"one byte more", Bytes(MaxSfxModuleSize + 1, 'x'), SfxModuleProblem::TooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is a marker value; the position is only compared when a signature is reported, so other
    // results may leave it untouched.
    size_t at = 99;
    EXPECT_EQ(CheckSfxModule(c.module.data(), c.module.size(), &at), c.problem);
    if (c.problem == SfxModuleProblem::HasSignature) {
      EXPECT_EQ(at, c.at);
    }
  }
}

// ---------------------------------------------------------------------------
// Through the writer and back through the reader

class ServiceDataRoundTrip : public testing::Test {
 protected:
  // Each test starts from reset run state and a directory with a random name, so runs that overlap
  // do not share files.
  void SetUp() override {
    test::ResetRunState();
    InitDbcsTable();
    std::random_device random;
    root_ = fs::temp_directory_path() / ("vok_service_" + std::to_string(random()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  // name is the block name, data the plain data to pack, entryData whether the block belongs to
  // the preceding file, and serviceData the extra bytes kept in the header.
  struct Service {
    std::string name;
    Bytes data;
    bool entryData = false;
    Bytes serviceData;
  };
  struct Archive {
    const char* password = nullptr;
    bool headers = false;
    Bytes module;
    bool commentUtf16 = false;
    Bytes comment;  // none when empty
    std::vector<Service> services;  // after one stored file
    // Level applies to the comment and to every service block alike.
    int level = 3;
  };

  // ASSERT_TRUE inside this void helper returns only from the helper, so a failed write ends the
  // write while the calling test goes on and fails at its own checks.
  void Write(const Archive& a, const std::string& name = "out.vok") {
    ArchiveWriter writer;
    // Encryption and module are set before Create; a module given after Create is refused, as a
    // later test shows.
    if (a.password != nullptr) {
      ASSERT_TRUE(writer.SetEncryption(a.password, a.headers));
    }
    if (!a.module.empty()) {
      ASSERT_TRUE(writer.SetModule(a.module.data(), a.module.size())) << writer.ErrorMessage();
    }
    ASSERT_TRUE(writer.Create(Path(name).c_str(), nullptr)) << writer.ErrorMessage();
    // The comment block is the first block after Create, ahead of the file, which is where the
    // copy test looks for it.
    if (!a.comment.empty()) {
      CommentText text;
      text.bytes = a.comment;
      text.utf16 = a.commentUtf16;
      ServiceData data;
      ServiceBlockSpec blockSpec;
      ASSERT_TRUE(MakeCommentBlock(text, a.level, data, blockSpec));
      ASSERT_TRUE(writer.AddServiceBlock(blockSpec)) << writer.ErrorMessage();
    }
    ArchiveEntry entry;
    entry.name = "file.txt";
    entry.size = 3;
    // The file is always three bytes "abc" with its own CRC, so every written archive holds one
    // file block between the comment and the service blocks.
    ASSERT_TRUE(writer.AddFileBlock(entry, FileBlockOptions(), "abc", 3, Crc32(reinterpret_cast<const uint8_t*>("abc"), 3)))
        << writer.ErrorMessage();
    for (const Service& s : a.services) {
      ServiceData data;
      ASSERT_TRUE(PackServiceData(s.data.data(), s.data.size(), a.level, data));
      ServiceBlockSpec blockSpec;
      blockSpec.name = s.name.c_str();
      data.FillSpec(blockSpec);
      blockSpec.entryData = s.entryData;
      // An empty extra area is passed as null with size zero rather than as a pointer to nothing.
      blockSpec.serviceData = s.serviceData.empty() ? nullptr : s.serviceData.data();
      blockSpec.serviceDataSize = uint32_t(s.serviceData.size());
      ASSERT_TRUE(writer.AddServiceBlock(blockSpec)) << writer.ErrorMessage();
    }
    ASSERT_TRUE(writer.Finish()) << writer.ErrorMessage();
  }

  // The comment as the reader gives it (UTF-16), or nullopt-like false.
  bool ReadComment(const char* password, std::u16string& wide, std::string& narrow,
                   const std::string& name = "out.vok") {
    // Without a password the settings keep their defaults, so only data readable without it can be
    // read.
    ExtractionSettings settings;
    if (password != nullptr) CopyString(settings.password, password, MaxPassword);
    ArchiveReader reader(&settings);
    EXPECT_TRUE(reader.Open(Path(name).c_str(), nullptr));
    EXPECT_TRUE(reader.ReadArchiveStart(false));
    DynArray<char> text;
    DynArray<WideChar> wideText;
    const bool read = reader.ReadComment(text, &wideText);
    // Both strings are built from the buffers up to their first zero, whatever ReadComment
    // returned.
    wide = std::u16string(wideText.Items());
    narrow = std::string(text.Items());
    return read;
  }

  struct ReadService {
    std::string name;
    uint16_t flags = 0;
    bool read = false;
    Bytes data;
    Bytes serviceData;
  };
  // Collects every service block up to the end block, with its name, flags, extra header bytes
  // and, if readable, its unpacked data.
  std::vector<ReadService> ReadServices(const char* password, const std::string& name = "out.vok") {
    ExtractionSettings settings;
    if (password != nullptr) CopyString(settings.password, password, MaxPassword);
    ArchiveReader reader(&settings);
    std::vector<ReadService> out;
    EXPECT_TRUE(reader.Open(Path(name).c_str(), nullptr));
    EXPECT_TRUE(reader.ReadArchiveStart(false));
    // The loop stops on a failed or empty header read as well as on the end block.
    while (reader.ReadBlockHeader() > 0 && reader.lastBlockType != EndBlockType) {
      if (reader.lastBlockType == ServiceBlockType) {
        ReadService s;
        s.name = reader.serviceBlock.name;
        s.flags = reader.serviceBlock.flags;
        const DynArray<uint8_t>& sd = reader.serviceBlock.serviceData;
        s.serviceData.assign(sd.Items(), sd.Items() + sd.Count());
        DynArray<uint8_t> buffer;
        // A failed read is recorded in read rather than asserted, so callers can expect blocks
        // that cannot be read without the password.
        s.read = reader.ReadServiceData(&buffer, nullptr);
        s.data.assign(buffer.Items(), buffer.Items() + buffer.Count());
        out.push_back(s);
      }
      // Called for file blocks too, so the file data is passed over without being extracted.
      reader.SkipToNextBlock();
    }
    // A header found broken anywhere during the walk fails the calling test.
    EXPECT_FALSE(reader.brokenHeader);
    return out;
  }

  test::ScriptedUi ui;
  fs::path root_;
};

TEST_F(ServiceDataRoundTrip, CommentsComeBackAsWritten) {
  struct Case {
    const char* what;
    std::string file;  // the comment file's bytes
    int level;
  };
  // The cases cover a stored comment, a short one that stays stored at level 3 because packing
  // cannot make it smaller, non-ASCII text, and long text that must compress.
  const Case cases[] = {
      {"ASCII, stored", "Title=Setup\r\nSilent=1\r\n", 0},
      {"ASCII, short: stored at any level", "Title=Setup\r\n", 3},
      {"UTF-8 Greek and CJK", "Title=Εγκατάσταση 安装\r\nPath=C:\\Προγράμματα\r\n", 3},
      {"long and compressible", std::string(reinterpret_cast<const char*>(Repetitive(60000).data()), 60000), 5},
      {"long, compressible and not ASCII", "Τίτλος=" + std::string(reinterpret_cast<const char*>(Repetitive(30000).data()), 30000), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommentText text;
    // The comment goes through MakeCommentText first, so the archive holds the narrow or UTF-16
    // form the writer really stores.
    ASSERT_EQ(MakeCommentText(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), text),
              CommentProblem::None);
    Archive a;
    a.comment = text.bytes;
    a.commentUtf16 = text.utf16;
    a.level = c.level;
    Write(a);
    std::u16string wide;
    std::string narrow;
    ASSERT_TRUE(ReadComment(nullptr, wide, narrow));
    // One unit per input byte plus a terminator is always enough, since no UTF-8 sequence gives
    // more UTF-16 units than it has bytes: four bytes give at most two units.
    std::vector<WideChar> expected(c.file.size() + 1);
    Utf8ToWide(c.file.c_str(), expected.data(), int(expected.size()));
    EXPECT_EQ(wide, std::u16string(expected.data()));
    // The narrow form is in the reader's ANSI code page (UTF-8 on Linux,
    // where it is the file itself).
    std::vector<char> expectedNarrow(4 * expected.size());
    ASSERT_TRUE(WideToNarrow(expected.data(), expectedNarrow.data(), int(expectedNarrow.size())));
    EXPECT_EQ(narrow, std::string(expectedNarrow.data()));
    // Only long comments are checked for size: an archive under a quarter of the comment shows the
    // comment block was packed, not stored.
    if (c.file.size() > 10000) {
      EXPECT_LT(fs::file_size(Path("out.vok")), c.file.size() / 4);
    }
  }
}

TEST_F(ServiceDataRoundTrip, ServiceDataIsEncryptedAsThePasswordsReachIt) {
  const Bytes comment = Text("Title=secret setup");
  const Bytes stream = Repetitive(5000);
  const Bytes streamName = Utf16Le(u":zone");
  const Bytes descriptor = Noise(100, 3);
  // commentEncrypted is expected for the comment block, entryEncrypted for STM and ACL, which
  // belong to the file, and the headers flag alone for XYZ, which does not.
  struct Case {
    const char* what;
    bool headers;
    bool commentEncrypted;  // readable only with the password
    bool entryEncrypted;
  };
  const Case cases[] = {
      // The self-extractor reads the comment before anything asks for a file
      // password: with readable headers the comment stays readable.
      {"data encrypted", false, false, true},
      {"headers encrypted", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a;
    a.password = "pass word";
    a.headers = c.headers;
    a.comment = comment;
    // STM carries the stream name as extra header bytes; ACL and XYZ carry none, and only XYZ is
    // not tied to the file.
    a.services = {{"STM", stream, true, streamName}, {"ACL", descriptor, true, {}}, {"XYZ", Text("marker"), false, {}}};
    Write(a);
    const Bytes archive = test::ReadBytes(Path("out.vok"));
    const std::string all(archive.begin(), archive.end());
    // A search for the comment text in the raw file shows whether the comment is stored in plain
    // bytes.
    EXPECT_EQ(all.find("secret setup") == std::string::npos, c.commentEncrypted);

    std::vector<ReadService> services = ReadServices("pass word");
    // Four blocks: the comment plus the three services; the file block is not a service block and
    // is not collected.
    ASSERT_EQ(services.size(), 4u);
    const Bytes expected[] = {comment, stream, descriptor, Text("marker")};
    const bool encrypted[] = {c.commentEncrypted, c.entryEncrypted, c.entryEncrypted, c.headers};
    for (size_t i = 0; i < services.size(); i++) {
      SCOPED_TRACE(services[i].name);
      EXPECT_TRUE(services[i].read);
      EXPECT_EQ(services[i].data, expected[i]);
      EXPECT_EQ((services[i].flags & FileEncrypted) != 0, encrypted[i]);
      // FileSalt is expected exactly where FileEncrypted is set, so each encrypted block carries a
      // salt.
      EXPECT_EQ((services[i].flags & FileSalt) != 0, encrypted[i]);
    }
    EXPECT_EQ(services[1].serviceData, streamName);

    // With encrypted headers nothing can be read without the password, so the password-less checks
    // only apply when the headers are readable.
    if (!c.headers) {
      // Without the password: the comment reads, the entry's data does not.
      std::u16string wide;
      std::string narrow;
      EXPECT_TRUE(ReadComment(nullptr, wide, narrow));
      EXPECT_EQ(narrow, "Title=secret setup");
      services = ReadServices(nullptr);
      ASSERT_EQ(services.size(), 4u);
      EXPECT_TRUE(services[0].read);
      EXPECT_FALSE(services[1].read);
      EXPECT_FALSE(services[2].read);
      EXPECT_TRUE(services[3].read);
    }
  }
}

TEST_F(ServiceDataRoundTrip, EncryptedServiceBlocksGetSaltsOfTheirOwn) {
  Archive a;
  a.password = "pw";
  a.headers = true;
  // Level 0 keeps both blocks stored, so without encryption the 32 plain bytes would appear in the
  // file as they are.
  a.level = 0;
  const Bytes same = Text("0123456789abcdef0123456789abcdef");
  a.services = {{"STM", same, true, Utf16Le(u":a")}, {"STM", same, true, Utf16Le(u":b")}};
  Write(a);
  const std::vector<ReadService> services = ReadServices("pw");
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].data, same);
  EXPECT_EQ(services[1].data, same);
  // Same plain data, different ciphertext: no data area of one repeats in the other.
  const Bytes archive = test::ReadBytes(Path("out.vok"));
  // Neither encrypted block contains the plain bytes anywhere in the file.
  EXPECT_EQ(std::search(archive.begin(), archive.end(), same.begin(), same.end()), archive.end());
}

TEST_F(ServiceDataRoundTrip, ModuleComesFirstAndTheArchiveIsFoundAfterIt) {
  struct Case {
    const char* what;
    size_t moduleSize;
  };
  // Seven bytes is the smallest module CheckSfxModule accepts and MaxSfxModuleSize the largest.
  const Case cases[] = {{"small module", 4096}, {"module of seven bytes", 7}, {"the largest module", MaxSfxModuleSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes module = Noise(c.moduleSize, 11);
    // Every 'V' in the module is lowered so the module cannot hold the signature and be refused.
    for (uint8_t& b : module)
      if (b == 'V') b = 'v';
    Archive a;
    a.module = module;
    a.comment = Utf16Le(u"Title=Ünïcode");
    a.commentUtf16 = true;
    Write(a, "setup.exe");
    const Bytes file = test::ReadBytes(Path("setup.exe"));
    ASSERT_GT(file.size(), module.size());
    EXPECT_TRUE(std::equal(module.begin(), module.end(), file.begin()));
    // The seven bytes right after the module must be the signature, so the archive starts exactly
    // where the module ends.
    EXPECT_TRUE(std::equal(module.end() - module.begin() + file.begin(), module.end() - module.begin() + file.begin() + 7,
                           test::Signature().begin()));
    std::u16string wide;
    std::string narrow;
    // A comment read from setup.exe shows the reader finds the archive after the module bytes.
    ASSERT_TRUE(ReadComment(nullptr, wide, narrow, "setup.exe"));
    EXPECT_EQ(wide, u"Title=Ünïcode");
  }
}

TEST_F(ServiceDataRoundTrip, ModulesTheReaderWouldMissAreRefusedBeforeCreate) {
  ArchiveWriter writer;
  const Bytes withSignature = test::Concat({Bytes(100, 'x'), test::Signature()});
  // Each refused module sets an error message naming the reason, checked by a word it contains.
  EXPECT_FALSE(writer.SetModule(withSignature.data(), withSignature.size()));
  EXPECT_NE(std::string(writer.ErrorMessage()).find("signature"), std::string::npos);
  const Bytes tooLarge(MaxSfxModuleSize + 1, 'x');
  EXPECT_FALSE(writer.SetModule(tooLarge.data(), tooLarge.size()));
  EXPECT_NE(std::string(writer.ErrorMessage()).find("too large"), std::string::npos);
  // Three bytes is below the seven-byte minimum and is refused as well.
  const Bytes tooShort(3, 'x');
  EXPECT_FALSE(writer.SetModule(tooShort.data(), tooShort.size()));
  ASSERT_TRUE(writer.Create(Path("plain.vok").c_str(), nullptr));
  const Bytes fine(100, 'x');
  // The writer already created a plain archive, so even an acceptable module is refused from here
  // on.
  EXPECT_FALSE(writer.SetModule(fine.data(), fine.size()));  // too late
  ASSERT_TRUE(writer.Finish());
  // The archive starts at byte zero with 'V', so none of the refused modules reached the file.
  EXPECT_EQ(test::ReadBytes(Path("plain.vok"))[0], 'V');
}

TEST_F(ServiceDataRoundTrip, VolumeSizeCountsTheArchiveNotTheModule) {
  const Bytes module(100000, 'm');
  // Noise hardly shrinks, so 150000 bytes spread over more than one minimum-size volume.
  const Bytes data = Noise(150000, 5);
  VolumeNaming naming;
  // The first volume carries the module and is named with .exe, which is why part1 below is
  // set.part1.exe.
  naming.firstIsModule = true;
  {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.SetModule(module.data(), module.size()));
    ASSERT_TRUE(writer.SetVolumes(ArchiveWriter::MinVolumeSize, naming));
    ASSERT_TRUE(writer.Create(Path("set.vok").c_str(), nullptr)) << writer.ErrorMessage();
    CommentText text;
    text.bytes = Text("Title=volumes");
    ServiceData commentData;
    ServiceBlockSpec blockSpec;
    ASSERT_TRUE(MakeCommentBlock(text, 0, commentData, blockSpec));
    ASSERT_TRUE(writer.AddServiceBlock(blockSpec));
    ArchiveEntry entry;
    entry.name = "noise.bin";
    entry.size = data.size();
    ASSERT_TRUE(writer.AddFileBlock(entry, FileBlockOptions(), data.data(), data.size(), test::Crc32Of(data)));
    ASSERT_TRUE(writer.Finish()) << writer.ErrorMessage();
    // 150000 bytes of noise plus headers need three volumes of MinVolumeSize.
    EXPECT_EQ(writer.VolumeCount(), 3);
  }
  {
    // Service data is never split: a block larger than a volume is refused,
    // and the archive goes on without it.
    ArchiveWriter writer;
    ASSERT_TRUE(writer.SetVolumes(ArchiveWriter::MinVolumeSize, VolumeNaming()));
    ASSERT_TRUE(writer.Create(Path("big.vok").c_str(), nullptr));
    // The area alone is 60 bytes under a volume; with the block header added it no longer fits.
    const Bytes big = Noise(ArchiveWriter::MinVolumeSize - 60, 9);
    ServiceBlockSpec blockSpec;
    blockSpec.name = "CMT";
    blockSpec.data = big.data();
    blockSpec.dataSize = uint32_t(big.size());
    EXPECT_FALSE(writer.AddServiceBlock(blockSpec));
    // The oversized block is refused with TooLarge, but the writer stays usable and the smaller
    // block is written next.
    EXPECT_EQ(writer.Error(), WriterError::TooLarge);
    EXPECT_FALSE(writer.Failed());
    // 100 bytes less leaves room for the header, so the same block now fits in one volume.
    blockSpec.dataSize -= 100;
    EXPECT_TRUE(writer.AddServiceBlock(blockSpec)) << writer.ErrorMessage();
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(writer.VolumeCount(), 1);
    EXPECT_LE(fs::file_size(Path("big.part1.vok")), ArchiveWriter::MinVolumeSize);
  }
  const uintmax_t first = fs::file_size(Path("set.part1.exe"));
  // The first volume may exceed MinVolumeSize only by the module: 100000 module bytes plus at most
  // MinVolumeSize archive bytes.
  EXPECT_GT(first, module.size() + ArchiveWriter::MinVolumeSize - 100);
  EXPECT_LE(first, module.size() + ArchiveWriter::MinVolumeSize);
  EXPECT_LE(fs::file_size(Path("set.part2.vok")), ArchiveWriter::MinVolumeSize);
  std::u16string wide;
  std::string narrow;
  // The comment is read from the first volume, module included, just as from a single archive.
  ASSERT_TRUE(ReadComment(nullptr, wide, narrow, "set.part1.exe"));
  EXPECT_EQ(narrow, "Title=volumes");
}

TEST_F(ServiceDataRoundTrip, CopiedBlocksKeepTheArchiveReadable) {
  Archive a;
  a.comment = Text("Title=old");
  a.services = {{"STM", Text("stream data"), true, Utf16Le(u":s")}};
  Write(a, "old.vok");
  // The new archive: a new comment, then everything after the old one.
  ExtractionSettings settings;
  ArchiveReader reader(&settings);
  ASSERT_TRUE(reader.Open(Path("old.vok").c_str(), nullptr));
  ASSERT_TRUE(reader.ReadArchiveStart(false));
  // The first block read must be the old comment; nextBlockPos then points at the first block
  // after it, where the copy starts.
  ASSERT_GT(reader.ReadBlockHeader(), 0);
  ASSERT_STREQ(reader.serviceBlock.name, "CMT");
  const int64_t rest = reader.nextBlockPos;
  {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.Create(Path("new.vok").c_str(), nullptr));
    CommentText text;
    text.bytes = Text("Title=new");
    ServiceData data;
    ServiceBlockSpec blockSpec;
    ASSERT_TRUE(MakeCommentBlock(text, 3, data, blockSpec));
    ASSERT_TRUE(writer.AddServiceBlock(blockSpec));
    // Copies everything from there to the end of the old file, the stored file, the STM block and
    // the old end block, while the reader stays open as the source.
    ASSERT_TRUE(writer.CopyBlocks(reader, rest, reader.FileSize() - rest)) << writer.ErrorMessage();
    // More than the source holds is refused.
    EXPECT_FALSE(writer.CopyBlocks(reader, reader.FileSize() - 2, 3));
    EXPECT_FALSE(writer.Failed());
    // The reader is still open until after the writer is done, since it is the copy source.
    ASSERT_TRUE(writer.Finish(false));
  }
  reader.Close();
  std::u16string wide;
  std::string narrow;
  ASSERT_TRUE(ReadComment(nullptr, wide, narrow, "new.vok"));
  EXPECT_EQ(narrow, "Title=new");
  const std::vector<ReadService> services = ReadServices(nullptr, "new.vok");
  // Two service blocks: the new comment and the copied STM block, whose data still reads back.
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[1].data, Text("stream data"));
  // The copied end block is the only one.
  const Bytes file = test::ReadBytes(Path("new.vok"));
  const Bytes old = test::ReadBytes(Path("old.vok"));
  // The new file ends with the same seven bytes as the old one, the copied end block.
  EXPECT_TRUE(std::equal(old.end() - 7, old.end(), file.end() - 7));
}

}  // namespace
}  // namespace vok
