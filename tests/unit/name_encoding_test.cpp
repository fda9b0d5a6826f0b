// The name area of file blocks: the compact Unicode encoder, checked against a
// decoder written here from the reading rules, and the choice between the
// plain, compact and UTF-8 layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/names.hpp"
#include "pack/name_encoding.hpp"
#include "platform/text.hpp"

namespace vok {
namespace {

using Bytes = std::vector<uint8_t>;

// What the reading side makes of an encoding, and which opcodes it met.
struct Decoded {
  std::u16string wide;
  int opcodes[4] = {};
  int correctedRuns = 0;
};

// The reading rules, step by step: the work buffer holds the narrow bytes, a
// NUL and the encoded bytes (and zeros beyond, as the reader's buffer does);
// the output has room for capacity units including the terminator.
Decoded DecodeByRules(const Bytes& narrow, const Bytes& encoded, int capacity = 1024) {
  Bytes work(narrow);
  work.push_back(0);
  const size_t encodedStart = work.size();
  work.insert(work.end(), encoded.begin(), encoded.end());
  work.resize(work.size() + 8, 0);
  const uint8_t* N = work.data();
  const uint8_t* E = work.data() + encodedStart;
  const int m = int(encoded.size());
  const int c = capacity;
  std::vector<char16_t> W(size_t(c), 0);
  Decoded result;
  if (m == 0) return result;
  const int H = E[0];
  int p = 1, j = 0, pending = 0;
  uint8_t F = 0;
  while (p < m && j < c) {
    if (pending == 0) {
      F = E[p++];
      pending = 4;
    }
    const int op = F >> 6;
    result.opcodes[op]++;
    switch (op) {
      case 0:
        W[j++] = char16_t(E[p++]);
        break;
      case 1:
        W[j++] = char16_t(E[p++] + 256 * H);
        break;
      case 2:
        W[j++] = char16_t(E[p] + 256 * E[p + 1]);
        p += 2;
        break;
      case 3: {
        const int L = E[p++];
        if (L & 0x80) {
          result.correctedRuns++;
          const int C = E[p++];
          for (int k = 0; k < (L & 0x7F) + 2 && j < c; k++, j++) W[j] = char16_t(((N[j] + C) % 256) + 256 * H);
        } else {
          for (int k = 0; k < L + 2 && j < c; k++, j++) W[j] = char16_t(N[j]);
        }
        break;
      }
    }
    F = uint8_t(F << 2);
    pending--;
  }
  if (j >= c) j = c - 1;
  W[size_t(j)] = 0;
  result.wide = std::u16string(W.data());
  return result;
}

Bytes Narrow(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A narrow stand-in for a name: ASCII kept, every other code point one '?',
// as a single-byte code page without those characters renders it.
Bytes QuestionMarks(const std::u16string& wide) {
  Bytes out;
  for (size_t i = 0; i < wide.size(); i++) {
    const char16_t u = wide[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size()) i++;  // a pair is one character
    out.push_back(u < 0x80 ? uint8_t(u) : uint8_t('?'));
  }
  return out;
}

Bytes Encode(const Bytes& narrow, const std::u16string& wide, int room = MaxNameAreaSize) {
  Bytes out(size_t(room) + 1);
  const int n = EncodeCompactUnicode(narrow.data(), int(narrow.size()), reinterpret_cast<const WideChar*>(wide.data()),
                                     int(wide.size()), out.data(), room);
  if (n < 0) return {};
  out.resize(size_t(n));
  return out;
}

size_t Utf8Size(const std::u16string& wide) {
  std::vector<char> buffer(wide.size() * 3 + 1);
  WideToUtf8(reinterpret_cast<const WideChar*>(wide.c_str()), buffer.data(), int(buffer.size()));
  return std::strlen(buffer.data());
}

// Reads a name area back: the narrow part, and the UTF-16 name when the
// area has one.
std::u16string WideOfArea(const NameArea& area) {
  Bytes bytes(area.bytes, area.bytes + area.size);
  const size_t narrowLength = strnlen(reinterpret_cast<const char*>(area.bytes), size_t(area.size));
  if (narrowLength == size_t(area.size)) {
    std::string utf8(bytes.begin(), bytes.end());
    std::vector<WideChar> wide(MaxPath);
    Utf8ToWide(utf8.c_str(), wide.data(), MaxPath);
    return std::u16string(reinterpret_cast<const char16_t*>(wide.data()));
  }
  Bytes narrow(bytes.begin(), bytes.begin() + long(narrowLength));
  Bytes encoded(bytes.begin() + long(narrowLength) + 1, bytes.end());
  return DecodeByRules(narrow, encoded).wide;
}

// The same through the reader's own decoder, as a file block would be read.
std::u16string ReaderWideOfArea(const NameArea& area) {
  std::vector<uint8_t> work(NameWorkSize, 0);
  std::memcpy(work.data(), area.bytes, size_t(area.size));
  FileBlock record;
  record.flags = area.unicode ? FileUnicodeName : 0;
  DecodeName(work.data(), area.size, true, record);
  return std::u16string(reinterpret_cast<const char16_t*>(record.wideName));
}

// The reader's compact decoder on a narrow part and an encoding.
std::u16string ReaderDecode(const Bytes& narrow, const Bytes& encoded) {
  Bytes work(narrow);
  work.push_back(0);
  work.insert(work.end(), encoded.begin(), encoded.end());
  std::vector<WideChar> out(MaxPath);
  DecodeCompactUnicode(work.data() + narrow.size() + 1, int(encoded.size()), work.data(), int(work.size()), out.data(),
                       MaxPath);
  return std::u16string(reinterpret_cast<const char16_t*>(out.data()));
}

// ---------------------------------------------------------------------------
// The reference decoder itself, on the worked examples of the reading rules

TEST(NameEncoding, ReferenceDecoderFollowsTheWorkedExamples) {
  // Opcode 0 three times; the encoded bytes run out after the third character.
  EXPECT_EQ(DecodeByRules(Narrow("abc"), {0x00, 0x00, 0x61, 0x62, 0x63}).wide, u"abc");
  // Opcode 3 without correction copies L + 2 narrow characters.
  EXPECT_EQ(DecodeByRules(Narrow("abcd"), {0x00, 0xC0, 0x00}).wide, u"ab");
  EXPECT_EQ(DecodeByRules(Narrow("abcd"), {0x00, 0xC0, 0x01}).wide, u"abc");
  // A full output stops at capacity - 1 characters.
  EXPECT_EQ(DecodeByRules(Narrow("abcd"), {0x00, 0xC0, 0x02}, 3).wide, u"ab");
}

// ---------------------------------------------------------------------------
// Exact encodings worked out by hand

struct ExactCase {
  const char* what;
  Bytes narrow;
  std::u16string wide;
  Bytes expected;
};

TEST(NameEncoding, SmallNamesEncodeToTheShortestForm) {
  const ExactCase cases[] = {
      // One plain copy run of 3: flag 11 000000, L = 1.
      {"ascii copy", Narrow("abc"), u"abc", {0x00, 0xC0, 0x01}},
      // Shared high byte 0x03, three opcode-1 characters: flag 01 01 01 00.
      {"greek", Narrow("???"), u"\u03B1\u03B2\u03B3", {0x03, 0x54, 0xB1, 0xB2, 0xB3}},
      // A code page whose letters sit 0x390 below their UTF-16 values: one
      // corrected run, C = 0x10 - 0x80 = 0x90, under high byte 0x04.
      {"constant offset", {0x80, 0x81, 0x82, 0x83}, u"\u0410\u0411\u0412\u0413", {0x04, 0xC0, 0x82, 0x90}},
      // A character below 256 that the narrow form lost: opcode 0.
      {"latin-1", Narrow("?"), u"\u00E9", {0x00, 0x00, 0xE9}},
      // Two characters under the shared high byte, one under another: 01 01 10.
      {"two highs", Narrow("???"), u"\u4E2D\u4E01\u3042", {0x4E, 0x58, 0x2D, 0x01, 0x42, 0x30}},
      // The most frequent high byte (0) is not the best one: with 0x03 shared,
      // 'a' is opcode 0, alpha opcode 1, "b.txt" one copy run: 00 01 11.
      {"rare high byte wins", Narrow("a?b.txt"), u"a\u03B1b.txt", {0x03, 0x1C, 0x61, 0xB1, 0x03}},
      // 130 copied characters: 129 in one run cannot be followed by a run of
      // one, so two runs (or a run and a single) in one flag byte.
      {"run over the limit", Narrow(std::string(130, 'x')), std::u16string(130, u'x'), {}},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes encoded = Encode(c.narrow, c.wide);
    if (!c.expected.empty()) {
      EXPECT_EQ(encoded, c.expected);
    }
    EXPECT_EQ(DecodeByRules(c.narrow, encoded).wide, c.wide);
  }
  EXPECT_EQ(Encode(Narrow(std::string(130, 'x')), std::u16string(130, u'x')).size(), 4u);
}

TEST(NameEncoding, LongRunsAreSplitAtTheLengthLimit) {
  // 300 = 129 + 129 + 42: three opcodes, one flag byte.
  const std::string ascii(300, 'q');
  EXPECT_EQ(Encode(Narrow(ascii), std::u16string(300, u'q')).size(), 1u + 1u + 3u);
  // The same with a correction: two bytes per run.
  const Bytes shifted(300, 0x80);
  const std::u16string cyrillic(300, u'\u0410');
  const Bytes encoded = Encode(shifted, cyrillic);
  EXPECT_EQ(encoded.size(), 1u + 1u + 3u * 2u);
  const Decoded decoded = DecodeByRules(shifted, encoded);
  EXPECT_EQ(decoded.wide, cyrillic);
  EXPECT_EQ(decoded.correctedRuns, 3);
}

// ---------------------------------------------------------------------------
// Round trips through the reading rules

struct RoundTripCase {
  const char* what;
  std::u16string wide;
  Bytes narrow;  // empty: the '?' stand-in
  // Opcodes the encoding is expected to use (bit per opcode; 0x10 corrected run).
  int uses;
};

TEST(NameEncoding, EveryNameDecodesBackExactly) {
  const RoundTripCase cases[] = {
      {"greek", u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC.txt", {}, 0x2 | 0x8},
      {"chinese", u"\u4E2D\u6587\u6587\u4EF6\u540D.txt", {}, 0x2 | 0x4 | 0x8},
      {"japanese", u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8.txt", {}, 0x2 | 0x4 | 0x8},
      {"korean with a blank", u"\uD55C\uAD6D\uC5B4 \uBB38\uC11C.hwp", {}, 0x4 | 0x8},
      {"emoji pairs", u"\U0001F600\U0001F601\U0001F602", {}, 0},
      {"emoji among ascii", u"party \U0001F389 plan.doc", {}, 0x8},
      {"lone surrogates", u"a\xD800" u"b\xDC00", {}, 0},
      {"latin-1 the narrow form lost", u"r\u00E9sum\u00E9 final.pdf", {}, 0x1 | 0x8},
      {"folders", u"\u0414\u043E\u043A\\\u0444\u0430\u0439\u043B.txt", {}, 0},
      {"cyrillic on a shifted code page", u"\u0410\u0411\u0412\u0413\u0414.txt",
       {0x80, 0x81, 0x82, 0x83, 0x84, '.', 't', 'x', 't'}, 0x8 | 0x10},
      {"two shifted stretches with different corrections", u"\u0410\u0411\u0412-\u0451\u0452\u0453",
       {0x80, 0x81, 0x82, '-', 0x10, 0x11, 0x12}, 0x10},
      {"narrow longer than wide", u"\u4E2D\u4E2D", Narrow("\xE4\xB8\xAD\xE4\xB8\xAD"), 0},
      {"narrow shorter than wide", u"abcdef", Narrow("abc"), 0x8},
      {"single character", u"\u4E2D", {}, 0},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes narrow = c.narrow.empty() ? QuestionMarks(c.wide) : c.narrow;
    const Bytes encoded = Encode(narrow, c.wide);
    ASSERT_FALSE(encoded.empty());
    const Decoded decoded = DecodeByRules(narrow, encoded);
    EXPECT_EQ(decoded.wide, c.wide);
    EXPECT_EQ(ReaderDecode(narrow, encoded), c.wide);
    for (int op = 0; op < 4; op++)
      if (c.uses & (1 << op)) {
        EXPECT_GT(decoded.opcodes[op], 0) << "opcode " << op;
      }
    if (c.uses & 0x10) {
      EXPECT_GT(decoded.correctedRuns, 0);
    }
  }
}

TEST(NameEncoding, RandomNamesDecodeBackExactly) {
  // Characters from a few blocks, with narrow forms that sometimes match,
  // sometimes sit at a fixed offset and sometimes are unrelated, so runs of
  // every kind start and stop at odd places.
  std::mt19937 random(20240611);
  const char16_t blocks[] = {0x0000, 0x0300, 0x0400, 0x3000, 0x4E00, 0xD800, 0xDC00};
  for (int round = 0; round < 400; round++) {
    const int length = 1 + int(random() % (round < 350 ? 40 : 1023));
    std::u16string wide;
    Bytes narrow;
    const uint8_t offset = uint8_t(random());
    for (int i = 0; i < length; i++) {
      const char16_t high = blocks[random() % 7];
      const uint8_t low = uint8_t(0x20 + random() % 0xDF);
      wide.push_back(char16_t(high | low));
      switch (random() % 3) {
        case 0: narrow.push_back(high == 0 ? low : '?'); break;
        case 1: narrow.push_back(uint8_t(low - offset) == 0 ? 1 : uint8_t(low - offset)); break;
        default: narrow.push_back(uint8_t(1 + random() % 255)); break;
      }
    }
    narrow.resize(random() % (narrow.size() + 1));  // narrow forms of any length
    const Bytes encoded = Encode(narrow, wide);
    ASSERT_FALSE(encoded.empty());
    ASSERT_EQ(DecodeByRules(narrow, encoded).wide, wide) << "round " << round;
    ASSERT_EQ(ReaderDecode(narrow, encoded), wide) << "round " << round;
  }
}

TEST(NameEncoding, CompactFormBeatsUtf8ForTypicalNonLatinNames) {
  const std::u16string names[] = {
      u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC \u03AD\u03B3\u03B3\u03C1\u03B1\u03C6\u03B1.txt",
      u"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B \u0438 \u043E\u0442\u0447\u0451\u0442\u044B.doc",
      u"\u4E2D\u6587\u6587\u4EF6\u540D.txt",
      u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8.txt",
      u"\uD55C\uAD6D\uC5B4 \uBB38\uC11C.hwp",
      u"\u05E7\u05D5\u05D1\u05E5 \u05D7\u05D3\u05E9.txt",
  };
  for (const std::u16string& name : names) {
    const Bytes encoded = Encode(QuestionMarks(name), name);
    EXPECT_LT(encoded.size(), Utf8Size(name)) << "name of " << name.size() << " units";
  }
}

TEST(NameEncoding, TooLittleRoomIsReported) {
  const std::u16string wide = u"\u03B1\u03B2\u03B3";
  const Bytes narrow = Narrow("???");
  uint8_t out[8];
  EXPECT_EQ(EncodeCompactUnicode(narrow.data(), 3, reinterpret_cast<const WideChar*>(wide.data()), 3, out, 4), -1);
  EXPECT_EQ(EncodeCompactUnicode(narrow.data(), 3, reinterpret_cast<const WideChar*>(wide.data()), 3, out, 5), 5);
}

// ---------------------------------------------------------------------------
// Choosing the layout

NameArea BuildUnicode(const Bytes& oem, const std::u16string& wide, NameProblem* problem = nullptr) {
  NameArea area;
  NameProblem p = BuildUnicodeNameArea(oem.data(), int(oem.size()), reinterpret_cast<const WideChar*>(wide.data()),
                                       int(wide.size()), area);
  if (problem != nullptr) *problem = p;
  return area;
}

TEST(NameEncoding, TheShorterUnicodeLayoutIsChosen) {
  const std::u16string names[] = {
      u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8.txt",  // compact is shorter
      u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC",      // UTF-8 is shorter
      u"report \u20AC 2024.txt",                                // UTF-8 is shorter
      u"\U0001F600\U0001F601\U0001F602",
      u"\u30D5\u30A9\u30EB\u30C0\\\u30D5\u30A1\u30A4\u30EB.dat",
  };
  for (const std::u16string& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const Bytes oem = QuestionMarks(name);
    const size_t compact = oem.size() + 1 + Encode(oem, name).size();
    const size_t utf8 = Utf8Size(name);
    NameProblem problem;
    const NameArea area = BuildUnicode(oem, name, &problem);
    ASSERT_EQ(problem, NameProblem::None);
    EXPECT_TRUE(area.unicode);
    EXPECT_EQ(size_t(area.size), std::min(compact, utf8));
    const bool hasNul = std::memchr(area.bytes, 0, size_t(area.size)) != nullptr;
    EXPECT_EQ(hasNul, compact < utf8);
    if (hasNul) {
      EXPECT_EQ(Bytes(area.bytes, area.bytes + oem.size()), oem);
    }
    EXPECT_EQ(WideOfArea(area), name);
    EXPECT_EQ(ReaderWideOfArea(area), name);
  }
}

TEST(NameEncoding, UnpairedSurrogatesAvoidUtf8) {
  // UTF-8 cannot carry a lone surrogate, even where it would be shorter.
  const std::u16string name = u"a\xD800";
  const NameArea area = BuildUnicode(Narrow("a?"), name);
  ASSERT_TRUE(area.unicode);
  EXPECT_NE(std::memchr(area.bytes, 0, size_t(area.size)), nullptr);
  EXPECT_EQ(WideOfArea(area), name);
  EXPECT_EQ(ReaderWideOfArea(area), name);
}

TEST(NameEncoding, UnicodeLimitsOfTheReader) {
  NameProblem problem;
  // 1023 units fit the reader's wide name, 1024 do not.
  BuildUnicode(Bytes(1023, '?'), std::u16string(1023, u'\u4E2D'), &problem);
  EXPECT_EQ(problem, NameProblem::None);
  BuildUnicode(Bytes(1024, '?'), std::u16string(1024, u'\u4E2D'), &problem);
  EXPECT_EQ(problem, NameProblem::TooLong);
  // A narrow part so long that the compact layout passes 4095 bytes, and a
  // UTF-8 form beyond the reader's 1023-byte narrow name: nothing fits.
  std::u16string greek;
  for (int i = 0; i < 1000; i++) greek.push_back(char16_t(0x3B1 + i % 25));  // no two neighbours alike
  BuildUnicode(Bytes(3000, '?'), greek, &problem);
  EXPECT_EQ(problem, NameProblem::TooLong);
  BuildUnicode({}, std::u16string(), &problem);
  EXPECT_EQ(problem, NameProblem::Empty);
}

std::string AnsiOf(const std::u16string& wide) {
  std::vector<char> narrow(wide.size() * 4 + 1);
  EXPECT_TRUE(WideToNarrow(reinterpret_cast<const WideChar*>(wide.c_str()), narrow.data(), int(narrow.size())));
  return std::string(narrow.data());
}

TEST(NameEncoding, NamesTheOemCodePageHoldsArePlainText) {
  InitDbcsTable();
  const std::u16string names[] = {u"readme.txt", u"dir\\sub\\file.c", u"caf\u00E9.txt"};
  for (const std::u16string& name : names) {
    const std::string ansi = AnsiOf(name);
    SCOPED_TRACE(ansi);
    if (!AnsiFitsOem(ansi.c_str())) continue;  // a code page without the accent
    NameArea area;
    ASSERT_EQ(BuildNameArea(ansi.c_str(), nullptr, area), NameProblem::None);
    EXPECT_FALSE(area.unicode);
    std::string stored(area.bytes, area.bytes + area.size);
    char back[MaxPath];
    OemToAnsi(stored.c_str(), back, MaxPath);
    EXPECT_EQ(std::string(back), ansi);
    // A wide twin that says the same changes nothing.
    NameArea withTwin;
    ASSERT_EQ(BuildNameArea(ansi.c_str(), reinterpret_cast<const WideChar*>(name.c_str()), withTwin),
              NameProblem::None);
    EXPECT_FALSE(withTwin.unicode);
    EXPECT_EQ(withTwin.size, area.size);
  }
}

TEST(NameEncoding, AWideTwinTheNarrowFormLostGetsAUnicodeName) {
  InitDbcsTable();
  // The narrow form of a name the ANSI code page cannot hold is an
  // approximation: it fits the OEM code page, but it is not the name.
  const std::u16string name = u"\u65E5\u672C\u8A9E.txt";
  NameArea area;
  ASSERT_EQ(BuildNameArea("???.txt", reinterpret_cast<const WideChar*>(name.c_str()), area), NameProblem::None);
  EXPECT_TRUE(area.unicode);
  EXPECT_EQ(WideOfArea(area), name);
  EXPECT_EQ(ReaderWideOfArea(area), name);
  // Only the wide form given.
  NameArea wideOnly;
  ASSERT_EQ(BuildNameArea(nullptr, reinterpret_cast<const WideChar*>(name.c_str()), wideOnly), NameProblem::None);
  EXPECT_TRUE(wideOnly.unicode);
  EXPECT_EQ(WideOfArea(wideOnly), name);
  EXPECT_EQ(ReaderWideOfArea(wideOnly), name);
}

TEST(NameEncoding, NarrowNamesOutsideTheOemCodePageGetAUnicodeName) {
  InitDbcsTable();
  const std::u16string name = u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC \u4E2D.txt";
  const std::string ansi = AnsiOf(name);
  std::vector<WideChar> back(MaxPath);
  if (!NarrowToWide(ansi.c_str(), back.data(), MaxPath) ||
      std::u16string(reinterpret_cast<const char16_t*>(back.data())) != name)
    GTEST_SKIP() << "the ANSI code page cannot hold the name";
  NameArea area;
  ASSERT_EQ(BuildNameArea(ansi.c_str(), nullptr, area), NameProblem::None);
  EXPECT_TRUE(area.unicode);
  EXPECT_EQ(WideOfArea(area), name);
  EXPECT_EQ(ReaderWideOfArea(area), name);
}

TEST(NameEncoding, PlainNameLimitsAndEmptyNames) {
  InitDbcsTable();
  NameArea area;
  EXPECT_EQ(BuildNameArea(std::string(1023, 'n').c_str(), nullptr, area), NameProblem::None);
  EXPECT_EQ(area.size, 1023);
  EXPECT_FALSE(area.unicode);
  EXPECT_EQ(BuildNameArea(std::string(1024, 'n').c_str(), nullptr, area), NameProblem::TooLong);
  EXPECT_EQ(BuildNameArea(std::string(5000, 'n').c_str(), nullptr, area), NameProblem::TooLong);
  const std::u16string longWide(1024, u'n');
  EXPECT_EQ(BuildNameArea(nullptr, reinterpret_cast<const WideChar*>(longWide.c_str()), area),
            NameProblem::TooLong);
  EXPECT_EQ(BuildNameArea(nullptr, nullptr, area), NameProblem::Empty);
  const WideChar emptyWide[1] = {0};
  EXPECT_EQ(BuildNameArea("", emptyWide, area), NameProblem::Empty);
}

}  // namespace
}  // namespace vok
