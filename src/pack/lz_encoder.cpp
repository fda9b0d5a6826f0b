#include "pack/lz_encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "unpack/lz_codes.hpp"

namespace vok {

namespace {

constexpr uint32_t WindowSize = 0x400000;
constexpr uint32_t WindowMask = WindowSize - 1;
// Distances reach back at most this far.
constexpr uint32_t MaxDistance = WindowSize - 1;
// Read ahead of the window: what is consumed between two refills.
constexpr uint32_t ChunkSize = 0x400000;
constexpr uint32_t BufferSize = WindowSize + ChunkSize;
// The longest match taken: the most that every kind of match can code.
constexpr uint32_t MaxLength = 257;
// Positions the cost-based parse looks ahead at most.
constexpr uint32_t OptimalSpan = 4096;

constexpr uint32_t HashBits = 22;
constexpr uint32_t Hash2Bits = 16;
constexpr uint32_t TreeHashBits = 20;

constexpr uint32_t MainSymbols = 299;
constexpr uint32_t DistSymbols = 60;
constexpr uint32_t LowSymbols = 17;
constexpr uint32_t RepSymbols = 28;
constexpr uint32_t DistAt = MainSymbols;
constexpr uint32_t LowAt = DistAt + DistSymbols;
constexpr uint32_t RepAt = LowAt + LowSymbols;
constexpr uint32_t TableLengths = RepAt + RepSymbols;
constexpr uint32_t PreSymbols = 20;
constexpr uint32_t MaxCodeLength = 15;
// Token::low of a match without a coded low part.
constexpr uint8_t NoLow = 17;
constexpr uint8_t LowRepeatSymbol = 16;
// Final blocks of solid files shorter than this get a table set that codes
// every symbol, so that the next file can go on with it.
constexpr uint32_t CompleteBelow = 0x8000;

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

// The short-distance slot (main symbol - 263) of a distance of 1 to 256.
inline uint32_t ShortSlot(uint32_t dist) {
  uint32_t k = 7;
  while (ShortDistBase[k] + 1u > dist) k--;
  return k;
}

// Length added by the decoder to new matches at far distances.
inline uint32_t LengthBonus(uint32_t distance) { return (distance >= 0x2000) + (distance >= 0x40000); }

inline uint32_t HashTree(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - TreeHashBits);
}
inline uint32_t Hash2(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t Hash4(uint32_t fourBytes) { return (fourBytes * 2654435761u) >> (32 - HashBits); }
constexpr uint32_t Hash3SmallBits = 16;
inline uint32_t Hash3Small(const uint8_t* p) {
  const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  return (v * 2654435761u) >> (32 - Hash3SmallBits);
}
// Level 1 keeps two candidates per bucket instead of chains.
constexpr uint32_t BucketBits = 18;
inline uint32_t BucketOf(uint32_t fourBytes) { return (fourBytes * 2654435761u) >> (32 - BucketBits); }
// The first four bytes at p as one number (zeros past the end of the data),
// and the part of it that holds the first three.
inline uint32_t FirstBytes(const uint8_t* p, uint32_t avail) {
  uint8_t bytes[4] = {};
  std::memcpy(bytes, p, avail < 4 ? avail : 4);
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}
constexpr uint32_t FirstThree = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
// treeHead_ holds the tree roots and the latest place of each three bytes.
constexpr uint32_t Tree3At = 1u << TreeHashBits;
constexpr uint32_t TreeHeadEntries = Tree3At + (1u << Hash3SmallBits);
// head_ holds the chain heads or the buckets (position, bytes, position, bytes).
constexpr uint32_t Head3At = 1u << HashBits;
constexpr uint32_t BucketEntries = 4u << BucketBits;
constexpr uint32_t HeadEntries = std::max(Head3At + (1u << Hash3SmallBits), BucketEntries);

// How many bytes from len on agree, up to limit; eight at a time.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t limit) {
  while (len + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) {
      // The first differing byte: the lowest in memory order.
      if constexpr (std::endian::native == std::endian::little)
        return len + uint32_t(__builtin_ctzll(x ^ y)) / 8;
      else
        return len + uint32_t(__builtin_clzll(x ^ y)) / 8;
    }
    len += 8;
  }
  while (len < limit && a[len] == b[len]) len++;
  return len;
}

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

void BuildSetCodes(const uint8_t* lengths, uint16_t* codes) {
  BuildCodes(lengths, MainSymbols, codes);
  BuildCodes(lengths + DistAt, DistSymbols, codes + DistAt);
  BuildCodes(lengths + LowAt, LowSymbols, codes + LowAt);
  BuildCodes(lengths + RepAt, RepSymbols, codes + RepAt);
}

// The 404 code lengths of a table set for the given counts. complete: every
// symbol the compressor may use gets a code, whether counted or not.
void BuildSetLengths(const uint32_t* freq, uint8_t* lengths, bool complete) {
  uint32_t f[TableLengths];
  std::memcpy(f, freq, sizeof f);
  if (f[256] == 0) f[256] = 1;
  if (complete) {
    for (uint32_t i = 0; i < TableLengths; i++)
      if (f[i] == 0 && i != 257) f[i] = 1;
  }
  BuildLengths(f, MainSymbols, lengths);
  BuildLengths(f + DistAt, DistSymbols, lengths + DistAt);
  BuildLengths(f + LowAt, LowSymbols, lengths + LowAt);
  BuildLengths(f + RepAt, RepSymbols, lengths + RepAt);
}

constexpr uint64_t Unusable = uint64_t(1) << 60;

// Bits the counted symbols take with these lengths (extra bits left out);
// Unusable when a counted symbol has no code.
uint64_t CodedBits(const uint32_t* freq, const uint8_t* lengths) {
  uint64_t bits = 0;
  for (uint32_t i = 0; i < TableLengths; i++) {
    if (freq[i] == 0) continue;
    if (lengths[i] == 0) return Unusable;
    bits += uint64_t(freq[i]) * lengths[i];
  }
  return bits;
}

// A table set as symbols of the pre-table: 0-15 a length (or a difference
// from the previous set's length), 16/17 the previous length again, 18/19 a
// run of zeros.
struct TableItem {
  uint8_t symbol;
  uint8_t bits;
  uint8_t extra;
};

uint32_t MakeTableItems(const uint8_t* lengths, const uint8_t* previous, TableItem* items) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < TableLengths;) {
    const uint8_t len = lengths[i];
    uint32_t run = 1;
    while (i + run < TableLengths && lengths[i + run] == len && run < 138) run++;
    if (len == 0 && run >= 3) {
      items[count++] = run >= 11 ? TableItem{19, 7, uint8_t(run - 11)} : TableItem{18, 3, uint8_t(run - 3)};
      i += run;
      continue;
    }
    if (i > 0 && lengths[i - 1] == len && run >= 3) {
      items[count++] = run >= 11 ? TableItem{17, 7, uint8_t(run - 11)} : TableItem{16, 3, uint8_t(run - 3)};
      i += run;
      continue;
    }
    items[count++] = {uint8_t((len - previous[i]) & 15), 0, 0};
    i++;
  }
  return count;
}

// The pre-table for a list of items, and the bits the whole table set takes
// after the two header bits.
uint32_t PlanPreTable(const TableItem* items, uint32_t count, uint8_t* preLengths) {
  uint32_t freq[PreSymbols] = {};
  for (uint32_t i = 0; i < count; i++) freq[items[i].symbol]++;
  BuildLengths(freq, PreSymbols, preLengths);
  uint32_t bits = 0;
  for (uint32_t i = 0; i < PreSymbols;) {
    if (preLengths[i] == 0) {
      uint32_t run = 1;
      while (i + run < PreSymbols && preLengths[i + run] == 0 && run < 17) run++;
      if (run >= 3) {
        bits += 8;
        i += run;
        continue;
      }
    }
    bits += preLengths[i] == 15 ? 8 : 4;
    i++;
  }
  for (uint32_t i = 0; i < count; i++) bits += preLengths[items[i].symbol] + items[i].bits;
  return bits;
}

// Bits of the cheaper way to write lengths after previous.
uint32_t TableBits(const uint8_t* lengths, const uint8_t* previous) {
  static constexpr uint8_t Zeros[TableLengths] = {};
  TableItem items[TableLengths];
  uint8_t pre[PreSymbols];
  const uint32_t plain = PlanPreTable(items, MakeTableItems(lengths, Zeros, items), pre);
  const uint32_t delta = PlanPreTable(items, MakeTableItems(lengths, previous, items), pre);
  return 2 + std::min(plain, delta);
}

}  // namespace

// Bits each symbol is expected to cost, from the code lengths of the block
// being built; the cost-based parse compares paths with them.
struct LzEncoder::Prices {
  uint32_t main[MainSymbols];
  uint32_t dist[DistSymbols];
  uint32_t low[LowSymbols];
  // A new match's length part by length - 3 - bonus; a recent-distance
  // match's symbol and length by length - 2.
  uint32_t length[256];
  uint32_t recent[4][256];

  void From(const uint8_t* lengths) {
    auto price = [](uint8_t len) { return len != 0 ? uint32_t(len) : 18u; };
    for (uint32_t i = 0; i < MainSymbols; i++) main[i] = price(lengths[i]);
    for (uint32_t i = 0; i < DistSymbols; i++) dist[i] = price(lengths[DistAt + i]);
    for (uint32_t i = 0; i < LowSymbols; i++) low[i] = price(lengths[LowAt + i]);
    for (uint32_t e = 0; e < 256; e++) {
      const uint32_t k = Slot.lengthSlot[e];
      length[e] = main[271 + k] + LengthBits[k];
      for (uint32_t r = 0; r < 4; r++) recent[r][e] = main[259 + r] + price(lengths[RepAt + k]) + LengthBits[k];
    }
  }
  uint32_t Distance(uint32_t dist) const {
    const uint32_t d = dist - 1;
    const uint32_t slot = DistSlot(d);
    const uint32_t bits = DistanceSlots.bits[slot];
    if (slot > 9) return this->dist[slot] + bits - 4 + low[(d - DistanceSlots.base[slot]) & 15];
    return this->dist[slot] + bits;
  }
  uint32_t Short(uint32_t dist) const {
    const uint32_t k = ShortSlot(dist);
    return main[263 + k] + ShortDistBits[k];
  }
};

// One position of the cost-based parse: the cheapest way found to reach it,
// and the decoder state that way leaves.
struct LzEncoder::Node {
  enum Kind : uint8_t { Literal, NewMatch, Recent0 };  // Recent0 + k: recent distance k
  uint32_t cost;
  uint32_t from;
  uint32_t length;
  uint32_t distance;
  uint8_t kind;
  uint32_t recent[4];
  uint32_t prevLength;
};

namespace {

struct LevelSettings {
  bool tree;
  uint32_t depth;  // chain steps, or tree nodes visited
  uint32_t nice;   // a match this long is taken at once
  uint32_t good;   // lazy: with a match this long the look further searches less
  // Cost-based parse: every length up to this is tried, longer ones only whole.
  uint32_t allLengths;
  // Lazy: a match this long is taken without looking one byte further.
  uint32_t lazyBelow;
};
// How deep Absorb walks the tree when it adds a position.
constexpr uint32_t AbsorbDepth = 8;

constexpr LevelSettings Levels[6] = {
    {false, 0, 0, 0, 0, 0},      {false, 4, 32, 0, 0, 0},      {false, 6, 64, 8, 0, 16},
    {false, 16, 128, 16, 0, 32}, {true, 12, 48, 0, 24, 0},     {true, 32, 96, 0, 48, 0},
};

}  // namespace

LzEncoder::~LzEncoder() {
  Free(buffer_);
  Free(head_);
  Free(head2_);
  Free(chain_);
  Free(treeHead_);
  Free(son_);
  Free(nodes_);
  Free(prices_);
  Free(tokens_);
  Free(out_);
  Free(defs_);
}

namespace {
constexpr uint32_t TokenCapacity = LzEncoder::MaxBlockTokens + LzEncoder::SegmentTokens + OptimalSpan + 64;
// Filter definitions among the symbols: a segment closes once it holds this
// many bytes of them, and joins the pending block only while the two hold
// at most the second figure.
constexpr uint32_t SegmentDefBytes = 0x4000;
constexpr uint32_t BlockDefBytes = 0x10000;
// A token takes at most 64 bits; a table set and the block ends fit in the
// 8 KiB after them. A block's definitions take at most BlockDefBytes, or one
// segment's worth, whose last definition may be a whole one of the largest.
constexpr uint32_t OutCapacity =
    TokenCapacity * 8 + 8192 + std::max(BlockDefBytes, SegmentDefBytes + LzFilterPlacer::MaxDefinition + 4);
}  // namespace

void LzEncoder::Allocate(bool tree) {
  if (buffer_ == nullptr) {
    buffer_ = static_cast<uint8_t*>(Alloc(BufferSize + 8));
    head2_ = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) << Hash2Bits));
    tokens_ = static_cast<Token*>(Alloc(sizeof(Token) * TokenCapacity));
    out_ = static_cast<uint8_t*>(Alloc(OutCapacity));
    if (buffer_ == nullptr || head2_ == nullptr || tokens_ == nullptr || out_ == nullptr) ReportMemoryError();
  }
  if (tree && son_ == nullptr) {
    treeHead_ = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) * TreeHeadEntries));
    son_ = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) * 2 * WindowSize));
    nodes_ = static_cast<Node*>(Alloc(sizeof(Node) * (OptimalSpan + MaxLength + 2)));
    prices_ = static_cast<Prices*>(Alloc(sizeof(Prices)));
    if (treeHead_ == nullptr || son_ == nullptr || nodes_ == nullptr || prices_ == nullptr) ReportMemoryError();
    // Links are only followed once written, but renormalising reads them all.
    std::memset(son_, 0, sizeof(uint32_t) * 2 * WindowSize);
  }
  if (!tree && chain_ == nullptr) {
    head_ = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) * HeadEntries));
    chain_ = static_cast<uint32_t*>(Alloc(sizeof(uint32_t) * 2 * WindowSize));
    if (head_ == nullptr || chain_ == nullptr) ReportMemoryError();
  }
}

void LzEncoder::StartStream(int level) {
  level_ = std::clamp(level, MinLevel, MaxLevel);
  const LevelSettings& s = Levels[level_];
  tree_ = s.tree;
  depth_ = s.depth;
  nice_ = s.nice;
  good_ = s.good;
  lazy_ = !s.tree && level_ >= 2;
  lazyBelow_ = s.lazyBelow;
  buckets_ = level_ == 1;
  // What must lie ahead of the current byte before it is looked at: a match
  // and the lazy look one byte further, or the whole span of the parse.
  lookahead_ = (tree_ ? OptimalSpan : 2) + MaxLength + 2;
  Allocate(tree_);

  // A stream's result does not depend on the streams before it: their
  // positions all lie before the new buffer, where no search looks. The new
  // stream's absolute positions start after the last one's; only when they
  // run high, or the kind of search changes, are the tables emptied (so that
  // packing many small files does not clear megabytes for each). An empty
  // entry (0) always lies before the buffer, whose first byte is at base_ >= 1.
  ForgetBuffer(streamKind_ == (tree_ ? 2 : buckets_ ? 1 : 3));
  for (uint32_t& d : recent_) d = 0;
  prevLength_ = 0;
  lastLow_ = lowRepeat_ = 0;
  std::memset(savedLengths_, 0, sizeof savedLengths_);
  tokenCount_ = pendingEnd_ = 0;
  live_ = endLive_ = false;
  outCount_ = 0;
  bitBuffer_ = 0;
  bitCount_ = 0;
  if (tree_) {
    // Before any statistics: literals about a byte, matches a little less.
    uint8_t guess[TableLengths];
    std::memset(guess, 8, sizeof guess);
    for (uint32_t i = 256; i < MainSymbols; i++) guess[i] = 9;
    guess[258] = 6;
    guess[259] = 6;
    std::memset(guess + DistAt, 6, DistSymbols);
    std::memset(guess + LowAt, 4, LowSymbols);
    std::memset(guess + RepAt, 4, RepSymbols);
    prices_->From(guess);
  }
}

void LzEncoder::ForgetBuffer(bool sameKind) {
  if (sameKind && uint64_t(base_) + end_ + BufferSize < rebaseAbove) {
    base_ += end_;
  } else {
    std::memset(head2_, 0, sizeof(uint32_t) << Hash2Bits);
    if (tree_)
      std::memset(treeHead_, 0, sizeof(uint32_t) * TreeHeadEntries);
    else
      std::memset(head_, 0, sizeof(uint32_t) * (buckets_ ? BucketEntries : HeadEntries));
    base_ = 1;
    streamKind_ = tree_ ? 2 : buckets_ ? 1 : 3;
  }
  pos_ = end_ = 0;
}

LzResult LzEncoder::Encode(LzSource& source, LzSink& sink, int level, LzStream stream, LzFilterPlacer* filters,
                           LzEnd end) {
  if (stream == LzStream::Resume) {
    if (!streamOpen_) return LzResult::SourceFailed;
  } else {
    if (stream != LzStream::SolidNext || !streamOpen_) StartStream(level);
    solidStream_ = stream != LzStream::Alone;
  }
  filters_ = filters;
  emitted_ = 0;
  nextFilterAt_ = filters != nullptr ? filters->NextBlockAt() : UINT64_MAX;
  defsUsed_ = 0;
  pendingDefBytes_ = segmentDefBytes_ = 0;
  streamOpen_ = false;
  sourceDone_ = false;
  consumed = produced = 0;
  tableSets = deltaTableSets = lowRepeats = 0;
  keptTables = false;

  Match match;
  bool haveMatch = false;
  for (;;) {
    if (end_ - pos_ < lookahead_ && !sourceDone_ && !Fill(source)) return LzResult::SourceFailed;
    if (pos_ >= end_) break;
    if ((tokenCount_ - pendingEnd_ >= SegmentTokens || segmentDefBytes_ >= SegmentDefBytes) && !CloseSegment(sink))
      return LzResult::SinkStopped;
    if (tree_)
      StepOptimal();
    else
      StepLazy(haveMatch, match);
  }
  if (!(end == LzEnd::File ? FinishFile(sink) : FinishForNewBlock(sink))) return LzResult::SinkStopped;
  streamOpen_ = true;
  return LzResult::Done;
}

int32_t LzMemorySource::Read(uint8_t* buffer, uint32_t count) {
  const uint32_t n = uint32_t(std::min<size_t>(count, left_));
  if (n == 0) return 0;
  std::memcpy(buffer, data_, n);
  data_ += n;
  left_ -= n;
  return int32_t(n);
}

LzResult LzEncoder::Absorb(const uint8_t* data, size_t size) {
  if (!streamOpen_) return LzResult::SourceFailed;
  if (size > WindowSize) {
    // Only the last window's worth can be reached from what follows; the
    // buffer starts again with it rather than moving older bytes along.
    ForgetBuffer(true);
    data += size - WindowSize;
    size = WindowSize;
  }
  LzMemorySource source(data, size);
  streamOpen_ = false;
  sourceDone_ = false;
  consumed = produced = 0;
  // The tree is walked less deep than for coding: nothing is looked for here.
  const uint32_t depth = depth_;
  depth_ = std::min<uint32_t>(depth_, AbsorbDepth);
  for (;;) {
    if (end_ - pos_ < lookahead_ && !sourceDone_ && !Fill(source)) {
      depth_ = depth;
      return LzResult::SourceFailed;
    }
    if (pos_ >= end_) break;
    if (tree_)
      TreeFind(pos_, nullptr, false, nullptr);
    else
      Insert(pos_);
    pos_++;
  }
  depth_ = depth;
  streamOpen_ = true;
  return LzResult::Done;
}

bool LzEncoder::Fill(LzSource& source) {
  if (end_ == BufferSize) {
    // Keep the window behind the current byte, drop what lies before it.
    const uint32_t drop = pos_ - WindowSize;
    std::memmove(buffer_, buffer_ + drop, end_ - drop);
    base_ += drop;
    pos_ -= drop;
    end_ -= drop;
    if (base_ > rebaseAbove) Renormalize();
  }
  while (end_ < BufferSize) {
    const int32_t got = source.Read(buffer_ + end_, BufferSize - end_);
    if (got < 0) return false;
    if (got == 0) {
      sourceDone_ = true;
      break;
    }
    end_ += uint32_t(got);
    consumed += uint32_t(got);
  }
  return true;
}

void LzEncoder::Renormalize() {
  // Absolute positions shrink by a whole number of windows, so that every
  // position keeps its slot in the cyclic arrays. Entries older than that
  // lie before the buffer and become empty.
  const uint32_t shift = (base_ - 1) & ~WindowMask;
  auto rebase = [shift](uint32_t* table, size_t count) {
    if (table == nullptr) return;
    for (size_t i = 0; i < count; i++) table[i] = table[i] > shift ? table[i] - shift : 0;
  };
  rebase(head2_, size_t(1) << Hash2Bits);
  if (tree_) {
    rebase(treeHead_, TreeHeadEntries);
    rebase(son_, size_t(2) * WindowSize);
  } else if (buckets_) {
    // Positions only; the bytes beside them stay as they are.
    for (size_t i = 0; i < BucketEntries; i += 2) head_[i] = head_[i] > shift ? head_[i] - shift : 0;
  } else {
    rebase(head_, HeadEntries);
    // Links only; the bytes beside them stay as they are.
    for (size_t i = 0; i < size_t(2) * WindowSize; i += 2) chain_[i] = chain_[i] > shift ? chain_[i] - shift : 0;
  }
  base_ -= shift;
}

// ---- Hash chains ----------------------------------------------------------

void LzEncoder::Insert(uint32_t pos) {
  if (pos + 2 >= end_) {
    if (pos + 1 < end_) head2_[Hash2(buffer_ + pos)] = base_ + pos;
    return;
  }
  const uint32_t absolute = base_ + pos;
  if (buckets_) {
    head2_[Hash2(buffer_ + pos)] = absolute;
    if (pos + 4 > end_) return;
    uint32_t tag;
    std::memcpy(&tag, buffer_ + pos, 4);
    uint32_t* bucket = head_ + 4 * BucketOf(tag);
    bucket[2] = bucket[0];
    bucket[3] = bucket[1];
    bucket[0] = absolute;
    bucket[1] = tag;
    return;
  }
  head2_[Hash2(buffer_ + pos)] = absolute;
  head_[Head3At + Hash3Small(buffer_ + pos)] = absolute;
  if (pos + 4 > end_) return;
  uint32_t first;
  std::memcpy(&first, buffer_ + pos, 4);
  const uint32_t h = Hash4(first);
  uint32_t* node = chain_ + 2 * (absolute & WindowMask);
  node[0] = head_[h];
  node[1] = first;
  head_[h] = absolute;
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

  uint32_t longest = 0;
  for (int k = 0; k < 4; k++) {
    const uint32_t d = recent_[k];
    if (d == 0 || d > pos) continue;
    const uint32_t len = MatchLength(here - d, here, 0, avail);
    if (len < 2) continue;
    longest = std::max(longest, len);
    const int32_t score = ScoreRecent(k, len);
    if (score > best.score) best = {len, d, k, score};
  }
  // A recent distance codes cheaper than a new one: a new match must be
  // longer, and after a long one the search is shorter or skipped.
  if (longest >= nice_ || longest == avail) return best;
  if (good_ != 0 && longest >= good_) depth = (depth + 3) / 4;

  if (buckets_ && avail >= 4) {
    // The two latest positions whose next four bytes hashed here, with those
    // bytes alongside: old data is read only for a likely match.
    uint32_t tag;
    std::memcpy(&tag, here, 4);
    const uint32_t* bucket = head_ + 4 * BucketOf(tag);
    for (int way = 0; way < 2; way++) {
      const uint32_t d = base_ + pos - bucket[2 * way];
      if (bucket[2 * way + 1] != tag || d > MaxDistance || d > pos || d == 0) continue;
      const uint32_t len = MatchLength(here - d, here, 4, avail);
      if (len <= longest) continue;
      longest = len;
      if (len >= 3 + LengthBonus(d)) {
        const int32_t score = ScoreNew(len, d);
        if (score > best.score) best = {len, d, -1, score};
      }
    }
  } else if (!buckets_ && avail >= 3) {
    // Chains link positions whose next four bytes hash alike, each link with
    // those four bytes beside it: old data is read only where all four agree.
    const uint32_t absolute = base_ + pos;
    const uint32_t first = FirstBytes(here, avail);
    uint32_t candidate = avail >= 4 ? head_[Hash4(first)] : 0;
    uint32_t lastDistance = 0;
    for (uint32_t step = 0; step < depth; step++) {
      const uint32_t d = absolute - candidate;
      if (d <= lastDistance || d > MaxDistance || d > pos) break;
      lastDistance = d;
      const uint32_t* node = chain_ + 2 * (candidate & WindowMask);
      candidate = node[0];
      if (node[1] != first) continue;
      const uint8_t* there = here - d;
      if (there[longest] == here[longest]) {
        const uint32_t len = MatchLength(there, here, 0, avail);
        if (len > longest) {
          longest = len;
          if (len >= 3 + LengthBonus(d)) {
            const int32_t score = ScoreNew(len, d);
            if (score > best.score) best = {len, d, -1, score};
          }
          if (len >= nice_ || len == avail) break;
        }
      }
    }
  }

  if (!buckets_ && longest < 3 && avail >= 3) {
    // Three bytes nearby: the latest place only.
    const uint32_t d = base_ + pos - head_[Head3At + Hash3Small(here)];
    if (d <= pos && d < 0x2000 && ((FirstBytes(here - d, 3) ^ FirstBytes(here, 3)) & FirstThree) == 0) {
      const uint32_t len = MatchLength(here - d, here, 0, avail);
      if (len >= 3) {
        const int32_t score = ScoreNew(len, d);
        if (score > best.score) best = {len, d, -1, score};
      }
    }
  }
  if (best.length < 3) {
    // Two bytes close by: the short-distance codes.
    const uint32_t d = base_ + pos - head2_[Hash2(here)];
    if (d >= 1 && d <= 256 && d <= pos && here[-int32_t(d)] == here[0] && here[1 - int32_t(d)] == here[1]) {
      const int32_t score = 16 - int32_t(11 + ShortDistBits[ShortSlot(d)]);
      if (score > best.score) best = {2, d, -1, score};
    }
  }
  return best;
}

void LzEncoder::StepLazy(bool& haveMatch, Match& match) {
  if (!haveMatch) {
    match = Find(pos_, depth_);
    Insert(pos_);
  }
  haveMatch = false;
  if (match.score <= 0) {
    EmitLiteral(buffer_[pos_++]);
    return;
  }
  uint32_t inserted = 1;
  if (lazy_ && match.length < lazyBelow_ && pos_ + 1 < end_) {
    Match ahead = Find(pos_ + 1, match.length >= good_ ? depth_ / 4 : depth_);
    Insert(pos_ + 1);
    inserted = 2;
    // The byte's literal costs bits too: a later match must gain more.
    if (ahead.score > match.score + 4) {
      EmitLiteral(buffer_[pos_++]);
      match = ahead;
      haveMatch = true;
      return;
    }
  }
  EmitMatch(match);
  for (uint32_t i = inserted; i < match.length; i++) Insert(pos_ + i);
  pos_ += match.length;
}

// ---- Binary tree and the cost-based parse ----------------------------------

uint32_t LzEncoder::TreeFind(uint32_t pos, Pair* out, bool collect, uint32_t* shortDist) {
  const uint32_t avail = end_ - pos;
  const uint32_t limit = avail < MaxLength ? avail : MaxLength;
  const uint8_t* here = buffer_ + pos;
  const uint32_t absolute = base_ + pos;
  if (shortDist != nullptr) *shortDist = 0;
  if (limit < 2) return 0;
  uint32_t& head2 = head2_[Hash2(here)];
  const uint32_t d2 = absolute - head2;
  if (shortDist != nullptr && d2 <= 256 && d2 <= pos && here[-int32_t(d2)] == here[0] && here[1 - int32_t(d2)] == here[1])
    *shortDist = d2;
  head2 = absolute;
  if (limit < 3) return 0;
  uint32_t best = 2;
  uint32_t count = 0;
  // Three bytes nearby: the latest place only (a far match must be longer).
  uint32_t& head3 = treeHead_[Tree3At + Hash3Small(here)];
  const uint32_t d3 = absolute - head3;
  head3 = absolute;
  if (collect && d3 <= pos && d3 < 0x2000 && here[-int32_t(d3)] == here[0] && here[1 - int32_t(d3)] == here[1] &&
      here[2 - int32_t(d3)] == here[2]) {
    best = MatchLength(here - d3, here, 3, limit);
    out[count++] = {best, d3};
  }
  if (limit < 4) return count;

  // The tree of all earlier positions whose next four bytes hash alike,
  // ordered by the bytes that follow them. The new position becomes its
  // root; the old nodes are split into those before it (left) and after it
  // (right) on the way down.
  uint32_t& root = treeHead_[HashTree(here)];
  uint32_t candidate = root;
  root = absolute;
  uint32_t* left = son_ + 2 * (absolute & WindowMask);
  uint32_t* right = left + 1;
  uint32_t leftLength = 0, rightLength = 0;
  for (uint32_t budget = depth_;; budget--) {
    const uint32_t d = absolute - candidate;
    if (budget == 0 || d > MaxDistance || d > pos) {
      *left = *right = 0;
      break;
    }
    uint32_t* pair = son_ + 2 * (candidate & WindowMask);
    const uint8_t* there = here - d;
    const uint32_t known = std::min(leftLength, rightLength);
    // The walk goes on to one of the two children: start loading both while
    // this node is compared. (A stale link fetches a harmless address.)
    for (int side = 0; side < 2; side++) {
      const uint32_t child = pair[side];
      __builtin_prefetch(son_ + 2 * (child & WindowMask));
      __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(here) - (absolute - child) + known), 0, 0);
    }
    uint32_t len = known;
    if (there[len] == here[len]) {
      len = MatchLength(there, here, len + 1, limit);
      if (collect && len > best) {
        // The order was settled on the bytes each node had when it came in;
        // a node added at the end of one file of a solid stream may share
        // fewer bytes than the walk assumes. Matches are checked whole.
        uint32_t sure = len;
        if (known != 0 && std::memcmp(there, here, known) != 0) {
          sure = MatchLength(there, here, 0, limit);
        }
        if (sure > best) {
          best = sure;
          out[count++] = {sure, d};
        }
      }
      if (len >= limit) {
        *left = pair[0];
        *right = pair[1];
        break;
      }
    }
    if (there[len] < here[len]) {
      *left = candidate;
      left = pair + 1;
      candidate = *left;
      leftLength = len;
    } else {
      *right = candidate;
      right = pair;
      candidate = *right;
      rightLength = len;
    }
  }
  return count;
}

void LzEncoder::UpdatePrices() {
  if (!tree_) return;
  if (live_ || pendingEnd_ == 0) {
    if (live_) prices_->From(liveLengths_);
    return;
  }
  // The block being built, with every symbol given some weight so that one
  // not seen yet is dear but not out of reach. (A weight of 3 against counts
  // of one segment and more packs smaller than 1 against doubled counts: a
  // parse that has not tried a rare symbol yet should still find it.)
  uint32_t freq[TableLengths];
  for (uint32_t i = 0; i < TableLengths; i++) freq[i] = pendingFreq_[i] + 3;
  uint8_t lengths[TableLengths];
  BuildSetLengths(freq, lengths, false);
  prices_->From(lengths);
}

void LzEncoder::StepOptimal() {
  constexpr uint32_t Infinite = 0x7FFFFFFF;
  const Prices& price = *prices_;
  const uint32_t allLengths = Levels[level_].allLengths;
  Node* nodes = nodes_;
  Pair pairs[MaxLength + 1];
  nodes[0].cost = 0;
  std::memcpy(nodes[0].recent, recent_, sizeof recent_);
  nodes[0].prevLength = prevLength_;
  uint32_t reach = 0;
  auto relax = [&](uint32_t to, uint32_t cost, uint8_t kind, uint32_t length, uint32_t distance, uint32_t from) {
    while (reach < to) nodes[++reach].cost = Infinite;
    Node& n = nodes[to];
    if (cost < n.cost) {
      n.cost = cost;
      n.from = from;
      n.kind = kind;
      n.length = length;
      n.distance = distance;
    }
  };

  uint32_t cur = 0;
  for (;;) {
    const uint32_t p = pos_ + cur;
    if (p >= end_) break;
    Node& n = nodes[cur];
    if (cur > 0) {
      // The decoder state the cheapest way to here leaves.
      const Node& from = nodes[n.from];
      std::memcpy(n.recent, from.recent, sizeof n.recent);
      n.prevLength = from.prevLength;
      if (n.kind == Node::NewMatch) {
        n.recent[3] = n.recent[2];
        n.recent[2] = n.recent[1];
        n.recent[1] = n.recent[0];
        n.recent[0] = n.distance;
        n.prevLength = n.length;
      } else if (n.kind != Node::Literal) {
        for (uint32_t i = n.kind - Node::Recent0; i > 0; i--) n.recent[i] = n.recent[i - 1];
        n.recent[0] = n.distance;
        n.prevLength = n.length;
      }
    }
    uint32_t shortDist = 0;
    const uint32_t count = TreeFind(p, pairs, true, &shortDist);
    const uint32_t avail = std::min(end_ - p, MaxLength);
    const uint8_t* here = buffer_ + p;
    uint32_t recentLength[4];
    uint32_t bestRecent = 0;
    int bestRecentIndex = 0;
    for (int k = 0; k < 4; k++) {
      const uint32_t d = n.recent[k];
      const uint32_t len = d != 0 && d <= p ? MatchLength(here - d, here, 0, avail) : 0;
      recentLength[k] = len >= 2 ? len : 0;
      if (recentLength[k] > bestRecent) {
        bestRecent = recentLength[k];
        bestRecentIndex = k;
      }
    }
    const uint32_t longest = count != 0 ? pairs[count - 1].length : 0;
    if (longest >= nice_ || bestRecent >= nice_) {
      // A long match ends the look-ahead: the way to here, then the match.
      Match m;
      if (bestRecent + 1 >= longest)
        m = {bestRecent, n.recent[bestRecentIndex], bestRecentIndex, 0};
      else
        m = {longest, pairs[count - 1].distance, -1, 0};
      EmitPath(cur);
      EmitMatch(m);
      for (uint32_t i = 1; i < m.length; i++) TreeFind(p + i, nullptr, false, nullptr);
      pos_ = p + m.length;
      return;
    }

    const uint32_t base = n.cost;
    relax(cur + 1, base + price.main[here[0]], Node::Literal, 1, 0, cur);
    for (int k = 0; k < 4; k++) {
      const uint32_t top = recentLength[k];
      const uint32_t d = n.recent[k];
      for (uint32_t len = 2; len <= top; len++) {
        if (len > allLengths) len = top;
        uint32_t cost = price.recent[k][len - 2];
        if (k == 0 && len == n.prevLength && price.main[258] < cost) cost = price.main[258];
        relax(cur + len, base + cost, uint8_t(Node::Recent0 + k), len, d, cur);
      }
    }
    if (shortDist != 0) relax(cur + 2, base + price.Short(shortDist), Node::NewMatch, 2, shortDist, cur);
    uint32_t next = 3;
    for (uint32_t j = 0; j < count; j++) {
      const uint32_t d = pairs[j].distance;
      const uint32_t top = pairs[j].length;
      const uint32_t bonus = LengthBonus(d);
      const uint32_t distCost = base + price.Distance(d);
      for (uint32_t len = std::max(next, 3 + bonus); len <= top; len++) {
        if (len > allLengths) len = top;
        relax(cur + len, distCost + price.length[len - 3 - bonus], Node::NewMatch, len, d, cur);
      }
      next = top + 1;
    }
    cur++;
    if (cur >= reach || cur >= OptimalSpan) break;
  }
  EmitPath(cur);
  pos_ += cur;
}

void LzEncoder::EmitPath(uint32_t end) {
  // Walk back from the end, turning the links around, then emit forwards.
  Node* nodes = nodes_;
  uint32_t at = end;
  uint32_t next = OptimalSpan + MaxLength + 2;  // none
  while (at != 0) {
    const uint32_t from = nodes[at].from;
    nodes[at].from = next;
    next = at;
    at = from;
  }
  uint32_t pos = pos_;
  for (at = next; at != OptimalSpan + MaxLength + 2; at = nodes[at].from) {
    const Node& n = nodes[at];
    if (n.kind == Node::Literal) {
      EmitLiteral(buffer_[pos]);
    } else {
      Match m;
      m.length = n.length;
      m.distance = n.distance;
      m.recent = n.kind == Node::NewMatch ? -1 : int(n.kind - Node::Recent0);
      EmitMatch(m);
    }
    pos += n.length;
  }
}

// ---- Symbols and blocks ----------------------------------------------------

void LzEncoder::EmitLiteral(uint8_t byte) {
  if (nextFilterAt_ <= emitted_) PlaceFilters(1);
  emitted_++;
  tokens_[tokenCount_++] = {byte, 0, 0, NoLow};
}

void LzEncoder::PlaceFilters(uint32_t length) {
  while (nextFilterAt_ < emitted_ + length) {
    const uint32_t need = defsUsed_ + 4 + LzFilterPlacer::MaxDefinition;
    if (need > defsCapacity_) {
      const uint32_t capacity = std::max(need, defsCapacity_ * 2);
      uint8_t* grown = static_cast<uint8_t*>(Realloc(defs_, capacity));
      if (grown == nullptr) ReportMemoryError();
      defs_ = grown;
      defsCapacity_ = capacity;
    }
    // Blocks are placed in order, so the next one never starts behind.
    const uint32_t ahead = uint32_t(nextFilterAt_ - emitted_);
    const uint32_t n = filters_->Define(ahead, defs_ + defsUsed_ + 4);
    std::memcpy(defs_ + defsUsed_, &n, 4);
    tokens_[tokenCount_++] = {257, 0, defsUsed_, NoLow};
    defsUsed_ += 4 + n;
    segmentDefBytes_ += n;
    nextFilterAt_ = filters_->NextBlockAt();
  }
}

void LzEncoder::PushDistance(uint32_t distance) {
  recent_[3] = recent_[2];
  recent_[2] = recent_[1];
  recent_[1] = recent_[0];
  recent_[0] = distance;
}

void LzEncoder::EmitMatch(const Match& match) {
  const uint32_t len = match.length;
  const uint32_t dist = match.distance;
  if (nextFilterAt_ < emitted_ + len) PlaceFilters(len);
  emitted_ += len;
  if (match.recent == 0 && len == prevLength_) {
    tokens_[tokenCount_++] = {258, 0, 0, NoLow};
    return;
  }
  if (match.recent >= 0) {
    const int k = match.recent;
    for (int i = k; i > 0; i--) recent_[i] = recent_[i - 1];
    recent_[0] = dist;
    tokens_[tokenCount_++] = {uint16_t(259 + k), uint16_t(len - 2), 0, NoLow};
  } else if (len == 2) {
    const uint32_t k = ShortSlot(dist);
    PushDistance(dist);
    tokens_[tokenCount_++] = {uint16_t(263 + k), 0, dist - 1 - ShortDistBase[k], NoLow};
  } else {
    const uint32_t extra = len - 3 - LengthBonus(dist);
    const uint32_t d = dist - 1;
    const uint32_t slot = DistSlot(d);
    const uint8_t low = slot > 9 ? uint8_t((d - DistanceSlots.base[slot]) & 15) : NoLow;
    PushDistance(dist);
    tokens_[tokenCount_++] = {uint16_t(271 + Slot.lengthSlot[extra]), uint16_t(extra), d, low};
  }
  prevLength_ = len;
}

void LzEncoder::CountTokens(const Token* tokens, uint32_t count, uint32_t* freq) {
  for (uint32_t i = 0; i < count; i++) {
    const Token& t = tokens[i];
    freq[t.symbol]++;
    if (t.symbol >= 271) {
      freq[DistAt + DistSlot(t.distance)]++;
      if (t.low != NoLow) freq[LowAt + t.low]++;
    } else if (t.symbol >= 259 && t.symbol < 263) {
      freq[RepAt + Slot.lengthSlot[t.length]]++;
    }
  }
}

bool LzEncoder::CloseSegment(LzSink& sink) {
  const uint32_t segment = tokenCount_ - pendingEnd_;
  if (segment == 0) return true;
  uint32_t segFreq[TableLengths] = {};
  CountTokens(tokens_ + pendingEnd_, segment, segFreq);
  segFreq[256]++;

  if (live_) {
    // Going on with the table set the previous file left pays while it codes
    // this segment for less than a table set of its own would.
    uint8_t own[TableLengths];
    BuildSetLengths(segFreq, own, false);
    const uint64_t ownBits = CodedBits(segFreq, own) + TableBits(own, savedLengths_);
    if (CodedBits(segFreq, liveLengths_) <= ownBits) {
      MarkLowCodes(tokens_, segment, false, liveLengths_[LowAt + LowRepeatSymbol] != 0);
      WriteTokens(tokens_, segment, liveLengths_, liveCodes_);
      tokenCount_ = 0;
      defsUsed_ = 0;
      segmentDefBytes_ = 0;
      return FlushBytes(sink);
    }
    live_ = false;
    endLive_ = true;
    pendingEnd_ = tokenCount_;
    pendingDefBytes_ = segmentDefBytes_;
    segmentDefBytes_ = 0;
    std::memcpy(pendingFreq_, segFreq, sizeof segFreq);
    UpdatePrices();
    return true;
  }
  if (pendingEnd_ == 0) {
    pendingEnd_ = tokenCount_;
    pendingDefBytes_ = segmentDefBytes_;
    segmentDefBytes_ = 0;
    std::memcpy(pendingFreq_, segFreq, sizeof segFreq);
    UpdatePrices();
    return true;
  }

  // Join the segment to the block unless coding both apart, each with its
  // own table set, is cheaper.
  uint32_t merged[TableLengths];
  for (uint32_t i = 0; i < TableLengths; i++) merged[i] = pendingFreq_[i] + segFreq[i];
  merged[256]--;
  bool split = pendingEnd_ + segment > MaxBlockTokens || pendingDefBytes_ + segmentDefBytes_ > BlockDefBytes;
  if (!split) {
    uint8_t a[TableLengths], b[TableLengths], m[TableLengths];
    BuildSetLengths(pendingFreq_, a, false);
    BuildSetLengths(segFreq, b, false);
    BuildSetLengths(merged, m, false);
    const uint64_t apart =
        CodedBits(pendingFreq_, a) + TableBits(a, savedLengths_) + CodedBits(segFreq, b) + TableBits(b, a);
    const uint64_t together = CodedBits(merged, m) + TableBits(m, savedLengths_);
    split = apart < together;
  }
  if (!split) {
    pendingEnd_ = tokenCount_;
    pendingDefBytes_ += segmentDefBytes_;
    segmentDefBytes_ = 0;
    std::memcpy(pendingFreq_, merged, sizeof merged);
    UpdatePrices();
    return true;
  }
  WritePending(false, true);
  // The end of the block: a table set follows.
  PutBits(liveCodes_[256], liveLengths_[256]);
  PutBits(1, 1);
  std::memmove(tokens_, tokens_ + pendingEnd_, sizeof(Token) * segment);
  tokenCount_ = pendingEnd_ = segment;
  pendingDefBytes_ = segmentDefBytes_;
  segmentDefBytes_ = 0;
  std::memcpy(pendingFreq_, segFreq, sizeof segFreq);
  UpdatePrices();
  return FlushBytes(sink);
}

void LzEncoder::WritePending(bool complete, bool resetAfter) {
  if (endLive_) {
    // The table set kept from the previous file gives way to a new one.
    PutBits(liveCodes_[256], liveLengths_[256]);
    PutBits(1, 1);
    endLive_ = false;
  }
  // Reading a table set clears the decoder's low-distance state.
  lastLow_ = lowRepeat_ = 0;
  MarkLowCodes(tokens_, pendingEnd_, resetAfter, true);
  uint32_t freq[TableLengths] = {};
  CountTokens(tokens_, pendingEnd_, freq);
  freq[256]++;
  BuildSetLengths(freq, liveLengths_, complete);
  BuildSetCodes(liveLengths_, liveCodes_);
  liveComplete_ = complete;
  WriteTableSet(liveLengths_);
  WriteTokens(tokens_, pendingEnd_, liveLengths_, liveCodes_);
}

bool LzEncoder::FinishFile(LzSink& sink) {
  if (!CloseSegment(sink)) return false;
  bool keep;
  if (pendingEnd_ > 0 || !live_) {
    // Small final blocks of a solid stream get codes for every symbol, and
    // the next file may start with them.
    const bool complete = solidStream_ && pendingEnd_ < CompleteBelow;
    WritePending(complete, !complete);
    keep = complete;
  } else {
    keep = liveComplete_;
  }
  // The end of the file: 00 keeps the table set for the next file of a
  // solid stream, 01 says that one starts with a table set of its own.
  PutBits(liveCodes_[256], liveLengths_[256]);
  PutBits(keep ? 0 : 1, 2);
  AlignOutput();
  tokenCount_ = pendingEnd_ = 0;
  defsUsed_ = 0;
  pendingDefBytes_ = segmentDefBytes_ = 0;
  live_ = keep;
  keptTables = keep;
  if (live_ && tree_) prices_->From(liveLengths_);
  return FlushBytes(sink);
}

bool LzEncoder::FinishForNewBlock(LzSink& sink) {
  if (!CloseSegment(sink)) return false;
  // The "new tables" code ends the block; the decoder then reads a block
  // header, which the other coder writes. Without a block to end the decoder
  // reads a header next anyway.
  if (pendingEnd_ > 0) {
    WritePending(false, true);
    PutBits(liveCodes_[256], liveLengths_[256]);
    PutBits(1, 1);
  } else if (live_) {
    PutBits(liveCodes_[256], liveLengths_[256]);
    PutBits(1, 1);
  }
  AlignOutput();
  tokenCount_ = pendingEnd_ = 0;
  defsUsed_ = 0;
  pendingDefBytes_ = segmentDefBytes_ = 0;
  live_ = endLive_ = false;
  keptTables = false;
  return FlushBytes(sink);
}

void LzEncoder::MarkLowCodes(Token* tokens, uint32_t count, bool resetAfter, bool allowRepeat) {
  // The decoder's low-distance state: symbol 16 takes the last low value for
  // this distance and the next 15 that need one. It is used where the next
  // 15 low values are known to be the same, or where a table set (which
  // clears the state) comes first.
  for (uint32_t i = 0; i < count; i++) {
    Token& t = tokens[i];
    if (t.symbol < 271 || DistSlot(t.distance) <= 9) continue;
    const uint32_t value = (t.distance - DistanceSlots.base[DistSlot(t.distance)]) & 15;
    if (lowRepeat_ > 0) {
      lowRepeat_--;
      t.low = NoLow;
      continue;
    }
    t.low = uint8_t(value);
    if (allowRepeat && value == lastLow_) {
      uint32_t needed = 15;
      bool same = true;
      for (uint32_t j = i + 1; j < count && needed > 0; j++) {
        const Token& u = tokens[j];
        if (u.symbol < 271 || DistSlot(u.distance) <= 9) continue;
        if (((u.distance - DistanceSlots.base[DistSlot(u.distance)]) & 15) != lastLow_) {
          same = false;
          break;
        }
        needed--;
      }
      if (same && (needed == 0 || resetAfter)) {
        t.low = LowRepeatSymbol;
        lowRepeat_ = 15;
        continue;
      }
    }
    lastLow_ = value;
  }
}

void LzEncoder::WriteTokens(const Token* tokens, uint32_t count, const uint8_t* len, const uint16_t* code) {
  for (uint32_t i = 0; i < count; i++) {
    const Token& t = tokens[i];
    PutBits(code[t.symbol], len[t.symbol]);
    if (t.symbol < 257) continue;
    if (t.symbol == 257) {
      uint32_t n;
      std::memcpy(&n, defs_ + t.distance, 4);
      const uint8_t* def = defs_ + t.distance + 4;
      for (uint32_t k = 0; k < n; k++) PutBits(def[k], 8);
      continue;
    }
    if (t.symbol >= 271) {
      const uint32_t k = t.symbol - 271;
      if (LengthBits[k] != 0) PutBits(t.length - LengthBase[k], LengthBits[k]);
      const uint32_t slot = DistSlot(t.distance);
      PutBits(code[DistAt + slot], len[DistAt + slot]);
      const uint32_t bits = DistanceSlots.bits[slot];
      const uint32_t extra = t.distance - DistanceSlots.base[slot];
      if (bits > 0 && slot > 9) {
        if (bits > 4) PutBits(extra >> 4, bits - 4);
        if (t.low != NoLow) PutBits(code[LowAt + t.low], len[LowAt + t.low]);
        if (t.low == LowRepeatSymbol) lowRepeats++;
      } else if (bits > 0) {
        PutBits(extra, bits);
      }
    } else if (t.symbol >= 263) {
      PutBits(t.distance, ShortDistBits[t.symbol - 263]);
    } else if (t.symbol >= 259) {
      const uint32_t k = Slot.lengthSlot[t.length];
      PutBits(code[RepAt + k], len[RepAt + k]);
      if (LengthBits[k] != 0) PutBits(t.length - LengthBase[k], LengthBits[k]);
    }
  }
}

void LzEncoder::WriteTableSet(const uint8_t* lengths) {
  static constexpr uint8_t Zeros[TableLengths] = {};
  TableItem plain[TableLengths], delta[TableLengths];
  uint8_t plainPre[PreSymbols], deltaPre[PreSymbols];
  const uint32_t plainCount = MakeTableItems(lengths, Zeros, plain);
  const uint32_t deltaCount = MakeTableItems(lengths, savedLengths_, delta);
  const bool useDelta =
      PlanPreTable(delta, deltaCount, deltaPre) < PlanPreTable(plain, plainCount, plainPre);
  const TableItem* items = useDelta ? delta : plain;
  const uint32_t count = useDelta ? deltaCount : plainCount;
  const uint8_t* pre = useDelta ? deltaPre : plainPre;
  uint16_t preCodes[PreSymbols];
  BuildCodes(pre, PreSymbols, preCodes);

  // A table set starts on a byte boundary: LZ block, then whether the
  // lengths are differences from the previous set.
  AlignOutput();
  PutBits(useDelta ? 1 : 0, 2);
  for (uint32_t i = 0; i < PreSymbols;) {
    const uint32_t len = pre[i];
    if (len == 0) {
      uint32_t run = 1;
      while (i + run < PreSymbols && pre[i + run] == 0 && run < 17) run++;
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
    PutBits(preCodes[items[i].symbol], pre[items[i].symbol]);
    if (items[i].bits != 0) PutBits(items[i].extra, items[i].bits);
  }
  std::memcpy(savedLengths_, lengths, TableLengths);
  lastLow_ = lowRepeat_ = 0;
  tableSets++;
  if (useDelta) deltaTableSets++;
}

void LzEncoder::PutBits(uint32_t value, uint32_t count) {
  bitBuffer_ = (bitBuffer_ << count) | value;
  bitCount_ += count;
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    out_[outCount_++] = uint8_t(bitBuffer_ >> bitCount_);
  }
}

void LzEncoder::AlignOutput() {
  if (bitCount_ != 0) PutBits(0, 8 - bitCount_);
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
