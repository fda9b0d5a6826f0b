// The PPM model's sub-allocator: one arena, 12-byte units, 38 free lists.
// Every record inside the arena is addressed by a 32-bit offset from the
// arena start; offset 0 means "none" (the arena's first bytes are text, never
// a record).
#pragma once

#include <cstdint>
#include <cstring>

namespace vok {

class PpmAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kListCount = 38;

  PpmAllocator();
  ~PpmAllocator();
  PpmAllocator(const PpmAllocator&) = delete;
  PpmAllocator& operator=(const PpmAllocator&) = delete;

  // Makes an arena of `bytes` bytes (normally a whole number of MiB; tests use
  // small ones). Keeps the arena when the size is unchanged. False when the
  // system has no memory for it.
  bool Start(uint32_t bytes);
  void Stop();
  uint32_t Size() const { return size_; }
  uint8_t* Base() const { return base_; }

  // Empties the arena: text area at the bottom, units area above it.
  void Reset();

  // Offsets; 0 when the arena has no room.
  uint32_t AllocContext() {
    if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
    if (freeHead_[0] != 0) return RemoveNode(0);
    return AllocUnitsRare(0);
  }
  uint32_t AllocUnits(uint32_t units) {
    const int i = IndexOf(units);
    if (freeHead_[i] != 0) return RemoveNode(i);
    const uint32_t block = loUnit_;
    const uint32_t bytes = kUnitSize * UnitsOf(i);
    if (hiUnit_ - loUnit_ >= bytes) {
      loUnit_ += bytes;
      return block;
    }
    return AllocUnitsRare(i);
  }
  uint32_t ExpandUnits(uint32_t block, uint32_t oldUnits);
  uint32_t ShrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void FreeUnits(uint32_t block, uint32_t units) { InsertNode(block, IndexOf(units)); }

  // The text area grows upwards from the arena start.
  uint32_t textTop = 0;
  uint32_t UnitsStart() const { return unitsStart_; }
  uint32_t UnitsBoundary() const { return unitsBoundary_; }
  uint32_t LowUnit() const { return loUnit_; }
  uint32_t HighUnit() const { return hiUnit_; }
  // Offset of the last byte a record may start at plus one (the units end).
  uint32_t End() const { return end_; }

  // Size tables: index(n) for n = 1..128 and units(i) for i = 0..37.
  static int IndexOf(uint32_t units) { return kIndexOf[units - 1]; }
  static uint32_t UnitsOf(int index) { return kUnitsOf[index]; }

  // For tests: blocks on list i, and the glue counter.
  uint32_t ListLength(int i) const;
  uint32_t ListHead(int i) const { return freeHead_[i]; }
  uint8_t GlueCount() const { return glueCount_; }

 private:
  void InsertNode(uint32_t block, int index) {
    Set32(block + 4, freeHead_[index]);
    freeHead_[index] = block;
  }
  uint32_t RemoveNode(int index) {
    const uint32_t block = freeHead_[index];
    freeHead_[index] = Get32(block + 4);
    return block;
  }
  uint32_t AllocUnitsRare(int index);
  void SplitBlock(uint32_t block, int oldIndex, int newIndex);
  void FreeRemainder(uint32_t block, uint32_t units);
  void GlueFreeBlocks();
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

  static const uint8_t kIndexOf[128];
  static const uint8_t kUnitsOf[kListCount];

  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  uint32_t allocated_ = 0;
  uint32_t end_ = 0;
  uint32_t unitsStart_ = 0;
  uint32_t unitsBoundary_ = 0;
  uint32_t loUnit_ = 0;
  uint32_t hiUnit_ = 0;
  uint8_t glueCount_ = 0;
  uint32_t freeHead_[kListCount] = {};
};

}  // namespace vok
