/*
 * Decodes bytes with an adaptive context model whose records live in a PpmAllocator arena, drawing
 * sub-ranges from a range decoder fed by a PpmByteSource. InitFromStream must run first: it reads
 * the header bytes, starts the coder and, when asked, builds a fresh model. DecodeByte codes the
 * current context with BinaryStep (one state) or FirstStep (a list). After each escape it moves to
 * a suffix with GoToSuffix and codes only the symbols not yet masked with MaskedStep. FinishSymbol
 * then either jumps to a known successor context or grows the model through UpdateModel and
 * CreateSuccessors, restarting the model when the arena fills. EncodeStep runs the same steps one
 * at a time.
 */
#include "unpack/ppm_model.hpp"

#include "platform/errors.hpp"

namespace vok {

namespace {

// A state whose frequency passes this after an increase makes FirstStep or MaskedStep call Rescale
// on its context.
constexpr uint32_t kMaxFreq = 124;
// The total range of every binary step; binProb_ entries are probabilities out of this.
constexpr uint32_t kBinScale = 1u << 14;
// Clamps the order StartModel accepts and sizes the chain of states CreateSuccessors collects.
constexpr int kMaxOrder = 64;
// Longest walk along suffixes that a sound model can need for one symbol.
constexpr int kMaxSuffixSteps = 4 * kMaxOrder + 16;

// Indexed by the top four bits of a binary probability after a miss (p < 16384, so 0..15); the
// value becomes escInit_, which UpdateModel adds when a one-state context turns into a list.
constexpr uint8_t kEscTable[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Column k of every binProb_ row i starts at kBinScale - kBinInit[k] / (i + 2); for row 0, column
// 0 that is 16384 - 15581 / 2 = 8594.
constexpr uint16_t kBinInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

struct FixedTables {
  uint8_t seeRow[256];
  uint8_t binCol[256];
  constexpr FixedTables() : seeRow(), binCol() {
    // seeRow runs 0, 1, 2, 3, 4, 4, 5, 5, 5, ... and reaches 24 at entry 255, since 1 + 2 + ... +
    // 22 = 253 entries follow entry 2; it picks one of the 25 see_ rows.
    for (int i = 0; i < 3; i++) seeRow[i] = uint8_t(i);
    // From entry 3 on, value v is repeated v - 2 times.
    int value = 3, left = 1;
    for (int i = 3; i < 256; i++) {
      seeRow[i] = uint8_t(value);
      if (--left == 0) {
        value++;
        left = value - 2;
      }
    }
    // binCol is looked up with the suffix's state count minus one: 1 state gives 0, 2 give 2, 3 to
    // 11 give 4, more give 6.
    binCol[0] = 0;
    binCol[1] = 2;
    for (int i = 2; i < 256; i++) binCol[i] = i <= 10 ? 4 : 6;
  }
};
constexpr FixedTables kTables;

}  // namespace

uint8_t PpmModel::SeeRowOf(int i) { return kTables.seeRow[i]; }
uint8_t PpmModel::BinColOf(int i) { return kTables.binCol[i]; }

PpmModel::PpmModel() = default;
PpmModel::~PpmModel() { FreeArena(); }

// Leaves failed_ set, so DecodeByte returns -1 until InitFromStream or StartModel builds a new
// model.
void PpmModel::FreeArena() {
  alloc_.Stop();
  base_ = nullptr;
  curCtx_ = topCtx_ = hit_ = 0;
  failed_ = true;
}

// Flag 0x20 asks for a new model and brings a memory byte; without it the model left by the
// previous block is kept, which needs an arena. Flag 0x40 replaces the caller's escape byte. The
// coder starts only after these header bytes.
bool PpmModel::InitFromStream(PpmByteSource& source, uint32_t& escape) {
  const uint32_t flags = source.NextByte() & 0xFF;
  uint32_t memoryByte = 0;
  if (flags & 0x20)
    memoryByte = source.NextByte() & 0xFF;
  else if (alloc_.Size() == 0)
    return false;
  if (flags & 0x40) escape = source.NextByte() & 0xFF;
  coder_.Start(&source);
  if (flags & 0x20) {
    const int order = OrderOfCode(flags);
    if (order == 1) {
      FreeArena();
      return false;
    }
    // A memory byte of 24 asks for 25 MiB; the limit caps it, and a limit of 0 gives 1 MiB.
    uint32_t mib = memoryByte + 1;
    if (mib > arenaLimitMiB) mib = arenaLimitMiB < 1 ? 1 : arenaLimitMiB;
    if (!StartModel(order, mib << 20)) ReportMemoryError();
  }
  midSymbol_ = false;
  failed_ = curCtx_ == 0;
  return !failed_;
}

// Order is clamped to 2..64. The allocator keeps its arena when the size is unchanged, but
// RestartModel empties it either way.
bool PpmModel::StartModel(int order, uint32_t arenaBytes) {
  if (!alloc_.Start(arenaBytes)) {
    FreeArena();
    return false;
  }
  base_ = alloc_.Base();
  escCounter_ = 1;
  maxOrder_ = order < 2 ? 2 : (order > kMaxOrder ? kMaxOrder : order);
  seeFallback_ = {0, 7, 0};
  midSymbol_ = false;
  failed_ = false;
  RestartModel();
  return true;
}

// Builds the root context: 256 states, one per byte value, each of frequency 1, with FreqSum 257.
// A state takes 6 bytes, so 256 of them fill 128 units of 12 bytes. For order 6, runLenStart_ is
// -7.
void PpmModel::RestartModel() {
  std::memset(symbolMask_, 0, sizeof symbolMask_);
  alloc_.Reset();
  runLenStart_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  curCtx_ = topCtx_ = alloc_.AllocContext();
  if (curCtx_ == 0) {
    failed_ = true;
    return;
  }
  SetSuffix(curCtx_, 0);
  orderDrop_ = maxOrder_;
  SetNumStats(curCtx_, 256);
  SetFreqSum(curCtx_, 257);
  const uint32_t states = alloc_.AllocUnits(128);
  if (states == 0) {
    curCtx_ = 0;
    failed_ = true;
    return;
  }
  SetStates(curCtx_, states);
  hit_ = states;
  runLen_ = runLenStart_;
  lastHit_ = 0;
  for (uint32_t i = 0; i < 256; i++) {
    const uint32_t s = states + 6 * i;
    Sym(s) = uint8_t(i);
    Freq(s) = 1;
    SetNext(s, 0);
  }
  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int j = 0; j < 64; j += 8) binProb_[i][k + j] = uint16_t(kBinScale - kBinInit[k] / (i + 2));
  for (int i = 0; i < 25; i++)
    for (int k = 0; k < 16; k++) see_[i][k] = {uint16_t((5 * i + 10) << 3), 3, 4};
}

// A one-state context keeps its state inside the context record, so only list contexts need their
// states block checked.
bool PpmModel::CheckCurrent() {
  if (!ValidContext(curCtx_)) return false;
  const uint32_t n = NumStats(curCtx_);
  if (n == 1) return true;
  return n != 0 && n <= 256 && ValidStates(States(curCtx_), n);
}

// suffixSteps_ is reset per symbol, so GoToSuffix bounds the whole walk of one symbol. The coder
// is normalized before each further step, and the symbol is read before FinishSymbol, which may
// restart the model and overwrite the states.
int PpmModel::DecodeByte() {
  if (failed_ || base_ == nullptr || !CheckCurrent()) return -1;
  Step step;
  suffixSteps_ = 0;
  if (NumStats(curCtx_) != 1) {
    if (!FirstStep<true>(-1, step)) return -1;
  } else if (!BinaryStep<true>(-1, step)) {
    return -1;
  }
  coder_.Consume(step.subLow, step.subHigh);
  while (hit_ == 0) {
    coder_.Normalize();
    if (!GoToSuffix() || !MaskedStep<true>(-1, step)) return -1;
    coder_.Consume(step.subLow, step.subHigh);
  }
  const int c = Sym(hit_);
  if (!FinishSymbol()) return -1;
  coder_.Normalize();
  return c;
}

// One coding step per call. midSymbol_ records an escape, so the next call continues in a suffix
// instead of starting over from the current context.
bool PpmModel::EncodeStep(int c, Step& step) {
  if (failed_ || base_ == nullptr) return false;
  bool ok;
  if (!midSymbol_) {
    suffixSteps_ = 0;
    if (!CheckCurrent()) return false;
    ok = NumStats(curCtx_) != 1 ? FirstStep<false>(c, step) : BinaryStep<false>(c, step);
  } else {
    ok = GoToSuffix() && MaskedStep<false>(c, step);
  }
  if (!ok) {
    failed_ = true;
    return false;
  }
  midSymbol_ = hit_ == 0;
  return true;
}

// With orderDrop_ at 0, a successor above the text area is already a context and becomes current
// without any update. An escCounter_ of 0, left by Restart, clears the mask and restarts marks at
// 1, so no earlier mark equals the current one.
bool PpmModel::FinishSymbol() {
  midSymbol_ = false;
  if (orderDrop_ == 0 && Next(hit_) > alloc_.textTop) {
    curCtx_ = topCtx_ = Next(hit_);
  } else {
    if (!UpdateModel()) failed_ = true;
    if (escCounter_ == 0) {
      std::memset(symbolMask_, 0, sizeof symbolMask_);
      escCounter_ = 1;
    }
  }
  return !failed_;
}

// Each step down raises orderDrop_. A suffix with exactly as many states as are already masked
// adds nothing new, so the walk skips it.
bool PpmModel::GoToSuffix() {
  do {
    orderDrop_++;
    curCtx_ = Suffix(curCtx_);
    if (!ValidContext(curCtx_) || ++suffixSteps_ > kMaxSuffixSteps) return false;
  } while (NumStats(curCtx_) == maskedCount_);
  return true;
}

// The probability cell is chosen by the state's frequency (row) and by lastHit_, the suffix's
// state count, the previous symbol's high bit, this symbol's high bit and whether runLen_ is
// negative (column). A hit codes [0, p) and raises p, a miss codes [p, 16384) and lowers it. With
// p = 8594: (8594 + 32) >> 7 = 67, so a hit gives 8655 and a miss gives 8527.
template <bool kDecode>
inline __attribute__((always_inline)) bool PpmModel::BinaryStep(int c, Step& step) {
  const uint32_t s = OneState(curCtx_);
  // The one symbol is the likely outcome: its successor loads while the
  // suffix is read.
  PrefetchSuccessor(s);
  const uint32_t suffix = Suffix(curCtx_);
  // hit_ must still hold the previous symbol's state, whose high bit is read below.
  if (hit_ == 0 || !ValidContext(suffix)) return false;
  const uint32_t suffixCount = NumStats(suffix);
  const uint32_t freq = Freq(s);
  if (suffixCount == 0 || suffixCount > 256 || freq == 0 || freq > 128) return false;
  highBits_ = HighBitOf(Sym(hit_));
  uint16_t& p = binProb_[freq - 1][lastHit_ + BinColOf(int(suffixCount) - 1) + highBits_ + 2 * HighBitOf(Sym(s)) +
                                   (runLen_ < 0 ? 0x20 : 0)];
  step.binary = true;
  step.total = kBinScale;
  const bool found = kDecode ? coder_.BinaryCount() < p : Sym(s) == c;
  if (found) {
    hit_ = s;
    PrefetchUpdate(curCtx_, s);
    // Capped at 128 so that freq - 1 stays within binProb_'s rows.
    if (freq < 128) Freq(s) = uint8_t(freq + 1);
    step.subLow = 0;
    step.subHigh = p;
    p = uint16_t(p + 128 - ((p + 32) >> 7));
    lastHit_ = 1;
    runLen_++;
  } else {
    step.subLow = p;
    p = uint16_t(p - ((p + 32) >> 7));
    step.subHigh = kBinScale;
    PrefetchSuffixStates(curCtx_);
    escInit_ = kEscTable[p >> 10];
    maskedCount_ = 1;
    symbolMask_[Sym(s)] = escCounter_;
    lastHit_ = 0;
    hit_ = 0;
  }
  return true;
}

// States are kept roughly in falling frequency: a hit on a later state swaps it forward once it
// overtakes its neighbour. A hit adds 4 to both the state and FreqSum. An escape codes [sum of all
// frequencies, FreqSum), masks all n symbols with escCounter_ and leaves hit_ at 0.
template <bool kDecode>
inline __attribute__((always_inline)) bool PpmModel::FirstStep(int c, Step& step) {
  const uint32_t x = curCtx_;
  const uint32_t n = NumStats(x);
  const uint32_t total = FreqSum(x);
  // The suffix is read next by an escape or by the update: its load overlaps
  // the one of the states.
  Prefetch(Suffix(x));
  step.binary = false;
  step.total = total;
  uint32_t count = 0;
  if (kDecode) {
    if (!coder_.FrequencyCount(total, count)) return false;
  } else if (total == 0) {
    return false;
  }
  uint32_t p = States(x);
  uint32_t h = Freq(p);
  // The first state is the most frequent: its successor starts loading
  // before the outcome is known.
  PrefetchSuccessor(p);
  if (kDecode ? count < h : Sym(p) == c) {
    PrefetchUpdate(x, p);
    step.subHigh = h;
    // lastHit_ is 1 only when the first state holds more than half of the total.
    lastHit_ = 2 * h > total ? 1 : 0;
    runLen_ += lastHit_;
    hit_ = p;
    h += 4;
    Freq(p) = uint8_t(h);
    SetFreqSum(x, FreqSum(x) + 4);
    if (h > kMaxFreq && !Rescale(x)) return false;
    step.subLow = 0;
    return true;
  }
  // An escape reads the previous symbol's high bit from hit_, so a zero hit_ cannot go on.
  if (hit_ == 0) return false;
  lastHit_ = 0;
  for (uint32_t i = 1; i < n; i++) {
    p += 6;
    h += Freq(p);
    if (kDecode ? h > count : Sym(p) == c) {
      PrefetchSuccessor(p);
      PrefetchUpdate(x, p);
      step.subLow = h - Freq(p);
      step.subHigh = h;
      hit_ = p;
      Freq(p) = uint8_t(Freq(p) + 4);
      SetFreqSum(x, FreqSum(x) + 4);
      if (Freq(p) > Freq(p - 6)) {
        SwapStates(p, p - 6);
        hit_ = p - 6;
        if (Freq(hit_) > kMaxFreq && !Rescale(x)) return false;
      }
      return true;
    }
  }
  // An escape: every symbol of this context is excluded further down.
  PrefetchSuffixStates(x);
  highBits_ = HighBitOf(Sym(hit_));
  step.subLow = h;
  step.subHigh = total;
  for (uint32_t i = 0, s = States(x); i < n; i++, s += 6) symbolMask_[Sym(s)] = escCounter_;
  maskedCount_ = n;
  hit_ = 0;
  return true;
}

// Codes only the d = n - m states not masked. A context of 256 states uses seeFallback_ with an
// escape weight of 1. Otherwise the escape weight is sum >> shift from the see_ cell chosen by d
// and four conditions. For n = 10, m = 4: d = 6 and the row is seeRow[5] = 4.
template <bool kDecode>
inline __attribute__((always_inline)) bool PpmModel::MaskedStep(int c, Step& step) {
  const uint32_t x = curCtx_;
  const uint32_t n = NumStats(x);
  const uint32_t m = maskedCount_;
  const uint32_t states = States(x);
  if (n <= m || n > 256 || !ValidStates(states, n)) return false;
  // The states and the suffix (read for the SEE context) load together.
  Prefetch(states);
  Prefetch(states + 64);
  const uint32_t d = n - m;
  PpmSee* e;
  uint32_t total;
  if (n == 256) {
    e = &seeFallback_;
    total = 1;
  } else {
    const uint32_t suffix = Suffix(x);
    if (!ValidContext(suffix)) return false;
    const int k = (int(d) < int(NumStats(suffix)) - int(n) ? 1 : 0) + (FreqSum(x) < 11 * n ? 2 : 0) +
                  (m > d ? 4 : 0) + highBits_;
    e = &see_[SeeRowOf(int(d) - 1)][k];
    total = uint32_t(e->sum >> e->shift);
    e->sum = uint16_t(e->sum - total);
    if (total == 0) total = 1;
  }
  // The d states not excluded, in order (d >= 1: the walk stops at the last).
  const uint8_t* list[256];
  uint32_t found = 0, h = 0;
  const uint8_t mark = escCounter_;
  // Without a branch on the mask, which follows no pattern.
  for (const uint8_t *ps = base_ + states, *const end = ps + 6 * n; ps != end; ps += 6) {
    // A masked state is written to list but not counted, so the next kept state overwrites it; h
    // sums only kept frequencies.
    const uint32_t keep = symbolMask_[ps[0]] != mark ? 1 : 0;
    list[found] = ps;
    h += ps[1] & (0u - keep);
    found += keep;
    if (found == d) break;
  }
  if (found != d) return false;
  total += h;
  step.binary = false;
  step.total = total;
  uint32_t t = 0, sum = 0;
  if (kDecode) {
    uint32_t count;
    if (!coder_.FrequencyCount(total, count)) return false;
    // A count at or past h is the escape and leaves t at 0; offset 0 is text and never a state, so
    // 0 can mean "none".
    if (count < h) {
      for (uint32_t i = 0;; i++) {
        sum += list[i][1];
        if (sum > count) {
          t = uint32_t(list[i] - base_);
          break;
        }
      }
    }
  } else {
    for (uint32_t i = 0; i < d; i++) {
      sum += list[i][1];
      if (list[i][0] == c) {
        t = uint32_t(list[i] - base_);
        break;
      }
    }
  }
  if (t != 0) {
    PrefetchSuccessor(t);
    PrefetchUpdate(x, t);
    step.subHigh = sum;
    step.subLow = sum - Freq(t);
    // With shift 3 and count 4, the fourth hit doubles sum, sets count to 24 and shift to 4; shift
    // stops at 7.
    if (e->shift < 7 && --e->count == 0) {
      e->sum = uint16_t(e->sum * 2);
      e->count = uint8_t(3 << e->shift);
      e->shift++;
    }
    hit_ = t;
    Freq(t) = uint8_t(Freq(t) + 4);
    SetFreqSum(x, FreqSum(x) + 4);
    if (Freq(t) > kMaxFreq && !Rescale(x)) return false;
    // A new mark value unmasks every symbol at once for the next symbol.
    escCounter_++;
    runLen_ = runLenStart_;
  } else {
    step.subLow = h;
    step.subHigh = total;
    if (n != 256) PrefetchSuffixStates(x);
    for (uint32_t i = 0; i < d; i++) symbolMask_[list[i][0]] = mark;
    e->sum = uint16_t(e->sum + total);
    maskedCount_ = n;
  }
  return true;
}

// Moves the hit state to the front, then halves every frequency, rounding up when orderDrop_ is
// nonzero (7 becomes 4, else 3), and re-sorts by insertion. esc tracks the total left over after
// all state frequencies. States that fall to 0 are dropped from the end. A single survivor is
// moved into the context record and its block freed; otherwise the states block shrinks to (count
// + 1) >> 1 units, since two states fill a unit. hit_ ends on the first state.
bool PpmModel::Rescale(uint32_t x) {
  const uint32_t oldCount = NumStats(x);
  const uint32_t first = States(x);
  if (oldCount < 2 || hit_ < first || hit_ >= first + 6 * oldCount || (hit_ - first) % 6 != 0) return false;
  for (uint32_t p = hit_; p != first; p -= 6) SwapStates(p, p - 6);
  Freq(first) = uint8_t(Freq(first) + 4);
  uint16_t sum = uint16_t(FreqSum(x) + 4);
  int esc = int(sum) - int(Freq(first));
  const int adder = orderDrop_ != 0 ? 1 : 0;
  Freq(first) = uint8_t((Freq(first) + adder) >> 1);
  sum = Freq(first);
  uint32_t p = first;
  for (uint32_t i = oldCount - 1; i != 0; i--) {
    p += 6;
    esc -= Freq(p);
    Freq(p) = uint8_t((Freq(p) + adder) >> 1);
    sum = uint16_t(sum + Freq(p));
    if (Freq(p) > Freq(p - 6)) {
      uint8_t moved[6];
      std::memcpy(moved, base_ + p, 6);
      uint32_t q = p;
      do {
        CopyState(q, q - 6);
        q -= 6;
      } while (q != first && moved[1] > Freq(q - 6));
      std::memcpy(base_ + q, moved, 6);
    }
  }
  uint32_t count = oldCount;
  if (Freq(p) == 0) {
    uint32_t zeros = 0;
    do {
      zeros++;
      p -= 6;
    } while (p != first && Freq(p) == 0);
    esc += int(zeros);
    count -= zeros;
    SetNumStats(x, count);
    if (count == 1) {
      uint8_t one[6];
      std::memcpy(one, base_ + first, 6);
      do {
        one[1] = uint8_t(one[1] - (one[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      alloc_.FreeUnits(first, (oldCount + 1) >> 1);
      std::memcpy(base_ + OneState(x), one, 6);
      hit_ = OneState(x);
      return true;
    }
  }
  esc -= esc >> 1;
  SetFreqSum(x, uint16_t(sum + esc));
  const uint32_t n0 = (oldCount + 1) >> 1, n1 = (count + 1) >> 1;
  if (n0 != n1) SetStates(x, alloc_.ShrinkUnits(first, n0, n1));
  hit_ = States(x);
  return true;
}

uint32_t PpmModel::FindState(uint32_t ctx, uint8_t sym) {
  const uint32_t n = NumStats(ctx);
  const uint32_t states = States(ctx);
  if (n == 0 || n > 256 || !ValidStates(states, n)) return 0;
  return SearchStates(states, n, sym);
}

// Compares four states (24 bytes) per pass, then finishes one at a time.
uint32_t PpmModel::SearchStates(uint32_t states, uint32_t n, uint8_t sym) const {
  const uint8_t* p = base_ + states;
  const uint8_t* const end = p + 6 * n;
  for (; end - p >= 24; p += 24) {
    if (p[0] == sym) return uint32_t(p - base_);
    if (p[6] == sym) return uint32_t(p + 6 - base_);
    if (p[12] == sym) return uint32_t(p + 12 - base_);
    if (p[18] == sym) return uint32_t(p + 18 - base_);
  }
  for (; p != end; p += 6)
    if (p[0] == sym) return uint32_t(p - base_);
  return 0;
}

// Collects the states for sym whose successor is still up, a text offset, from curCtx_ and its
// suffixes. The walk stops at the first suffix whose state leads elsewhere; that context becomes
// the base x. It then makes one-state contexts for newSym, the text byte at up, pointing to up +
// 1, from the shortest suffix to the longest, each with the previous one as suffix. skip leaves
// hit_ out; p1 reuses the state UpdateModel already found in the suffix.
uint32_t PpmModel::CreateSuccessors(bool skip, uint32_t p1) {
  uint32_t x = curCtx_;
  const uint32_t up = Next(hit_);
  const uint8_t sym = Sym(hit_);
  uint32_t chain[kMaxOrder];
  int depth = 0;
  uint32_t q = 0;
  bool entered = false;
  if (!skip) {
    chain[depth++] = hit_;
    // A current context without a suffix is the root: only hit_ gets a new context, built on the
    // root itself.
    if (Suffix(x) == 0) goto build;
  }
  if (p1 != 0) {
    q = p1;
    x = Suffix(x);
    entered = true;
  }
  for (;;) {
    if (!entered) {
      x = Suffix(x);
      if (!ValidContext(x)) return 0;
      // The next suffix loads while this context's states are searched.
      Prefetch(Suffix(x));
      q = NumStats(x) != 1 ? FindState(x, sym) : OneState(x);
      if (q == 0) return 0;
    }
    entered = false;
    if (Next(q) != up) {
      x = Next(q);
      break;
    }
    if (depth >= kMaxOrder) return 0;
    chain[depth++] = q;
    if (Suffix(x) == 0) break;
  }
build:
  if (depth == 0) return x;
  if (up == 0 || up >= alloc_.Size() || x == 0 || uint64_t(x) + 12 > alloc_.Size()) return 0;
  const uint8_t newSym = base_[up];
  uint8_t newFreq;
  if (NumStats(x) != 1) {
    if (x <= alloc_.textTop) return 0;
    const uint32_t s = FindState(x, newSym);
    if (s == 0) return 0;
    const uint32_t cf = uint32_t(Freq(s)) - 1;
    const uint32_t s0 = FreqSum(x) - NumStats(x) - cf;
    uint32_t f;
    // With cf = 2, s0 = 20 the new frequency is 1; with cf = 10, s0 = 6 it is 1 + 37 / 12 = 4.
    if (2 * cf <= s0) {
      f = 5 * cf > s0 ? 1 : 0;
    } else {
      if (s0 == 0) {  // only damaged statistics get here
        failed_ = true;
        return 0;
      }
      f = (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
    newFreq = uint8_t(1 + f);
  } else {
    newFreq = Freq(OneState(x));
  }
  while (depth > 0) {
    const uint32_t child = alloc_.AllocContext();
    if (child == 0) return 0;
    SetNumStats(child, 1);
    const uint32_t s = OneState(child);
    Sym(s) = newSym;
    Freq(s) = newFreq;
    SetNext(s, up + 1);
    SetSuffix(child, x);
    SetNext(chain[--depth], child);
    x = child;
  }
  return x;
}

// First raises fsSym's frequency in the suffix y when it is low. At the top order, builds
// successors and moves there. Otherwise appends the symbol to the text area and turns a text
// successor into real contexts. Every context from topCtx_ down to curCtx_, which each escaped,
// then gains fsSym as a new state. Running out of text or units space restarts the model.
bool PpmModel::UpdateModel() {
  const uint8_t fsSym = Sym(hit_);
  const uint8_t fsFreq = Freq(hit_);
  uint32_t fsNext = Next(hit_);
  uint32_t p = 0;
  uint32_t y = Suffix(curCtx_);
  if (fsFreq < kMaxFreq / 4 && y != 0) {
    if (!ValidContext(y)) return false;
    // Making successors goes on below y.
    if (orderDrop_ == 0) Prefetch(Suffix(y));
    if (NumStats(y) != 1) {
      const uint32_t n = NumStats(y);
      const uint32_t states = States(y);
      if (n == 0 || n > 256 || !ValidStates(states, n)) return false;
      p = SearchStates(states, n, fsSym);
      if (p == 0) return false;
      if (p != states && Freq(p) >= Freq(p - 6)) {
        SwapStates(p, p - 6);
        p -= 6;
      }
      if (Freq(p) < kMaxFreq - 9) {
        Freq(p) = uint8_t(Freq(p) + 2);
        SetFreqSum(y, FreqSum(y) + 2);
      }
    } else {
      p = OneState(y);
      if (Freq(p) < 32) Freq(p)++;
    }
  }
  if (orderDrop_ != 0 && fsNext > alloc_.textTop) PrefetchContext(fsNext);
  if (orderDrop_ == 0) {
    const uint32_t next = CreateSuccessors(true, p);
    curCtx_ = topCtx_ = next;
    SetNext(hit_, next);
    if (next == 0) return Restart();
    return true;
  }
  base_[alloc_.textTop++] = fsSym;
  uint32_t successor = alloc_.textTop;
  if (alloc_.textTop >= alloc_.UnitsBoundary()) return Restart();
  if (fsNext != 0) {
    if (fsNext <= alloc_.textTop) {
      fsNext = CreateSuccessors(false, p);
      if (fsNext == 0) return Restart();
    }
    // Once orderDrop_ reaches 0 the new states lead to fsNext; the text byte just written is taken
    // back when contexts escaped.
    if (--orderDrop_ == 0) {
      successor = fsNext;
      if (topCtx_ != curCtx_) alloc_.textTop--;
    }
  } else {
    SetNext(hit_, successor);
    fsNext = curCtx_;
  }
  const uint32_t ns = NumStats(curCtx_);
  const uint32_t s0 = FreqSum(curCtx_) - ns - (uint32_t(fsFreq) - 1);
  int steps = 0;
  for (uint32_t z = topCtx_; z != curCtx_; z = Suffix(z)) {
    if (!ValidContext(z) || ++steps > kMaxSuffixSteps) return false;
    uint32_t m = NumStats(z);
    if (m != 1) {
      if (m == 0 || m >= 256 || !ValidStates(States(z), m)) return false;
      // An even count fills its units exactly: 4 states use 2 units, so a fifth needs 3.
      if ((m & 1) == 0) {
        const uint32_t grown = alloc_.ExpandUnits(States(z), m >> 1);
        SetStates(z, grown);
        if (grown == 0) return Restart();
      }
      SetFreqSum(z, FreqSum(z) + (2 * m < ns ? 1 : 0) + (4 * m <= ns && FreqSum(z) <= 8 * m ? 2 : 0));
    } else {
      const uint32_t block = alloc_.AllocUnits(1);
      if (block == 0) return Restart();
      CopyState(block, OneState(z));
      SetStates(z, block);
      // A one-state frequency of 10 becomes 20; 30 or more becomes 120.
      if (Freq(block) < kMaxFreq / 4 - 1)
        Freq(block) = uint8_t(Freq(block) * 2);
      else
        Freq(block) = kMaxFreq - 4;
      SetFreqSum(z, Freq(block) + escInit_ + (ns > 3 ? 1 : 0));
    }
    // With fsFreq = 1, FreqSum 10 and s0 = 30: cf = 32 and sf = 40, so the new state gets 1 and
    // the context's total gains 3.
    uint32_t cf = 2 * uint32_t(fsFreq) * (FreqSum(z) + 6);
    const uint32_t sf = s0 + FreqSum(z);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetFreqSum(z, FreqSum(z) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetFreqSum(z, FreqSum(z) + cf);
    }
    const uint32_t s = States(z) + 6 * m;
    SetNext(s, successor);
    Sym(s) = fsSym;
    Freq(s) = uint8_t(cf);
    SetNumStats(z, m + 1);
  }
  topCtx_ = curCtx_ = fsNext;
  return true;
}

// escCounter_ 0 makes the next FinishSymbol clear the mask. The result is false when the fresh
// root could not be allocated.
bool PpmModel::Restart() {
  restarts++;
  RestartModel();
  escCounter_ = 0;
  return !failed_;
}

}  // namespace vok
