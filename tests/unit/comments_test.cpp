// The archive comment and service-block data: what ReadComment delivers for
// each kind of "CMT" block, and what ReadServiceData refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "crypt/aes.hpp"
#include "crypt/crc32.hpp"
#include "crypt/key_derivation.hpp"
#include "pack/archive_writer.hpp"
#include "pack/lz_encoder.hpp"
#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "sfx/settings.hpp"
#include "sfx/sfx_bridge.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

using test::Bytes;
using test::RawFile;
using test::ScriptedUi;

constexpr char kScript[] =
    "Path=%ProgramFiles%\\Example\r\nSavePath\r\nSetup=setup.exe /quiet\r\n"
    ";The text below is shown in the start dialog.\r\nText\r\n{\r\nExample application, version 1.0\r\n}\r\n";

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Utf16Bytes(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

class VectorSink final : public LzSink {
 public:
  bool Write(const uint8_t* data, uint32_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  Bytes bytes;
};

Bytes LzPack(const Bytes& input) {
  LzEncoder encoder;
  LzMemorySource source(input.data(), input.size());
  VectorSink sink;
  EXPECT_EQ(encoder.Encode(source, sink, 3), LzResult::Done);
  return sink.bytes;
}

// A stored "CMT" block of the given bytes, as a hand-built block.
RawFile CommentBlock(const Bytes& data) {
  RawFile block;
  block.blockType = 0x7A;
  block.nameArea = BytesOf("CMT");
  block.data = data;
  return block;
}

// A "CMT" block whose header checksum (flag 0x0008) covers only the parsed
// fields: its name area is longer than the 4095 bytes that are taken, so the
// parse stops short of the header's end.
Bytes PartiallySealedComment(const Bytes& data) {
  RawFile block = CommentBlock(data);
  block.flags = 0x0008;
  block.nameArea.resize(4100, 0);
  Bytes bytes = test::FileBlockBytes(block);
  const size_t parsedEnd = 32 + 4095;
  const uint32_t crc = Crc32(bytes.data() + 2, parsedEnd - 2);
  bytes[0] = uint8_t(crc);
  bytes[1] = uint8_t(crc >> 8);
  return bytes;
}

class CommentTest : public testing::Test {
 protected:
  void SetUp() override { test::ResetRunState(); }
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  std::string NewPath(const char* suffix = ".vok") {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string path = testing::TempDir() + "vok_comment_" + info->name() + "_" + std::to_string(paths_.size()) + suffix;
    paths_.push_back(path);
    return path;
  }

  // An archive made with the writer: body adds the blocks.
  std::string Written(const std::function<void(ArchiveWriter&)>& body) {
    std::string path = NewPath();
    ArchiveWriter writer;
    EXPECT_TRUE(writer.Create(path.c_str(), nullptr)) << writer.ErrorMessage();
    body(writer);
    EXPECT_TRUE(writer.Finish()) << writer.ErrorMessage();
    return path;
  }

  std::string Raw(const Bytes& bytes) {
    std::string path = NewPath();
    EXPECT_TRUE(test::WriteBytes(path, bytes));
    return path;
  }

  // Opens path as the self-extractor does and reads the comment.
  bool Comment(const std::string& path, std::string* text, std::u16string* wide = nullptr,
               ExtractionSettings* settings = nullptr) {
    ArchiveReader reader(settings);
    if (!reader.OpenArchive(path.c_str(), nullptr)) {
      ADD_FAILURE() << "cannot open " << path;
      return false;
    }
    DynArray<char> narrow;
    DynArray<WideChar> wideText;
    bool read = reader.ReadComment(narrow, wide != nullptr ? &wideText : nullptr);
    // Whatever the outcome, both are terminated texts.
    EXPECT_GE(narrow.Count(), 1);
    EXPECT_EQ(narrow[narrow.Count() - 1], 0);
    text->assign(narrow.Items(), size_t(narrow.Count() - 1));
    if (wide != nullptr) {
      EXPECT_GE(wideText.Count(), 1);
      EXPECT_EQ(wideText[wideText.Count() - 1], 0);
      wide->assign(wideText.Items(), size_t(wideText.Count() - 1));
    }
    return read;
  }

  ScriptedUi ui;

 private:
  std::vector<std::string> paths_;
};

ServiceBlockSpec StoredComment(const Bytes& data) {
  ServiceBlockSpec blockSpec;
  blockSpec.name = "CMT";
  blockSpec.data = data.data();
  blockSpec.dataSize = uint32_t(data.size());
  return blockSpec;
}

// ---------------------------------------------------------------------------

TEST_F(CommentTest, CommentsAsWritten) {
  Bytes everyByte(256);
  for (int i = 0; i < 256; i++) everyByte[size_t(i)] = uint8_t(i);
  const Bytes script = BytesOf(kScript);
  const Bytes packed = LzPack(script);
  ASSERT_LT(packed.size(), script.size());
  // "Café": the é is in every ANSI code page the tests run under.
  const std::u16string utf16 = u"Setup=Caf\u00e9.exe";
#ifdef VOK_TEST_WINDOWS
  const std::string utf16Narrow = "Setup=Caf\xe9.exe";
#else
  const std::string utf16Narrow = "Setup=Caf\xc3\xa9.exe";
#endif

  struct Case {
    const char* what;
    ServiceBlockSpec blockSpec;
    std::string text;
    std::u16string wide;
    bool checkWide = true;
  };
  std::vector<Case> cases;
  {
    // Stored narrow text is taken byte for byte, a NUL inside included.
    Case c{"stored, every byte value", StoredComment(everyByte), std::string(everyByte.begin(), everyByte.end()), u""};
    c.checkWide = false;
    cases.push_back(c);
  }
  {
    Case c{"stored script", StoredComment(script), kScript, std::u16string(kScript, kScript + std::strlen(kScript))};
    cases.push_back(c);
  }
  {
    Case c{"compressed script", {}, kScript, std::u16string(kScript, kScript + std::strlen(kScript))};
    c.blockSpec.name = "CMT";
    c.blockSpec.data = packed.data();
    c.blockSpec.dataSize = uint32_t(packed.size());
    c.blockSpec.method = '3';
    c.blockSpec.unpSize = uint32_t(script.size());
    c.blockSpec.fileCrc = Crc32(script.data(), script.size());
    cases.push_back(c);
  }
  const Bytes utf16Bytes = Utf16Bytes(utf16);
  {
    Case c{"UTF-16", StoredComment(utf16Bytes), utf16Narrow, utf16};
    c.blockSpec.subFlags = 1;
    cases.push_back(c);
  }
  // UTF-16 text ends at its first NUL; an odd last byte is no unit.
  Bytes cut = Utf16Bytes(std::u16string(u"first") + u'\0' + u"second");
  cut.push_back('x');
  {
    Case c{"UTF-16 with a NUL", StoredComment(cut), "first", u"first"};
    c.blockSpec.subFlags = 1;
    cases.push_back(c);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    std::string path =
        Written([&](ArchiveWriter& w) { ASSERT_TRUE(w.AddServiceBlock(c.blockSpec)) << w.ErrorMessage(); });
    std::string text;
    std::u16string wide;
    EXPECT_TRUE(Comment(path, &text, &wide));
    EXPECT_EQ(text, c.text);
    if (c.checkWide) {
      EXPECT_EQ(wide, c.wide);
    }
    EXPECT_EQ(g_errorState.exitCode, Success);
  }
}

TEST_F(CommentTest, CommentsThatAreNotRead) {
  const Bytes text = BytesOf("Silent=1");
  struct Case {
    const char* what;
    Bytes archive;
    int exitCode;
  };
  auto comment = [&](const std::function<void(RawFile&)>& tweak) {
    RawFile block = CommentBlock(text);
    tweak(block);
    return test::FileBlockBytes(block);
  };
  Bytes packed20 = LzPack(text);
  std::vector<Case> cases = {
      {"data CRC wrong",
       test::SimpleArchive({comment([](RawFile& b) {
         b.keepCrc = true;
         b.fileCrc = 0x12345678;
       })}),
       CrcError},
      // The header check of flag 0x0008 stops where parsing stopped, the
      // service-data check covers everything fetched.
      {"header checksum over all bytes wrong", test::SimpleArchive({PartiallySealedComment(text)}), CrcError},
      {"method beyond '5'", test::SimpleArchive({comment([](RawFile& b) { b.method = '6'; })}), Success},
      {"method below '0'", test::SimpleArchive({comment([](RawFile& b) { b.method = '/'; })}), Success},
      {"version above 36", test::SimpleArchive({comment([](RawFile& b) { b.unpVer = 37; })}), Success},
      // Version 20 passes the checks but is not decoded: its CRC fails.
      {"version 20, method 3",
       test::SimpleArchive({comment([&](RawFile& b) {
         b.unpVer = 20;
         b.method = '3';
         b.data = packed20;
         b.keepSizes = true;
         b.packSizeLow = uint32_t(packed20.size());
         b.unpSizeLow = uint32_t(text.size());
         b.keepCrc = true;
         b.fileCrc = test::Crc32Of(text);
       })}),
       CrcError},
      {"empty block", test::SimpleArchive({comment([](RawFile& b) { b.data.clear(); })}), Success},
      // Encrypted service data needs the archive password; nobody is asked.
      {"encrypted, no password",
       test::SimpleArchive({comment([](RawFile& b) {
         b.flags = 0x0004;
         b.salt = Bytes(8, 7);
       })}),
       Success},
      // Only the service blocks right after the main block are looked at.
      {"after a file", test::SimpleArchive({test::StoredFile("a.txt", "a"), comment([](RawFile&) {})}), Success},
      // A damaged header marks the block's name: it is no comment any more
      // (the header itself is reported with Warning).
      {"header damaged", test::SimpleArchive({comment([](RawFile& b) { b.badCrc = true; })}), Warning},
      {"old style",
       test::Concat({test::Signature(),
                     test::MainBlockWithOldComment({0, 0, 0x75, 0, 0, 13, 0, 8, 0, 0, 0, 0, 0, 'o', 'l', 'd'}),
                     test::EndBlockBytes()}),
       Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ui.passwordQuestions.clear();
    std::string path = Raw(c.archive);
    std::string got = "unset";
    std::u16string wide = u"unset";
    EXPECT_FALSE(Comment(path, &got, &wide));
    EXPECT_EQ(got, "");
    EXPECT_EQ(wide, u"");
    EXPECT_EQ(g_errorState.exitCode, c.exitCode);
    EXPECT_TRUE(ui.passwordQuestions.empty());
  }
}

// Encrypts data (padded with zeros to whole blocks) as the reader decrypts
// service data of version 29.
Bytes Encrypt(const Bytes& plain, const char* password, const Bytes& salt) {
  uint8_t key[16], iv[16];
  EXPECT_TRUE(DeriveKeyMaterial(password, salt.data(), false, key, iv));
  Bytes data = plain;
  data.resize((data.size() + 15) & ~size_t(15), 0);
  AesEncryptor aes;
  AesEncryptInit(aes, key, iv);
  AesCbcEncrypt(aes, data.data(), int64_t(data.size()));
  return data;
}

TEST_F(CommentTest, EncryptedServiceDataUsesTheArchivePasswordAndNoKeyOutlivesItsBlock) {
  const Bytes secret = BytesOf("Setup=install.exe");
  const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8};
  RawFile encrypted = CommentBlock(Encrypt(secret, "pass", salt));
  encrypted.flags = 0x0004;
  encrypted.salt = salt;
  encrypted.keepSizes = true;
  encrypted.packSizeLow = uint32_t(encrypted.data.size());
  encrypted.unpSizeLow = uint32_t(secret.size());
  encrypted.keepCrc = true;
  encrypted.fileCrc = test::Crc32Of(secret);
  RawFile plain = CommentBlock(BytesOf("plain data"));
  plain.nameArea = BytesOf("XYZ");
  std::string path = Raw(test::SimpleArchive({test::FileBlockBytes(encrypted), test::FileBlockBytes(plain)}));

  ExtractionSettings settings;
  std::strcpy(settings.password, "pass");
  ArchiveReader reader(&settings);
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
  DynArray<char> text;
  ASSERT_TRUE(reader.ReadComment(text, nullptr));
  EXPECT_STREQ(text.Items(), "Setup=install.exe");

  // The plain block after it is read as it is stored, not through the key
  // of the comment.
  ASSERT_NE(reader.FindServiceBlock("XYZ"), 0);
  DynArray<uint8_t> data;
  ASSERT_TRUE(reader.ReadServiceData(&data, nullptr));
  EXPECT_EQ(std::string(data.Items(), data.Items() + data.Count()), "plain data");

  // A wrong password shows as a CRC failure of the data.
  std::strcpy(settings.password, "wrong");
  ArchiveReader wrong(&settings);
  ASSERT_TRUE(wrong.OpenArchive(path.c_str(), nullptr));
  EXPECT_FALSE(wrong.ReadComment(text, nullptr));
  EXPECT_EQ(g_errorState.exitCode, CrcError);
  EXPECT_TRUE(ui.passwordQuestions.empty());
}

TEST_F(CommentTest, ServiceDataThatDeliversLessThanClaimedKeepsOnlyWhatArrived) {
  // Stored data shorter than the unpacked size: the CRC covers what was
  // stored, and nothing past it shows up as text.
  RawFile block = CommentBlock(BytesOf("short"));
  block.keepSizes = true;
  block.packSizeLow = 5;
  block.unpSizeLow = 4096;
  std::string path = Raw(test::SimpleArchive({test::FileBlockBytes(block)}));
  std::string text;
  EXPECT_TRUE(Comment(path, &text));
  EXPECT_EQ(text, "short");

  // A size no memory buffer can hold is refused, not taken for a negative count.
  block.unpSizeLow = 0x80000000u;
  path = Raw(test::SimpleArchive({test::FileBlockBytes(block)}));
  EXPECT_FALSE(Comment(path, &text));
  EXPECT_EQ(text, "");
}

TEST_F(CommentTest, ReadingTheCommentLeavesTheWalkWhereItWas) {
  const Bytes text = BytesOf("comment");
  std::string path = Written([&](ArchiveWriter& w) {
    ASSERT_TRUE(w.AddServiceBlock(StoredComment(text)));
    ArchiveEntry entry;
    entry.name = "a.txt";
    entry.size = 3;
    ASSERT_TRUE(w.AddFileBlock(entry, FileBlockOptions(), "abc", 3, Crc32("abc", 3)));
    entry.name = "b.txt";
    ASSERT_TRUE(w.AddFileBlock(entry, FileBlockOptions(), "abc", 3, Crc32("abc", 3)));
  });
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
  const int64_t start = reader.Tell();
  DynArray<char> comment;
  ASSERT_TRUE(reader.ReadComment(comment, nullptr));
  EXPECT_EQ(reader.Tell(), start);

  // In the middle of the walk: the next block is still the one after a.txt.
  ASSERT_NE(reader.ReadBlockHeader(), 0);  // the comment block
  reader.SkipToNextBlock();
  ASSERT_NE(reader.ReadBlockHeader(), 0);
  ASSERT_STREQ(reader.fileBlock.name, "a.txt");
  ASSERT_TRUE(reader.ReadComment(comment, nullptr));
  EXPECT_STREQ(comment.Items(), "comment");
  reader.SkipToNextBlock();
  ASSERT_NE(reader.ReadBlockHeader(), 0);
  EXPECT_STREQ(reader.fileBlock.name, "b.txt");
}

TEST_F(CommentTest, SfxCommentOfAModuleWithAnArchiveAppended) {
  Bytes module(4096, 'M');
  Bytes archive = test::SimpleArchive({test::FileBlockBytes(CommentBlock(BytesOf(kScript))),
                                       test::StoredFile("setup.exe", "program")});
  Bytes combined = test::Concat({module, archive});
  std::string path = Raw(combined);

  RecordError(CrcError);  // left from before: the read starts afresh
  char* text = nullptr;
  int length = 0;
  ASSERT_TRUE(ReadSfxComment(path.c_str(), &text, &length));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, int(std::strlen(kScript)));
  EXPECT_STREQ(text, kScript);
  EXPECT_EQ(g_errorState.exitCode, Success);
  Free(text);

  // Without a comment, or without an archive, nothing is handed out.
  struct Case {
    const char* what;
    Bytes file;
    size_t logLines;
  };
  const Case cases[] = {
      {"no comment", test::Concat({module, test::SimpleArchive({test::StoredFile("a.txt", "a")})}), 0},
      {"no archive", module, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.log.clear();
    char* none = nullptr;
    int noLength = 0;
    EXPECT_FALSE(ReadSfxComment(Raw(c.file).c_str(), &none, &noLength));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(noLength, 0);
    ASSERT_EQ(ui.log.size(), c.logLines);
    if (c.logLines != 0) {
      EXPECT_EQ(ui.log[0].text, "The archive is either in unknown format or damaged");
    }
  }
}

}  // namespace
}  // namespace vok
