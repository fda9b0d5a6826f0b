/*
 * Tests the volume-name functions from both sides: VolumeNameAfter and its wide twin
 * VolumeNameAfterW derive, in place, the next volume's name from the previous one, while
 * VolumePartName and UnsizedVolumePartName give the writer's name for a volume index. Each reader
 * call runs through a helper that puts the name in a MaxPath buffer followed by guard characters,
 * so an overrun or a change made by a failing call shows up. One table drives the narrow and the
 * wide reader alike. Exhaustive walks then check that, for sets of 1 to 120 volumes, every name
 * the writer gives is exactly what the reader derives from the name before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "archive/volume_names.hpp"

namespace vok {
namespace {

// Named values for the extensionScheme argument, so each table row reads as the scheme it tests.
constexpr bool kNumbered = false;
constexpr bool kExtension = true;
// Fill character for everything after the copied name, including the 16 characters past MaxPath
// that must stay untouched.
constexpr char kGuard = 'Z';

// Maps each byte to the char16_t of the same value, 0 to 255; the unsigned char cast keeps "\xff"
// from sign-extending. Narrow and wide table rows therefore match only for ASCII text.
std::u16string Widen(const std::string& narrow) {
  std::u16string wide;
  for (char c : narrow) wide += char16_t(static_cast<unsigned char>(c));
  return wide;
}

// Runs VolumeNameAfter on a copy of name in a MaxPath buffer followed by guard
// bytes; the guard must survive. Empty result: the call returned false, and
// then the name must be unchanged.
std::string After(const std::string& name, bool extensionScheme) {
  // Precondition: name.size() + 1 must fit in MaxPath + 16 characters, because memcpy copies the
  // terminator too.
  std::vector<char> buffer(MaxPath + 16, kGuard);
  std::memcpy(buffer.data(), name.c_str(), name.size() + 1);
  const bool ok = VolumeNameAfter(buffer.data(), extensionScheme);
  // Only indexes MaxPath and above are checked, so the function may use the whole MaxPath buffer
  // but nothing beyond it.
  for (size_t i = MaxPath; i < buffer.size(); i++) EXPECT_EQ(buffer[i], kGuard) << name;
  const std::string result(buffer.data());
  // A false return must leave the name byte for byte as it was. Returning "" then lets the tables
  // use an empty expected string for failure, because no successful result is empty.
  if (!ok) {
    EXPECT_EQ(result, name);
    return std::string();
  }
  return result;
}

// Wide twin of After. The name is copied without its terminator, which is written separately at
// name.size().
std::u16string AfterW(const std::u16string& name, bool extensionScheme) {
  std::vector<WideChar> buffer(MaxPath + 16, WideChar(kGuard));
  std::copy(name.begin(), name.end(), buffer.begin());
  buffer[name.size()] = 0;
  const bool ok = VolumeNameAfterW(buffer.data(), extensionScheme);
  for (size_t i = MaxPath; i < buffer.size(); i++) EXPECT_EQ(buffer[i], WideChar(kGuard));
  const std::u16string result(buffer.data());
  if (!ok) {
    EXPECT_EQ(result, name);
    return std::u16string();
  }
  return result;
}

struct AfterCase {
  const char* name;
  bool extensionScheme;
  // Empty expected string: After returns "" only when the call returned false.
  const char* expected;  // "" when the call must fail
};

// Extension rows: vok, sfx, exe (any case) or no extension restart at v00, keeping the case of the
// first letter. Two trailing digits count upward and carry into the character before them (v99 to
// w00, 899 to 900, 999 to A00, z99 to {00). Any other extension keeps its first character and gets
// two zeros. Numbered rows: a digit run grows with its carry (99 to 100); exe and sfx become vok
// while other extensions stay. With no digit, the name part's first character moves on.
const AfterCase kAfterCases[] = {
    // Extension scheme.
    {"setup.exe", kExtension, "setup.v00"},
    {"arc.v07", kExtension, "arc.v08"},
    {"arc.v99", kExtension, "arc.w00"},
    {"arc.vok", kExtension, "arc.v00"},
    {"arc.VOK", kExtension, "arc.V00"},
    {"arc.SFX", kExtension, "arc.v00"},
    {"arc.Exe", kExtension, "arc.v00"},
    {"arc", kExtension, "arc.v00"},
    {"arc.", kExtension, "arc.v00"},
    {"arc.v09", kExtension, "arc.v10"},
    {"arc.v89", kExtension, "arc.v90"},
    {"arc.899", kExtension, "arc.900"},
    {"arc.999", kExtension, "arc.A00"},
    {"arc.A99", kExtension, "arc.B00"},
    {"arc.z99", kExtension, "arc.{00"},
    {"arc.7z", kExtension, "arc.700"},
    {"arc.a", kExtension, "arc.a00"},
    {"arc.a1", kExtension, "arc.a00"},
    {"arc.v0x", kExtension, "arc.v00"},
    {"arc.backup", kExtension, "arc.b00"},
    {"arc.a12x", kExtension, "arc.a13x"},
    {"arc.tar.gz", kExtension, "arc.tar.g00"},
    {"arc.part1.vok", kExtension, "arc.part1.v00"},
    {"C:\\x.1\\name", kExtension, "C:\\x.1\\name.v00"},
    {"dir.v01/name", kExtension, "dir.v01/name.v00"},
    {"C:\\x.1\\name.v05", kExtension, "C:\\x.1\\name.v06"},
    // Numbered parts.
    {"arc.part1.exe", kNumbered, "arc.part2.vok"},
    {"arc.part01.vok", kNumbered, "arc.part02.vok"},
    {"arc.part9.vok", kNumbered, "arc.part10.vok"},
    {"arc.part09.vok", kNumbered, "arc.part10.vok"},
    {"arc.part19.vok", kNumbered, "arc.part20.vok"},
    {"arc.part99.vok", kNumbered, "arc.part100.vok"},
    {"arc.part999.vok", kNumbered, "arc.part1000.vok"},
    {"setup.part1of3.vok", kNumbered, "setup.part2of3.vok"},
    {"setup.part9of12.vok", kNumbered, "setup.part10of12.vok"},
    {"a.b1c2.vok", kNumbered, "a.b2c2.vok"},  // earlier run after the first dot
    {"a1c2.vok", kNumbered, "a1c3.vok"},      // earlier run before the first dot
    {"v2\\a.b3c.vok", kNumbered, "v2\\a.b4c.vok"},
    {"ARC.PART1.EXE", kNumbered, "ARC.PART2.vok"},
    {"arc.part1.SFX", kNumbered, "arc.part2.vok"},
    {"arc.part3.", kNumbered, "arc.part4.vok"},
    {"arc.part1.dat", kNumbered, "arc.part2.dat"},
    {"arc.part1", kNumbered, "arc.part2"},  // "part1" is the extension, kept
    {"arc.part1.7z", kNumbered, "arc.part1.8z"},  // a digit in the extension counts
    {"arc7", kNumbered, "arc8.vok"},
    {"9.vok", kNumbered, "10.vok"},
    {"99", kNumbered, "100.vok"},
    {"setup2.0.vok", kNumbered, "setup2.1.vok"},
    {"setup2.vok", kNumbered, "setup3.vok"},
    {"data_2024.vok", kNumbered, "data_2025.vok"},
    {"data_2024.part1.vok", kNumbered, "data_2024.part2.vok"},
    // The last digits lie in a folder.
    {"C:\\x.1\\name.vok", kNumbered, "C:\\x.2\\name.vok"},
    {"C:\\x.1\\name", kNumbered, "C:\\x.2\\name.vok"},
    {"dir9/name.vok", kNumbered, "dir10/name.vok"},
    {"C:\\x.1\\name9.vok", kNumbered, "C:\\x.1\\name10.vok"},  // the folder's 1 precedes the name's dot
    // No digit at all: the name part's first character moves on.
    {"arc.vok", kNumbered, "brc.vok"},
    {"arc", kNumbered, "brc.vok"},
    {"C:\\dir\\arc.exe", kNumbered, "C:\\dir\\brc.vok"},
    {"C:arc.vok", kNumbered, "C:brc.vok"},
    {".vok", kNumbered, ""},    // '.' would become '/'
    {"[x.vok", kNumbered, ""},  // '[' would become '\'
};

// Runs every row through the narrow reader; the message names the row and its scheme.
TEST(VolumeNameAfter, Table) {
  for (const AfterCase& c : kAfterCases) {
    EXPECT_EQ(After(c.name, c.extensionScheme), c.expected)
        << c.name << (c.extensionScheme ? " (extension scheme)" : " (numbered parts)");
  }
}

// The same rows, widened, must give the same results through VolumeNameAfterW, including the same
// failures.
TEST(VolumeNameAfter, WideTwinAgreesOnTheTable) {
  for (const AfterCase& c : kAfterCases) {
    EXPECT_TRUE(AfterW(Widen(c.name), c.extensionScheme) == Widen(c.expected))
        << c.name << (c.extensionScheme ? " (extension scheme)" : " (numbered parts)");
  }
}

// Checks that characters above 0xFF are carried along or incremented as 16-bit codes.
TEST(VolumeNameAfter, WideNamesBeyondAscii) {
  EXPECT_TRUE(AfterW(u"\u00e9t\u00e9.part1.exe", kNumbered) == u"\u00e9t\u00e9.part2.vok");
  EXPECT_TRUE(AfterW(u"\u65e5\u672c.v41", kExtension) == u"\u65e5\u672c.v42");
  // Only the name part after the backslash moves on, so é (U+00E9) becomes ê (U+00EA) while the
  // folder's 日 stays.
  EXPECT_TRUE(AfterW(u"\u65e5\\\u00e9.vok", kNumbered) == u"\u65e5\\\u00ea.vok");
  // A character that has no next code: nothing is changed.
  EXPECT_TRUE(AfterW(u"a.\uffff99", kExtension).empty());
  // U+FFFF is the last 16-bit code, so a name whose first character must move on cannot get a
  // successor.
  EXPECT_TRUE(AfterW(u"\uffffb.vok", kNumbered).empty());
}

// Narrow counterpart: 0xFF is the last char value, so there is no next code for the carry or the
// first character to take.
TEST(VolumeNameAfter, NarrowCharacterWithoutNextCode) {
  EXPECT_EQ(After("a.\xff" "99", kExtension), "");
  EXPECT_EQ(After("\xff" "b.vok", kNumbered), "");
}

// For tail ".part9.vok" (10 characters) and ".part10.vok" (11), growth is 1. fits is then
// MaxPath-2 characters and its successor MaxPath-1, which leaves exactly the terminator's place.
// tooLong would need MaxPath characters, so the call must fail.
TEST(VolumeNameAfter, MaxPathLimit) {
  struct Case {
    std::string tail;
    bool extensionScheme;
    std::string nextTail;
  };
  // Each tail grows the name: by one digit, by an appended ".vok" turned
  // into ".v00", or by two digits of a short extension.
  const Case cases[] = {
      {".part9.vok", kNumbered, ".part10.vok"},
      {"99.vok", kNumbered, "100.vok"},
      {"\\arc", kNumbered, "\\brc.vok"},
      {"\\arc", kExtension, "\\arc.v00"},
      {"\\arc.a", kExtension, "\\arc.a00"},
  };
  for (const Case& c : cases) {
    // Growth differs per case: 1 for an added digit, 4 for an appended ".vok" or ".v00", 2 for "a"
    // becoming "a00".
    const size_t growth = c.nextTail.size() - c.tail.size();
    // The longest name whose successor still fits, and one character more.
    const std::string fits = std::string(MaxPath - 1 - growth - c.tail.size(), 'd') + c.tail;
    const std::string tooLong = "d" + fits;
    const std::string next = After(fits, c.extensionScheme);
    EXPECT_EQ(next.size(), size_t(MaxPath - 1)) << c.tail;
    // The 'd' prefix must come through untouched; only the tail changes.
    EXPECT_EQ(next, fits.substr(0, fits.size() - c.tail.size()) + c.nextTail);
    EXPECT_EQ(After(tooLong, c.extensionScheme), "") << c.tail;

    // The wide twin obeys the same limit, counted in characters.
    EXPECT_EQ(AfterW(Widen(fits), c.extensionScheme).size(), size_t(MaxPath - 1)) << c.tail;
    EXPECT_TRUE(AfterW(Widen(tooLong), c.extensionScheme).empty()) << c.tail;
  }
}

// None of the MaxPath characters is zero, so there is no terminated name. Both calls must return
// false and leave every character in place.
TEST(VolumeNameAfter, UnterminatedBufferIsRefused) {
  std::vector<char> buffer(MaxPath, 'a');
  buffer[10] = '.';
  const std::vector<char> before = buffer;
  EXPECT_FALSE(VolumeNameAfter(buffer.data(), kExtension));
  EXPECT_EQ(buffer, before);
  std::vector<WideChar> wide(MaxPath, WideChar('7'));
  EXPECT_FALSE(VolumeNameAfterW(wide.data(), kNumbered));
  for (WideChar c : wide) EXPECT_EQ(c, WideChar('7'));
}

// ---- Writing side ----

TEST(VolumeNamePart, Table) {
  // index is 0-based and must lie in [0, count). firstIsModule makes the first volume's name end
  // in exe.
  struct Case {
    const char* archiveName;
    int index;
    int count;
    bool extensionScheme;
    bool firstIsModule;
    const char* expected;
  };
  // Numbered names are index+1 padded to the digits of count: index 0 of 10 gives part01, index 6
  // of 100 gives part007. An existing partN is replaced, in any case. In the extension scheme,
  // index 0 keeps the archive name (exe turns into vok unless firstIsModule), and index k follows
  // the reader's chain from v00: k=100 gives v99, 101 gives w00, 500 gives z99, and 501 has no
  // name. Rows with an empty result are names the reader could not follow, or indexes out of
  // range.
  const Case cases[] = {
      {"name.vok", 0, 2, kNumbered, false, "name.part1.vok"},
      {"name.vok", 1, 2, kNumbered, false, "name.part2.vok"},
      {"name.vok", 8, 9, kNumbered, false, "name.part9.vok"},
      {"name.vok", 0, 10, kNumbered, false, "name.part01.vok"},
      {"name.vok", 9, 10, kNumbered, false, "name.part10.vok"},
      {"name.vok", 0, 12, kNumbered, false, "name.part01.vok"},
      {"name.vok", 11, 12, kNumbered, false, "name.part12.vok"},
      {"name.vok", 6, 100, kNumbered, false, "name.part007.vok"},
      {"name.vok", 0, 3, kNumbered, true, "name.part1.exe"},
      {"name.vok", 1, 3, kNumbered, true, "name.part2.vok"},
      {"name.vok", 0, 12, kNumbered, true, "name.part01.exe"},
      {"name", 0, 1, kNumbered, false, "name.part1.vok"},
      {"name.", 0, 1, kNumbered, false, "name.part1.vok"},
      {"NAME.EXE", 0, 2, kNumbered, false, "NAME.part1.vok"},
      {"backup.dat", 1, 2, kNumbered, false, "backup.part2.dat"},
      {"backup.dat", 0, 2, kNumbered, true, "backup.part1.exe"},
      {"backup.dat", 1, 2, kNumbered, true, "backup.part2.vok"},
      {"data_2024.part1.vok", 1, 2, kNumbered, false, "data_2024.part2.vok"},
      {"data_2024.PART07.vok", 0, 2, kNumbered, false, "data_2024.part1.vok"},
      {"C:\\x.1\\name.vok", 0, 2, kNumbered, false, "C:\\x.1\\name.part1.vok"},
      {"C:\\x.1\\.part1.vok", 0, 2, kNumbered, false, "C:\\x.1\\.part1.part1.vok"},  // nothing else to name
      {"name.vok", 0, 2, kExtension, false, "name.vok"},
      {"name.vok", 1, 2, kExtension, false, "name.v00"},
      {"name.vok", 2, 3, kExtension, false, "name.v01"},
      {"name.vok", 100, 101, kExtension, false, "name.v99"},
      {"name.vok", 101, 102, kExtension, false, "name.w00"},
      {"name.vok", 500, 501, kExtension, false, "name.z99"},
      {"name", 0, 2, kExtension, true, "name.exe"},
      {"name", 1, 2, kExtension, true, "name.v00"},
      {"name.exe", 0, 2, kExtension, false, "name.vok"},
      {"backup.dat", 0, 2, kExtension, false, "backup.dat"},
      {"backup.dat", 1, 2, kExtension, false, "backup.d00"},
      {"backup.dat", 1, 2, kExtension, true, "backup.v00"},
      {"arc.8z", 201, 202, kExtension, false, "arc.A00"},
      {"data_2024.part1.vok", 1, 2, kExtension, false, "data_2024.part1.v00"},
      // Names that cannot be given.
      {"name.vok", 2, 2, kNumbered, false, ""},
      {"name.vok", -1, 2, kNumbered, false, ""},
      {"name.vok", 0, 0, kNumbered, false, ""},
      {"name.vok", 501, 502, kExtension, false, ""},  // past z99
      {"arc.7z", 0, 2, kNumbered, false, ""},          // the reader would count in the extension
      {"arc.a12", 0, 2, kExtension, false, ""},        // the reader would go on from a12
      {"arc._x", 1, 2, kExtension, false, ""},
      {"C:\\dir\\", 0, 2, kNumbered, false, ""},
      {"", 0, 2, kExtension, false, ""},
  };
  // Each row uses a fresh VolumeNaming, so fields other than the two set keep their defaults.
  for (const Case& c : cases) {
    VolumeNaming naming;
    naming.extensionScheme = c.extensionScheme;
    naming.firstIsModule = c.firstIsModule;
    EXPECT_EQ(VolumePartName(c.archiveName, c.index, c.count, naming), c.expected)
        << c.archiveName << " #" << c.index << " of " << c.count;
  }
}

// Pairs of count and expected width: the number of decimal digits of count.
TEST(VolumeNamePart, NumberWidth) {
  const int cases[][2] = {{1, 1}, {9, 1}, {10, 2}, {12, 2}, {99, 2}, {100, 3}, {120, 3}, {1000, 4}};
  for (const auto& c : cases) EXPECT_EQ(VolumeNumberWidth(c[0]), c[1]) << c[0];
}

TEST(VolumeNamePart, NameTooLongForTheSet) {
  VolumeNaming naming;
  // longName has MaxPath-7 characters. ".part1" adds 6 for MaxPath-1, but a count of 10 needs
  // ".part01", which adds 7 and is one too many.
  const std::string longName = std::string(MaxPath - 1 - 10, 'n') + ".vok";  // ".part1" takes it to the limit
  EXPECT_EQ(VolumePartName(longName, 0, 9, naming).size(), size_t(MaxPath - 1));
  EXPECT_EQ(VolumePartName(longName, 0, 10, naming), "");
  // Unsized names pad by index alone: index 8 gives part9, which still fits, while index 9 gives
  // part10, which is too long.
  EXPECT_EQ(UnsizedVolumePartName(longName, 8, naming).size(), size_t(MaxPath - 1));
  EXPECT_EQ(UnsizedVolumePartName(longName, 9, naming), "");
}

// Bases mix digits in folders, names and extensions, missing and trailing-dot extensions,
// upper-case EXE, forward and back slashes, and a name of digits only.
const char* const kWalkBases[] = {
    "name.vok",       "setup2.0.vok", "data_2024.part1.vok", "C:\\x.1\\name.vok", "C:\\x.1\\noext",
    "ARC.EXE",        "backup.dat",   "v1.2\\r2d2.sfx",      "dir/9lives",        "C:name9.",
    "x.1/setup.7.a",  "2024"};

// Every name the writer gives must be what the reader derives from the one
// before it, narrow and wide, and the names of one set must differ.
void ExpectReaderFollows(const std::vector<std::string>& names, bool extensionScheme, const std::string& what) {
  // Duplicate names would make two volumes of one set share a file.
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size()) << what;
  for (size_t i = 1; i < names.size(); i++) {
    // ASSERT leaves this helper at the first broken link, since every later link depends on it.
    ASSERT_EQ(After(names[i - 1], extensionScheme), names[i]) << what << " volume " << i;
    ASSERT_TRUE(AfterW(Widen(names[i - 1]), extensionScheme) == Widen(names[i])) << what << " volume " << i;
  }
}

// Walks 12 bases, both schemes and both module settings through every count from 1 to 120,
// building each full set.
TEST(VolumeNamePart, ReaderFollowsEverySetOfUpTo120Volumes) {
  for (const char* base : kWalkBases) {
    for (bool extensionScheme : {kNumbered, kExtension}) {
      for (bool firstIsModule : {false, true}) {
        VolumeNaming naming;
        naming.extensionScheme = extensionScheme;
        naming.firstIsModule = firstIsModule;
        for (int count = 1; count <= 120; count++) {
          std::vector<std::string> names;
          for (int i = 0; i < count; i++) {
            names.push_back(VolumePartName(base, i, count, naming));
            // Every index below 120 must get a name for every base.
            ASSERT_FALSE(names.back().empty()) << base << " #" << i << " of " << count;
          }
          ExpectReaderFollows(names, extensionScheme,
                              std::string(base) + (extensionScheme ? " ext" : " parts") +
                                  (firstIsModule ? " module" : "") + " count " + std::to_string(count));
        }
        // Names given while the count is still unknown must chain in the reader as well.
        std::vector<std::string> unsized;
        for (int i = 0; i < 120; i++) unsized.push_back(UnsizedVolumePartName(base, i, naming));
        ExpectReaderFollows(unsized, extensionScheme, std::string(base) + " unsized");
      }
    }
  }
}

// Models a set written with unsized names and then renamed to its final, sized names. A final name
// must not be the unsized name of any volume of the set, because that file still exists.
TEST(VolumeNamePart, RenamingAnUnsizedSetNeverHitsAnotherVolume) {
  for (bool extensionScheme : {kNumbered, kExtension}) {
    VolumeNaming naming;
    naming.extensionScheme = extensionScheme;
    naming.firstIsModule = true;
    for (int count : {1, 9, 10, 12, 100, 120}) {
      std::set<std::string> unsized;
      for (int i = 0; i < count; i++) unsized.insert(UnsizedVolumePartName("C:\\a.1\\set", i, naming));
      int renamed = 0;
      for (int i = 0; i < count; i++) {
        const std::string own = UnsizedVolumePartName("C:\\a.1\\set", i, naming);
        const std::string final = VolumePartName("C:\\a.1\\set", i, count, naming);
        // A volume whose final name equals its unsized one needs no renaming.
        if (final == own) continue;
        renamed++;
        EXPECT_EQ(unsized.count(final), 0u) << final;
      }
      // Only numbered sets of ten or more volumes change names at all: the
      // numbers with fewer digits than the count gain leading zeros.
      const int expected = extensionScheme ? 0 : count >= 100 ? 99 : count >= 10 ? 9 : 0;
      EXPECT_EQ(renamed, expected) << count;
    }
  }
}

}  // namespace
}  // namespace vok
