#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "unpack/huff_table.hpp"

namespace vok {
namespace {

// The decoding rule written out directly from a list of lengths: limits per
// code length, symbols sorted by length then value, the first length whose
// limit lies above the (even) pattern, and index 0 for an index out of range.
struct LimitRule {
  explicit LimitRule(const std::vector<uint8_t>& lengths) : n(uint32_t(lengths.size())) {
    uint32_t count[16] = {};
    for (uint8_t l : lengths) count[l & 15]++;
    uint32_t codes = 0;
    for (uint32_t len = 1; len <= 15; len++) {
      codes = 2 * (codes + count[len]);
      uint64_t bound = uint64_t(codes) << (15 - len);
      limits[len] = bound > 0xFFFF ? 0xFFFF : uint32_t(bound);
      first[len] = first[len - 1] + (len == 1 ? 0 : count[len - 1]);
    }
    for (uint32_t len = 1; len <= 15; len++)
      for (uint32_t i = 0; i < n; i++)
        if ((lengths[i] & 15) == len) sorted.push_back(i);
    sorted.resize(n, 0);
  }
  // Symbol and bits taken for a 16-bit pattern.
  std::pair<uint32_t, uint32_t> Decode(uint32_t pattern) const {
    uint32_t v = pattern & 0xFFFE;
    uint32_t len = 15;
    for (uint32_t l = 1; l <= 14; l++)
      if (v < limits[l]) {
        len = l;
        break;
      }
    uint32_t index = ((v - limits[len - 1]) >> (16 - len)) + first[len];
    return {index < n ? sorted[index] : sorted[0], len};
  }
  uint32_t n;
  uint32_t limits[16] = {};
  uint32_t first[16] = {};
  std::vector<uint32_t> sorted;
};

// Every pattern at every bit offset: the symbol and the bits consumed; and
// from a table with symbol information, the symbol's information plus the
// bits. That table is one for all sets, as a decoder keeps its tables: a set
// must leave nothing behind for the next.
void ExpectSameAsTheRule(const std::vector<uint8_t>& lengths, const std::string& name) {
  SCOPED_TRACE(name);
  HuffTable table;
  table.Build(lengths.data(), uint32_t(lengths.size()));
  static const std::vector<uint32_t> info = [] {
    std::vector<uint32_t> v(HuffTable::MaxSymbols);
    for (uint32_t i = 0; i < v.size(); i++) v[i] = (i * 7 + 1) << 8;
    return v;
  }();
  static HuffInfoTable infoTable(info.data());
  infoTable.Build(lengths.data(), uint32_t(lengths.size()));
  LimitRule rule(lengths);
  BitReader reader;
  int failures = 0;
  for (uint32_t pattern = 0; pattern < 65536 && failures < 5; pattern++) {
    const int bitPos = int(pattern % 8);
    // The pattern starts bitPos bits into the first byte; the bits around it are ones.
    reader.buffer[0] = uint8_t((0xFF00u >> bitPos) | (pattern >> (8 + bitPos)));
    reader.buffer[1] = uint8_t(pattern >> bitPos);
    reader.buffer[2] = uint8_t((pattern << (8 - bitPos)) | (0xFFu >> bitPos));
    reader.buffer[3] = 0xFF;
    reader.bytePos = 0;
    reader.bitPos = bitPos;
    ASSERT_EQ(reader.Peek16(), pattern);
    auto [symbol, bits] = rule.Decode(pattern);
    uint32_t got = table.Decode(reader);
    int32_t taken = reader.bytePos * 8 + reader.bitPos - bitPos;
    // The pattern left-aligned, ones below it.
    const uint32_t withInfo = infoTable.DecodeInfo(uint64_t(pattern) << 48 | 0xFFFFFFFFFFFFu);
    if (withInfo != info[symbol] + bits) {
      ADD_FAILURE() << "pattern " << std::hex << pattern << std::dec << ": information " << withInfo << " want "
                    << info[symbol] + bits;
      failures++;
    }
    if (got != symbol || taken != int32_t(bits)) {
      ADD_FAILURE() << "pattern " << std::hex << pattern << std::dec << ": symbol " << got << " want " << symbol
                    << ", bits " << taken << " want " << bits;
      failures++;
    }
  }
}

std::vector<uint8_t> Repeat(uint8_t len, size_t n) { return std::vector<uint8_t>(n, len); }

TEST(HuffTable, SmallCodeWorkedOutByHand) {
  // Lengths 2, 1, 3, 3: symbol 1 is "0", symbol 0 "10", symbol 2 "110", symbol 3 "111".
  const uint8_t lengths[] = {2, 1, 3, 3};
  HuffTable table;
  table.Build(lengths, 4);
  struct Case {
    uint32_t pattern, symbol, bits;
  };
  const Case cases[] = {
      {0x0000, 1, 1}, {0x7FFF, 1, 1}, {0x8000, 0, 2}, {0xBFFF, 0, 2},
      {0xC000, 2, 3}, {0xDFFF, 2, 3}, {0xE000, 3, 3}, {0xFFFF, 3, 3},
  };
  BitReader reader;
  for (const Case& c : cases) {
    reader.buffer[0] = uint8_t(c.pattern >> 8);
    reader.buffer[1] = uint8_t(c.pattern);
    reader.Rewind();
    EXPECT_EQ(table.Decode(reader), c.symbol) << std::hex << c.pattern;
    EXPECT_EQ(uint32_t(reader.bitPos + 8 * reader.bytePos), c.bits) << std::hex << c.pattern;
  }
}

TEST(HuffTable, AllZeroLengthsDecodeSymbolZeroIn15Bits) {
  HuffTable table;
  std::vector<uint8_t> zeros(299, 0);
  table.Build(zeros.data(), 299);
  BitReader reader;
  for (uint32_t pattern : {0x0000u, 0x1234u, 0xFFFFu}) {
    reader.buffer[0] = uint8_t(pattern >> 8);
    reader.buffer[1] = uint8_t(pattern);
    reader.Rewind();
    EXPECT_EQ(table.Decode(reader), 0u);
    EXPECT_EQ(reader.bytePos * 8 + reader.bitPos, 15);
  }
}

TEST(HuffTable, OnlyTheLowFourBitsOfALengthCount) {
  const uint8_t plain[] = {1, 2, 2, 0};
  const uint8_t high[] = {0x11, 0xF2, 0x22, 0x30};
  HuffTable a, b;
  a.Build(plain, 4);
  b.Build(high, 4);
  EXPECT_EQ(0, std::memcmp(a.limit, b.limit, sizeof a.limit));
  EXPECT_EQ(0, std::memcmp(a.symbols, b.symbols, sizeof a.symbols));
}

TEST(HuffTable, EveryPatternDecodesAsTheLimitRuleSays) {
  std::mt19937 random(29);
  struct Set {
    std::string name;
    std::vector<uint8_t> lengths;
  };
  std::vector<Set> sets = {
      {"complete 8-bit literals", Repeat(8, 256)},
      {"uniform 9 over 299 (incomplete)", Repeat(9, 299)},
      {"a single code of length 1", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a single code of length 15", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15}},
      {"over-subscribed: 20 codes of length 4", Repeat(4, 20)},
      {"over-subscribed: 60 codes of length 1", Repeat(1, 60)},
      {"all lengths 15", Repeat(15, 299)},
      {"index beyond symbolCount", {1, 1, 0, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15}},
  };
  // A complete code with lengths 1 to 15 (a chain) followed by filler.
  std::vector<uint8_t> chain;
  for (uint8_t l = 1; l <= 15; l++) chain.push_back(l);
  chain.push_back(15);
  chain.resize(28, 0);
  sets.push_back({"chain of every length", chain});
  for (int i = 0; i < 6; i++) {
    const uint32_t sizes[] = {20, 299, 60, 17, 28, 299};
    std::vector<uint8_t> lengths(sizes[i]);
    for (uint8_t& l : lengths) l = uint8_t(random() % (i < 3 ? 16 : 12));
    sets.push_back({"random " + std::to_string(i), lengths});
  }
  // Codes as an encoder writes them (no pattern claimed twice): a random tree
  // made by splitting leaves, its leaves dealt to random symbols; with leaves
  // dropped, an incomplete one. The table builds these by another path than
  // the over-subscribed sets above.
  for (int i = 0; i < 8; i++) {
    const uint32_t sizes[] = {299, 60, 17, 28, 299, 20, 299, 2};
    const uint32_t maxLen = i % 2 == 0 ? 15 : 9;
    std::vector<uint8_t> leaves = {1, 1};
    while (leaves.size() < sizes[i] && random() % 64 != 0) {
      uint8_t& leaf = leaves[random() % leaves.size()];
      if (leaf >= maxLen) continue;
      leaf++;
      leaves.push_back(leaf);
    }
    if (i >= 4)
      for (int drop = 0; drop < 3 && leaves.size() > 1; drop++) leaves.erase(leaves.begin() + random() % leaves.size());
    std::vector<uint8_t> lengths(sizes[i], 0);
    std::vector<uint32_t> order(sizes[i]);
    for (uint32_t k = 0; k < sizes[i]; k++) order[k] = k;
    std::shuffle(order.begin(), order.end(), random);
    for (size_t k = 0; k < leaves.size(); k++) lengths[order[k]] = leaves[k];
    sets.push_back({std::string(i >= 4 ? "incomplete" : "complete") + " tree " + std::to_string(i), lengths});
  }
  for (const Set& s : sets) ExpectSameAsTheRule(s.lengths, s.name);
}

}  // namespace
}  // namespace vok
