// File-time conversions on POSIX systems. The calendar arithmetic follows the
// Windows calls it stands in for, including their range checks, so that the
// portable rules above behave the same on both platforms.
#include <time.h>

#include "platform/time.hpp"

namespace vok {

namespace {

constexpr int64_t TicksPerSecond = 10000000;
constexpr int64_t TicksPerDay = TicksPerSecond * 86400;
constexpr int64_t UnixEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr int64_t UnixEpochDays = 134774;
// The Windows conversions refuse file times with the top bit set.
constexpr uint64_t LargestFileTime = 0x7FFFFFFFFFFFFFFFULL;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int64_t year, int64_t month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

void EnsureTimeZone() {
  static bool loaded = false;
  if (!loaded) {
    tzset();
    loaded = true;
  }
}

int64_t ClampTicks(int64_t ticks) { return ticks < 0 ? 0 : ticks; }

}  // namespace

uint64_t FileTimeToLocal(uint64_t utc) {
  EnsureTimeZone();
  if (utc > LargestFileTime) return utc;
  time_t seconds = time_t(int64_t(utc / TicksPerSecond) - UnixEpochSeconds);
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return utc;
  return uint64_t(ClampTicks(int64_t(utc) + int64_t(local.tm_gmtoff) * TicksPerSecond));
}

uint64_t LocalFileTimeToUtc(uint64_t local) {
  EnsureTimeZone();
  if (local > LargestFileTime) return local;
  int64_t ticks = int64_t(local);
  int64_t days = ticks / TicksPerDay;
  int64_t secondOfDay = (ticks % TicksPerDay) / TicksPerSecond;
  int64_t below = ticks % TicksPerSecond;
  int64_t y, m, d;
  CivilFromDays(days - UnixEpochDays, y, m, d);
  struct tm fields = {};
  fields.tm_year = int(y - 1900);
  fields.tm_mon = int(m - 1);
  fields.tm_mday = int(d);
  fields.tm_hour = int(secondOfDay / 3600);
  fields.tm_min = int(secondOfDay / 60 % 60);
  fields.tm_sec = int(secondOfDay % 60);
  fields.tm_isdst = -1;  // let the zone rules decide, as for any wall-clock time
  time_t seconds = mktime(&fields);
  if (seconds == time_t(-1) && !(fields.tm_year == 69 && fields.tm_mon == 11 && fields.tm_mday == 31)) {
    // Out of the zone's range: fall back to the offset in force at that instant.
    time_t guess = time_t(ticks / TicksPerSecond - UnixEpochSeconds);
    struct tm probe;
    if (localtime_r(&guess, &probe) == nullptr) return local;
    return uint64_t(ClampTicks(ticks - int64_t(probe.tm_gmtoff) * TicksPerSecond));
  }
  return uint64_t(ClampTicks((int64_t(seconds) + UnixEpochSeconds) * TicksPerSecond + below));
}

void SplitFileTime(uint64_t fileTime, TimeRecord& record) {
  if (fileTime > LargestFileTime) {
    record.year = record.month = record.day = 0;
    record.hour = record.minute = record.second = 0;
    record.dayOfWeek = 0;
    return;
  }
  int64_t ticks = int64_t(fileTime);
  int64_t days = ticks / TicksPerDay;
  int64_t secondOfDay = (ticks % TicksPerDay) / TicksPerSecond;
  int64_t y, m, d;
  CivilFromDays(days - UnixEpochDays, y, m, d);
  record.year = int32_t(y);
  record.month = int32_t(m);
  record.day = int32_t(d);
  record.hour = int32_t(secondOfDay / 3600);
  record.minute = int32_t(secondOfDay / 60 % 60);
  record.second = int32_t(secondOfDay % 60);
  record.dayOfWeek = int32_t((days + 1) % 7);  // 1601-01-01 was a Monday
}

uint64_t JoinFileTime(const TimeRecord& record) {
  // The ranges the Windows conversion accepts; anything else fails there and
  // gives 0 here.
  if (record.year < 1601 || record.year > 30827 || record.month < 1 || record.month > 12 || record.day < 1 ||
      record.day > DaysInMonth(record.year, record.month) || record.hour < 0 || record.hour > 23 ||
      record.minute < 0 || record.minute > 59 || record.second < 0 || record.second > 59)
    return 0;
  int64_t days = DaysFromCivil(record.year, record.month, record.day) + UnixEpochDays;
  int64_t seconds = ((days * 24 + record.hour) * 60 + record.minute) * 60 + record.second;
  return uint64_t(seconds * TicksPerSecond);
}

}  // namespace vok
