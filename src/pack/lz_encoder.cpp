#include "pack/lz_encoder.hpp"

#include <algorithm>
#include <cstring>

#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "unpack/lz_codes.hpp"

namespace vok {

namespace {

constexpr uint32_t WindowSize = 0x400000;
constexpr uint32_t WindowMask = WindowSize - 1;
// Distances reach back at most this far, so that every chain entry still in
// reach was written by this file.
constexpr uint32_t MaxDistance = WindowSize - 1;
// Read ahead of the window: what is consumed between two refills.
constexpr uint32_t ChunkSize = 0x400000;
constexpr uint32_t BufferSize = WindowSize + ChunkSize;
// The longest match taken: the most that every kind of match can code.
constexpr uint32_t MaxLength = 257;
// Bytes that must lie ahead of the current one before it is looked at
// (a match and the lazy look one byte further).
constexpr uint32_t Lookahead = MaxLength + 2;

constexpr uint32_t HashBits = 18;
constexpr uint32_t Hash2Bits = 16;

constexpr uint32_t MainSymbols = 299;
constexpr uint32_t DistSymbols = 60;
constexpr uint32_t LowSymbols = 17;
constexpr uint32_t RepSymbols = 28;
constexpr uint32_t TableLengths = MainSymbols + DistSymbols + LowSymbols + RepSymbols;
constexpr uint32_t PreSymbols = 20;
constexpr uint32_t MaxCodeLength = 15;

struct Slots {
  // The length slot of a match length minus its minimum.
  uint8_t lengthSlot[256] = {};
  constexpr Slots() {
    for (uint32_t k = 0; k < 28; k++)
      for (uint32_t e = LengthBase[k]; e < LengthBase[k] + (1u << LengthBits[k]) && e < 256; e++)
        lengthSlot[e] = uint8_t(k);
  }
};
constexpr Slots Slot;

// The distance slot of distance - 1.
inline uint32_t DistSlot(uint32_t d) {
  if (d < 4) return d;
  if (d < 0x20000) {
    uint32_t top = 31 - uint32_t(__builtin_clz(d));
    return 2 * top + ((d >> (top - 1)) & 1);
  }
  if (d < 0x100000) return 34 + ((d - 0x20000) >> 16);
  return 48 + ((d - 0x100000) >> 18);
}

// Length added by the decoder to new matches at far distances.
inline uint32_t LengthBonus(uint32_t distance) { return (distance >= 0x2000) + (distance >= 0x40000); }

inline uint32_t Hash3(const uint8_t* p) {
  const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  return (v * 2654435761u) >> (32 - HashBits);
}
inline uint32_t Hash2(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Code lengths of at most MaxCodeLength bits for n symbols (n <= 299). A
// symbol that is used alone gets one bit; unused symbols get none. When the
// tree comes out too deep the counts are halved and the tree built again.
void BuildLengths(const uint32_t* freq, uint32_t n, uint8_t* lengths) {
  uint32_t f[MainSymbols];
  uint32_t used[MainSymbols];
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; i++) {
    lengths[i] = 0;
    f[i] = freq[i];
    if (f[i] != 0) used[m++] = i;
  }
  if (m == 0) return;
  if (m == 1) {
    lengths[used[0]] = 1;
    return;
  }
  uint32_t weight[2 * MainSymbols];
  uint32_t parent[2 * MainSymbols];
  uint32_t depth[2 * MainSymbols];
  for (;;) {
    std::sort(used, used + m, [&f](uint32_t a, uint32_t b) { return f[a] != f[b] ? f[a] < f[b] : a < b; });
    for (uint32_t i = 0; i < m; i++) weight[i] = f[used[i]];
    // Two queues: the sorted leaves and the inner nodes in the order made,
    // whose weights never decrease.
    uint32_t leaf = 0, inner = m, next = m;
    for (uint32_t k = 0; k + 1 < m; k++) {
      uint32_t pick[2];
      for (uint32_t& p : pick) {
        if (leaf < m && (inner >= next || weight[leaf] <= weight[inner]))
          p = leaf++;
        else
          p = inner++;
      }
      weight[next] = weight[pick[0]] + weight[pick[1]];
      parent[pick[0]] = parent[pick[1]] = next;
      next++;
    }
    const uint32_t root = next - 1;
    depth[root] = 0;
    uint32_t deepest = 0;
    for (uint32_t i = root; i-- > 0;) {
      depth[i] = depth[parent[i]] + 1;
      if (i < m && depth[i] > deepest) deepest = depth[i];
    }
    if (deepest <= MaxCodeLength) {
      for (uint32_t i = 0; i < m; i++) lengths[used[i]] = uint8_t(depth[i]);
      return;
    }
    for (uint32_t i = 0; i < m; i++) f[used[i]] = (f[used[i]] >> 1) | 1;
  }
}

// Canonical codes: shorter codes first, equal lengths by symbol value.
void BuildCodes(const uint8_t* lengths, uint32_t n, uint16_t* codes) {
  uint32_t count[16] = {};
  uint32_t next[16] = {};
  for (uint32_t i = 0; i < n; i++) count[lengths[i]]++;
  count[0] = 0;
  uint32_t code = 0;
  for (uint32_t len = 1; len < 16; len++) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (uint32_t i = 0; i < n; i++) codes[i] = lengths[i] != 0 ? uint16_t(next[lengths[i]]++) : 0;
}

// One table set's codes, all four tables in one array of 404 entries.
struct TableSet {
  uint8_t lengths[TableLengths];
  uint16_t codes[TableLengths];
};

}  // namespace

LzEncoder::~LzEncoder() {
  Free(buffer_);
  Free(head_);
  Free(head2_);
  Free(chain_);
  Free(tokens_);
  Free(out_);
}

void LzEncoder::Allocate() {
  if (buffer_ != nullptr) return;
  buffer_ = static_cast<uint8_t*>(Alloc(BufferSize + 8));
  head_ = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) << HashBits));
  head2_ = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) << Hash2Bits));
  chain_ = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) * WindowSize));
  tokens_ = static_cast<Token*>(Alloc(sizeof(Token) * BlockTokens));
  // A token takes at most 64 bits; the table set and the block end fit in the rest.
  out_ = static_cast<uint8_t*>(Alloc(BlockTokens * 8 + 4096));
  if (buffer_ == nullptr || head_ == nullptr || head2_ == nullptr || chain_ == nullptr || tokens_ == nullptr ||
      out_ == nullptr)
    ReportMemoryError();
}

LzResult LzEncoder::Encode(LzSource& source, LzSink& sink, int level) {
  Allocate();
  level = std::clamp(level, MinLevel, MaxLevel);
  static constexpr uint32_t Depths[6] = {0, 4, 8, 32, 128, 512};
  static constexpr uint32_t Nice[6] = {0, 32, 64, 128, MaxLength, MaxLength};
  // With a match this long in hand, the look one byte further searches less.
  static constexpr uint32_t Good[6] = {0, 0, 8, 16, 32, 64};
  depth_ = Depths[level];
  nice_ = Nice[level];
  good_ = Good[level];
  lazy_ = level >= 2;

  // Chains only ever lead to earlier positions of this file; clearing the
  // heads makes a file's result independent of the files before it.
  std::memset(head_, 0, sizeof(uint32_t) << HashBits);
  std::memset(head2_, 0, sizeof(uint32_t) << Hash2Bits);
  base_ = pos_ = end_ = 0;
  sourceDone_ = sourceFailed_ = false;
  for (uint32_t& d : recent_) d = 0;
  prevLength_ = prevDistance_ = 0;
  tokenCount_ = outCount_ = 0;
  bitBuffer_ = 0;
  bitCount_ = 0;
  consumed = produced = 0;

  Match match;
  bool haveMatch = false;
  for (;;) {
    if (end_ - pos_ < Lookahead && !sourceDone_ && !Fill(source)) return LzResult::SourceFailed;
    if (pos_ >= end_) break;
    if (tokenCount_ + 2 > BlockTokens && !WriteBlock(sink, false)) return LzResult::SinkStopped;
    if (!haveMatch) {
      match = Find(pos_, depth_);
      Insert(pos_);
    }
    haveMatch = false;
    if (match.score <= 0) {
      EmitLiteral(buffer_[pos_++]);
      continue;
    }
    uint32_t inserted = 1;
    if (lazy_ && match.length < nice_ && pos_ + 1 < end_) {
      Match ahead = Find(pos_ + 1, match.length >= good_ ? depth_ / 4 : depth_);
      Insert(pos_ + 1);
      inserted = 2;
      // The byte's literal costs bits too: a later match must gain more.
      if (ahead.score > match.score + 4) {
        EmitLiteral(buffer_[pos_++]);
        match = ahead;
        haveMatch = true;
        continue;
      }
    }
    EmitMatch(match);
    for (uint32_t i = inserted; i < match.length; i++) Insert(pos_ + i);
    pos_ += match.length;
  }
  return WriteBlock(sink, true) ? LzResult::Done : LzResult::SinkStopped;
}

bool LzEncoder::Fill(LzSource& source) {
  if (end_ == BufferSize) {
    // Keep the window behind the current byte, drop what lies before it.
    const uint32_t drop = pos_ - WindowSize;
    std::memmove(buffer_, buffer_ + drop, end_ - drop);
    base_ += drop;
    pos_ -= drop;
    end_ -= drop;
  }
  while (end_ < BufferSize) {
    const int32_t got = source.Read(buffer_ + end_, BufferSize - end_);
    if (got < 0) {
      sourceFailed_ = true;
      return false;
    }
    if (got == 0) {
      sourceDone_ = true;
      break;
    }
    end_ += uint32_t(got);
    consumed += uint32_t(got);
  }
  return true;
}

void LzEncoder::Insert(uint32_t pos) {
  if (pos + 2 >= end_) {
    if (pos + 1 < end_) head2_[Hash2(buffer_ + pos)] = base_ + pos;
    return;
  }
  const uint32_t absolute = base_ + pos;
  const uint32_t h = Hash3(buffer_ + pos);
  chain_[absolute & WindowMask] = head_[h];
  head_[h] = absolute;
  head2_[Hash2(buffer_ + pos)] = absolute;
}

int32_t LzEncoder::ScoreNew(uint32_t length, uint32_t distance) const {
  const uint32_t extra = length - 3 - LengthBonus(distance);
  const uint32_t slot = DistSlot(distance - 1);
  return int32_t(8 * length) - int32_t(14 + LengthBits[Slot.lengthSlot[extra]] + DistanceSlots.bits[slot]);
}

int32_t LzEncoder::ScoreRecent(int index, uint32_t length) const {
  if (index == 0 && length == prevLength_) return int32_t(8 * length) - 6;
  return int32_t(8 * length) - int32_t(8 + index + LengthBits[Slot.lengthSlot[length - 2]]);
}

LzEncoder::Match LzEncoder::Find(uint32_t pos, uint32_t depth) const {
  Match best;
  const uint32_t avail = std::min(end_ - pos, MaxLength);
  if (avail < 2) return best;
  const uint8_t* here = buffer_ + pos;

  for (int k = 0; k < 4; k++) {
    const uint32_t d = recent_[k];
    if (d == 0 || d > pos) continue;
    const uint8_t* there = here - d;
    uint32_t len = 0;
    while (len < avail && there[len] == here[len]) len++;
    if (len < 2) continue;
    const int32_t score = ScoreRecent(k, len);
    if (score > best.score) best = {len, d, k, score};
  }

  uint32_t longest = 0;
  if (avail >= 3) {
    const uint32_t absolute = base_ + pos;
    uint32_t candidate = head_[Hash3(here)];
    uint32_t lastDistance = 0;
    for (uint32_t step = 0; step < depth; step++) {
      const uint32_t d = absolute - candidate;
      if (d <= lastDistance || d > MaxDistance || d > pos) break;
      lastDistance = d;
      const uint8_t* there = here - d;
      if (there[longest] == here[longest] && there[0] == here[0]) {
        uint32_t len = 0;
        while (len < avail && there[len] == here[len]) len++;
        if (len > longest) {
          longest = len;
          if (len >= 3 + LengthBonus(d)) {
            const int32_t score = ScoreNew(len, d);
            if (score > best.score) best = {len, d, -1, score};
          }
          if (len >= nice_ || len == avail) break;
        }
      }
      candidate = chain_[candidate & WindowMask];
    }
  }

  if (best.length < 3) {
    // Two bytes close by: the short-distance codes.
    const uint32_t d = base_ + pos - head2_[Hash2(here)];
    if (d >= 1 && d <= 256 && d <= pos && here[-int32_t(d)] == here[0] && here[1 - int32_t(d)] == here[1]) {
      const uint32_t k = d > 192 ? 7 : d > 128 ? 6 : d > 64 ? 5 : d > 32 ? 4 : d > 16 ? 3 : d > 8 ? 2 : d > 4 ? 1 : 0;
      const int32_t score = 16 - int32_t(11 + ShortDistBits[k]);
      if (score > best.score) best = {2, d, -1, score};
    }
  }
  return best;
}

void LzEncoder::EmitLiteral(uint8_t byte) { tokens_[tokenCount_++] = {byte, 0, 0}; }

void LzEncoder::PushDistance(uint32_t distance) {
  recent_[3] = recent_[2];
  recent_[2] = recent_[1];
  recent_[1] = recent_[0];
  recent_[0] = distance;
}

void LzEncoder::EmitMatch(const Match& match) {
  const uint32_t len = match.length;
  const uint32_t dist = match.distance;
  if (match.recent == 0 && len == prevLength_) {
    tokens_[tokenCount_++] = {258, 0, 0};
    return;
  }
  if (match.recent >= 0) {
    const int k = match.recent;
    for (int i = k; i > 0; i--) recent_[i] = recent_[i - 1];
    recent_[0] = dist;
    tokens_[tokenCount_++] = {uint16_t(259 + k), uint16_t(len - 2), 0};
  } else if (len == 2) {
    uint32_t k = 7;
    while (ShortDistBase[k] + 1u > dist) k--;
    PushDistance(dist);
    tokens_[tokenCount_++] = {uint16_t(263 + k), 0, dist - 1 - ShortDistBase[k]};
  } else {
    const uint32_t extra = len - 3 - LengthBonus(dist);
    PushDistance(dist);
    tokens_[tokenCount_++] = {uint16_t(271 + Slot.lengthSlot[extra]), uint16_t(extra), dist - 1};
  }
  prevLength_ = len;
  prevDistance_ = dist;
}

void LzEncoder::PutBits(uint32_t value, uint32_t count) {
  bitBuffer_ = (bitBuffer_ << count) | value;
  bitCount_ += count;
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    out_[outCount_++] = uint8_t(bitBuffer_ >> bitCount_);
  }
}

void LzEncoder::WriteTables(const uint8_t* lengths) {
  // The 404 lengths as symbols of the pre-table: 0-15 a length, 16/17 a run
  // of the previous length, 18/19 a run of zeros (no difference coding).
  struct Item {
    uint8_t symbol, bits;
    uint8_t extra;
  };
  Item items[TableLengths];
  uint32_t count = 0;
  for (uint32_t i = 0; i < TableLengths;) {
    const uint8_t len = lengths[i];
    uint32_t run = 1;
    while (i + run < TableLengths && lengths[i + run] == len && run < 138) run++;
    if (len == 0) {
      if (run >= 11) {
        items[count++] = {19, 7, uint8_t(run - 11)};
      } else if (run >= 3) {
        items[count++] = {18, 3, uint8_t(run - 3)};
      } else {
        items[count++] = {0, 0, 0};
        run = 1;
      }
      i += run;
      continue;
    }
    items[count++] = {len, 0, 0};
    i++;
    run--;
    if (run >= 11) {
      items[count++] = {17, 7, uint8_t(run - 11)};
      i += run;
    } else if (run >= 3) {
      items[count++] = {16, 3, uint8_t(run - 3)};
      i += run;
    }
  }
  uint32_t freq[PreSymbols] = {};
  for (uint32_t i = 0; i < count; i++) freq[items[i].symbol]++;
  uint8_t preLengths[PreSymbols];
  uint16_t preCodes[PreSymbols];
  BuildLengths(freq, PreSymbols, preLengths);
  BuildCodes(preLengths, PreSymbols, preCodes);

  // Block header: LZ, lengths not built on the previous set.
  PutBits(0, 2);
  for (uint32_t i = 0; i < PreSymbols;) {
    const uint32_t len = preLengths[i];
    if (len == 0) {
      uint32_t run = 1;
      while (i + run < PreSymbols && preLengths[i + run] == 0 && run < 17) run++;
      if (run >= 3) {
        PutBits(15, 4);
        PutBits(run - 2, 4);
        i += run;
        continue;
      }
    }
    PutBits(len, 4);
    if (len == 15) PutBits(0, 4);
    i++;
  }
  for (uint32_t i = 0; i < count; i++) {
    PutBits(preCodes[items[i].symbol], preLengths[items[i].symbol]);
    if (items[i].bits != 0) PutBits(items[i].extra, items[i].bits);
  }
}

bool LzEncoder::WriteBlock(LzSink& sink, bool last) {
  uint32_t freq[TableLengths] = {};
  uint32_t* mainFreq = freq;
  uint32_t* distFreq = freq + MainSymbols;
  uint32_t* lowFreq = distFreq + DistSymbols;
  uint32_t* repFreq = lowFreq + LowSymbols;
  for (uint32_t i = 0; i < tokenCount_; i++) {
    const Token& t = tokens_[i];
    mainFreq[t.symbol]++;
    if (t.symbol >= 271) {
      const uint32_t slot = DistSlot(t.distance);
      distFreq[slot]++;
      if (slot > 9 && DistanceSlots.bits[slot] > 0) lowFreq[(t.distance - DistanceSlots.base[slot]) & 15]++;
    } else if (t.symbol >= 259 && t.symbol < 263) {
      repFreq[Slot.lengthSlot[t.length]]++;
    }
  }
  mainFreq[256]++;

  TableSet set;
  BuildLengths(mainFreq, MainSymbols, set.lengths);
  BuildLengths(distFreq, DistSymbols, set.lengths + MainSymbols);
  BuildLengths(lowFreq, LowSymbols, set.lengths + MainSymbols + DistSymbols);
  BuildLengths(repFreq, RepSymbols, set.lengths + MainSymbols + DistSymbols + LowSymbols);
  BuildCodes(set.lengths, MainSymbols, set.codes);
  BuildCodes(set.lengths + MainSymbols, DistSymbols, set.codes + MainSymbols);
  BuildCodes(set.lengths + MainSymbols + DistSymbols, LowSymbols, set.codes + MainSymbols + DistSymbols);
  BuildCodes(set.lengths + MainSymbols + DistSymbols + LowSymbols, RepSymbols,
             set.codes + MainSymbols + DistSymbols + LowSymbols);

  // A table set starts on a byte boundary.
  if (bitCount_ != 0) PutBits(0, 8 - bitCount_);
  WriteTables(set.lengths);

  const uint8_t* len = set.lengths;
  const uint16_t* code = set.codes;
  const uint32_t distAt = MainSymbols, lowAt = distAt + DistSymbols, repAt = lowAt + LowSymbols;
  for (uint32_t i = 0; i < tokenCount_; i++) {
    const Token& t = tokens_[i];
    PutBits(code[t.symbol], len[t.symbol]);
    if (t.symbol < 258) continue;
    if (t.symbol >= 271) {
      const uint32_t k = t.symbol - 271;
      if (LengthBits[k] != 0) PutBits(t.length - LengthBase[k], LengthBits[k]);
      const uint32_t slot = DistSlot(t.distance);
      PutBits(code[distAt + slot], len[distAt + slot]);
      const uint32_t bits = DistanceSlots.bits[slot];
      const uint32_t extra = t.distance - DistanceSlots.base[slot];
      if (bits > 0 && slot > 9) {
        if (bits > 4) PutBits(extra >> 4, bits - 4);
        PutBits(code[lowAt + (extra & 15)], len[lowAt + (extra & 15)]);
      } else if (bits > 0) {
        PutBits(extra, bits);
      }
    } else if (t.symbol >= 263) {
      PutBits(t.distance, ShortDistBits[t.symbol - 263]);
    } else if (t.symbol >= 259) {
      const uint32_t k = Slot.lengthSlot[t.length];
      PutBits(code[repAt + k], len[repAt + k]);
      if (LengthBits[k] != 0) PutBits(t.length - LengthBase[k], LengthBits[k]);
    }
  }
  tokenCount_ = 0;

  // End of block: 1 = a table set follows; 01 = end of the file.
  PutBits(code[256], len[256]);
  if (last) {
    PutBits(1, 2);
    if (bitCount_ != 0) PutBits(0, 8 - bitCount_);
  } else {
    PutBits(1, 1);
  }
  return FlushBytes(sink);
}

bool LzEncoder::FlushBytes(LzSink& sink) {
  // Whole bytes only; a partial byte stays in bitBuffer_.
  if (outCount_ == 0) return true;
  const uint32_t n = outCount_;
  outCount_ = 0;
  produced += n;
  return sink.Write(out_, n);
}

}  // namespace vok
