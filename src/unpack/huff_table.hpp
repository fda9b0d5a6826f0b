// Canonical Huffman decoding table for code lengths of 1 to 15 bits.
//
// A symbol is found by comparing a left-aligned 16-bit peek against one limit
// per code length. Any list of lengths builds a table, complete or not, and
// every pattern decodes to some symbol. The quick table in front answers the
// patterns whose code is at most QuickBits long; it is filled from the same
// limits, so it gives exactly what the limit rule gives.
#pragma once

#include "platform/base.hpp"
#include "unpack/bit_reader.hpp"

namespace vok {

class HuffTable {
 public:
  static constexpr uint32_t MaxSymbols = 299;
  // 2^QuickBits two-byte entries per table: the four tables of a set stay
  // well inside the first-level data cache.
  static constexpr uint32_t QuickBits = 10;

  // n lengths, n at most MaxSymbols; only the low 4 bits of each length count,
  // and 0 means the symbol has no code.
  void Build(const uint8_t* lengths, uint32_t n);

  uint32_t Decode(BitReader& reader) const {
    const uint32_t v = reader.Peek16() & 0xFFFE;
    const uint32_t entry = quick[v >> (16 - QuickBits)];
    if ((entry & 15) != 0) {
      reader.SkipBits(entry & 15);
      return entry >> 4;
    }
    uint32_t len;
    const uint32_t symbol = DecodeByLimits(v, len);
    reader.SkipBits(len);
    return symbol;
  }

  // The same for a left-aligned word of at least 16 valid bits, which is not
  // consumed: the symbol, and in len the number of bits its code takes.
  uint32_t DecodeWord(uint64_t word, uint32_t& len) const {
    const uint32_t entry = quick[word >> (64 - QuickBits)];
    if ((entry & 15) != 0) {
      len = entry & 15;
      return entry >> 4;
    }
    return DecodeByLimits(uint32_t(word >> 48) & 0xFFFE, len);
  }

  // The limit rule itself for a peeked value with its lowest bit clear: the
  // symbol, and in len the number of bits its code takes.
  uint32_t DecodeByLimits(uint32_t v, uint32_t& len) const;

  // The same, and for HuffInfoTable: fast[pattern] = info[symbol] + code
  // length for the patterns the quick table would answer, else 0.
  void Build(const uint8_t* lengths, uint32_t n, const uint32_t* info, uint32_t* fast);

  uint32_t symbolCount = 0;
  uint32_t limit[16] = {};
  uint32_t firstIndex[16] = {};
  uint16_t symbols[MaxSymbols] = {};
  // symbol << 4 | code length; length 0: take the limit rule.
  uint16_t quick[1u << QuickBits] = {};
};

// A table whose every decode also gives what the caller needs of the symbol:
// info[symbol] plus the code length in the low five bits. Build fills one
// entry per quick pattern, so the common case is a single load.
class HuffInfoTable : public HuffTable {
 public:
  explicit HuffInfoTable(const uint32_t* info) : info_(info) {}

  void Build(const uint8_t* lengths, uint32_t n) { HuffTable::Build(lengths, n, info_, fast); }

  // For a left-aligned word of at least 16 valid bits, not consumed.
  uint32_t DecodeInfo(uint64_t word) const {
    const uint32_t entry = fast[word >> (64 - QuickBits)];
    if (entry != 0) return entry;
    uint32_t len;
    const uint32_t symbol = DecodeByLimits(uint32_t(word >> 48) & 0xFFFE, len);
    return info_[symbol] + len;
  }

 private:
  const uint32_t* info_;
  // 0: take the limit rule.
  uint32_t fast[1u << QuickBits] = {};
};

}  // namespace vok
