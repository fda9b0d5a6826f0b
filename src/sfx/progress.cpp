/*
 * Formats a signed 64-bit count as digit groups for the prompts. It builds the text right to left
 * in a local buffer and copies it to `out` only when the whole result fits.
 */
#include "sfx/progress.hpp"

#include <cstring>

namespace vok {

bool FormatNumber(int64_t value, char thousands, char* out, int outSize) {
  if (out == nullptr || outSize <= 0) return false;
  out[0] = 0;
  // Built from the right end.
  char buffer[FormatNumberSize + 8];
  int pos = int(sizeof(buffer)) - 1;
  buffer[pos] = 0;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the most negative value exact: -9223372036854775808
  // becomes 9223372036854775808 with no signed overflow. For example, -1234567 with ',' comes out
  // as "(1,234,567)".
  uint64_t magnitude = negative ? 0u - uint64_t(value) : uint64_t(value);
  if (negative) buffer[--pos] = ')';
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0 && thousands != 0) buffer[--pos] = thousands;
    buffer[--pos] = char('0' + magnitude % 10);
    magnitude /= 10;
    ++digits;
  } while (magnitude != 0);
  if (negative) buffer[--pos] = '(';
  const int length = int(sizeof(buffer)) - 1 - pos;
  if (length > outSize - 1) return false;
  std::memcpy(out, buffer + pos, size_t(length) + 1);
  return true;
}

}  // namespace vok
