#include "unpack/huff_table.hpp"

#include <cstring>

namespace vok {

void HuffTable::Build(const uint8_t* lengths, uint32_t n) { Build(lengths, n, nullptr, nullptr); }

void HuffTable::Build(const uint8_t* lengths, uint32_t n, const uint32_t* info, uint32_t* fast) {
  if (n > MaxSymbols) n = MaxSymbols;
  uint32_t count[16] = {};
  for (uint32_t i = 0; i < n; i++) {
    symbols[i] = 0;
    count[lengths[i] & 15]++;
  }
  count[0] = 0;
  limit[0] = 0;
  firstIndex[0] = 0;
  uint32_t codes = 0;
  bool overSubscribed = false;
  for (uint32_t len = 1; len < 16; len++) {
    codes = 2 * (codes + count[len]);
    uint32_t bound = codes << (15 - len);
    overSubscribed |= bound > 0x10000;
    limit[len] = bound > 0xFFFF ? 0xFFFF : bound;
    firstIndex[len] = firstIndex[len - 1] + count[len - 1];
  }
  uint32_t next[16];
  for (uint32_t len = 0; len < 16; len++) next[len] = firstIndex[len];
  for (uint32_t i = 0; i < n; i++) {
    uint32_t len = lengths[i] & 15;
    if (len != 0) symbols[next[len]++] = uint16_t(i);
  }
  symbolCount = n;

  if (!overSubscribed) {
    // Codes that fit (what every encoder writes): each code of at most
    // QuickBits bits owns the run of prefixes that start with it, codes in
    // canonical order one after the other, and every other prefix (a longer
    // code, or no code at all) takes the limit rule. The same entries as the
    // walk below, in a fraction of its time: the tables change every few
    // dozen KiB of output.
    // One entry type or the other: the quick table's, or (with info) only
    // the entries with the symbols' information, the quick table staying
    // empty, which sends its own lookups to the limit rule.
    auto fillRuns = [&](auto* table, auto entryOf) {
      uint32_t at = 0;
      for (uint32_t len = 1; len <= QuickBits; len++) {
        const uint32_t run = 1u << (QuickBits - len);
        for (uint32_t k = firstIndex[len], end = k + count[len]; k != end; k++) {
          const auto entry = entryOf(symbols[k], len);
          for (uint32_t i = 0; i < run; i++) table[at + i] = entry;
          at += run;
        }
      }
      std::memset(table + at, 0, sizeof *table * ((1u << QuickBits) - at));
    };
    if (fast != nullptr)
      fillRuns(fast, [info](uint32_t symbol, uint32_t len) { return info[symbol] + len; });
    else
      fillRuns(quick, [](uint32_t symbol, uint32_t len) { return uint16_t(symbol << 4 | len); });
    return;
  }

  // A quick entry is usable when every pattern under its prefix takes the
  // same code length, at most QuickBits: then they share the code's bits and
  // so the index. Lengths never shrink as the pattern grows, so the length of
  // the prefix's first pattern only moves forward from one prefix to the next,
  // and the prefix's last pattern has the same length when it is still below
  // that length's limit.
  constexpr uint32_t span = 1u << (16 - QuickBits);
  uint32_t len = 1;
  for (uint32_t prefix = 0; prefix < (1u << QuickBits); prefix++) {
    const uint32_t low = prefix * span;
    const uint32_t high = (low + span - 1) & 0xFFFE;
    while (len < 15 && low >= limit[len]) len++;
    uint16_t entry = 0;
    if (len <= QuickBits && high < limit[len]) {
      uint32_t index = ((low - limit[len - 1]) >> (16 - len)) + firstIndex[len];
      if (index >= symbolCount) index = 0;
      entry = uint16_t(symbols[index] << 4 | len);
    }
    if (fast != nullptr)
      fast[prefix] = entry != 0 ? info[entry >> 4] + (entry & 15) : 0;
    else
      quick[prefix] = entry;
  }
}

uint32_t HuffTable::DecodeByLimits(uint32_t v, uint32_t& len) const {
  len = 15;
  for (uint32_t n = 1; n < 15; n++) {
    if (v < limit[n]) {
      len = n;
      break;
    }
  }
  uint32_t index = ((v - limit[len - 1]) >> (16 - len)) + firstIndex[len];
  if (index >= symbolCount) index = 0;
  return symbols[index];
}

}  // namespace vok
