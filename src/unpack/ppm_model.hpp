// Context-modelling byte predictor for PPM-coded blocks, with the carry-less
// range decoder that drives it. The same model code serves the encoder
// (src/pack/ppm_encoder.*): every coding step has a "find the symbol for this
// count" form for decoding and a "give this symbol's sub-range" form for
// encoding, and both are followed by the same model update.
#pragma once

#include <cstdint>
#include <cstring>

#include "unpack/ppm_allocator.hpp"

namespace vok {

// Where the range decoder takes its bytes from (the decoder's bit reader).
class PpmByteSource {
 public:
  virtual uint32_t NextByte() = 0;

 protected:
  ~PpmByteSource() = default;
};

class RangeDecoder {
 public:
  void Start(PpmByteSource* source) {
    source_ = source;
    low = code = 0;
    range = 0xFFFFFFFFu;
    for (int i = 0; i < 4; i++) code = (code << 8) | (source_->NextByte() & 0xFF);
  }
  // Count for a frequency total; false when the total does not fit the
  // current range (damaged data) or the count falls outside it.
  bool FrequencyCount(uint32_t total, uint32_t& count) {
    if (total == 0 || range < total) return false;
    range /= total;
    count = (code - low) / range;
    return count < total;
  }
  uint32_t BinaryCount() {
    range >>= 14;
    return (code - low) / range;
  }
  void Consume(uint32_t subLow, uint32_t subHigh) {
    low += range * subLow;
    range *= subHigh - subLow;
  }
  void Normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= 0x8000) break;
        range = (0u - low) & 0x7FFF;
      }
      code = (code << 8) | (source_->NextByte() & 0xFF);
      range <<= 8;
      low <<= 8;
    }
  }

  uint32_t low = 0, code = 0, range = 0;

 private:
  PpmByteSource* source_ = nullptr;
};

struct PpmSee {
  uint16_t sum;
  uint8_t shift;
  uint8_t count;
};

class PpmModel {
 public:
  PpmModel();
  ~PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a block header through source (kept for DecodeByte); may set escape.
  // False: the block cannot be decoded.
  bool InitFromStream(PpmByteSource& source, uint32_t& escape);
  // 0..255, or -1 when the model has failed. A failure found by the checks
  // of one symbol leaves the model as it is (the caller stops the file; a
  // later call checks again); a model whose records are inconsistent, or that
  // has no arena, fails every call until the next block header.
  int DecodeByte();
  void FreeArena();
  // Restarts of the model since construction, when the arena ran out (or a
  // successor could not be made); starting a new model does not count.
  uint32_t restarts = 0;
  uint32_t ArenaMiB() const { return alloc_.Size() >> 20; }
  // The largest arena a block header gets, in MiB (at least 1); a header that
  // asks for more gets this much. Only the fuzz targets lower it: under the
  // address sanitizer a fresh arena of hundreds of MiB per input costs far
  // more than decoding the input, and a smaller arena is a model that a
  // header with a smaller memory byte could have asked for anyway.
  uint32_t arenaLimitMiB = 256;

  // --- The pieces the encoder and the tests use. ---

  // Order for an order code (flags & 0x1F); 1 means "free the arena".
  static int OrderOfCode(uint32_t code) {
    int order = int(code & 0x1F) + 1;
    return order > 16 ? 16 + (order - 16) * 3 : order;
  }
  // Makes the arena (arenaBytes; kept when unchanged) and starts a fresh
  // model of the given order. False when the system has no memory.
  bool StartModel(int order, uint32_t arenaBytes);
  bool HasModel() const { return alloc_.Size() != 0 && curCtx_ != 0; }

  // One coding step: the symbol's (or the escape's) sub-range of a total.
  // `binary` steps measure against 1 << 14.
  struct Step {
    uint32_t subLow, subHigh, total;
    bool binary;
  };
  // Encoding one symbol c: EncodeStep(c) gives the first step's sub-range;
  // while !Found() (an escape), EncodeStep(c) again gives the next one from
  // a shorter context; then FinishSymbol() updates the model exactly as
  // decoding does. False: the model cannot code (damaged state).
  bool EncodeStep(int c, Step& step);
  bool Found() const { return hit_ != 0; }
  bool FinishSymbol();

  // Fixed tables, exposed for tests.
  static uint8_t SeeRowOf(int i);
  static uint8_t BinColOf(int i);
  static uint8_t HighBitOf(int i) { return i >= 0x40 ? 8 : 0; }
  uint16_t BinProb(int row, int col) const { return binProb_[row][col]; }
  PpmSee See(int row, int col) const { return see_[row][col]; }
  PpmSee SeeFallback() const { return seeFallback_; }
  int MaxOrder() const { return maxOrder_; }
  PpmAllocator& Allocator() { return alloc_; }

 private:
  // Arena record access. A state: sym @0, freq @1, next @2 (6 bytes). A
  // context: symCount @0, freqSum @2, states @4, suffix @8; a one-symbol
  // context keeps its state at @2.
  uint8_t& Sym(uint32_t s) { return base_[s]; }
  uint8_t& Freq(uint32_t s) { return base_[s + 1]; }
  uint32_t Get32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, base_ + at, 4);
    return v;
  }
  void Set32(uint32_t at, uint32_t v) { std::memcpy(base_ + at, &v, 4); }
  uint16_t Get16(uint32_t at) const {
    uint16_t v;
    std::memcpy(&v, base_ + at, 2);
    return v;
  }
  void Set16(uint32_t at, uint16_t v) { std::memcpy(base_ + at, &v, 2); }
  uint32_t Next(uint32_t s) const { return Get32(s + 2); }
  void SetNext(uint32_t s, uint32_t v) { Set32(s + 2, v); }
  uint32_t NumStats(uint32_t c) const { return Get16(c); }
  void SetNumStats(uint32_t c, uint32_t n) { Set16(c, uint16_t(n)); }
  uint32_t FreqSum(uint32_t c) const { return Get16(c + 2); }
  void SetFreqSum(uint32_t c, uint32_t v) { Set16(c + 2, uint16_t(v)); }
  uint32_t States(uint32_t c) const { return Get32(c + 4); }
  void SetStates(uint32_t c, uint32_t v) { Set32(c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return Get32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { Set32(c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }
  void CopyState(uint32_t to, uint32_t from) { std::memmove(base_ + to, base_ + from, 6); }
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[6];
    std::memcpy(t, base_ + a, 6);
    std::memmove(base_ + a, base_ + b, 6);
    std::memcpy(base_ + b, t, 6);
  }
  // Starts loading the line at `at` (prefetches never fault; offsets outside
  // the arena are skipped so that the address stays inside the block).
  void Prefetch(uint32_t at) const {
    if (at < alloc_.Size()) __builtin_prefetch(base_ + at);
  }
  // Starts loading the successor of state s: a context (the next current
  // context when the model needs no update), or the place in the text that
  // making the successor context reads.
  void PrefetchSuccessor(uint32_t s) const {
    const uint32_t next = Next(s);
    Prefetch(next);
    if (next > alloc_.textTop) Prefetch(next + 11);
  }
  // Context c is (nearly) loaded and comes next: starts loading what its
  // first step reads after it, its states or its one successor, and its suffix.
  void PrefetchContext(uint32_t c) const {
    if (!ValidContext(c)) return;
    if (NumStats(c) != 1)
      Prefetch(States(c));
    else
      PrefetchSuccessor(OneState(c));
    Prefetch(Suffix(c));
  }
  // The symbol of state s was found in context ctx: when the model will be
  // updated, the update first searches the suffix's states; start loading them.
  void PrefetchUpdate(uint32_t ctx, uint32_t s) const {
    if (orderDrop_ == 0 && Next(s) > alloc_.textTop) return;
    PrefetchSuffixStates(ctx);
  }
  // An escape from ctx (or an update) reads the states of its suffix next.
  void PrefetchSuffixStates(uint32_t ctx) const {
    const uint32_t y = Suffix(ctx);
    if (ValidContext(y) && NumStats(y) != 1) Prefetch(States(y));
  }
  // A context reference that may be followed: inside the units area.
  bool ValidContext(uint32_t c) const { return c > alloc_.textTop && c <= alloc_.End(); }
  bool ValidStates(uint32_t s, uint32_t n) const {
    return s > alloc_.textTop && s <= alloc_.End() && uint64_t(s) + 6ull * n <= alloc_.Size();
  }

  void BuildTables();
  void RestartModel();
  bool CheckCurrent();
  // The three kinds of coding step. kDecode: the step is taken from the range
  // decoder's count (c is -1); otherwise c is the symbol to encode. Both forms
  // are inlined where they are used, so that the decoder's per-symbol path
  // carries no encoder branches.
  template <bool kDecode>
  bool BinaryStep(int c, Step& step);
  template <bool kDecode>
  bool FirstStep(int c, Step& step);
  template <bool kDecode>
  bool MaskedStep(int c, Step& step);
  bool GoToSuffix();
  bool Rescale(uint32_t ctx);
  bool UpdateModel();
  bool Restart();
  uint32_t CreateSuccessors(bool skip, uint32_t p1);
  uint32_t FindState(uint32_t ctx, uint8_t sym);
  // The state of sym among n states at `states` (checked by the caller), or 0.
  uint32_t SearchStates(uint32_t states, uint32_t n, uint8_t sym) const;

  PpmAllocator alloc_;
  uint8_t* base_ = nullptr;
  RangeDecoder coder_;
  bool failed_ = true;
  bool midSymbol_ = false;
  int suffixSteps_ = 0;

  uint32_t curCtx_ = 0, topCtx_ = 0, hit_ = 0;
  uint32_t maskedCount_ = 0;
  uint32_t escInit_ = 0;
  int32_t orderDrop_ = 0;
  int maxOrder_ = 0;
  int32_t runLen_ = 0, runLenStart_ = 0;
  uint8_t escCounter_ = 0, lastHit_ = 0, highBits_ = 0;
  uint8_t symbolMask_[256] = {};
  uint16_t binProb_[128][64] = {};
  PpmSee see_[25][16] = {};
  PpmSee seeFallback_ = {0, 7, 0};
};

}  // namespace vok
