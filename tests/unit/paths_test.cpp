/*
 * Tests for the path and string helpers: wildcard matching, matching masks against stored names,
 * turning archive names into safe relative names, checking and fixing forbidden characters and
 * device names, splitting paths, bounded copies and conversions, walking double-byte code pages,
 * and very long names. Output buffers are often prefilled with kUntouched so a byte that still
 * holds it proves the helper kept within the size it was given. For the long names, Exact and
 * ExactWide allocate heap buffers of exactly the requested size, so the address sanitizer reports
 * any access even one element past the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok {
namespace {

// A fill byte: if it is still present after a call, the helper wrote nothing at that position.
constexpr char kUntouched = 'Z';

// ---- Wildcards ----

TEST(PathsWildcardMatch, Table) {
  struct Case {
    const char* mask;
    const char* name;
    bool expected;
  };
  // Matching ignores case, '?' takes exactly one character, and "*." accepts only names with no
  // dot or a dot as the last character; a dot in the mask may also match the end of the name.
  const Case cases[] = {
      {"*", "", true},
      {"*", "a.b.c", true},
      {"*.*", "readme", true},
      {"*.*", "a.b", true},
      {"*.", "a.b", false},
      {"*.", "abc", true},
      {"*.", "abc.", true},  // the dot is the name's last character
      {"*.", "a.b.c", false},
      {"*.TXT", "notes.txt", true},
      {"*.txt", "NOTES.TXT", true},
      {"*.txt", "a.b.txt", true},  // through the general search
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "txt", false},
      {"*.doc", "readme", false},
      {"*.tar.gz", "x.tar.gz", true},
      {"*.gz", "x.tar.gz", true},
      {"*.tar", "x.tar.gz", false},
      {"*.t?t", "a.txt", true},
      {"*.t?t", "a.tt", false},
      {"a?c", "ac", false},
      {"a?c", "abc", true},
      {"a?c", "abcd", false},
      {"?", "", false},
      {"?*", "", false},
      {"?*", "a", true},
      {"abc.", "abc", true},  // a dot in the mask may match the end of the name
      {"abc.*", "abc", true},
      {"abc.*", "abc.d", true},
      {"abc.", "abcd", false},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"*a", "", false},
      {"*c", "abc", true},
      {"*b", "abc", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"a*", "a", true},
      {"setup.exe", "SETUP.EXE", true},
      {"setup.exe", "setup.ex", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.mask, c.name), c.expected) << "mask '" << c.mask << "' name '" << c.name << "'";
}

TEST(PathsMatchName, Table) {
  struct Case {
    const char* mask;
    const char* name;
    bool expected;
  };
  // A mask without a folder matches in any folder; with a folder and no wildcard, the folders must
  // be equal; a wildcard name part also reaches subfolders; and names starting like
  // __VOK_0001.tmp, in any case, are hidden from wildcard masks but still match when named
  // exactly.
  const Case cases[] = {
      {"docs", R"(docs\a\b.txt)", true},  // a folder mask takes everything inside
      {"DOCS", "docs/a", true},
      {"docs", "docs", true},
      {"docs", R"(docsx\a)", false},
      {R"(docs\)", R"(docs\a.txt)", true},  // the mask equals the name's folder
      {R"(docs\*.txt)", R"(docs\sub\x.txt)", true},  // subfolders are reached
      {R"(docs\*.txt)", R"(docs\x.txt)", true},
      {R"(docs\*.txt)", R"(other\x.txt)", false},
      {R"(a\b\*.txt)", R"(a\x.txt)", false},
      {R"(docs\x.txt)", R"(docs\sub\x.txt)", false},
      {R"(docs\x.txt)", R"(DOCS\X.TXT)", true},
      {R"(docs\x.txt)", R"(other\x.txt)", false},
      {"x.txt", R"(sub\x.txt)", false},  // no wildcard: folders must be equal
      {"*.txt", R"(sub\a.txt)", true},   // no folder in the mask: any folder
      {"*.txt", "a.txt", true},
      {"*.txt", "a.doc", false},
      {R"(d*\x.txt)", R"(docs\x.txt)", true},  // wildcard in the folder: whole paths
      {R"(d?cs\*.txt)", R"(docs\a.doc)", false},
      {"*", "__VOK_0001.tmp", false},
      {R"(docs\*)", R"(docs\__vok_x)", false},
      {"*", "__vok", true},  // shorter than the reserved prefix
      {"__vok_a", "__vok_a", true},  // named exactly, before the prefix rule
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchName(c.mask, c.name), c.expected) << "mask '" << c.mask << "' name '" << c.name << "'";
}

// ---- Safe names ----

TEST(PathsSafeRelativeName, Table) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Drive letters, "\\?\" prefixes, leading separators, UNC server and share (when more follows
  // them) and ".." climbs are stripped; everything up to the last colon goes ("x:y:z" gives "z");
  // and a result that would name the destination folder itself becomes empty.
  const Case cases[] = {
      {R"(..\..\x\y)", R"(x\y)"},
      {R"(C:\w\f)", R"(w\f)"},
      {R"(\\srv\share\d\f)", R"(d\f)"},
      {R"(\\srv\share)", R"(srv\share)"},
      {R"(\\srv)", "srv"},
      {R"(\\?\C:\x)", "x"},
      {R"(c:\\srv\share\x)", "x"},
      {R"(a\..\..\b)", "b"},
      {"a/../../b", "b"},
      {"/etc/x", "etc/x"},
      {"..", ""},
      {R"(..\)", ""},
      {R"(C:..\x)", "x"},
      {"C:..", ""},
      {"C:", ""},
      {R"(C:\..\..\x)", "x"},
      {R"(\\..)", ""},
      {R"(.\a)", "a"},
      {"./a", "a"},
      {R"(...\x)", "x"},
      {".profile", ".profile"},
      {R"(a\.profile)", R"(a\.profile)"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\..)", ""},  // would name the destination folder itself
      {"a/b/..", ""},
      {"x:y:z", "z"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // With no destination the call only returns a pointer; with one it must return the same
    // pointer and copy the same text.
    const char* result = SafeRelativeName(c.path, nullptr, 0);
    EXPECT_STREQ(result, c.expected) << c.path;
    // The result is always a suffix of the input, never a new string.
    EXPECT_TRUE(result >= c.path && result <= c.path + std::strlen(c.path)) << "points into the path";
    char dest[MaxPath];
    std::memset(dest, kUntouched, sizeof dest);
    EXPECT_EQ(SafeRelativeName(c.path, dest, sizeof dest), result);
    EXPECT_STREQ(dest, c.expected);
  }
}

TEST(PathsSafeRelativeName, DestIsCut) {
  char dest[5];
  std::memset(dest, kUntouched, sizeof dest);
  const char* path = R"(..\abcdefgh)";
  // The "..\" is skipped, so the pointer is path+3; a size of 4 leaves 3 characters plus the
  // terminator, and dest[4] stays untouched.
  EXPECT_EQ(SafeRelativeName(path, dest, 4), path + 3);
  EXPECT_STREQ(dest, "abc");
  EXPECT_EQ(dest[4], kUntouched);
}

TEST(PathsSafeRelativeName, WideTwinAlsoDropsBareDotDot) {
  // A bare ".." kept by the wide form would let a folder entry touch the
  // destination's parent.
  struct Case {
    std::u16string path;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"..", u""},
      {uR"(a\..\..\..)", u""},
      {uR"(a\b\..\..\..)", u""},
      {uR"(\\..)", u""},
      {u"C:..", u""},
      {u"/..", u""},
      {uR"(sub\..)", u""},
      {uR"(..\..\x\y)", uR"(x\y)"},
      {uR"(\\srv\share\d\f)", uR"(d\f)"},
      {uR"(C:\w\f)", uR"(w\f)"},
      {u"a/../../b", u"b"},
      {u"...", u"..."},
      {u".profile", u".profile"},
      {u"\u6587\\..\\..\\\u4EF6", u"\u4EF6"},
  };
  for (const Case& c : cases) {
    const WideChar* result = SafeRelativeNameW(c.path.c_str(), nullptr, 0);
    EXPECT_EQ(std::u16string(result), c.expected);
    WideChar dest[8];
    SafeRelativeNameW(c.path.c_str(), dest, 8);
    // dest holds 8 units, so the expected text is cut to 7 units plus the terminator.
    EXPECT_EQ(std::u16string(dest), c.expected.substr(0, 7));
  }
  // The narrow form agrees on every pure-ASCII case.
  for (const Case& c : cases) {
    // Only ASCII cases are narrowed, since copying each char16_t into a char would mangle other
    // characters.
    if (!IsPlainAscii(c.path.c_str())) continue;
    std::string narrow(c.path.begin(), c.path.end());
    std::string expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(SafeRelativeName(narrow.c_str(), nullptr, 0), expected) << narrow;
  }
}

TEST(PathsIsValidName, Table) {
  struct Case {
    const char* name;
    bool expected;
  };
  // A colon is allowed only as the second character, as after a drive letter; control characters
  // below 0x20 and ? * < > | " are rejected, while UTF-8 bytes above 0x7F pass.
  const Case cases[] = {
      {"", false},
      {"a", true},
      {"a:b", true},  // colon at the second character
      {":", true},
      {R"(C:\dir\x.txt)", true},
      {"ab:c", false},
      {R"(x\C:y)", false},
      {"a\x01" "b", false},
      {"a\x1F", false},
      {"a?b", false},
      {"a*b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\"b", false},
      {"caf\xC3\xA9 (1).txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidName(c.name), c.expected) << c.name;
}

TEST(PathsFixName, Table) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Each forbidden character, tab included, becomes '_', while a colon at the second character is
  // kept.
  const Case cases[] = {
      {"ab:c?d", "ab_c_d"},
      {"a:b", "a:b"},
      {R"(C:\d:x)", R"(C:\d_x)"},
      {"<>|\"*?", "______"},
      {"a\tb\x01", "a_b_"},
      {"plain.txt", "plain.txt"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    FixName(name.data());
    EXPECT_EQ(name, c.expected);
    // Every fixed name must pass IsValidName, except the empty name, which stays invalid.
    EXPECT_TRUE(IsValidName(name.c_str()) || name.empty()) << name;
  }
}

// ---- Path parts ----

TEST(PathsFixWindowsSpecialNames, Table) {
  struct Case {
    const char* name;
    const char* fixed;  // null: unchanged
  } cases[] = {
      {"nul.txt", "_nul.txt"},
      {"NUL", "_NUL"},
      {"bin\\con.h", "bin\\_con.h"},
      {"src/Aux.c", "src/_Aux.c"},
      {"com1.log", "_com1.log"},
      {"LPT9.tar.gz", "_LPT9.tar.gz"},
      {"com0", "_com0"},
      {"conin$", "_conin$"},
      {"CONOUT$.txt", "_CONOUT$.txt"},
      {"nul .txt", "_nul .txt"},
      {"prn\\inside.txt", "_prn\\inside.txt"},
      {"a\\b\\nul", "a\\b\\_nul"},
      // A stream, and trailing dots and blanks on any component.
      {"file.txt:evil", "file.txt_evil"},
      {"folder.\\file.txt", "folder_\\file.txt"},
      {"folder \\file.txt", "folder_\\file.txt"},
      {"name. .", "name___"},
      {"x\\last.", "x\\last_"},
      // Not devices: longer or shorter words, a device name inside a word,
      // COM without a digit, "." and ".." components.
      {"console.txt", nullptr},
      {"nullify", nullptr},
      {"com10.log", nullptr},
      {"com.txt", nullptr},
      {"lpt", nullptr},
      {"my nul.txt", nullptr},
      {"a.nul", nullptr},
      {".\\x", nullptr},
      {"readme.txt", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char name[64];
    // The 64-byte buffer leaves room for the '_' that is inserted.
    CopyString(name, c.name, sizeof name);
    const bool changed = FixWindowsSpecialNames(name, sizeof name);
    EXPECT_EQ(changed, c.fixed != nullptr) << c.name;
    EXPECT_STREQ(name, c.fixed != nullptr ? c.fixed : c.name) << c.name;
  }
  // The wide twin, with COM and a superscript digit.
  WideChar wide[32] = {'c', 'o', 'm', 0xB9, '.', 'x', 0};
  EXPECT_TRUE(FixWindowsSpecialNamesW(wide, 32));
  const WideChar expected[] = {'_', 'c', 'o', 'm', 0xB9, '.', 'x', 0};
  EXPECT_EQ(std::u16string(wide), std::u16string(expected));
  // Without room for the '_' in front, it replaces the first character.
  char tight[8] = "nul.txt";
  EXPECT_TRUE(FixWindowsSpecialNames(tight, sizeof tight));
  EXPECT_STREQ(tight, "_ul.txt");
}

TEST(PathsParts, NamePartOf) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The name starts after the last slash, backslash or any colon, so "1:x" gives "x" even though
  // '1' is no drive letter.
  const Case cases[] = {
      {R"(C:\dir\file)", "file"}, {"C:file", "file"}, {"dir/file", "file"}, {"file", "file"},
      {R"(dir\)", ""},            {"", ""},           {"C:", ""},           {R"(a/b\c)", "c"},
      {"1:x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(NamePartOf(c.path), c.name) << c.path;
    // Widening byte by byte is enough here because every case is ASCII.
    std::u16string wide(c.path, c.path + std::strlen(c.path));
    std::u16string name(c.name, c.name + std::strlen(c.name));
    EXPECT_EQ(std::u16string(PointToNameW(wide.c_str())), name);
  }
}

TEST(PathsParts, FolderPartAndRemoveNamePart) {
  struct Case {
    const char* path;
    const char* folder;
    const char* removed;
  };
  // GetFolderPart keeps the trailing separator; RemoveNamePart drops it unless it is a root, as in
  // "C:\" and "\".
  const Case cases[] = {
      {R"(C:\dir\file)", R"(C:\dir\)", R"(C:\dir)"},
      {R"(C:\file)", R"(C:\)", R"(C:\)"},
      {"C:file", "C:", "C:"},
      {R"(dir\file)", R"(dir\)", "dir"},
      {"a/b/c", "a/b/", "a/b"},
      {R"(\file)", R"(\)", R"(\)"},
      {"file", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char folder[MaxPath];
    GetFolderPart(c.path, folder, sizeof folder);
    EXPECT_STREQ(folder, c.folder) << c.path;
    std::string path = c.path;
    RemoveNamePart(path.data());
    EXPECT_STREQ(path.c_str(), c.removed) << c.path;
  }
  char small[4];
  std::memset(small, kUntouched, sizeof small);
  // A size of 3 leaves "ab" plus the terminator, and small[3] stays untouched.
  GetFolderPart(R"(abcdef\x)", small, 3);
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(small[3], kUntouched);
}

TEST(PathsParts, ExtensionOfAndHasExtension) {
  struct Case {
    const char* path;
    const char* extension;  // null: none
    bool isVok;
  };
  // The extension runs from the last dot of the name part and includes the dot, so a dot in a
  // folder does not count and "file." gives "."; HasExtension ignores case but needs the whole
  // extension, so "vok2" is not "vok".
  const Case cases[] = {
      {"setup.vok", ".vok", true},     {"SETUP.VOK", ".VOK", true},   {"a.b.vok", ".vok", true},
      {"x.vok2", ".vok2", false},      {"x", nullptr, false},         {R"(dir.vok\x)", nullptr, false},
      {R"(dir.d\f.vok)", ".vok", true}, {"file.", ".", false},         {"vok", nullptr, false},
  };
  for (const Case& c : cases) {
    const char* extension = ExtensionOf(c.path);
    if (c.extension == nullptr)
      EXPECT_EQ(extension, nullptr) << c.path;
    else
      EXPECT_STREQ(extension, c.extension) << c.path;
    EXPECT_EQ(HasExtension(c.path, "vok"), c.isVok) << c.path;
  }
}

TEST(PathsParts, GetPathRoot) {
  struct Case {
    const char* path;
    const char* root;
  };
  // A UNC root needs both server and share and ends in a backslash only when the path goes on; a
  // drive letter root always gets "\" added, as "D:" gives "D:\".
  const Case cases[] = {
      {R"(\\srv)", ""},
      {R"(\\srv\share)", R"(\\srv\share)"},
      {R"(\\srv\share\d\f)", R"(\\srv\share\)"},
      {R"(d:\x\y)", R"(d:\)"},
      {"D:", R"(D:\)"},
      {R"(dir\x)", ""},
      {R"(1:\x)", ""},
      {R"(\x)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char root[MaxPath];
    std::memset(root, kUntouched, sizeof root);
    GetPathRoot(c.path, root, sizeof root);
    EXPECT_STREQ(root, c.root) << c.path;
  }
  char small[4];
  std::memset(small, kUntouched, sizeof small);
  // A size of 3 cuts the root to two characters.
  GetPathRoot(R"(\\srv\share\x)", small, 3);
  EXPECT_STREQ(small, R"(\\)");
  EXPECT_EQ(small[3], kUntouched);
}

TEST(PathsParts, DriveLettersAndWildcards) {
  EXPECT_TRUE(IsDriveLetterPath("c:"));
  EXPECT_TRUE(IsDriveLetterPath(R"(Z:\x)"));
  EXPECT_FALSE(IsDriveLetterPath("1:"));
  EXPECT_FALSE(IsDriveLetterPath(":"));
  EXPECT_FALSE(IsDriveLetterPath(""));
  EXPECT_FALSE(IsDriveLetterPath("cd"));

  // A non-empty wide name decides; an empty one falls back to the narrow name, so "a?" with u""
  // has wildcards.
  EXPECT_TRUE(HasWildcards("a*", nullptr));
  EXPECT_TRUE(HasWildcards("a?", u""));
  EXPECT_TRUE(HasWildcards("a", u"b?"));
  EXPECT_FALSE(HasWildcards("a*", u"b"));  // the wide name decides when there is one
  EXPECT_FALSE(HasWildcards(nullptr, nullptr));
  EXPECT_FALSE(HasWildcards("plain", nullptr));
  EXPECT_EQ(LastCharOf("abc")[0], 'c');
  const char* empty = "";
  // An empty string has no last character, so the start pointer comes back.
  EXPECT_EQ(LastCharOf(empty), empty);
}

TEST(PathsParts, SlashesToBackslashes) {
  char path[] = "a/b/c";
  EXPECT_EQ(SlashesToBackslashes(path, nullptr, 0), path);
  EXPECT_STREQ(path, R"(a\b\c)");

  char src[] = "x/y";
  char dest[4];
  // Size 4 fits "x\y" plus the terminator, and the source stays as it was.
  EXPECT_EQ(SlashesToBackslashes(src, dest, 4), dest);
  EXPECT_STREQ(dest, R"(x\y)");
  EXPECT_STREQ(src, "x/y");

  char tooSmall[3] = {'q', 'q', 'q'};
  // With no room for the terminator the result is made empty instead of cut, and only tooSmall[0]
  // is written.
  EXPECT_EQ(SlashesToBackslashes(src, tooSmall, 3), tooSmall);  // size equals the length
  EXPECT_STREQ(tooSmall, "");
  EXPECT_EQ(tooSmall[1], 'q');
}

TEST(PathsParts, ParseVersionSuffix) {
  struct Case {
    const char* name;
    const char16_t* wide;  // null: no wide name
    bool cut;
    int number;
    const char* nameAfter;
    const char16_t* wideAfter;
  };
  // The number after the last ';' is returned, 0 when there is none or a non-digit follows; cut
  // removes the suffix from both names. A non-zero narrow number wins, otherwise the wide one is
  // used: "x;5" with u"x;7" gives 5, "x;0" with u"y;9" gives 9.
  const Case cases[] = {
      {"file.txt;3", nullptr, true, 3, "file.txt", nullptr},
      {"file.txt;3", nullptr, false, 3, "file.txt;3", nullptr},
      {"file;", nullptr, true, 0, "file", nullptr},
      {"file", nullptr, true, 0, "file", nullptr},
      {"a;1;22", nullptr, true, 22, "a;1", nullptr},
      {"a;x7", nullptr, false, 0, "a;x7", nullptr},
      {"x", u"x;7", true, 7, "x", u"x"},
      {"x;5", u"x;7", true, 5, "x", u"x"},
      {"x;0", u"y;9", false, 9, "x;0", u"y;9"},
      {"x", u"y", true, 0, "x", u"y"},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    std::u16string wide = c.wide != nullptr ? c.wide : u"";
    EXPECT_EQ(ParseVersionSuffix(name.data(), c.wide != nullptr ? wide.data() : nullptr, c.cut), c.number) << c.name;
    EXPECT_STREQ(name.c_str(), c.nameAfter);
    if (c.wide != nullptr) {
      EXPECT_EQ(std::u16string(wide.c_str()), c.wideAfter);
    }
  }
}

// ---- String helpers ----

TEST(PathsStrings, BoundedCopies) {
  char dest[6];
  std::memset(dest, kUntouched, sizeof dest);
  // Size 5 leaves four characters plus the terminator, and dest[5] stays untouched.
  CopyString(dest, "abcdefgh", 5);
  EXPECT_STREQ(dest, "abcd");
  EXPECT_EQ(dest[5], kUntouched);

  std::memset(dest, kUntouched, sizeof dest);
  CopyString(dest, "ab", 5);
  // The size bounds the whole buffer, not the appended part, so "ab" plus "cdef" stops at "abcd"
  // and a further append adds nothing.
  AppendString(dest, "cdef", 5);
  EXPECT_STREQ(dest, "abcd");
  EXPECT_EQ(dest[5], kUntouched);
  AppendString(dest, "x", 5);
  EXPECT_STREQ(dest, "abcd");

  char n[4] = {'q', 'q', 'q', 'q'};
  CopyStringN(n, "abcdef", 3);
  EXPECT_EQ(0, std::memcmp(n, "abcq", 4));  // unterminated by design
  CopyStringN(n, "x", 3);
  EXPECT_STREQ(n, "x");
  EXPECT_EQ(n[2], 'c');  // nothing written after the terminator

  char formatted[8];
  std::memset(formatted, kUntouched, sizeof formatted);
  // "ab-1234" is 7 characters, but size 6 holds five plus the terminator, and the count written,
  // 5, is returned rather than the full length.
  EXPECT_EQ(FormatString(formatted, 6, "%s-%d", "ab", 1234), 5);
  EXPECT_STREQ(formatted, "ab-12");
  EXPECT_EQ(formatted[6], kUntouched);
  EXPECT_EQ(FormatString(formatted, 8, "%c:\\", 'd'), 3);
  EXPECT_STREQ(formatted, R"(d:\)");

  WideChar wide[4];
  // Four units hold three characters plus the terminator.
  CopyWide(wide, u"abcdef", 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  CopyWide(wide, u"a", 4);
  AppendWide(wide, u"bcd", 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(WideLength(u"abc"), 3);
}

TEST(PathsStrings, SearchesAndNumbers) {
  EXPECT_EQ(StrEqual("abc", "abc"), 0);
  // These return 0 on equality and -1 otherwise, and compare case-sensitively; StrEqualN stops at
  // a terminator, so shorter equal strings match within a larger count.
  EXPECT_EQ(StrEqual("abc", "ABC"), -1);
  EXPECT_EQ(StrEqualN("abcX", "abcY", 3), 0);
  EXPECT_EQ(StrEqualN("ab", "ab", 10), 0);
  EXPECT_EQ(StrEqualN("ab", "abc", 10), -1);
  EXPECT_EQ(MemEqual("a\0b", "a\0b", 3), 0);
  EXPECT_EQ(MemEqual("a\0b", "a\0c", 3), -1);

  const char* s = "a/b/c";
  EXPECT_EQ(FindChar(s, '/'), s + 1);
  EXPECT_EQ(FindLastChar(s, '/'), s + 3);
  EXPECT_EQ(FindChar(s, 'x'), nullptr);
  EXPECT_EQ(FindAnyChar(s, "cb"), s + 2);
  EXPECT_EQ(FindAnyChar(s, "xyz"), nullptr);

  const WideChar* w = u"a;b;c";
  EXPECT_EQ(FindWide(w, ';'), w + 1);
  EXPECT_EQ(FindLastWide(w, ';'), w + 3);
  EXPECT_EQ(FindWide(w, 'x'), nullptr);
  EXPECT_EQ(FindAnyWide(w, u"cb"), w + 2);

  // Digits are read from the start up to the first non-digit, so an empty string or a leading '-'
  // gives 0.
  EXPECT_EQ(ParseDecimal("123x"), 123u);
  EXPECT_EQ(ParseDecimal(""), 0u);
  EXPECT_EQ(ParseDecimal("-5"), 0u);
  EXPECT_EQ(ParseDecimalW(u"42;"), 42u);
  EXPECT_EQ(ParseDecimalW(u"\uFF11"), 0u);  // fullwidth digits are not digits
}

// ---- Double-byte code pages ----

// Shift-JIS lead bytes, set by hand so that the walkers can be checked on any
// system; restored afterwards.
class PathsDbcs : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_dbcs;
    // Lead bytes are 0x81–0x9F and 0xE0–0xFC, and the code page is flagged as double-byte.
    for (int i = 0; i < 256; i++) g_dbcs.isLeadByte[i] = (i >= 0x81 && i <= 0x9F) || (i >= 0xE0 && i <= 0xFC);
    g_dbcs.isDoubleByteCodePage = true;
  }
  // The saved table is restored so later tests see the table of the system.
  void TearDown() override { g_dbcs = saved_; }
  DbcsTable saved_;
};

// Two characters whose trail byte is a backslash and a vertical bar.
const char kTrailBackslash[] = "\x95\x5C";  // one character
const char kTrailBar[] = "\x83\x7C";

TEST_F(PathsDbcs, TrailBytesAreNeverSeparatorsOrForbidden) {
  const std::string path = std::string("dir\\") + kTrailBackslash + ".txt";
  // The name starts after the real backslash at index 3, not after the trail byte.
  EXPECT_STREQ(NamePartOf(path.c_str()), (std::string(kTrailBackslash) + ".txt").c_str());
  EXPECT_EQ(FindLastCharDbcs(path.c_str(), '\\'), path.c_str() + 3);
  // The trail backslash belongs to its character, so no separator is found.
  EXPECT_EQ(FindCharDbcs(kTrailBackslash, '\\'), nullptr);

  std::string folder = std::string("dir\\") + kTrailBackslash;
  // The cut is made at the real separator, leaving "dir" without it.
  RemoveNamePart(folder.data());
  EXPECT_STREQ(folder.c_str(), "dir");
  std::string ends = std::string("a") + kTrailBackslash;
  // The last character is the two-byte one, so its lead byte at offset 1 comes back.
  EXPECT_EQ(LastCharOf(ends.c_str()), ends.c_str() + 1);

  std::string name = std::string("a") + kTrailBar + "b";
  EXPECT_TRUE(IsValidName(name.c_str()));
  std::string fixed = name;
  FixName(fixed.data());
  EXPECT_EQ(fixed, name);

  // A trail backslash followed by "..\" is not a climb.
  const std::string climb = std::string(kTrailBackslash) + "..\\x";
  // The whole input is kept, since the trail byte does not start a "\.." climb.
  EXPECT_EQ(SafeRelativeName(climb.c_str(), nullptr, 0), climb.c_str());
}

TEST_F(PathsDbcs, WildcardsTakeWholeCharacters) {
  const std::string name = std::string(kTrailBackslash) + ".txt";
  EXPECT_TRUE(WildcardMatch("*.txt", name.c_str()));
  EXPECT_TRUE(WildcardMatch("?.txt", name.c_str()));
  EXPECT_FALSE(WildcardMatch("??.txt", name.c_str()));
  EXPECT_TRUE(WildcardMatch(name.c_str(), name.c_str()));
  // Trail bytes 'a' and 'A' make two different characters.
  EXPECT_FALSE(WildcardMatch("\x81\x61", "\x81\x41"));
  EXPECT_TRUE(MatchName("dir\\*.txt", ("dir\\" + name).c_str()));
}

TEST_F(PathsDbcs, NextCharStopsAtTerminator) {
  const char text[] = "\x95\x5C\x95";
  // A lead byte steps over its trail byte, but a lone lead byte at the end steps only onto the
  // terminator, never past it.
  EXPECT_EQ(NextChar(text), text + 2);
  EXPECT_EQ(NextChar(text + 2), text + 3);  // lone lead byte at the end
  EXPECT_EQ(StepChar(text + 2), text + 3);
  EXPECT_EQ(LastCharOf(text), text + 2);
}

// ---- Long names ----

// A heap buffer of exactly the given size, so that the address sanitizer
// catches a single byte written or read past it.
struct Exact {
  explicit Exact(size_t size) : data(new char[size]), size(size) {}
  // The string constructor allocates one more byte for the terminator and copies it too.
  Exact(const std::string& s) : Exact(s.size() + 1) { std::memcpy(data.get(), s.c_str(), s.size() + 1); }
  char* get() { return data.get(); }
  int bytes() const { return int(size); }
  std::unique_ptr<char[]> data;
  size_t size;
};

struct ExactWide {
  explicit ExactWide(size_t size) : data(new WideChar[size]), size(size) {}
  ExactWide(const std::u16string& s) : ExactWide(s.size() + 1) {
    std::memcpy(data.get(), s.c_str(), (s.size() + 1) * sizeof(WideChar));
  }
  WideChar* get() { return data.get(); }
  int units() const { return int(size); }
  std::unique_ptr<WideChar[]> data;
  size_t size;
};

// Lengths just inside the room of a path and far beyond it.
const int kLongLengths[] = {MaxPath - 1, 5000};

void CheckLongName(int length) {
  // "..\dir\nnnn...nnn.txt" of the given length in characters.
  std::string path = "..\\dir\\";
  // Seven characters of prefix and four of ".txt" leave length-11 'n's; for 5000 that is 4989.
  path += std::string(size_t(length) - path.size() - 4, 'n');
  path += ".txt";
  ASSERT_EQ(int(path.size()), length);
  Exact input(path);

  {
    Exact dest(MaxPath);
    const char* safe = SafeRelativeName(input.get(), dest.get(), dest.bytes());
    // The "..\" is skipped, so the result is input+3, and dest holds the smaller of length-3 and
    // MaxPath-1 characters.
    EXPECT_EQ(safe, input.get() + 3);
    EXPECT_EQ(int(std::strlen(dest.get())), std::min(length - 3, MaxPath - 1));
    // This buffer fits the whole safe name with its terminator, so nothing is cut.
    Exact whole{size_t(length - 3 + 1)};
    SafeRelativeName(input.get(), whole.get(), whole.bytes());
    EXPECT_STREQ(whole.get(), safe);
  }
  {
    Exact folder(MaxPath);
    GetFolderPart(input.get(), folder.get(), folder.bytes());
    EXPECT_STREQ(folder.get(), "..\\dir\\");
    // Four bytes hold "..\" plus the terminator.
    Exact tiny(4);
    GetFolderPart(input.get(), tiny.get(), tiny.bytes());
    EXPECT_STREQ(tiny.get(), "..\\");
  }
  {
    Exact fixed(path);
    // Index 10 lies inside the run of 'n's, since the prefix is seven characters.
    fixed.get()[10] = '?';
    FixName(fixed.get());
    EXPECT_EQ(fixed.get()[10], '_');
    EXPECT_TRUE(IsValidName(fixed.get()));
    RemoveNamePart(fixed.get());
    EXPECT_STREQ(fixed.get(), "..\\dir");
  }
  EXPECT_STREQ(ExtensionOf(input.get()), ".txt");
  EXPECT_TRUE(WildcardMatch("*.txt", NamePartOf(input.get())));
  // The '?' matches the dot before "txt".
  EXPECT_TRUE(WildcardMatch("n*n?txt", NamePartOf(input.get())));
  // The character before ".txt" is 'n', so the mask fails.
  EXPECT_FALSE(WildcardMatch("*x.txt", NamePartOf(input.get())));
  EXPECT_TRUE(MatchName("..\\dir\\*.txt", input.get()));
  EXPECT_TRUE(MatchName(input.get(), input.get()));
  EXPECT_FALSE(MatchName(input.get(), "..\\dir\\n"));
  {
    Exact slashes{size_t(length + 1)};
    EXPECT_EQ(SlashesToBackslashes(input.get(), slashes.get(), slashes.bytes()), slashes.get());
    EXPECT_STREQ(slashes.get(), input.get());
    // A buffer exactly as long as the text has no room for the terminator, so the result is empty,
    // as in SlashesToBackslashes above.
    Exact small{size_t(length)};
    SlashesToBackslashes(input.get(), small.get(), small.bytes());
    EXPECT_STREQ(small.get(), "");
  }
  {
    Exact copy(MaxPath);
    CopyString(copy.get(), input.get(), copy.bytes());
    AppendString(copy.get(), input.get(), copy.bytes());
    // Copying and then appending the long input stays capped at MaxPath-1 characters.
    EXPECT_EQ(int(std::strlen(copy.get())), MaxPath - 1);
    Exact formatted(MaxPath);
    // FormatString returns the count it wrote after cutting, not the full length.
    EXPECT_EQ(FormatString(formatted.get(), formatted.bytes(), "%s", input.get()), std::min(length, MaxPath - 1));
  }

  // Conversions with exactly fitting and one-too-small buffers.
  {
    ExactWide wide{size_t(length + 1)};
    EXPECT_TRUE(NarrowToWide(input.get(), wide.get(), wide.units()));
    EXPECT_EQ(WideLength(wide.get()), length);
    ExactWide shortWide{size_t(length)};
    // One unit short makes the conversion fail and leaves an empty string.
    EXPECT_FALSE(NarrowToWide(input.get(), shortWide.get(), shortWide.units()));
    EXPECT_EQ(shortWide.get()[0], 0);

    Exact narrow{size_t(length + 1)};
    EXPECT_TRUE(WideToNarrow(wide.get(), narrow.get(), narrow.bytes()));
    EXPECT_STREQ(narrow.get(), input.get());
    Exact shortNarrow{size_t(length)};
    EXPECT_FALSE(WideToNarrow(wide.get(), shortNarrow.get(), shortNarrow.bytes()));

    // Utf8ToWide and WideToUtf8 cut the text instead of failing, keeping length-1 characters.
    Utf8ToWide(input.get(), shortWide.get(), shortWide.units());
    EXPECT_EQ(WideLength(shortWide.get()), length - 1);
    WideToUtf8(wide.get(), shortNarrow.get(), shortNarrow.bytes());
    EXPECT_EQ(int(std::strlen(shortNarrow.get())), length - 1);

    ExactWide safeWide(MaxPath);
    EXPECT_EQ(SafeRelativeNameW(wide.get(), safeWide.get(), safeWide.units()), wide.get() + 3);
    EXPECT_EQ(WideLength(safeWide.get()), std::min(length - 3, MaxPath - 1));
    EXPECT_EQ(PointToNameW(wide.get()), wide.get() + 7);
  }
  {
    Exact oem{size_t(length + 1)};
    AnsiToOem(input.get(), oem.get(), oem.bytes());
    EXPECT_STREQ(oem.get(), input.get());
    Exact ansi{size_t(length)};
    OemToAnsi(oem.get(), ansi.get(), ansi.bytes());
    EXPECT_EQ(int(std::strlen(ansi.get())), length - 1);
    // The same buffer as source and destination must give back the input unchanged.
    OemToAnsi(oem.get(), oem.get(), oem.bytes());  // in place
    EXPECT_STREQ(oem.get(), input.get());
    EXPECT_TRUE(AnsiFitsOem(input.get()));
    // OemToAnsiStatic returns its own buffer, capped at MaxPath-1 characters.
    EXPECT_EQ(std::strlen(OemToAnsiStatic(input.get())), size_t(MaxPath - 1));
  }
}

TEST(PathsLongNames, PassThroughEveryHelper) {
  for (int length : kLongLengths) {
    SCOPED_TRACE(length);
    CheckLongName(length);
  }
}

#ifndef _WIN32
void CheckLongMultiByteName(int count) {
  // count characters of two bytes each in UTF-8 ("é", 0x82 in code page 437).
  std::string utf8;
  for (int i = 0; i < count; i++) utf8 += "\xC3\xA9";
  Exact input(utf8);
  const int bytes = 2 * count;

  EXPECT_TRUE(AnsiFitsOem(input.get()));  // checked piecewise: no character may be split
  std::string withEuro = utf8 + "\xE2\x82\xAC";
  // The appended euro sign has no OEM byte, so the check fails.
  EXPECT_FALSE(AnsiFitsOem(withEuro.c_str()));

  Exact oem{size_t(count + 1)};
  AnsiToOem(input.get(), oem.get(), oem.bytes());
  // Each two-byte character becomes one OEM byte, so count+1 bytes are enough.
  EXPECT_EQ(std::string(oem.get()), std::string(size_t(count), '\x82'));
  Exact ansi{size_t(bytes + 1)};
  OemToAnsi(oem.get(), ansi.get(), ansi.bytes());
  EXPECT_STREQ(ansi.get(), input.get());
  Exact shortAnsi{size_t(bytes)};  // one byte short: the last character goes whole
  OemToAnsi(oem.get(), shortAnsi.get(), shortAnsi.bytes());
  EXPECT_EQ(int(std::strlen(shortAnsi.get())), bytes - 2);

  ExactWide wide{size_t(count + 1)};
  EXPECT_TRUE(NarrowToWide(input.get(), wide.get(), wide.units()));
  Exact narrow{size_t(bytes + 1)};
  EXPECT_TRUE(WideToNarrow(wide.get(), narrow.get(), narrow.bytes()));
  EXPECT_STREQ(narrow.get(), input.get());
  Exact shortNarrow{size_t(bytes)};
  // WideToNarrow fails on a buffer one byte short, while WideToUtf8 cuts at a character boundary
  // and drops the last two-byte character whole.
  EXPECT_FALSE(WideToNarrow(wide.get(), shortNarrow.get(), shortNarrow.bytes()));
  WideToUtf8(wide.get(), shortNarrow.get(), shortNarrow.bytes());
  EXPECT_EQ(int(std::strlen(shortNarrow.get())), bytes - 2);

  EXPECT_EQ(CompareNoCase(input.get(), input.get()), 0);
  EXPECT_TRUE(WildcardMatch("*", input.get()));
}

TEST(PathsLongNames, PosixMultiByteConversions) {
  for (int count : kLongLengths) {
    SCOPED_TRACE(count);
    CheckLongMultiByteName(count);
  }
}
#endif

}  // namespace
}  // namespace vok
