// File-time conversions on Windows, straight through the kernel calls.
#include <windows.h>

#include "platform/time.hpp"

namespace vok {

namespace {

// Splits the 64-bit count into the low and high 32-bit halves FILETIME holds.
FILETIME ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(value);
  ft.dwHighDateTime = DWORD(value >> 32);
  return ft;
}

uint64_t FromFileTime(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

}  // namespace

// On failure the input comes back unchanged, so callers always get a time, even if it is not
// shifted.
uint64_t FileTimeToLocal(uint64_t utc) {
  FILETIME in = ToFileTime(utc), out;
  if (!FileTimeToLocalFileTime(&in, &out)) return utc;
  return FromFileTime(out);
}

uint64_t LocalFileTimeToUtc(uint64_t local) {
  FILETIME in = ToFileTime(local), out;
  if (!LocalFileTimeToFileTime(&in, &out)) return local;
  return FromFileTime(out);
}

// When the system cannot split the time, every field becomes 0 rather than staying as it was.
void SplitFileTime(uint64_t fileTime, TimeRecord& record) {
  FILETIME ft = ToFileTime(fileTime);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) {
    record.year = record.month = record.day = 0;
    record.hour = record.minute = record.second = 0;
    record.dayOfWeek = 0;
    return;
  }
  record.year = st.wYear;
  record.month = st.wMonth;
  record.day = st.wDay;
  record.hour = st.wHour;
  record.minute = st.wMinute;
  record.second = st.wSecond;
  record.dayOfWeek = st.wDayOfWeek;
}

// SystemTimeToFileTime ignores the day of the week and the milliseconds are set to 0, so whole
// seconds round-trip; an invalid date gives 0.
uint64_t JoinFileTime(const TimeRecord& record) {
  SYSTEMTIME st;
  st.wYear = WORD(record.year);
  st.wMonth = WORD(record.month);
  st.wDayOfWeek = 0;
  st.wDay = WORD(record.day);
  st.wHour = WORD(record.hour);
  st.wMinute = WORD(record.minute);
  st.wSecond = WORD(record.second);
  st.wMilliseconds = 0;
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return FromFileTime(ft);
}

}  // namespace vok
