#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/time.hpp"

namespace vok {
namespace {

TimeRecord Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int fraction = 0) {
  TimeRecord r;
  r.year = year, r.month = month, r.day = day;
  r.hour = hour, r.minute = minute, r.second = second, r.fraction = fraction;
  return r;
}

uint32_t Dos(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t secondField) {
  return (year << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | secondField;
}

constexpr uint64_t TicksPerSecond = 10000000;
constexpr uint64_t UnixEpoch = 116444736000000000ULL;  // 1970-01-01 00:00 UTC as a file time

TEST(TimeDos, FieldsFromAPackedValue) {
  TimeRecord r;
  r.dayOfWeek = 5;
  r.dayOfYear = 77;
  r.fraction = 123;
  TimeFromDos(r, Dos(29, 3, 11, 11, 36, 13));
  EXPECT_EQ(r.year, 2009);
  EXPECT_EQ(r.month, 3);
  EXPECT_EQ(r.day, 11);
  EXPECT_EQ(r.hour, 11);
  EXPECT_EQ(r.minute, 36);
  EXPECT_EQ(r.second, 26);  // the field counts two-second steps
  EXPECT_EQ(r.fraction, 0);
  // Neither is derived from the packed value.
  EXPECT_EQ(r.dayOfWeek, 5);
  EXPECT_EQ(r.dayOfYear, 77);
}

TEST(TimeDos, PackingAndRoundTrip) {
  struct Case {
    TimeRecord record;
    uint32_t dos;
  };
  const Case cases[] = {
      {Make(2009, 3, 11, 11, 36, 26), Dos(29, 3, 11, 11, 36, 13)},
      {Make(1980, 1, 1, 0, 0, 0), Dos(0, 1, 1, 0, 0, 0)},
      {Make(2107, 12, 31, 23, 59, 58), Dos(127, 12, 31, 23, 59, 29)},
      {Make(2024, 2, 29, 12, 0, 30), Dos(44, 2, 29, 12, 0, 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.year);
    EXPECT_EQ(TimeToDos(c.record), c.dos);
    TimeRecord back;
    TimeFromDos(back, c.dos);
    EXPECT_TRUE(TimeEquals(back, c.record));
  }
  // An odd second loses its last bit: DOS times have two-second steps.
  TimeRecord back;
  TimeFromDos(back, TimeToDos(Make(2001, 5, 6, 7, 8, 9)));
  EXPECT_EQ(back.second, 8);
}

TEST(TimeCalendar, LeapYearsAndDayOfYear) {
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(2005));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(2100));
  struct Case {
    int year, month, day, expected;
  };
  const Case cases[] = {
      {2004, 3, 1, 60}, {2005, 3, 1, 59}, {2005, 1, 1, 0}, {2004, 2, 29, 59}, {2004, 12, 31, 365}, {2005, 12, 31, 364},
  };
  for (const Case& c : cases) EXPECT_EQ(DayOfYear(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month;
  // Out-of-range months must not run off the month table.
  EXPECT_EQ(DayOfYear(2005, 14, 1), 365);
}

TEST(TimeCalendar, FromFileTimeFillsDerivedFields) {
  struct Case {
    int year, month, day, dayOfYear, dayOfWeek;
  };
  const Case cases[] = {
      {2004, 3, 1, 60, 1},  // a Monday in a leap year
      {2005, 3, 1, 59, 2},  // a Tuesday
      {2009, 3, 11, 69, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    // Local noon stays on the same date whatever the time zone.
    TimeRecord r;
    TimeFromFileTime(r, TimeToFileTime(Make(c.year, c.month, c.day, 12)));
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.month, c.month);
    EXPECT_EQ(r.day, c.day);
    EXPECT_EQ(r.hour, 12);
    EXPECT_EQ(r.dayOfYear, c.dayOfYear);
    EXPECT_EQ(r.dayOfWeek, c.dayOfWeek);
    EXPECT_EQ(r.fraction, 0);
  }
}

TEST(TimeFileTime, RoundTripKeepsTheFraction) {
  const TimeRecord records[] = {
      Make(2010, 7, 15, 13, 45, 30, 1234567),
      Make(2010, 1, 15, 0, 0, 0, 9999999),
      Make(1999, 12, 31, 23, 59, 59, 1),
      Make(2038, 1, 19, 3, 14, 8, 0),
  };
  for (const TimeRecord& original : records) {
    SCOPED_TRACE(original.year);
    uint64_t fileTime = TimeToFileTime(original);
    TimeRecord back;
    TimeFromFileTime(back, fileTime);
    EXPECT_TRUE(TimeEquals(back, original));
    EXPECT_EQ(back.fraction, original.fraction);
    EXPECT_EQ(TimeToFileTime(back), fileTime);
  }
  // Whole seconds apart in local time are whole seconds apart as file times.
  uint64_t a = TimeToFileTime(Make(2010, 7, 15, 13, 45, 30, 500));
  uint64_t b = TimeToFileTime(Make(2010, 7, 15, 13, 45, 31, 500));
  EXPECT_EQ(b - a, TicksPerSecond);
}

TEST(TimeFileTime, OsSplitAndJoin) {
  TimeRecord r;
  SplitFileTime(0, r);
  EXPECT_TRUE(TimeEquals(r, Make(1601, 1, 1)));
  EXPECT_EQ(r.dayOfWeek, 1);
  SplitFileTime(UnixEpoch + 86399 * TicksPerSecond + 4321, r);
  EXPECT_TRUE(TimeEquals(r, Make(1970, 1, 1, 23, 59, 59)));
  EXPECT_EQ(r.dayOfWeek, 4);
  // Joining drops nothing but the milliseconds it never had.
  EXPECT_EQ(JoinFileTime(Make(1970, 1, 1, 23, 59, 59)), UnixEpoch + 86399 * TicksPerSecond);
  EXPECT_EQ(JoinFileTime(Make(2000, 2, 29)), UnixEpoch + 11016ULL * 86400 * TicksPerSecond);
  // Fields the OS conversion refuses give no time.
  for (const TimeRecord& bad : {Make(2009, 13, 1), Make(2009, 1, 32), Make(2009, 1, 1, 24), Make(2009, 1, 1, 0, 0, 60),
                                Make(1600, 12, 31)})
    EXPECT_EQ(JoinFileTime(bad), 0u) << bad.year << "-" << bad.month << "-" << bad.day;
  // UTC to local and back is the identity away from clock changes.
  uint64_t utc = UnixEpoch + 1278000000ULL * TicksPerSecond + 77;
  EXPECT_EQ(LocalFileTimeToUtc(FileTimeToLocal(utc)), utc);
}

TEST(TimeCompare, EqualityAndOrder) {
  TimeRecord a = Make(2010, 5, 5, 10, 0, 0, 100);
  TimeRecord b = a;
  b.dayOfWeek = 3;
  b.dayOfYear = 200;
  EXPECT_TRUE(TimeEquals(a, b));  // derived fields are not compared
  b.fraction = 101;
  EXPECT_FALSE(TimeEquals(a, b));
  EXPECT_TRUE(TimeIsLater(b, a));
  EXPECT_FALSE(TimeIsLater(a, b));
  EXPECT_TRUE(TimeIsLaterOrEqual(b, a));
  EXPECT_FALSE(TimeIsLaterOrEqual(a, b));
  EXPECT_TRUE(TimeIsLaterOrEqual(a, a));
  EXPECT_FALSE(TimeIsLater(a, a));

  TimeRecord none;
  EXPECT_EQ(TimeToUint64(none), 0u);
  EXPECT_EQ(TimeToUint64(a), TimeToFileTime(a));
  EXPECT_TRUE(TimeIsLater(a, none));  // any time is later than no time
  EXPECT_FALSE(TimeIsLater(none, a));
}

#ifndef VOK_TEST_WINDOWS
// Local time follows the zone's rules for the instant converted, summer time included.
TEST(TimeZone, SummerAndWinterOffsets) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no zone data";
  const char* saved = std::getenv("TZ");
  std::string savedValue = saved != nullptr ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();

  // 2021-07-01 10:00 UTC and 2021-01-15 10:00 UTC.
  const uint64_t summer = UnixEpoch + 1625133600ULL * TicksPerSecond;
  const uint64_t winter = UnixEpoch + 1610704800ULL * TicksPerSecond;
  TimeRecord r;
  TimeFromFileTime(r, summer);
  EXPECT_EQ(r.hour, 12);
  EXPECT_EQ(TimeToFileTime(r), summer);
  TimeFromFileTime(r, winter);
  EXPECT_EQ(r.hour, 11);
  EXPECT_EQ(TimeToFileTime(r), winter);

  if (saved != nullptr)
    setenv("TZ", savedValue.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
#endif

}  // namespace
}  // namespace vok
