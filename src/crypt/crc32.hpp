// CRC-32 of IEEE 802.3, reflected, polynomial 0xEDB88320.
#pragma once

#include "platform/base.hpp"

namespace vok {

// Fills the process-wide table (idempotent).
void Crc32BuildTable();
// Feeds length bytes into the running value; no inversion of its own. Callers
// start at 0xFFFFFFFF and complement the last value.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
// The table-only path behind Crc32Update, same results; kept callable so the
// fast path can be checked against it.
uint32_t Crc32UpdatePortable(uint32_t crc, const void* data, size_t length);
// True when Crc32Update uses carry-less multiplication on this processor.
bool Crc32FastPathAvailable();
// The finished CRC-32 of one buffer.
inline uint32_t Crc32(const void* data, size_t length) { return Crc32Update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu; }

}  // namespace vok
