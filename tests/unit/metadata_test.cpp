// Security descriptors and alternate data streams of extracted entries.
//
// Linux has neither: there the blocks are passed over, which the first test
// checks with the platform's own answer. The others act as if the file
// system had both (a seam), which on Linux writes a stream as a file named
// "name:stream" - the same thing Wine does - so the rules of the stream path,
// the read-only bit and the times run everywhere. Security descriptors go to
// a recording setter: what is checked is what the extractor asks of the
// system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypt/crc32.hpp"
#include "extract/extractor.hpp"
#include "extract/metadata.hpp"
#include "pack/archive_writer.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "sfx/settings.hpp"
#include "sfx/sfx_bridge.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RawFile;

constexpr uint32_t kArchivedDosTime = 0x3A6B5D2D;  // 2009-03-11 11:41:26

// Returns the UTF-8 bytes of a path as a std::string, the form passed to the extractor's
// narrow-name calls.
std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Reads a whole file byte for byte; a file that cannot be opened reads as "<missing>", which no
// test content equals.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ':' and count letters.
std::u16string StreamName(size_t count) {
  // StreamName(n) is n + 1 units long, so StreamName(24) is 25 units, which the path-length cases
  // count on.
  std::u16string name(count + 1, u's');
  name[0] = u':';
  return name;
}

// Lays out each UTF-16 unit low byte first, the form a stream name takes in a block's service
// data.
Bytes Utf16Bytes(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

// A self-relative descriptor: owner and group BUILTIN\Administrators, a
// discretionary list granting Everyone full access.
Bytes SampleDescriptor() {
  // Each SID here is 16 bytes: 8 of header and two 4-byte sub-authorities. With the 20-byte
  // header, owner at 20, group at 36 and the 28-byte list at 52, the descriptor is 80 bytes, and
  // the cases below change bytes at these offsets.
  const Bytes admins = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0};
  Bytes d = {1, 0, 0x04, 0x80};  // revision, control: DACL present, self-relative
  test::PutU32(d, 20);           // owner
  test::PutU32(d, 36);           // group
  test::PutU32(d, 0);            // system list
  test::PutU32(d, 52);           // discretionary list
  d.insert(d.end(), admins.begin(), admins.end());
  d.insert(d.end(), admins.begin(), admins.end());
  const Bytes acl = {2, 0, 28, 0, 1, 0, 0, 0,                       // revision 2, 28 bytes, 1 entry
                     0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00,            // allowed, 20 bytes, full access
                     1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};            // S-1-1-0
  d.insert(d.end(), acl.begin(), acl.end());
  return d;
}

// One call the extractor made to the security setter, with its arguments copied so they outlive
// the call.
struct SecurityCall {
  std::string name;
  std::u16string wideName;
  uint32_t info;
  Bytes data;
};
std::vector<SecurityCall> g_securityCalls;
// What RecordingSetter returns; false plays a system that refuses the descriptor, and SetUp puts
// it back to true.
bool g_securityResult = true;

bool RecordingSetter(const char* name, const WideChar* wideName, uint32_t info, const uint8_t* data, size_t size) {
  // A null wide name is recorded as an empty string so tests can compare it directly.
  g_securityCalls.push_back({name, wideName != nullptr ? std::u16string(wideName) : u"", info, Bytes(data, data + size)});
  return g_securityResult;
}

// What of SampleDescriptor is restored: no owner or group, the same list.
Bytes RestoredSample() {
  Bytes d = {1, 0, 0x04, 0x80};
  // Owner, group and system list offsets are zero, so the access list sits right after the 20-byte
  // header: 48 bytes in all.
  for (uint32_t offset : {0u, 0u, 0u, 20u}) test::PutU32(d, offset);
  const Bytes acl = {2, 0, 28, 0, 1, 0, 0, 0, 0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  d.insert(d.end(), acl.begin(), acl.end());
  return d;
}

class MetadataTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from clean run state, a fresh random temporary root and an empty call
    // record, with the recording setter installed in place of the system's.
    test::ResetRunState();
    std::random_device random;
    root_ = fs::temp_directory_path() / ("vok-metadata-" + std::to_string(random()));
    dest = root_ / "dest";
    fs::create_directories(dest);
    g_securityCalls.clear();
    g_securityResult = true;
    SetSecuritySetterForTests(RecordingSetter);
#ifdef VOK_TEST_WINDOWS
    // The system's own answer: the NT family has both.
    OverrideStreamsAndSecurityForTests(-1);
#else
    // 1 forces streams and descriptors on; -1, which TearDown sets again, hands the question back
    // to the platform.
    OverrideStreamsAndSecurityForTests(1);
#endif
  }
  void TearDown() override {
    OverrideStreamsAndSecurityForTests(-1);
    SetSecuritySetterForTests(nullptr);
    std::error_code error;
    // Every entry gets its owner write bit back first, so read-only files such as locked.txt do
    // not stop remove_all; errors are collected rather than thrown.
    for (auto it = fs::recursive_directory_iterator(root_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    fs::remove_all(root_, error);
  }

  // An archive made with the writer; body adds the blocks with the helpers below.
  // Each archive gets a file of its own.
  std::string Written(const std::function<void(ArchiveWriter&)>& body) {
    std::string path = Utf8(root_ / ("test" + std::to_string(archives_++) + ".vok"));
    ArchiveWriter writer;
    EXPECT_TRUE(writer.Create(path.c_str(), nullptr)) << writer.ErrorMessage();
    body(writer);
    EXPECT_TRUE(writer.Finish()) << writer.ErrorMessage();
    return path;
  }
  // Writes hand-made bytes as an archive, sharing the counter with Written so the names never
  // collide.
  std::string Raw(const Bytes& bytes) {
    std::string path = Utf8(root_ / ("raw" + std::to_string(archives_++) + ".vok"));
    EXPECT_TRUE(test::WriteBytes(path, bytes));
    return path;
  }

  // Every entry gets the fixed DOS time the time checks compare against. badCrc flips the lowest
  // bit of the CRC, so the entry fails its check.
  static void AddFile(ArchiveWriter& w, const char* name, const std::string& content, uint32_t attributes = 0x20,
                      bool badCrc = false) {
    ArchiveEntry entry;
    entry.name = name;
    entry.attributes = attributes;
    entry.size = content.size();
    TimeFromDos(entry.mtime, kArchivedDosTime);
    const uint32_t crc = Crc32(content.data(), content.size()) ^ (badCrc ? 1u : 0u);
    ASSERT_TRUE(w.AddFileBlock(entry, FileBlockOptions(), content.data(), content.size(), crc)) << w.ErrorMessage();
  }
  static void AddService(ArchiveWriter& w, const char* name, const Bytes& serviceData, const Bytes& data) {
    ServiceBlockSpec blockSpec;
    blockSpec.name = name;
    blockSpec.serviceData = serviceData.empty() ? nullptr : serviceData.data();
    blockSpec.serviceDataSize = uint32_t(serviceData.size());
    blockSpec.data = data.empty() ? nullptr : data.data();
    blockSpec.dataSize = uint32_t(data.size());
    ASSERT_TRUE(w.AddServiceBlock(blockSpec)) << w.ErrorMessage();
  }
  static void AddStream(ArchiveWriter& w, const std::u16string& streamName, const std::string& content) {
    // A stream is a service block named STM: its service data is the UTF-16 stream name, its data
    // the stream content.
    AddService(w, "STM", Utf16Bytes(streamName), Bytes(content.begin(), content.end()));
  }
  // A descriptor travels as the data of an ACL block with no service data.
  static void AddAcl(ArchiveWriter& w, const Bytes& descriptor) { AddService(w, "ACL", {}, descriptor); }

  int Extract(const std::string& archive, bool restoreSecurity = false) {
    ExtractionSettings settings;
    settings.fileMasks.AddText("*");
    settings.archiveNames.AddText(archive.c_str());
    // The destination ends in a backslash, so the setter later sees dest + "\data.txt" as the
    // file's name.
    CopyString(settings.destFolder, (Utf8(dest) + "\\").c_str(), MaxPath);
    settings.restoreSecurity = restoreSecurity;
    // Runs into the same folder replace what the last one wrote.
    g_settings.overwriteAll = true;
    auto extractor = std::make_unique<Extractor>();
    extractor->ExtractAll(settings);
    // The exit code comes from global error state, which is why tests call ResetRunState between
    // runs.
    return g_errorState.exitCode;
  }

  std::vector<std::string> DestNames() const {
    std::vector<std::string> names;
    // Only names directly in dest, sorted, so a stream written as a separate file would show up
    // here too.
    for (const auto& entry : fs::directory_iterator(dest)) names.push_back(Utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  static uint32_t DosTimeOf(const fs::path& path) {
    DirEntry entry;
    return FindOne(Utf8(path).c_str(), nullptr, entry) ? entry.dosTime : 0;
  }
  static bool IsReadOnly(const fs::path& path) {
    const uint32_t attributes = GetAttributes(Utf8(path).c_str(), nullptr);
    return attributes != InvalidAttributes && (attributes & AttrReadOnly) != 0;
  }

  test::ScriptedUi ui;
  fs::path dest;

 private:
  fs::path root_;
  int archives_ = 0;
};

// ---------------------------------------------------------------------------
// The pure rules

TEST(StreamPath, FileNameAndStreamName) {
  const std::u16string longName(1000, u'n');
  std::string longNarrow(1000, 'n');
  struct Case {
    const char* what;
    std::string destName;
    std::u16string wideDestName;
    Bytes serviceData;
    bool ok;
    std::u16string path;
  };
  // The wide name wins over the narrow one, and a one-character name gets ".\" in front. The limit
  // counts name plus stream name: 1000 + 25 = 1025 passes and 1000 + 26 fails. The three units of
  // ".\a" count as well, so 3 + 1022 = 1025 passes and 3 + 1023 fails.
  const Case cases[] = {
      {"plain", "dir\\file.txt", u"", Utf16Bytes(u":one"), true, u"dir\\file.txt:one"},
      {"the wide name wins", "file?.txt", u"file\u00e9.txt", Utf16Bytes(u":s"), true, u"file\u00e9.txt:s"},
      // "a:s" would be a stream of drive A:.
      {"one character", "a", u"", Utf16Bytes(u":s"), true, u".\\a:s"},
      {"one wide character", "?", u"\u00e9", Utf16Bytes(u":s"), true, u".\\\u00e9:s"},
      {"two characters", "ab", u"", Utf16Bytes(u":s"), true, u"ab:s"},
      // An odd last byte is no unit; a NUL ends the name.
      {"odd byte count", "f", u"", Bytes{':', 0, 'x', 0, 'y'}, true, u".\\f:x"},
      {"NUL inside", "f", u"", Utf16Bytes(std::u16string(u":x") + u'\0' + u"y"), true, u".\\f:x"},
      {"no file name", "", u"", Utf16Bytes(u":s"), false, u""},
      // Name and stream name together: up to 1025 units.
      {"1025 units", longNarrow, u"", Utf16Bytes(StreamName(24)), true,
       longName + StreamName(24)},
      {"1026 units", longNarrow, u"", Utf16Bytes(StreamName(25)), false, u""},
      {"1026 with the prefix", "a", u"", Utf16Bytes(StreamName(1022)), false, u""},
      {"1025 with the prefix", "a", u"", Utf16Bytes(StreamName(1021)), true,
       u".\\a" + StreamName(1021)},
  };
  // path is compared only when the call succeeds; after a failure its contents are not checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WideChar path[StreamPathRoom];
    EXPECT_EQ(BuildStreamPath(c.destName.c_str(), c.wideDestName.empty() ? nullptr : c.wideDestName.c_str(),
                              c.serviceData.data(), int32_t(c.serviceData.size()), path),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(std::u16string(path), c.path);
    }
  }
}

TEST(SecurityDescriptor, OnlyDescriptorsWhosePartsLieInsideTheirBytes) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool ok;
  };
  // Worked bounds on the 80-byte sample: an owner count of 15 needs 8 + 60 bytes from 20 and ends
  // at 88. A list size of 29 exceeds the 28 bytes left after 52, and 7 is below the 8-byte list
  // header. The entry at 60 may claim neither 0 nor 24 of the list's 20 remaining bytes.
  const Case cases[] = {
      {"as made", [](Bytes&) {}, true},
      {"one byte short", [](Bytes& d) { d.pop_back(); }, false},
      {"header only", [](Bytes& d) { d.resize(20); }, false},
      {"shorter than a header", [](Bytes& d) { d.resize(19); }, false},
      {"absolute, not self-relative", [](Bytes& d) { d[3] = 0; }, false},
      {"revision 2", [](Bytes& d) { d[0] = 2; }, false},
      {"owner past the end", [](Bytes& d) { d[4] = 200; }, false},
      {"owner's sub-authorities past the end", [](Bytes& d) { d[20 + 1] = 15; }, false},
      {"16 sub-authorities", [](Bytes& d) { d[36 + 1] = 16; }, false},
      {"SID revision 2", [](Bytes& d) { d[20] = 2; }, false},
      {"no owner, no group", [](Bytes& d) { std::memset(&d[4], 0, 8); }, true},
      {"list larger than the data", [](Bytes& d) { d[52 + 2] = 29; }, false},
      {"list smaller than its header", [](Bytes& d) { d[52 + 2] = 7; }, false},
      {"list revision 5", [](Bytes& d) { d[52] = 5; }, false},
      {"entry of size 0", [](Bytes& d) { d[60 + 2] = 0; }, false},
      {"entry past the list", [](Bytes& d) { d[60 + 2] = 24; }, false},
      {"a second entry that is not there", [](Bytes& d) { d[52 + 4] = 2; }, false},
      // No list present: the offset is not looked at.
      {"list not present", [](Bytes& d) {
         // Clearing control byte 2 drops the present bit, so the offset 250 is never followed.
         d[2] = 0;
         d[16] = 250;
       },
       true},
      {"null list", [](Bytes& d) { std::memset(&d[16], 0, 4); }, true},
      {"system list present, past the end", [](Bytes& d) {
         // Bit 0x10 of byte 2 marks a system list; at offset 52 it reuses the access list's
         // well-formed bytes, while 100 lies past the 80 bytes.
         d[2] |= 0x10;
         d[12] = 100;
       },
       false},
      {"system list present, the same bytes", [](Bytes& d) {
         d[2] |= 0x10;
         d[12] = 52;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes d = SampleDescriptor();
    c.change(d);
    EXPECT_EQ(IsWellFormedSecurityDescriptor(d.data(), int32_t(d.size())), c.ok);
  }
  EXPECT_FALSE(IsWellFormedSecurityDescriptor(nullptr, 80));
}

// ---------------------------------------------------------------------------
// Extraction

TEST(SecurityDescriptor, OnlyTheAccessListsWellKnownEntriesAreRestored) {
  // SIDs as bytes: revision 1, count, authority (6 bytes, big-endian), RIDs.
  auto sid = [](uint8_t authority, std::vector<uint32_t> rids) {
    // Each SID is 8 bytes plus 4 per RID, with the count byte giving the number of RIDs.
    Bytes b = {1, uint8_t(rids.size()), 0, 0, 0, 0, 0, authority};
    for (uint32_t r : rids) test::PutU32(b, r);
    return b;
  };
  auto ace = [](uint8_t type, uint8_t flags, uint32_t mask, const Bytes& who) {
    Bytes b = {type, flags};
    // The entry size covers its 8-byte header (type, flags, size, mask) and the SID.
    const uint16_t size = uint16_t(8 + who.size());
    b.push_back(uint8_t(size));
    b.push_back(uint8_t(size >> 8));
    test::PutU32(b, mask);
    b.insert(b.end(), who.begin(), who.end());
    return b;
  };
  // With an owner, one SID at 20 serves as both owner and group and the list follows it. Without
  // one, both offsets are zero and the list is at 20, the layout the restored output must match
  // byte for byte.
  auto descriptor = [&](uint16_t control, const std::vector<Bytes>& aces, bool withOwner) {
    Bytes owner = sid(5, {21, 1111, 2222, 3333, 1001});
    Bytes acl = {2, 0, 0, 0, uint8_t(aces.size()), 0, 0, 0};
    for (const Bytes& a : aces) acl.insert(acl.end(), a.begin(), a.end());
    // The size field is filled in after the entries are appended, so it covers the header and all
    // entries.
    acl[2] = uint8_t(acl.size());
    acl[3] = uint8_t(acl.size() >> 8);
    Bytes d = {1, 0, uint8_t(control), uint8_t(control >> 8)};
    const uint32_t ownerAt = withOwner ? 20 : 0;
    const uint32_t aclAt = 20 + (withOwner ? uint32_t(owner.size()) : 0);
    for (uint32_t offset : {ownerAt, ownerAt, 0u, aclAt}) test::PutU32(d, offset);
    if (withOwner) d.insert(d.end(), owner.begin(), owner.end());
    d.insert(d.end(), acl.begin(), acl.end());
    return d;
  };
  const Bytes everyone = ace(0, 0, 0x1F01FF, sid(1, {0}));
  const Bytes system = ace(0, 3, 0x1F01FF, sid(5, {18}));
  const Bytes admins = ace(0, 3, 0x1F01FF, sid(5, {32, 544}));
  const Bytes users = ace(1, 0, 0x10000, sid(5, {32, 545}));
  const Bytes authenticated = ace(0, 0, 0x1301BF, sid(5, {11}));
  const Bytes packages = ace(0, 0, 0x1200A9, sid(15, {2, 1}));
  const Bytes trustedInstaller = ace(0, 0, 0x1F01FF, sid(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}));
  const Bytes machineUser = ace(0, 0, 0x1F01FF, sid(5, {21, 1111, 2222, 3333, 1001}));
  const Bytes logonSession = ace(0, 0, 0x1F01FF, sid(5, {5, 0, 12345}));
  const Bytes objectAce = ace(5, 0, 0x1F01FF, sid(1, {0}));
  const Bytes mandatory = ace(0, 0, 0x1, sid(16, {12288}));

  struct Case {
    const char* what;
    Bytes stored;
    bool ok;
    uint16_t control;
    std::vector<Bytes> kept;
  };
  // In the first case the entries named machineUser, logonSession, objectAce and mandatory are
  // dropped and the rest keep their order. In the second, bits 0x0010 and 0x0020 are cleared while
  // 0x1000 and 0x0400 stay. Without the 0x0004 bit there is no list, and the call fails.
  const Case cases[] = {
      {"well-known entries kept, in order, owner dropped",
       descriptor(0x8004, {everyone, machineUser, system, admins, logonSession, users, authenticated, packages,
                           trustedInstaller, objectAce, mandatory},
                  true),
       true, 0x8004, {everyone, system, admins, users, authenticated, packages, trustedInstaller}},
      {"protection and inheritance kept, other control bits not",
       descriptor(0x8004 | 0x1000 | 0x0400 | 0x0010 | 0x0020, {machineUser}, false), true, 0x8004 | 0x1000 | 0x0400, {}},
      {"no list", descriptor(0x8000, {everyone}, true), false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynArray<uint8_t> out;
    ASSERT_EQ(MakeRestorableDescriptor(c.stored.data(), int32_t(c.stored.size()), out), c.ok);
    if (!c.ok) {
      EXPECT_EQ(out.Count(), 0);
      continue;
    }
    const Bytes got(out.Items(), out.Items() + out.Count());
    // The expected bytes are rebuilt with no owner and only the kept entries, so control bits,
    // offsets and sizes must all match.
    Bytes expected = descriptor(c.control, c.kept, false);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(IsWellFormedSecurityDescriptor(out.Items(), out.Count()));
  }
  // A null list (present, no offset) would open the file to everybody.
  Bytes nullList = descriptor(0x8004, {everyone}, false);
  // IsWellFormedSecurityDescriptor accepts a null list, but MakeRestorableDescriptor refuses it.
  for (int i = 16; i < 20; i++) nullList[size_t(i)] = 0;
  DynArray<uint8_t> out;
  EXPECT_FALSE(MakeRestorableDescriptor(nullList.data(), int32_t(nullList.size()), out));
  Bytes broken = SampleDescriptor();
  // A list size of 200 runs past the 80-byte sample, so the descriptor is refused.
  broken[52 + 2] = 200;
  EXPECT_FALSE(MakeRestorableDescriptor(broken.data(), int32_t(broken.size()), out));
}

TEST(StreamName, OnlyPlainStreamNamesAreSafe) {
  // A name is safe with one leading ':' and at least one character after it. A second ':' is
  // allowed only before a final $DATA, in either case. A slash, a backslash or a control character
  // such as tab, NUL or DEL makes the name unsafe. ":$DATA" passes as a plain name; "::$DATA" does
  // not.
  struct Case {
    std::u16string name;
    bool safe;
  } cases[] = {
      {u":one", true},
      {u":Zone.Identifier", true},
      {u":s:$DATA", true},
      {u":s:$data", true},
      {u":\u00e9\u6587", true},
      {u":\\..\\..\\x.dll", false},
      {u":/../x", false},
      {u":a\\b", false},
      {u":a:b", false},
      {u":a:$DATA:$DATA", false},
      {u"::$DATA", false},
      {u":$DATA", true},
      {u":", false},
      {u"", false},
      {u"one", false},
      {u":tab\there", false},
      {std::u16string(u":nul\0x", 6), false},
      {u":del\x7F", false},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Utf16Bytes(c.name);
    EXPECT_EQ(IsSafeStreamName(bytes.data(), int32_t(bytes.size())), c.safe) << std::string(c.name.begin(), c.name.end());
  }
  const Bytes odd = {':', 0, 'a', 0, 'b'};
  // An odd byte count is refused even though the whole units would read as a plain name.
  EXPECT_FALSE(IsSafeStreamName(odd.data(), int32_t(odd.size())));
}

TEST_F(MetadataTest, HostileStreamNamesWriteNothingAnywhere) {
  // A folder named like the file and a ':' first: on a system where ':' is
  // an ordinary character, "data.txt:" + "/../../x" would otherwise climb out
  // of the destination; on Windows ":\..\..\x" does the same by itself.
  std::string archive = Written([](ArchiveWriter& w) {
    AddFile(w, "data.txt", "main data");
    AddStream(w, u":\\..\\..\\escaped.txt", "out of the destination");
    AddStream(w, u":a:b", "not a plain stream");
    AddStream(w, u":good", "kept");
  });
  // escaped.txt one level above dest is where the climbing name would land.
  const fs::path outside = dest.parent_path() / "escaped.txt";
#ifndef VOK_TEST_WINDOWS
  // Off Windows the folder "data.txt:" lets the climbing name resolve to a real path, so an
  // unchecked name would reach outside.
  fs::create_directories(dest / "data.txt:");
#endif
  // Refused streams make the run a warning, yet the file and the plain stream are still written.
  EXPECT_EQ(Extract(archive), Warning);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(ReadText(dest / "data.txt"), "main data");
  EXPECT_EQ(ReadText(dest / "data.txt:good"), "kept");
  EXPECT_EQ(ReadText(dest / "data.txt:a:b"), "<missing>");
  int skipped = 0;
  // Each refused stream is reported once with "data stream of" in its line: two here.
  for (const test::LogLine& line : ui.log)
    if (line.text.find("data stream of") != std::string::npos) skipped++;
  EXPECT_EQ(skipped, 2);
}

TEST_F(MetadataTest, WithoutStreamsAndDescriptorsTheBlocksArePassedOver) {
  std::string archive = Written([](ArchiveWriter& w) {
    AddFile(w, "data.txt", "data");
    AddStream(w, u":one", "stream one");
    AddAcl(w, SampleDescriptor());
    AddFile(w, "after.txt", "after");
  });
  // Answer 0 forces "no". The run must skip both blocks, create no stream file and never call the
  // setter although restoreSecurity is on, and after.txt must still follow.
  std::vector<int> answers = {0};
#ifndef VOK_TEST_WINDOWS
  answers.push_back(-1);  // Linux answers no by itself
#endif
  for (int answer : answers) {
    SCOPED_TRACE(answer);
    // Each answer runs against an empty dest and fresh run state; the override set here replaces
    // the one from SetUp.
    test::ResetRunState();
    fs::remove_all(dest);
    fs::create_directories(dest);
    OverrideStreamsAndSecurityForTests(answer);
    EXPECT_EQ(Extract(archive, true), Success);
    EXPECT_EQ(DestNames(), (std::vector<std::string>{"after.txt", "data.txt"}));
    EXPECT_EQ(ReadText(dest / "data.txt"), "data");
    EXPECT_TRUE(g_securityCalls.empty());
  }
}

TEST_F(MetadataTest, StreamsAreWrittenBesideTheirFileWhichKeepsItsAttributesAndTimes) {
  std::string archive = Written([](ArchiveWriter& w) {
    AddFile(w, "data.txt", "main data");
    // Several blocks after one entry all belong to it.
    AddStream(w, u":one", "first stream");
    AddStream(w, u":two", "second stream");
    // 0x21 differs from the default 0x20 by the bit IsReadOnly later finds set; the stream must
    // still be written.
    AddFile(w, "locked.txt", "read-only data", 0x21);
    AddStream(w, u":s", "stream of a read-only file");
    AddFile(w, "sub\\x.bin", "in a folder");
    // An empty stream still yields an empty file, and the stream of sub\x.bin lands in the folder
    // made for that file.
    AddStream(w, u":z", "");
  });
  EXPECT_EQ(Extract(archive), Success);

  EXPECT_EQ(ReadText(dest / "data.txt"), "main data");
  EXPECT_EQ(ReadText(dest / "data.txt:one"), "first stream");
  EXPECT_EQ(ReadText(dest / "data.txt:two"), "second stream");
  EXPECT_EQ(ReadText(dest / "locked.txt"), "read-only data");
  EXPECT_EQ(ReadText(dest / "locked.txt:s"), "stream of a read-only file");
  EXPECT_EQ(ReadText(dest / "sub" / "x.bin:z"), "");
  // Writing the streams touched neither the attributes nor the times.
  EXPECT_TRUE(IsReadOnly(dest / "locked.txt"));
  EXPECT_FALSE(IsReadOnly(dest / "data.txt"));
  EXPECT_EQ(DosTimeOf(dest / "data.txt"), kArchivedDosTime);
  EXPECT_EQ(DosTimeOf(dest / "locked.txt"), kArchivedDosTime);
  EXPECT_EQ(DosTimeOf(dest / "sub" / "x.bin"), kArchivedDosTime);
}

TEST_F(MetadataTest, StreamsThatAreNotWritten) {
  const std::u16string tooLong = StreamName(1100);
  RawFile damaged;
  // A block assembled byte by byte; with keepCrc set it carries fileCrc as given, and the case
  // built from it expects a CRC error.
  damaged.blockType = 0x7A;
  damaged.nameArea = {'S', 'T', 'M'};
  damaged.serviceData = Utf16Bytes(u":bad");
  damaged.data = {'d', 'a', 't', 'a'};
  damaged.keepCrc = true;
  damaged.fileCrc = 0x12345678;

  struct Case {
    const char* what;
    std::string archive;
    int exitCode;
    std::vector<std::string> names;
  };
  // The archives are all written while the array is initialized, before the loop. Each run then
  // starts from an empty dest and an empty log.
  const Case cases[] = {
      // Only an entry written completely gets the blocks after it.
      {"after an entry whose CRC failed",
       Written([](ArchiveWriter& w) {
         AddFile(w, "broken.txt", "data", 0x20, true);
         AddStream(w, u":s", "stream");
       }),
       CrcError,
       {}},
      // The half-made stream goes; the file stays as it was.
      {"data CRC wrong", Raw(test::SimpleArchive({test::StoredFile("f.txt", "file"), test::FileBlockBytes(damaged)})),
       CrcError,
       {"f.txt"}},
      {"path too long",
       Written([&](ArchiveWriter& w) {
         AddFile(w, "f.txt", "file");
         // StreamName(1100) is 1101 units, far past the 1025-unit limit with "f.txt"; the case
         // expects the CRC error code and f.txt kept.
         AddStream(w, tooLong, "stream");
       }),
       CrcError,
       {"f.txt"}},
      // Without a password, encrypted stream data is not read.
      {"encrypted without password",
       Raw(test::SimpleArchive({test::StoredFile("f.txt", "file"), test::FileBlockBytes([&] {
                                  RawFile b = damaged;
                                  // The copy differs from damaged only in flag 0x0004 and an
                                  // 8-byte salt.
                                  b.flags = 0x0004;
                                  b.salt = Bytes(8, 1);
                                  return b;
                                }())})),
       Success,
       {"f.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    fs::remove_all(dest);
    fs::create_directories(dest);
    ui.log.clear();
    EXPECT_EQ(Extract(c.archive), c.exitCode);
    EXPECT_EQ(DestNames(), c.names);
    if (!c.names.empty()) {
      EXPECT_EQ(ReadText(dest / "f.txt"), "file");
    }
  }
}

TEST_F(MetadataTest, SecurityDescriptorsAsTheSystemIsAskedToSetThem) {
  const Bytes descriptor = SampleDescriptor();
  Bytes broken = descriptor;
  broken[52 + 2] = 200;  // the list claims more than is stored
  std::string archive = Written([&](ArchiveWriter& w) {
    AddFile(w, "data.txt", "data");
    AddAcl(w, descriptor);
    // Two ACL blocks after one file give two setter calls for that same file.
    AddAcl(w, descriptor);
  });

  // Only when the settings ask for it.
  EXPECT_EQ(Extract(archive, false), Success);
  EXPECT_TRUE(g_securityCalls.empty());

  // Only the access list is set (no owner, group or system list, so no
  // privilege is needed), with its well-known entries.
  test::ResetRunState();
  // Each call must name dest + "\data.txt" with no wide name, pass info 0x4 and carry the sample
  // reduced to its access list.
  EXPECT_EQ(Extract(archive, true), Success);
  ASSERT_EQ(g_securityCalls.size(), 2u);
  for (const SecurityCall& call : g_securityCalls) {
    EXPECT_EQ(call.name, Utf8(dest) + "\\data.txt");
    EXPECT_EQ(call.wideName, u"");
    EXPECT_EQ(call.info, 0x4u);
    EXPECT_EQ(call.data, RestoredSample());
  }

  // A refusal of the system is a warning; the extraction goes on.
  g_securityResult = false;
  test::ResetRunState();
  // The setter now returns false; the run still completes, with exit code Warning.
  EXPECT_EQ(Extract(archive, true), Warning);

  // A descriptor that points outside its bytes never reaches the system.
  g_securityResult = true;
  g_securityCalls.clear();
  test::ResetRunState();
  archive = Written([&](ArchiveWriter& w) {
    AddFile(w, "data.txt", "data");
    AddAcl(w, broken);
    AddFile(w, "after.txt", "after");
  });
  // The malformed descriptor gives a warning without any setter call, and after.txt behind it is
  // still extracted.
  EXPECT_EQ(Extract(archive, true), Warning);
  EXPECT_TRUE(g_securityCalls.empty());
  EXPECT_EQ(ReadText(dest / "after.txt"), "after");
}

TEST_F(MetadataTest, TheSystemTakesAStoredDescriptor) {
#ifndef VOK_TEST_WINDOWS
  GTEST_SKIP() << "only the NT family sets descriptors";
#endif
  // With the setter removed the extractor calls the real system, and success means the sample was
  // accepted.
  SetSecuritySetterForTests(nullptr);
  std::string archive = Written([](ArchiveWriter& w) {
    AddFile(w, "data.txt", "data");
    AddAcl(w, SampleDescriptor());
  });
  EXPECT_EQ(Extract(archive, true), Success);
  EXPECT_EQ(ReadText(dest / "data.txt"), "data");
}

// Switches the working directory for its lifetime and restores the saved one when destroyed. As a
// local it is restored at the end of the test body, before TearDown removes root_.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const fs::path& path) : saved_(fs::current_path()) { fs::current_path(path); }
  ~CurrentDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(MetadataTest, RunExtractionRestoresDescriptorsAndWritesStreamsOfOneLetterNames) {
  const Bytes descriptor = SampleDescriptor();
  // The archive follows 4096 filler bytes in the .exe, and the run must still find and extract it.
  Bytes module(4096, 'M');
  std::string archive = Written([&](ArchiveWriter& w) {
    AddFile(w, "a", "one letter");
    AddStream(w, u":x", "stream of a");
    AddAcl(w, descriptor);
  });
  Bytes combined = test::Concat({module, test::ReadBytes(archive)});
  ASSERT_TRUE(test::WriteBytes(archive + ".exe", combined));
  CurrentDirectory inDest(dest);
  // RunExtraction gets no destination here, yet the files appear in dest, the current folder.
  RunExtraction((archive + ".exe").c_str());
  EXPECT_EQ(g_errorState.exitCode, Success);
  EXPECT_EQ(ReadText(dest / "a"), "one letter");
  // Written as .\a:x, beside a in the current folder. Read and removed by
  // that name: a path library takes "a:x" for a place on drive A:, and Wine
  // keeps the stream as a file of that name, which the clean-up would walk.
  DiskFile stream;
  ASSERT_TRUE(stream.Open(".\\a:x", nullptr));
  char content[64] = {};
  // Read returns the byte count, 11 for "stream of a"; the last byte of content stays free for the
  // terminator.
  EXPECT_EQ(stream.Read(content, sizeof content - 1), 11);
  EXPECT_STREQ(content, "stream of a");
  stream.Close();
  EXPECT_TRUE(DeleteFileByName(".\\a:x", nullptr));
  // A single setter call, under the relative name "a", with the sample reduced to its access list.
  ASSERT_EQ(g_securityCalls.size(), 1u);
  EXPECT_EQ(g_securityCalls[0].name, "a");
  EXPECT_EQ(g_securityCalls[0].data, RestoredSample());
}

}  // namespace
}  // namespace vok
