// The portable time rules: TimeRecord against file times and DOS date-times.
// The OS conversions underneath (UTC/local, split/join) are per platform.
#include "platform/time.hpp"

namespace vok {

namespace {
constexpr int CommonYearMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DayOfYear(int year, int month, int day) {
  int days = day - 1;
  // Months are not range-checked by the callers; the table must still not be overrun.
  for (int m = 1; m < month && m <= 12; m++) days += CommonYearMonthDays[m - 1];
  if (month > 2 && IsLeapYear(year)) days++;
  return days;
}

void TimeFromFileTime(TimeRecord& record, uint64_t fileTime) {
  uint64_t local = FileTimeToLocal(fileTime);
  SplitFileTime(local, record);
  record.dayOfYear = DayOfYear(record.year, record.month, record.day);
  // Only the low words take part: the remainder below a second fits in them.
  uint64_t whole = JoinFileTime(record);
  record.fraction = int32_t(uint32_t(local) - uint32_t(whole));
}

uint64_t TimeToFileTime(const TimeRecord& record) {
  uint64_t local = JoinFileTime(record) + uint32_t(record.fraction);
  return LocalFileTimeToUtc(local);
}

uint64_t TimeToUint64(const TimeRecord& record) { return record.year == 0 ? 0 : TimeToFileTime(record); }

bool TimeEquals(const TimeRecord& a, const TimeRecord& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.fraction == b.fraction;
}

bool TimeIsLater(const TimeRecord& a, const TimeRecord& b) { return TimeToUint64(a) > TimeToUint64(b); }

bool TimeIsLaterOrEqual(const TimeRecord& a, const TimeRecord& b) { return TimeIsLater(a, b) || TimeEquals(a, b); }

uint32_t TimeToDos(const TimeRecord& record) {
  // Unsigned arithmetic throughout: years before 1980 wrap instead of shifting a negative value.
  return (uint32_t(record.minute) << 5) | (uint32_t(record.second) >> 1) | (uint32_t(record.hour) << 11) |
         (uint32_t(record.day) << 16) | (uint32_t(record.month) << 21) | (uint32_t(record.year - 1980) << 25);
}

void TimeFromDos(TimeRecord& record, uint32_t dosTime) {
  record.second = int32_t(dosTime & 0x1F) * 2;
  record.minute = int32_t((dosTime >> 5) & 0x3F);
  record.hour = int32_t((dosTime >> 11) & 0x1F);
  record.day = int32_t((dosTime >> 16) & 0x1F);
  record.month = int32_t((dosTime >> 21) & 0x0F);
  record.year = int32_t(dosTime >> 25) + 1980;
  record.fraction = 0;
}

}  // namespace vok
