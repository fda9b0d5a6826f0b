/*
 * Unit tests for the self-extractor's pure decision rules, all through one table-driven pattern:
 * each test lists cases, calls one rule from sfx/action_rules.hpp on fixed buffers, and checks the
 * text, flag or verdict it returns. The rules covered are how a destination and its saved name are
 * built, how run commands, shortcut targets and relaunch tails are split or joined, which delete
 * masks and folders are accepted, when to elevate or retry a start, and whether a raw ACL lets
 * others change a folder. The rules get plain strings, flags and callbacks, so no test touches the
 * file system, registry or shell.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/base.hpp"
#include "sfx/action_rules.hpp"

namespace vok {
namespace {

// Each case gives the script's Path value, the Program Files folder and the module's own folder,
// and expects exactly one resolved destination.
TEST(SfxActionRules, DestinationFromPath) {
  struct Case {
    const char* value;
    const char* programFiles;
    const char* moduleFolder;
    const char* expected;
  };
  // The rows show the rules one by one: surrounding quotes are dropped, a ".\" value is joined to
  // the module folder, a bare name is joined to Program Files with one separator even if that
  // folder already ends in one, and a drive or rooted path is kept as is. An empty module folder
  // leaves "Data" unjoined, and an empty value yields Program Files plus a separator.
  const Case cases[] = {
      // ".\" is beside the module, not in whatever folder it was started from.
      {".\\Data", "C:\\Program Files", "D:\\Downloads", "D:\\Downloads\\Data"},
      {"\".\\Data\"", "C:\\Program Files", "D:\\Downloads", "D:\\Downloads\\Data"},
      {".\\Data", "C:\\Program Files", "E:\\", "E:\\Data"},
      {".\\Data", "C:\\Program Files", "\\\\server\\share\\kits", "\\\\server\\share\\kits\\Data"},
      {".\\Data", "C:\\Program Files", "", "Data"},
      {"App", "C:\\Program Files", "D:\\Downloads", "C:\\Program Files\\App"},
      {"App", "C:\\Program Files\\", "D:\\Downloads", "C:\\Program Files\\App"},
      {"App", "", "D:\\Downloads", "App"},
      {"\"D:\\My App\"", "C:\\Program Files", "D:\\Downloads", "D:\\My App"},
      {"\\Shared\\App", "C:\\Program Files", "D:\\Downloads", "\\Shared\\App"},
      {"\"My App\"", "C:\\Program Files", "D:\\Downloads", "C:\\Program Files\\My App"},
      {"", "C:\\Program Files", "D:\\Downloads", "C:\\Program Files\\"},
  };
  for (const Case& c : cases) {
    char destination[MaxPath];
    // ASSERT rather than EXPECT, so a refused case does not go on to compare the unwritten buffer.
    ASSERT_TRUE(DestinationFromPath(c.value, c.programFiles, c.moduleFolder, destination, MaxPath)) << c.value;
    EXPECT_STREQ(destination, c.expected) << c.value;
  }
}

// The module's file name is dropped along with its separator, except at a drive root, where "D:\"
// keeps its backslash; a UNC share comes back without a trailing one.
TEST(SfxActionRules, ModuleFolder) {
  const char* const cases[][2] = {
      {"D:\\Downloads\\setup.exe", "D:\\Downloads"},
      {"D:\\setup.exe", "D:\\"},
      {"\\\\server\\share\\setup.exe", "\\\\server\\share"},
  };
  for (const auto& c : cases) {
    char folder[MaxPath];
    ModuleFolder(c[0], folder, MaxPath);
    EXPECT_STREQ(folder, c[1]) << c[0];
  }
}

// Each limit is checked at its edge: a result that cannot fit is either refused or replaced by a
// shorter fallback, and never truncated.
TEST(SfxActionRules, DestinationFromPathLengthLimits) {
  char destination[MaxPath];
  // MaxPath characters plus the terminator cannot fit a MaxPath buffer, so the unquoted value is
  // refused.
  std::string tooLong(MaxPath, 'a');
  EXPECT_FALSE(DestinationFromPath(tooLong.c_str(), "C:\\PF", "D:\\M", destination, MaxPath));
  // The leading quote does not count.
  std::string quoted = "\"" + std::string(MaxPath - 1, 'a');
  // With empty Program Files and module folders, the MaxPath - 1 characters after the quote are
  // returned unchanged, which is exactly the longest string the buffer holds.
  EXPECT_TRUE(DestinationFromPath(quoted.c_str(), "", "", destination, MaxPath));
  EXPECT_EQ(std::strlen(destination), size_t(MaxPath - 1));
  // Program Files joined with a long name would pass the limit: the folder alone.
  std::string longName(1015, 'b');
  // "C:\Program Files\" is 17 characters, so joining 1015 more passes the limit; the rule then
  // falls back to the Program Files folder with its separator.
  ASSERT_TRUE(DestinationFromPath(longName.c_str(), "C:\\Program Files", "D:\\M", destination, MaxPath));
  EXPECT_STREQ(destination, "C:\\Program Files\\");
  // Beside a module whose folder is long: refused rather than cut.
  std::string deepFolder = "D:\\" + std::string(1000, 'm');
  // "D:\" plus 1000 characters, a separator, ".\" resolved away and 30 more characters gives 1034
  // characters, so this join is refused outright rather than falling back.
  const std::string relative = ".\\" + std::string(30, 'd');
  EXPECT_FALSE(DestinationFromPath(relative.c_str(), "", deepFolder.c_str(), destination, MaxPath));
}

// Every ':', '\' and '/' becomes '%', one for one, so a path turns into a single flat value name.
TEST(SfxActionRules, SavedPathValueName) {
  char name[MaxPath];
  SavedPathValueName("C:\\Program Files\\App", name, MaxPath);
  EXPECT_STREQ(name, "C%%Program Files%App");
  // Forward and back slashes map alike: "\\server/share\x" has five separators and gives five '%'
  // signs.
  SavedPathValueName("\\\\server/share\\x", name, MaxPath);
  EXPECT_STREQ(name, "%%server%share%x");
  SavedPathValueName("Data", name, MaxPath);
  EXPECT_STREQ(name, "Data");
}

// The tail is appended with exactly one space between: a leading space in the tail is reused, a
// missing one is added, and an empty tail leaves the command as it was.
TEST(SfxActionRules, CommandTail) {
  struct Case {
    const char* command;
    const char* tail;
    const char* expected;
  };
  const Case cases[] = {
      {"setup.exe", " /s", "setup.exe /s"},
      {"setup.exe", "/s", "setup.exe /s"},
      {"setup.exe", "", "setup.exe"},
      {"setup.exe -a", " /s /v", "setup.exe -a /s /v"},
  };
  for (const Case& c : cases) {
    char command[MaxScriptText];
    std::strcpy(command, c.command);
    ASSERT_TRUE(AppendCommandTail(command, c.tail));
    EXPECT_STREQ(command, c.expected);
  }
  char command[MaxScriptText];
  // A command of MaxRunCommand - 1 characters is the longest still accepted.
  std::memset(command, 'x', MaxRunCommand - 1);
  command[MaxRunCommand - 1] = 0;
  EXPECT_TRUE(AppendCommandTail(command, " /s"));
  // One character longer is refused, and the length check afterwards shows the command was left
  // untouched.
  std::memset(command, 'x', MaxRunCommand);
  command[MaxRunCommand] = 0;
  EXPECT_FALSE(AppendCommandTail(command, " /s"));
  EXPECT_EQ(std::strlen(command), size_t(MaxRunCommand));
  // The longest command with the longest tail still fits the buffer.
  std::memset(command, 'x', MaxRunCommand - 1);
  command[MaxRunCommand - 1] = 0;
  // The tail has no leading space, so one is inserted: (MaxRunCommand - 1) + 1 + (MaxPath - 1) =
  // MaxRunCommand + MaxPath - 1 characters, which must still fit the MaxScriptText buffer.
  std::string tail(MaxPath - 1, 't');
  EXPECT_TRUE(AppendCommandTail(command, tail.c_str()));
  EXPECT_EQ(std::strlen(command), size_t(MaxRunCommand + MaxPath - 1));
}

// Widens each byte to the char16_t of the same value, which is enough for the ASCII paths these
// tests build.
std::u16string Wide(const char* ascii) {
  std::u16string out;
  for (; *ascii != 0; ascii++) out.push_back(char16_t(static_cast<unsigned char>(*ascii)));
  return out;
}

// The temporary folder name is the base folder, a separator if the base lacks one, "VokSFX", and
// then each random byte as two lowercase hex digits in order.
TEST(SfxActionRules, TempFolderPath) {
  struct Case {
    const char* base;
    uint8_t random[TempFolderRandomBytes];
    const char* expected;  // null: no name
  };
  // For example, bytes de ad be ef 01 23 45 67 after "C:\Temp" give
  // "C:\Temp\VokSFXdeadbeef01234567". The empty initializer gives all-zero bytes, and an empty
  // base is refused.
  const Case cases[] = {
      {"C:\\Temp\\", {0x00, 0x01, 0x7f, 0x80, 0xa5, 0x5a, 0xfe, 0xff}, "C:\\Temp\\VokSFX00017f80a55afeff"},
      {"C:\\Temp", {0xde, 0xad, 0xbe, 0xef, 0x01, 0x23, 0x45, 0x67}, "C:\\Temp\\VokSFXdeadbeef01234567"},
      {"C:\\Windows\\SystemTemp\\", {}, "C:\\Windows\\SystemTemp\\VokSFX0000000000000000"},
      {"", {1, 2, 3, 4, 5, 6, 7, 8}, nullptr},
  };
  for (const Case& c : cases) {
    WideChar out[MaxPath];
    const std::u16string base = Wide(c.base);
    const bool ok = TempFolderPath(base.c_str(), c.random, out, MaxPath);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.base;
      continue;
    }
    ASSERT_TRUE(ok) << c.base;
    EXPECT_EQ(std::u16string(out), Wide(c.expected)) << c.base;
  }
  // Every random byte shows in the name: two runs differ wherever their bytes do.
  std::set<std::u16string> names;
  // Sets one bit at a time across all TempFolderRandomBytes * 8 bit positions. If every position
  // gives a different name, no bit is dropped or shares a digit with another.
  for (int i = 0; i < TempFolderRandomBytes * 8; i++) {
    uint8_t random[TempFolderRandomBytes] = {};
    // Bit i goes into byte i / 8 at position i % 8; for example, i = 13 sets bit 5 of byte 1.
    random[i / 8] = uint8_t(1u << (i % 8));
    WideChar out[MaxPath];
    ASSERT_TRUE(TempFolderPath(u"T:\\", random, out, MaxPath));
    names.insert(out);
  }
  EXPECT_EQ(names.size(), size_t(TempFolderRandomBytes * 8));
  // Too long for the room: no name rather than a cut one.
  const uint8_t random[TempFolderRandomBytes] = {};
  // "C:\Temp\" plus "VokSFX" plus 16 hex digits is 30 characters, far beyond a 12-character
  // buffer, so nothing is written.
  WideChar small[12];
  EXPECT_FALSE(TempFolderPath(u"C:\\Temp\\", random, small, 12));
}

// The command buffer is split in place, and file and parameters point into it. A null parameters
// pointer means "none", which is a different outcome from an empty string.
TEST(SfxActionRules, SplitRunCommand) {
  struct Case {
    const char* command;
    const char* file;
    const char* parameters;  // null: none
  };
  // A quoted program keeps everything after its closing quote, leading space included, and gets ""
  // if nothing follows. An unclosed quote gives no parameters. An unquoted program gives up one
  // space at its first space, while at a '/' the file is not cut and the parameters start at that
  // slash.
  const Case cases[] = {
      {"setup.exe /s", "setup.exe", "/s"},
      {"setup.exe", "setup.exe", nullptr},
      {"readme.txt", "readme.txt", nullptr},
      {"\"C:\\My App\\setup.exe\" /s", "C:\\My App\\setup.exe", " /s"},
      {"\"C:\\My App\\setup.exe\"", "C:\\My App\\setup.exe", ""},
      {"\"C:\\My App\\setup.exe", "C:\\My App\\setup.exe", nullptr},
      {"setup.exe/s", "setup.exe/s", "/s"},
      {"dir/setup.exe", "dir/setup.exe", "/setup.exe"},
      {"setup.exe  -a -b", "setup.exe", " -a -b"},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    char command[MaxScriptText];
    std::strcpy(command, c.command);
    char* file = nullptr;
    char* parameters = nullptr;
    // The pointers start as null, so a rule that never sets parameters leaves it null, as the
    // "none" rows expect.
    SplitRunCommand(command, &file, &parameters);
    EXPECT_STREQ(file, c.file) << c.command;
    if (c.parameters == nullptr)
      EXPECT_EQ(parameters, nullptr) << c.command;
    else
      EXPECT_STREQ(parameters != nullptr ? parameters : "(none)", c.parameters) << c.command;
  }
}

// The pause depends on the file's type and the two flags. setup.exe in either case gives 0 in both
// rows shown; readme.txt gives 1000, or 7000 with the first flag set; the .bat file gives 200 with
// either first flag; setup.inf gives 1000.
TEST(SfxActionRules, RunPause) {
  EXPECT_EQ(RunPauseMs("setup.exe", true, false), 0);
  EXPECT_EQ(RunPauseMs("SETUP.EXE", false, true), 0);
  EXPECT_EQ(RunPauseMs("readme.txt", false, false), 1000);
  EXPECT_EQ(RunPauseMs("readme.txt", true, false), 7000);
  EXPECT_EQ(RunPauseMs("prepare.bat", false, true), 200);
  EXPECT_EQ(RunPauseMs("prepare.bat", true, true), 200);
  EXPECT_EQ(RunPauseMs("setup.inf", false, false), 1000);
}

// The mask is the folder, one separator and the value. It is refused when the value is empty,
// rooted, carries a drive, or has ".." as a whole path component.
TEST(SfxActionRules, DeleteMask) {
  struct Case {
    const char* dir;
    const char* value;
    const char* expected;  // null: refused
  };
  // "..tmp" is accepted because ".." is only refused as a whole component, and "sub/../../x" shows
  // that '/' separates components as well.
  const Case cases[] = {
      {"C:\\Apps\\App", "*.tmp", "C:\\Apps\\App\\*.tmp"},
      {"C:\\", "*.tmp", "C:\\*.tmp"},
      {"C:\\Apps\\App", "cache\\*.*", "C:\\Apps\\App\\cache\\*.*"},
      {"C:\\Apps\\App", "old.dat", "C:\\Apps\\App\\old.dat"},
      {"C:\\Apps\\App", "..\\*", nullptr},
      {"C:\\Apps\\App", "sub/../../x", nullptr},
      {"C:\\Apps\\App", "..", nullptr},
      {"C:\\Apps\\App", "\\Windows\\*", nullptr},
      {"C:\\Apps\\App", "D:\\*", nullptr},
      {"C:\\Apps\\App", "", nullptr},
      {"C:\\Apps\\App", "..tmp", "C:\\Apps\\App\\..tmp"},
  };
  for (const Case& c : cases) {
    char mask[MaxPath];
    bool ok = DeleteMaskFor(c.dir, c.value, mask, MaxPath);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.value;
    } else {
      ASSERT_TRUE(ok) << c.value;
      EXPECT_STREQ(mask, c.expected);
    }
  }
  char mask[MaxPath];
  // A value of MaxPath characters cannot fit even before it is joined to the folder, so the rule
  // refuses it.
  std::string longValue(MaxPath, 'v');
  EXPECT_FALSE(DeleteMaskFor("C:\\Apps", longValue.c_str(), mask, MaxPath));
}

// The known list stands in for the shell folders a real run would look up. The verdicts show that
// comparisons ignore case, slash direction and a trailing separator.
TEST(SfxActionRules, DeleteAllowedIn) {
  const char* const known[] = {"C:\\Users\\ann\\Documents", "C:\\Users\\ann\\Desktop", "C:\\Windows",
                               "C:\\Windows\\System32",     "C:\\Program Files",       "C:\\Program Files (x86)",
                               "C:\\Users\\ann",            "C:\\Users"};
  // The count travels beside the array, since the rule takes a plain pointer and a length.
  const int knownCount = int(sizeof known / sizeof known[0]);
  using V = DeleteVerdict;
  struct Case {
    const char* destination;
    const char* scriptPath;
    bool created;
    DeleteVerdict expected;
  };
  const Case cases[] = {
      // The script's own destination, however it is spelt.
      {"C:\\Program Files\\App", "C:\\Program Files\\App", false, V::Allowed},
      {"C:\\Program Files\\App", "c:\\program files\\app\\", false, V::Allowed},
      {"C:\\Program Files\\App", "C:/Program Files/App", false, V::Allowed},
      // A relative Path is the destination's last part(s), whole parts only.
      {"D:\\Setup\\Data", "Data", false, V::Allowed},
      {"D:\\Setup\\Tools\\Data", "Tools\\Data", false, V::Allowed},
      {"D:\\Setup\\OldData", "Data", false, V::NotScriptDestination},
      {"D:\\Setup\\Data", "..\\Setup\\Data", false, V::NotScriptDestination},
      // Another folder: only when this run created it.
      {"D:\\Games", "C:\\Program Files\\App", false, V::NotScriptDestination},
      {"D:\\Games", "C:\\Program Files\\App", true, V::Allowed},
      {"D:\\Games", "", false, V::NotScriptDestination},
      {"C:\\Program Files\\AppX", "C:\\Program Files\\App", false, V::NotScriptDestination},
      // Shell folders and roots never, whatever Path says and whoever made them.
      {"C:\\Users\\ann\\Documents", "C:\\Users\\ann\\Documents", false, V::KnownFolder},
      {"C:\\Users\\ann\\Documents\\", "C:\\Users\\ann\\Documents", true, V::KnownFolder},
      {"c:\\users\\ann\\desktop", "c:\\users\\ann\\desktop", false, V::KnownFolder},
      {"C:\\Windows", "C:\\Windows", false, V::KnownFolder},
      {"C:\\Windows\\System32", "C:\\Windows\\System32", false, V::KnownFolder},
      {"C:\\Program Files", "C:\\Program Files\\", false, V::KnownFolder},
      {"C:\\Program Files (x86)", "C:\\Program Files (x86)", false, V::KnownFolder},
      {"C:\\Users\\ann", "C:\\Users\\ann", false, V::KnownFolder},
      {"C:\\Users", "C:\\Users", true, V::KnownFolder},
      {"C:\\", "C:\\", false, V::RootFolder},
      {"R:\\", "R:\\", true, V::RootFolder},
      {"\\\\server\\share\\", "\\\\server\\share", false, V::RootFolder},
      // Below a shell folder is an ordinary destination.
      {"C:\\Users\\ann\\Documents\\App", "C:\\Users\\ann\\Documents\\App", false, V::Allowed},
      {"\\\\server\\share\\App", "\\\\server\\share\\App", false, V::Allowed},
  };
  // Streaming all three inputs into the failure message shows which spelling or created flag broke
  // a row.
  for (const Case& c : cases)
    EXPECT_EQ(DeleteAllowedIn(c.destination, c.scriptPath, c.created, known, knownCount), c.expected)
        << c.destination << " / " << c.scriptPath << (c.created ? " (created)" : "");
}

// Refuse appears only when all four flags are true; the same case run interactively gives Ask, and
// clearing any one of the first three flags gives Proceed.
TEST(SfxActionRules, SharedDestination) {
  struct Case {
    bool elevated, existed, othersCanChange, unattended;
    SharedDestination answer;
  } cases[] = {
      {true, true, true, true, SharedDestination::Refuse},
      {true, true, true, false, SharedDestination::Ask},
      {false, true, true, true, SharedDestination::Proceed},   // not elevated: nothing to gain
      {true, false, true, true, SharedDestination::Proceed},   // made by this run
      {true, true, false, false, SharedDestination::Proceed},  // only administrators may change it
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckSharedDestination(c.elevated, c.existed, c.othersCanChange, c.unattended), c.answer)
        << c.elevated << c.existed << c.othersCanChange << c.unattended;
}

// Builds raw ACL bytes by hand, so the parser is checked against exact layouts and is not handed
// anything the system produced.
TEST(SfxActionRules, AclLetsOthersChange) {
  using Bytes = std::vector<uint8_t>;
  // Appends a 32-bit value low byte first, the byte order of the ACL structures.
  auto put32 = [](Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  // One entry: type, flags, and its byte size (16 plus 4 per sub-authority) in one byte, then the
  // access mask, then a SID made of a one-byte revision, the sub-authority count, a six-byte
  // authority with only its last byte set, and the sub-authorities.
  auto ace = [&](uint8_t type, uint8_t flags, uint32_t mask, uint8_t authority, std::vector<uint32_t> rids) {
    Bytes b = {type, flags, uint8_t(16 + 4 * rids.size()), 0};
    put32(b, mask);
    b.insert(b.end(), {1, uint8_t(rids.size()), 0, 0, 0, 0, 0, authority});
    for (uint32_t r : rids) put32(b, r);
    return b;
  };
  // The header carries the entry count in byte 4 and the total size in byte 2. The lists here stay
  // small enough that the size's high byte stays zero.
  auto acl = [](const std::vector<Bytes>& aces) {
    Bytes b = {2, 0, 0, 0, uint8_t(aces.size()), 0, 0, 0};
    for (const Bytes& a : aces) b.insert(b.end(), a.begin(), a.end());
    // The size is filled in last, once every entry has been appended.
    b[2] = uint8_t(b.size());
    return b;
  };
  const uint32_t readExecute = 0x1200A9, modify = 0x1301BF, full = 0x1F01FF;
  const Bytes system = ace(0, 3, full, 5, {18});
  const Bytes admins = ace(0, 3, full, 5, {32, 544});
  const Bytes machineUser = ace(0, 3, full, 5, {21, 1, 2, 3, 1001});
  struct Case {
    const char* what;
    Bytes list;
    bool others;
  } cases[] = {
      {"Program Files: users read and run", acl({system, admins, ace(0, 3, readExecute, 5, {32, 545})}), false},
      {"the owner alone may change it", acl({system, admins, machineUser}), false},
      {"Users may add files (a folder in C:\\)", acl({system, admins, ace(0, 0, 0x4, 5, {32, 545})}), true},
      {"Authenticated Users may modify", acl({system, ace(0, 3, modify, 5, {11})}), true},
      {"Everyone full control", acl({ace(0, 0, full, 1, {0})}), true},
      {"INTERACTIVE may delete", acl({ace(0, 0, 0x10000, 5, {4})}), true},
      {"Guests may write the list", acl({ace(0, 0, 0x40000, 5, {32, 546})}), true},
      {"generic write for Users", acl({ace(0, 0, 0x40000000, 5, {32, 545})}), true},
      {"only inherited by what is inside", acl({ace(0, 0x08 | 0x03, full, 5, {32, 545})}), false},
      {"a denied entry grants nothing", acl({ace(1, 0, full, 1, {0})}), false},
      {"creator owner", acl({ace(0, 0, full, 3, {0})}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AclLetsOthersChange(c.list.data(), int32_t(c.list.size())), c.others) << c.what;
  // A null list is reported as open to everyone rather than as closed.
  EXPECT_TRUE(AclLetsOthersChange(nullptr, 0)) << "a null list lets everybody in";
  Bytes cut = acl({system, ace(0, 0, full, 1, {0})});
  // Dropping 6 bytes cuts into the second entry, which grants full access, so only the first entry
  // is parsed and the answer is false.
  cut.resize(cut.size() - 6);
  EXPECT_FALSE(AclLetsOthersChange(cut.data(), int32_t(cut.size()))) << "an entry past the stored bytes is not read";
}

// A bare drive with or without its backslash, and a UNC share with or without a trailing one, are
// roots; any folder below them is not.
TEST(SfxActionRules, RootFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\", true},           {"C:", true},         {"\\\\server\\share\\", true}, {"\\\\server\\share", true},
      {"C:\\Apps", false},      {"\\\\server\\share\\app", false},
  };
  for (const auto& [dir, root] : cases) EXPECT_EQ(IsRootFolder(dir), root) << dir;
}

// A locked file is renamed by appending "." plus the counter in decimal plus ".tmp".
TEST(SfxActionRules, LockedFileName) {
  char name[MaxPath];
  LockedFileName("C:\\App\\app.dll", 0, name, MaxPath);
  EXPECT_STREQ(name, "C:\\App\\app.dll.0.tmp");
  LockedFileName("C:\\App\\app.dll", 12, name, MaxPath);
  EXPECT_STREQ(name, "C:\\App\\app.dll.12.tmp");
  // Recognition needs a non-empty name, a dot, one or more digits and ".tmp" in any case, so
  // "a.x.tmp", ".0.tmp" and "a0.tmp" are all rejected.
  const std::pair<const char*, bool> forms[] = {
      {"C:\\App\\app.dll.0.tmp", true}, {"a.tmp.17.TMP", true}, {"a.tmp", false},
      {"a.x.tmp", false},               {".0.tmp", false},      {"a0.tmp", false},
  };
  for (const auto& [file, renamed] : forms) EXPECT_EQ(IsLockedFileName(file), renamed) << file;
}

// Only the first letter decides, in any case ("programs" counts as P). Any letter other than P, S
// or T, and the empty string, both fall back to Desktop.
TEST(SfxActionRules, ShortcutPlace) {
  EXPECT_EQ(ShortcutPlaceOf("P"), ShortcutPlace::Programs);
  EXPECT_EQ(ShortcutPlaceOf("programs"), ShortcutPlace::Programs);
  EXPECT_EQ(ShortcutPlaceOf("s"), ShortcutPlace::StartMenu);
  EXPECT_EQ(ShortcutPlaceOf("T"), ShortcutPlace::Startup);
  EXPECT_EQ(ShortcutPlaceOf("D"), ShortcutPlace::Desktop);
  EXPECT_EQ(ShortcutPlaceOf("X"), ShortcutPlace::Desktop);
  EXPECT_EQ(ShortcutPlaceOf(""), ShortcutPlace::Desktop);
}

// Adapts a std::set to the rule's name-and-context callback; the context must point at a
// std::set<std::string>.
bool InSet(const char* name, void* context) {
  return static_cast<std::set<std::string>*>(context)->count(name) != 0;
}

// The callback tells the rule which candidate file names exist, so this test can choose which
// splits are real.
TEST(SfxActionRules, SplitShortcutTarget) {
  struct Case {
    const char* target;
    const char* file;
    const char* arguments;
  };
  // Files that exist in the destination.
  std::set<std::string> files = {"app.exe", "My App.exe", "My App.exe -x", "bin\\tool.exe", "My"};
  // Quoted text is taken as the file, and whatever follows the closing quote, leading space
  // included, becomes the arguments. Unquoted text is tried at each space or '/', and the
  // arguments drop the spaces at the chosen split. For example, "My App.exe -x -y" could split as
  // "My", "My App.exe" or "My App.exe -x", and the last of these wins.
  const Case cases[] = {
      {"app.exe", "app.exe", ""},
      {"\"app.exe /x\"", "app.exe /x", ""},
      {"\"app.exe\" /x", "app.exe", " /x"},
      {"\"app.exe", "app.exe", ""},
      {"app.exe /x", "app.exe", "/x"},
      {"app.exe    /x  /y", "app.exe", "/x  /y"},
      {"app.exe/x", "app.exe", "/x"},
      // A later split that names a file wins over an earlier one.
      {"My App.exe -x -y", "My App.exe -x", "-y"},
      {"My App.exe -y", "My App.exe", "-y"},
      {"bin\\tool.exe /a b", "bin\\tool.exe", "/a b"},
      // No part names a file: the whole text, no arguments.
      {"missing.exe /a", "missing.exe /a", ""},
  };
  for (const Case& c : cases) {
    char file[MaxPath];
    char arguments[MaxPath];
    SplitShortcutTarget(c.target, file, arguments, InSet, &files);
    EXPECT_STREQ(file, c.file) << c.target;
    EXPECT_STREQ(arguments, c.arguments) << c.target;
  }
}

// The link is the special folder, the optional subfolder and the name plus ".lnk". An empty name
// uses the target's file name after any quote and path are stripped. A name already ending in
// ".lnk" in any case is kept as it is.
TEST(SfxActionRules, ShortcutLinkPath) {
  struct Case {
    const char* special;
    const char* folder;
    const char* name;
    const char* target;
    const char* link;
    const char* linkFolder;
  };
  // A dot elsewhere in the name, as in "My.App", does not count as the extension, so ".lnk" is
  // still appended. Every link folder ends with a separator.
  const Case cases[] = {
      {"C:\\Users\\u\\Desktop", "", "", "app.exe", "C:\\Users\\u\\Desktop\\app.exe.lnk", "C:\\Users\\u\\Desktop\\"},
      {"C:\\SM\\Programs\\", "Tools", "App", "\"app.exe /x\"", "C:\\SM\\Programs\\Tools\\App.lnk",
       "C:\\SM\\Programs\\Tools\\"},
      {"C:\\SM", "", "App.LNK", "bin\\app.exe", "C:\\SM\\App.LNK", "C:\\SM\\"},
      {"C:\\SM", "", "", "bin\\app.exe", "C:\\SM\\app.exe.lnk", "C:\\SM\\"},
      {"C:\\SM", "", "", "bin/app", "C:\\SM\\app.lnk", "C:\\SM\\"},
      {"C:\\SM", "A\\B\\", "My.App", "x", "C:\\SM\\A\\B\\My.App.lnk", "C:\\SM\\A\\B\\"},
  };
  for (const Case& c : cases) {
    char link[MaxPath];
    char linkFolder[MaxPath];
    ASSERT_TRUE(ShortcutLinkPath(c.special, c.folder, c.name, c.target, link, linkFolder));
    EXPECT_STREQ(link, c.link);
    EXPECT_STREQ(linkFolder, c.linkFolder);
  }
  char link[MaxPath];
  char linkFolder[MaxPath];
  // Without a special folder there is nowhere to place the link, so the rule returns false.
  EXPECT_FALSE(ShortcutLinkPath("", "Tools", "App", "app.exe", link, linkFolder));
}


// Whether the module starts itself again with administrator rights before it installs.
TEST(SfxActionRules, NeedsElevatedRelaunch) {
  struct Case {
    bool writable, elevated, relaunched, tempMode, unattended, relaunch;
  };
  // Only the row with all five flags false asks for a relaunch; any one flag set is enough to stay
  // in the current process.
  const Case cases[] = {
      {false, false, false, false, false, true},   // Program Files as an ordinary user
      {true, false, false, false, false, false},   // a folder of the user's own
      {false, true, false, false, false, false},   // elevated already (requireAdministrator, or asked before)
      {false, false, true, false, false, false},   // the relaunched one never starts a third
      {false, false, false, true, false, false},   // TempMode's folder is the user's
      {false, false, false, false, true, false},   // unattended: no one to answer the prompt
      {true, true, false, false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NeedsElevatedRelaunch(c.writable, c.elevated, c.relaunched, c.tempMode, c.unattended), c.relaunch)
        << c.writable << c.elevated << c.relaunched << c.tempMode << c.unattended;
}

// Building appends the switch with the destination in quotes, and taking strips it again in place,
// so the tail must come back byte for byte.
TEST(SfxActionRules, RelaunchTailRoundTrip) {
  struct Case {
    const char* tail;
    const char* destination;
    const char* built;
  };
  const Case cases[] = {
      {"", "C:\\Program Files\\App", " --voksfx-elevated=\"C:\\Program Files\\App\""},
      {" /s", "C:\\Program Files\\App", " /s --voksfx-elevated=\"C:\\Program Files\\App\""},
      {" \"a b\" -x", "\\\\srv\\share\\App", " \"a b\" -x --voksfx-elevated=\"\\\\srv\\share\\App\""},
  };
  for (const Case& c : cases) {
    char built[MaxPath];
    ASSERT_TRUE(BuildRelaunchTail(c.tail, c.destination, built, MaxPath)) << c.destination;
    EXPECT_STREQ(built, c.built);
    char destination[MaxPath];
    // TakeRelaunchSwitch edits built itself, which is why the same buffer is compared with the
    // original tail afterwards.
    ASSERT_TRUE(TakeRelaunchSwitch(built, destination, MaxPath)) << c.built;
    EXPECT_STREQ(destination, c.destination);
    // Setup programs get the tail the module was started with.
    EXPECT_STREQ(built, c.tail);
  }
}

TEST(SfxActionRules, RelaunchTailRefusesWhatCannotBeCarried) {
  char built[64];
  const char* const destinations[] = {"", "App", ".\\App", "C:rel", "C:\\a\"b", "C:\\a\tb"};
  // Only a full drive or UNC path goes into the switch; empty, relative and drive-relative values
  // are refused, and so is any path containing a quote or a tab.
  for (const char* d : destinations) EXPECT_FALSE(BuildRelaunchTail("", d, built, sizeof built)) << d;
  // Too long for the room: refused, not cut.
  EXPECT_FALSE(BuildRelaunchTail(" /s", "C:\\a-folder-name-long-enough-to-pass-the-room", built, sizeof built));
}

// A command line someone else wrote: only the exact form at the very end counts.
TEST(SfxActionRules, TakeRelaunchSwitchHostileTails) {
  // A refused tail must stay unchanged and the destination must come back empty, so each case
  // checks both outputs.
  struct Case {
    const char* tail;
    bool taken;
    const char* left;
    const char* destination;
  };
  const Case cases[] = {
      {" --voksfx-elevated=\"C:\\App\"", true, "", "C:\\App"},
      {" /s   --voksfx-elevated=\"C:\\App\"", true, " /s", "C:\\App"},
      // Not at the end: the rest would be lost, or it is another program's text.
      {" --voksfx-elevated=\"C:\\App\" /s", false, nullptr, ""},
      // Inside a quoted argument it is that argument's text.
      {" \"x --voksfx-elevated=\"C:\\App\"", false, nullptr, ""},
      // Glued to the text before it.
      {" x--voksfx-elevated=\"C:\\App\"", false, nullptr, ""},
      {"--voksfx-elevated=\"C:\\App\"", false, nullptr, ""},
      // A value that is no full path, or is empty.
      {" --voksfx-elevated=\"App\"", false, nullptr, ""},
      {" --voksfx-elevated=\"..\\App\"", false, nullptr, ""},
      {" --voksfx-elevated=\"\"", false, nullptr, ""},
      {" --voksfx-elevated=C:\\App", false, nullptr, ""},
      {" --VOKSFX-ELEVATED=\"C:\\App\"", false, nullptr, ""},
      {"\"", false, nullptr, ""},
  };
  for (const Case& c : cases) {
    char tail[MaxPath];
    std::strcpy(tail, c.tail);
    // Filled with "junk" so that a refusal can be seen to clear the destination rather than leave
    // it untouched.
    char destination[MaxPath] = "junk";
    EXPECT_EQ(TakeRelaunchSwitch(tail, destination, MaxPath), c.taken) << c.tail;
    // Spaces in front of a taken switch go with it: " /s   --voksfx-elevated=..." leaves " /s".
    EXPECT_STREQ(tail, c.left != nullptr ? c.left : c.tail) << c.tail;
    EXPECT_STREQ(destination, c.destination) << c.tail;
  }
}

// Each error code maps to one failure class, and only NotFound is retried through the system's own
// user interface.
TEST(SfxActionRules, StartRetryRule) {
  struct Case {
    uint32_t error;
    StartFailure failure;
    bool retry;
  };
  const Case cases[] = {
      {2, StartFailure::NotFound, true},        // "dir/setup.exe" split at the '/'
      {3, StartFailure::NotFound, true},
      {1155, StartFailure::NotFound, true},     // no program for the document type
      {1223, StartFailure::Declined, false},    // consent prompt answered No: not asked again
      {5, StartFailure::Other, false},          // access denied
      {193, StartFailure::Other, false},        // not a valid program
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyStartFailure(c.error), c.failure) << c.error;
    // The retry decision is checked on the classified value, just as the caller chains the two
    // calls.
    EXPECT_EQ(RetryStartWithSystemUi(ClassifyStartFailure(c.error)), c.retry) << c.error;
  }
}

}  // namespace
}  // namespace vok
