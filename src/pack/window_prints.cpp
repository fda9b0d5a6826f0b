#include "pack/window_prints.hpp"

#include <cstring>

namespace vok {

namespace {

constexpr uint64_t Multiplier = 0x100000001B3ull;

// Multiplier to the power Block: what the byte leaving the rolling window
// contributed.
constexpr uint64_t LeavingFactor() {
  uint64_t f = 1;
  for (uint32_t i = 0; i < WindowPrints::Block; i++) f *= Multiplier;
  return f;
}

uint64_t BlockHash(const uint8_t* data) {
  uint64_t h = 0;
  for (uint32_t i = 0; i < WindowPrints::Block; i++) h = h * Multiplier + data[i] + 1;
  return h;
}

// The polynomial hash is good at telling blocks apart but poor in its high
// bits; the bucket is taken from a mixed form of them, the check is the low
// half.
inline size_t BucketOf(uint64_t hash, size_t mask) {
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  hash ^= hash >> 32;
  return (size_t(hash) & mask) * 2;
}

}  // namespace

WindowPrints::WindowPrints(uint64_t window) : window_(window) {
  // Two slots for every block the window holds, rounded up to a power of two.
  size_t buckets = 1;
  while (buckets < window / Block) buckets <<= 1;
  slots_.resize(2 * buckets);
}

void WindowPrints::Reset() {
  if (used_)
    for (Slot& s : slots_) s = Slot{};
  used_ = false;
  position_ = 0;
  pendingSize_ = 0;
}

void WindowPrints::Add(const uint8_t* data, size_t size) {
  const size_t mask = slots_.size() / 2 - 1;
  auto insert = [&](const uint8_t* block) {
    const uint64_t h = BlockHash(block);
    Slot* bucket = &slots_[BucketOf(h, mask)];
    // Positions run modulo 2^32; the older slot is the one further behind.
    const uint32_t now = uint32_t(position_);
    Slot& older = now - bucket[0].end >= now - bucket[1].end || bucket[0].end == 0 ? bucket[0] : bucket[1];
    older = Slot{uint32_t(h), now == 0 ? 1u : now};
    used_ = true;
  };
  // Blocks lie at multiples of Block from the stream's start.
  const uint32_t offset = uint32_t(position_ % Block);
  if (pendingSize_ != offset) pendingSize_ = 0;  // after a Skip: that block is lost
  while (size > 0) {
    if (pendingSize_ == 0 && size >= Block && position_ % Block == 0) {
      position_ += Block;
      insert(data);
      data += Block;
      size -= Block;
      continue;
    }
    const uint32_t need = Block - uint32_t(position_ % Block);
    const uint32_t n = size < need ? uint32_t(size) : need;
    std::memcpy(pending_ + pendingSize_, data, n);
    pendingSize_ += n;
    position_ += n;
    data += n;
    size -= n;
    if (position_ % Block == 0) {
      if (pendingSize_ == Block) insert(pending_);
      pendingSize_ = 0;
    }
  }
}

size_t WindowPrints::Covered(const uint8_t* data, size_t size, uint64_t ahead) const {
  if (size < Block || !used_) return 0;
  const size_t mask = slots_.size() / 2 - 1;
  constexpr uint64_t leaving = LeavingFactor();
  uint64_t h = BlockHash(data);
  size_t covered = 0;
  size_t coveredUntil = 0;
  for (size_t at = 0;; at++) {
    const Slot* bucket = &slots_[BucketOf(h, mask)];
    // The block must still be in the window when the bytes at `at` are
    // coded, at stream position position_ + ahead + at: no more than the
    // window behind the block's last byte.
    const uint64_t last = position_ + ahead + at + Block;
    bool found = false;
    for (int k = 0; k < 2 && !found; k++) {
      const Slot& s = bucket[k];
      found = s.end != 0 && s.check == uint32_t(h) && uint32_t(last) - s.end <= window_;
    }
    if (found) {
      const size_t from = at > coveredUntil ? at : coveredUntil;
      covered += at + Block - from;
      coveredUntil = at + Block;
    }
    if (at + Block >= size) break;
    h = h * Multiplier + data[at + Block] + 1 - (uint64_t(data[at]) + 1) * leaving;
  }
  return covered;
}

}  // namespace vok
