/*
 * Exercises DynArray's growth, shrinking, copying and freeing, and TextList's walk over narrow
 * strings with optional UTF-16 twins. Growth adds a quarter of the capacity plus 32 unless the
 * request is larger. TextList hands its entries out from a cursor that Rewind restarts.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/memory.hpp"

namespace vok {
namespace {

// The steps are old + old / 4 + 32 in integer arithmetic: 0 -> 32 -> 72 -> 122 -> 184 -> 262, so
// 262 pushes end exactly full after five growths.
TEST(MemoryDynArray, GrowsByAQuarterPlus32) {
  DynArray<uint8_t> bytes;
  const int32_t expected[] = {32, 72, 122, 184, 262};
  int step = 0;
  int32_t last = 0;
  for (int i = 0; i < 262; i++) {
    bytes.Push(uint8_t(i));
    if (bytes.Capacity() != last) {
      ASSERT_LT(step, 5);
      EXPECT_EQ(bytes.Capacity(), expected[step]) << "growth step " << step;
      last = bytes.Capacity();
      step++;
    }
  }
  EXPECT_EQ(step, 5);
  for (int i = 0; i < 262; i++) ASSERT_EQ(bytes[i], uint8_t(i));
}

TEST(MemoryDynArray, LargeRequestAndShrinkingSize) {
  DynArray<int32_t> words;
  // From zero the step would give 32, which is under 100, so the capacity becomes the request
  // itself.
  words.Add(100);
  EXPECT_EQ(words.Capacity(), 100);
  EXPECT_EQ(words.Count(), 100);

  DynArray<uint16_t> units;
  units.SetSize(60);
  units.SetSize(61);  // 60 -> capacity 60 + 15 + 32
  EXPECT_EQ(units.Capacity(), 107);
  // Shrinking changes only the count; the capacity stays where it was.
  units.SetSize(5);
  EXPECT_EQ(units.Count(), 5);
  EXPECT_EQ(units.Capacity(), 107);
}

TEST(MemoryDynArray, AssignCopiesAndResetFrees) {
  DynArray<int32_t> a;
  for (int i = 0; i < 50; i++) a.Push(i * 3);
  DynArray<int32_t> b(7);
  b.Assign(a);
  ASSERT_EQ(b.Count(), 50);
  for (int i = 0; i < 50; i++) EXPECT_EQ(b[i], i * 3);
  b.Reset();
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_EQ(b.Items(), nullptr);
}

TEST(MemoryTextList, WideTwinsOnlyWhereGiven) {
  TextList list;
  const WideChar second[] = u"\u03b1\u03b2.txt";
  list.AddText("first.txt");
  list.AddText("??.txt", second);
  list.AddText("third.txt", u"");  // an empty twin is no twin
  EXPECT_EQ(list.StringCount(), 3);

  for (int pass = 0; pass < 2; pass++) {
    list.Rewind();
    const char* narrow;
    // A non-null starting value shows that NextText sets wide to null where no twin was given.
    const WideChar* wide = u"untouched";
    ASSERT_TRUE(list.NextText(&narrow, &wide));
    EXPECT_STREQ(narrow, "first.txt");
    EXPECT_EQ(wide, nullptr);
    ASSERT_TRUE(list.NextText(&narrow, &wide));
    EXPECT_STREQ(narrow, "??.txt");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), std::u16string(second));
    ASSERT_TRUE(list.NextText(&narrow, &wide));
    EXPECT_STREQ(narrow, "third.txt");
    EXPECT_EQ(wide, nullptr);
    // Past the last entry NextText returns false, nulls narrow and leaves wide as it was.
    const WideChar* keep = u"kept";
    wide = keep;
    EXPECT_FALSE(list.NextText(&narrow, &wide));
    EXPECT_EQ(narrow, nullptr);
    EXPECT_EQ(wide, keep);
  }
}

TEST(MemoryTextList, CopyCutsLongStringsAndTerminates) {
  TextList list;
  std::string longName(2000, 'x');
  list.AddText(longName.c_str(), u"w");
  list.AddText("short");
  std::string narrowDest(1024, '#');
  std::u16string wideDest(1024, u'#');
  // The room of 1024 counts the terminator, so the 2000-character name is cut to 1023 and
  // NUL-ended.
  ASSERT_TRUE(list.NextTextCopy(narrowDest.data(), wideDest.data(), 1024));
  EXPECT_EQ(std::string(narrowDest.c_str()), std::string(1023, 'x'));
  EXPECT_EQ(std::u16string(wideDest.c_str()), u"w");
  ASSERT_TRUE(list.NextTextCopy(narrowDest.data(), wideDest.data(), 1024));
  EXPECT_STREQ(narrowDest.c_str(), "short");
  EXPECT_EQ(wideDest[0], 0);  // no twin: an empty wide string
  // The two copies used up both entries, so NextString is already past the end.
  EXPECT_EQ(list.NextString(), nullptr);
  list.Clear();
  EXPECT_EQ(list.StringCount(), 0);
  EXPECT_EQ(list.NextString(), nullptr);
}

}  // namespace
}  // namespace vok
