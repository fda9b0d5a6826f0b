// Broken-down local time and its conversions to OS file times (100 ns units
// since 1601-01-01 UTC) and to the packed DOS date-time of archive headers.
#pragma once

#include "platform/base.hpp"

namespace vok {

// Local time. year 0 means that the record holds no time. No field is range-checked.
struct TimeRecord {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t fraction = 0;  // below one second, in 100 ns units
  int32_t dayOfWeek = 0;  // 0 = Sunday
  int32_t dayOfYear = 0;  // 0-based
};

void TimeFromFileTime(TimeRecord& record, uint64_t fileTime);
uint64_t TimeToFileTime(const TimeRecord& record);
uint64_t TimeToUint64(const TimeRecord& record);
bool TimeEquals(const TimeRecord& a, const TimeRecord& b);
bool TimeIsLater(const TimeRecord& a, const TimeRecord& b);
bool TimeIsLaterOrEqual(const TimeRecord& a, const TimeRecord& b);
uint32_t TimeToDos(const TimeRecord& record);
void TimeFromDos(TimeRecord& record, uint32_t dosTime);
bool IsLeapYear(int year);
// Day of year (0-based) of a date by the common-year month table plus the leap day.
int DayOfYear(int year, int month, int day);

// OS conversions the time rules rest on (implemented per platform).
// UTC file time <-> local file time.
uint64_t FileTimeToLocal(uint64_t utc);
uint64_t LocalFileTimeToUtc(uint64_t local);
// Local file time <-> broken-down fields (fraction and day of year untouched by
// FromFileTime's OS step; milliseconds are taken as 0 on the way back).
void SplitFileTime(uint64_t fileTime, TimeRecord& record);
uint64_t JoinFileTime(const TimeRecord& record);

}  // namespace vok
