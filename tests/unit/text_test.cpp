/*
 * Tests the platform text layer: UTF-8 and UTF-16 conversion, narrow text through the system code
 * page, OEM and ANSI mapping, ASCII upper-casing, case-insensitive comparison, little-endian byte
 * packing and a few helpers. Most checks fill the destination with a sentinel one element past the
 * size passed in, so any write beyond that size fails the test. Sizes count the terminator
 * throughout. POSIX-only tests expect narrow text to be UTF-8 and OEM to be code page 437; the
 * Windows test skips unless the code pages are 1252 and 437.
 */
#ifdef _WIN32
#include <windows.h>  // before the platform headers: it defines OemToAnsi as a macro
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok {
namespace {

// Builds a string from raw code units, so tests can hold lone surrogates that u"" literals cannot
// express.
std::u16string Units(std::initializer_list<uint16_t> units) {
  std::u16string s;
  for (uint16_t u : units) s.push_back(char16_t(u));
  return s;
}

// Sentinel value a conversion must not overwrite.
constexpr WideChar kUntouchedWide = 0x7777;
constexpr char kUntouched = 'Z';

// An invalid or cut-short sequence ends the output at that point with no replacement character,
// while overlong forms and encoded surrogates are decoded by arithmetic alone.
TEST(TextUtf8ToWide, DecodesByArithmeticAndStopsQuietly) {
  struct Case {
    const char* utf8;
    int destSize;
    std::u16string expected;
  };
  // destSize counts the terminator: "abc" into 3 keeps "ab". An emoji needs two units plus the
  // terminator, so it fits in 3 but not in 2, and after "a" it does not fit in 3.
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", 8, Units({0xD83D, 0xDE00})},
      {"abc", 3, u"ab"},
      {"abc", 4, u"abc"},
      {"abc", 1, u""},
      {"ab\x80" "cd", 10, u"ab"},                       // lone continuation byte
      {"a\xC3", 10, u"a"},                              // continuation missing at the end
      {"a\xC3x", 10, u"a"},                             // continuation missing before a letter
      {"a\xE2\x82", 10, u"a"},                          // three-byte form cut short
      {"\xC3\xA9\xE2\x82\xAC", 10, u"\u00E9\u20AC"},
      {"\xC0\xAF", 10, u"/"},                           // overlong forms are not rejected
      {"\xE0\x80\xAF", 10, u"/"},
      {"\xED\xA0\x80", 10, Units({0xD800})},            // encoded surrogate passes as it is
      {"x\xF8\x88\x80\x80\x80", 10, u"x"},              // five-byte lead
      {"x\xFF", 10, u"x"},
      {"x\xF4\x90\x80\x80y", 10, u"x"},                 // above U+10FFFF
      {"x\xF7\xBF\xBF\xBF", 10, u"x"},
      {"a\xF0\x9F\x98\x80", 3, u"a"},                   // pair would take the last free unit
      {"\xF0\x9F\x98\x80", 2, u""},
      {"\xF0\x9F\x98\x80", 3, Units({0xD83D, 0xDE00})},  // exactly fits
      {"\xF4\x8F\xBF\xBF", 3, Units({0xDBFF, 0xDFFF})},  // U+10FFFF
  };
  for (const Case& c : cases) {
    // One slot past destSize holds the sentinel to catch overruns.
    std::vector<WideChar> dest(size_t(c.destSize) + 1, kUntouchedWide);
    Utf8ToWide(c.utf8, dest.data(), c.destSize);
    EXPECT_EQ(std::u16string(dest.data()), c.expected) << c.utf8 << " into " << c.destSize;
    EXPECT_EQ(dest[size_t(c.destSize)], kUntouchedWide) << c.utf8;
  }
}

TEST(TextUtf8ToWide, ZeroSizeWritesNothing) {
  WideChar dest[1] = {kUntouchedWide};
  // With size 0, not even a terminator may be written.
  Utf8ToWide("abc", dest, 0);
  EXPECT_EQ(dest[0], kUntouchedWide);
}

// Unpaired surrogates become U+FFFD (EF BF BD). A character that does not fit along with the
// terminator is dropped whole, so the euro's 3 bytes fit in 4 but the emoji's 4 bytes do not.
TEST(TextWideToUtf8, EncodesAndStopsBeforeWhatDoesNotFit) {
  struct Case {
    std::u16string wide;
    int destSize;
    const char* expected;
  };
  const Case cases[] = {
      {u"\u00E9\u20AC\U0001F600", 16, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {Units({'a', 0xD800, 'b'}), 16, "a\xEF\xBF\xBD" "b"},  // lone high surrogate
      {Units({0xDC00}), 16, "\xEF\xBF\xBD"},                // lone low surrogate
      {Units({0xD83D}), 16, "\xEF\xBF\xBD"},                // high surrogate at the end
      {u"a\u20AC", 4, "a"},
      {u"\u20AC", 4, "\xE2\x82\xAC"},
      {u"\U0001F600", 4, ""},
      {u"abc", 1, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> dest(size_t(c.destSize) + 1, kUntouched);
    WideToUtf8(c.wide.c_str(), dest.data(), c.destSize);
    EXPECT_STREQ(dest.data(), c.expected);
    EXPECT_EQ(dest[size_t(c.destSize)], kUntouched);
  }
}

// Greek, CJK and an emoji outside the basic plane.
const std::u16string kRoundTripTexts[] = {
    u"\u0391\u03B8\u03AE\u03BD\u03B1",
    u"\u6587\u4EF6\u540D\u002E\u0074\u0078\u0074",
    u"x\U0001F600y\U0001F680",
    u"plain.txt",
};

TEST(TextWideToUtf8, RoundTripsThroughUtf8ToWide) {
  for (const std::u16string& text : kRoundTripTexts) {
    // 64 units and 64 bytes hold every text here, including its UTF-8 form.
    char utf8[64];
    WideChar back[64];
    WideToUtf8(text.c_str(), utf8, sizeof utf8);
    Utf8ToWide(utf8, back, 64);
    EXPECT_EQ(std::u16string(back), text);
  }
}

TEST(TextNarrowToWide, RoundTripsThroughWideToNarrow) {
  for (const std::u16string& text : kRoundTripTexts) {
#ifdef _WIN32
    if (!IsPlainAscii(text.c_str())) continue;  // depends on the system's code page
#endif
    char narrow[64];
    WideChar back[64];
    ASSERT_TRUE(WideToNarrow(text.c_str(), narrow, sizeof narrow));
    ASSERT_TRUE(NarrowToWide(narrow, back, 64));
    EXPECT_EQ(std::u16string(back), text);
  }
}

TEST(TextNarrowToWide, TooSmallFailsWithEmptyDest) {
  WideChar wide[4];
  EXPECT_TRUE(NarrowToWide("abc", wide, 4));
  EXPECT_EQ(std::u16string(wide), u"abc");
  // "abcd" needs 5 units with the terminator; on failure the destination is left as an empty
  // string.
  EXPECT_FALSE(NarrowToWide("abcd", wide, 4));
  EXPECT_EQ(wide[0], 0);
  // NoConversionLimit lifts the size check.
  EXPECT_TRUE(NarrowToWide("abc", wide, NoConversionLimit));

  char narrow[4];
  EXPECT_TRUE(WideToNarrow(u"abc", narrow, 4));
  EXPECT_STREQ(narrow, "abc");
  EXPECT_FALSE(WideToNarrow(u"abcd", narrow, 4));
  EXPECT_STREQ(narrow, "");
}

#ifndef _WIN32
// Here narrow decoding is strict UTF-8: each bad byte becomes U+FFFD, so the overlong C0 AF gives
// two, unlike Utf8ToWide.
TEST(TextNarrowToWide, PosixCodePageIsUtf8) {
  WideChar wide[16];
  ASSERT_TRUE(NarrowToWide("a\xFF" "b\xC0\xAF", wide, 16));
  EXPECT_EQ(std::u16string(wide), Units({'a', 0xFFFD, 'b', 0xFFFD, 0xFFFD}));  // strict: no overlong forms
  // A surrogate pair needs two units; one free unit is not enough.
  EXPECT_FALSE(NarrowToWide("a\xF0\x9F\x98\x80", wide, 3));
  ASSERT_TRUE(NarrowToWide("a\xF0\x9F\x98\x80", wide, 4));
  EXPECT_EQ(std::u16string(wide), u"a\U0001F600");

  char narrow[16];
  // Unpaired surrogates become '?' in narrow text.
  ASSERT_TRUE(WideToNarrow(Units({'a', 0xDC00, 'b', 0xD800}).c_str(), narrow, 16));
  EXPECT_STREQ(narrow, "a?b?");
  // The euro needs 3 bytes plus the terminator, so size 3 fails and 4 succeeds.
  EXPECT_FALSE(WideToNarrow(u"\u20AC", narrow, 3));
  EXPECT_STREQ(narrow, "");
  EXPECT_TRUE(WideToNarrow(u"\u20AC", narrow, 4));
}

TEST(TextOemAnsi, PosixCodePage437) {
  struct Case {
    const char* oem;
    const char* ansi;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\x80\x81\x82", "\xC3\x87\xC3\xBC\xC3\xA9"},                // Çüé
      {"\x9E\x9F", "\xE2\x82\xA7\xC6\x92"},                        // ₧ƒ
      {"\xB0\xC9\xCD\xBB", "\xE2\x96\x91\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // ░╔═╗
      {"\xE0\xE1\xE2\xE3", "\xCE\xB1\xC3\x9F\xCE\x93\xCF\x80"},    // αßΓπ
      {"\xE6\xFA\xFE\xFF", "\xC2\xB5\xC2\xB7\xE2\x96\xA0\xC2\xA0"},  // µ·■ and no-break space
  };
  for (const Case& c : cases) {
    char ansi[64], oem[64];
    OemToAnsi(c.oem, ansi, sizeof ansi);
    EXPECT_STREQ(ansi, c.ansi);
    AnsiToOem(c.ansi, oem, sizeof oem);
    EXPECT_STREQ(oem, c.oem);
    EXPECT_TRUE(AnsiFitsOem(c.ansi));
  }
  // Every OEM byte survives the way there and back.
  char all[129], ansi[512], oem[129];
  // Bytes 0x80 to 0xFF. The 512-byte ANSI buffer covers 128 characters of up to 3 UTF-8 bytes
  // each.
  for (int i = 0; i < 128; i++) all[i] = char(0x80 + i);
  all[128] = 0;
  OemToAnsi(all, ansi, sizeof ansi);
  AnsiToOem(ansi, oem, sizeof oem);
  // Getting all 128 bytes back shows the mapping is one-to-one.
  EXPECT_STREQ(oem, all);
}

TEST(TextOemAnsi, PosixUnrepresentableAndCut) {
  char oem[32];
  AnsiToOem("a\xE2\x82\xAC" "b\xCE\xA9\xFF", oem, sizeof oem);  // €, then Ω (in 437 as 0xEA), then a bad byte
  EXPECT_STREQ(oem, "a?b\xEA?");
  // AnsiFitsOem is false as soon as one character has no OEM byte.
  EXPECT_FALSE(AnsiFitsOem("price \xE2\x82\xAC"));

  // The expanding direction cuts at whole characters.
  char ansi[8];
  std::memset(ansi, kUntouched, sizeof ansi);
  // Two é take 4 bytes; a third would need 2 more plus the terminator, 7 in all, more than 6, so
  // output stops after the second.
  OemToAnsi("\x82\x82\x82", ansi, 6);
  EXPECT_STREQ(ansi, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(ansi[6], kUntouched);

  // In place, growing from 3 to 7 bytes.
  char text[16] = "a\x82\xB0";
  OemToAnsi(text, text, sizeof text);
  EXPECT_STREQ(text, "a\xC3\xA9\xE2\x96\x91");
  AnsiToOem(text, text, sizeof text);
  EXPECT_STREQ(text, "a\x82\xB0");

  EXPECT_STREQ(OemToAnsiStatic("\x9C" "5"), "\xC2\xA3" "5");
}

TEST(TextUpper, PosixChangesAsciiOnly) {
  // On POSIX, upper-casing leaves bytes above 0x7F as they are.
  EXPECT_EQ(UpperAnsiChar(0xE9), 0xE9);
  EXPECT_EQ(UpperOemChar(0x82), 0x82);
}

TEST(TextCompareNoCase, PosixFoldsCommonScripts) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"\xC3\x89" "cole", "\xC3\xA9" "COLE", 0},                                       // École
      {"\xCE\x86\xCE\x9B\xCE\xA6\xCE\x91", "\xCE\xAC\xCE\xBB\xCF\x86\xCE\xB1", 0},       // ΆΛΦΑ / άλφα
      {"\xCE\xA3", "\xCF\x82", 0},                                                     // Σ and final ς
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8", 0},                     // ПРИ / при
      {"\xD0\x81", "\xD1\x91", 0},                                                     // Ё / ё
      {"\xC5\x81" "\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\x93" "D\xC5\xB9", 0},            // Łódź
      {"\xC5\xB8", "\xC3\xBF", 0},                                                     // Ÿ / ÿ
      {"a", "\xC3\xA9", -1},
      {"\xD0\xB1", "\xD0\xB0", 1},
      {"a\xFF", "A\xFF", 0},  // invalid bytes compare as themselves
      {"a\xFF", "a\xFE", 1},
  };
  for (const Case& c : cases) {
    // Results are exactly -1, 0 or 1, and swapping the arguments must negate them.
    EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(CompareNoCase(c.b, c.a), -c.expected) << c.b << " / " << c.a;
  }
  // A count that ends inside a character compares the bytes that are there.
  EXPECT_EQ(CompareNoCaseN("x\xC3\xA9", "X\xC3\x89", 2), 0);
  // With a count of 3, the whole é and É are compared and folded.
  EXPECT_EQ(CompareNoCaseN("x\xC3\xA9", "X\xC3\x89", 3), 0);
}
#endif  // _WIN32

#ifdef _WIN32
// The Western code pages that Wine and most Windows installations use.
TEST(TextOemAnsi, WindowsWesternCodePages) {
  if (GetACP() != 1252 || GetOEMCP() != 437) GTEST_SKIP() << "code pages " << GetACP() << "/" << GetOEMCP();
  char ansi[8];
  OemToAnsi("\x82\x90", ansi, sizeof ansi);  // é É
  EXPECT_STREQ(ansi, "\xE9\xC9");
  char oem[8];
  AnsiToOem(ansi, oem, sizeof oem);
  EXPECT_STREQ(oem, "\x82\x90");
  EXPECT_EQ(UpperAnsiChar(0xE9), 0xC9);
  EXPECT_EQ(UpperOemChar(0x82), 0x90);
  EXPECT_EQ(CompareNoCase("\xE9t\xE9", "\xC9T\xC9"), 0);
  EXPECT_TRUE(AnsiFitsOem("caf\xE9"));
  WideChar wide[4];
  ASSERT_TRUE(NarrowToWide("\x80", wide, 4));  // the euro sign in 1252
  EXPECT_EQ(wide[0], 0x20AC);
  char narrow[4];
  ASSERT_TRUE(WideToNarrow(u"\u0391", narrow, 4));  // not in 1252: the default replacement
  EXPECT_STREQ(narrow, "?");
}
#endif

TEST(TextOemAnsi, AsciiAndBoundsOnAnyCodePage) {
  char dest[8];
  std::memset(dest, kUntouched, sizeof dest);
  // Size 5 leaves room for four characters and the terminator, so byte 5 stays untouched.
  OemToAnsi("abcdefgh", dest, 5);
  EXPECT_STREQ(dest, "abcd");
  EXPECT_EQ(dest[5], kUntouched);
  AnsiToOem("ABCDEFGH", dest, 5);
  EXPECT_STREQ(dest, "ABCD");
  EXPECT_EQ(dest[5], kUntouched);

  char text[] = "setup.exe";
  // Converting in place, with one buffer as both source and destination, keeps ASCII unchanged.
  OemToAnsi(text, text, sizeof text);
  EXPECT_STREQ(text, "setup.exe");
  AnsiToOem(text, text, sizeof text);
  EXPECT_STREQ(text, "setup.exe");
  EXPECT_TRUE(AnsiFitsOem("Setup files 1.0"));
  EXPECT_TRUE(AnsiFitsOem(""));

  const char* first = OemToAnsiStatic("one");
  EXPECT_STREQ(first, "one");
  EXPECT_STREQ(OemToAnsiStatic("two"), "two");
  EXPECT_STREQ(first, "two");  // one shared buffer
}

TEST(TextUpper, AsciiLetters) {
  const struct {
    int c, upper;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'_', '_'}, {'{', '{'}, {'`', '`'}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(UpperAnsiChar(c.c), c.upper) << c.c;
    EXPECT_EQ(UpperOemChar(c.c), c.upper) << c.c;
  }
  // A plain char holding a byte above 0x7F arrives negative; it is still that byte.
  for (int byte = 0; byte < 256; byte++) {
    EXPECT_EQ(UpperAnsiChar(static_cast<char>(byte)), UpperAnsiChar(byte)) << byte;
    EXPECT_EQ(UpperOemChar(static_cast<char>(byte)), UpperOemChar(byte)) << byte;
  }
}

TEST(TextCompareNoCase, OrderAndCounts) {
  EXPECT_EQ(CompareNoCase("Setup.EXE", "setup.exe"), 0);
  EXPECT_EQ(CompareNoCase("a", "B"), -1);
  EXPECT_EQ(CompareNoCase("b", "A"), 1);
  EXPECT_EQ(CompareNoCase("", ""), 0);
  EXPECT_EQ(CompareNoCase("", "a"), -1);
  EXPECT_EQ(CompareNoCaseN("abcX", "ABCY", 3), 0);
  EXPECT_NE(CompareNoCaseN("abcX", "ABCY", 4), 0);
  // A count of 0 compares nothing and gives 0.
  EXPECT_EQ(CompareNoCaseN("abc", "xyz", 0), 0);
  EXPECT_EQ(CompareNoCaseN("ab", "AB", 5), 0);  // both end before the count
}

TEST(TextCompareNoCase, CountNeverReadsPastTheShorterString) {
  // Exact-size heap copies: reading one byte too far shows under the sanitizer.
  const char* pairs[][2] = {{"ab", "abc"}, {"__v", "__vok_"}, {"", "x"}};
  // Each pair is compared both ways with a count of 6, past both ends; the shorter string sorts
  // first.
  for (const auto& pair : pairs) {
    std::vector<char> a(pair[0], pair[0] + std::strlen(pair[0]) + 1);
    std::vector<char> b(pair[1], pair[1] + std::strlen(pair[1]) + 1);
    EXPECT_LT(CompareNoCaseN(a.data(), b.data(), 6), 0) << pair[0];
    EXPECT_GT(CompareNoCaseN(b.data(), a.data(), 6), 0) << pair[0];
  }
}

// WideToBytes writes each unit low byte first and stops after the terminator or after count units;
// 0x1234 after the terminator is not written.
TEST(TextBytes, LittleEndianAndStopsAfterTerminator) {
  const WideChar wide[] = {0x0041, 0x20AC, 0xD83D, 0, 0x1234};
  uint8_t bytes[10];
  std::memset(bytes, 0xEE, sizeof bytes);
  WideToBytes(wide, bytes, 5);
  const uint8_t expected[] = {0x41, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));

  std::memset(bytes, 0xEE, sizeof bytes);
  // Count 2 writes 4 bytes, so bytes[3] holds the euro's high byte and bytes[4] is untouched.
  WideToBytes(wide, bytes, 2);  // the count ends it before the terminator
  EXPECT_EQ(bytes[3], 0x20);
  EXPECT_EQ(bytes[4], 0xEE);

  WideChar back[5] = {kUntouchedWide, kUntouchedWide, kUntouchedWide, kUntouchedWide, kUntouchedWide};
  // The way back also stops after the terminator, so back[4] keeps its sentinel.
  BytesToWide(expected, back, 5);
  EXPECT_EQ(back[0], 0x0041);
  EXPECT_EQ(back[1], 0x20AC);
  EXPECT_EQ(back[2], 0xD83D);
  EXPECT_EQ(back[3], 0);
  EXPECT_EQ(back[4], kUntouchedWide);

  WideChar partial[3] = {kUntouchedWide, kUntouchedWide, kUntouchedWide};
  // With count 2, only two units are read and no terminator is added.
  BytesToWide(expected, partial, 2);
  EXPECT_EQ(partial[1], 0x20AC);
  EXPECT_EQ(partial[2], kUntouchedWide);
}

TEST(TextSmallHelpers, PlainAsciiAndEmptyWide) {
  // Space through 0x7F pass; tab, newline and any unit from 0x80 fail, for narrow and wide text
  // alike.
  EXPECT_TRUE(IsPlainAscii("Setup 1.0 ~\x7F"));
  EXPECT_TRUE(IsPlainAscii(""));
  EXPECT_FALSE(IsPlainAscii("a\tb"));
  EXPECT_FALSE(IsPlainAscii("caf\xC3\xA9"));
  EXPECT_FALSE(IsPlainAscii("\x80"));
  EXPECT_TRUE(IsPlainAscii(u"Setup 1.0"));
  EXPECT_FALSE(IsPlainAscii(u"caf\u00E9"));
  EXPECT_FALSE(IsPlainAscii(u"\u0080"));
  EXPECT_FALSE(IsPlainAscii(u"a\nb"));

  // A null pointer gives an empty string; any other pointer comes back unchanged.
  EXPECT_EQ(EmptyIfNullW(nullptr)[0], 0);
  const WideChar* name = u"x";
  EXPECT_EQ(EmptyIfNullW(name), name);
}

TEST(TextSmallHelpers, FindCharOnSingleByteText) {
  const char* s = "a.b.c";
  // FindCharDbcs returns the first match and FindLastCharDbcs the last; both return null when the
  // character is absent.
  EXPECT_EQ(FindCharDbcs(s, '.'), s + 1);
  EXPECT_EQ(FindLastCharDbcs(s, '.'), s + 3);
  EXPECT_EQ(FindCharDbcs(s, '/'), nullptr);
  EXPECT_EQ(FindLastCharDbcs(s, '/'), nullptr);
  EXPECT_EQ(FindLastCharDbcs("", '.'), nullptr);
}

}  // namespace
}  // namespace vok
