#include "unpack/ppm_allocator.hpp"

#include "platform/memory.hpp"

namespace vok {

// List sizes in units: steps of 1 up to 4, of 2 up to 12, of 3 up to 24, then
// of 4 up to 128.
const uint8_t PpmAllocator::kUnitsOf[kListCount] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18,  21,  24,  28,
                                                    32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
                                                    84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

namespace {
struct IndexTable {
  uint8_t v[128];
  constexpr IndexTable() : v() {
    const uint8_t units[38] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18,  21,  24,  28,  32,  36,  40,  44,  48,  52,
                               56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
    int i = 0;
    for (int n = 1; n <= 128; n++) {
      while (units[i] < n) i++;
      v[n - 1] = uint8_t(i);
    }
  }
};
constexpr IndexTable kIndexTable;
}  // namespace

const uint8_t PpmAllocator::kIndexOf[128] = {
#define R(n) kIndexTable.v[n]
    R(0),   R(1),   R(2),   R(3),   R(4),   R(5),   R(6),   R(7),   R(8),   R(9),   R(10),  R(11),  R(12),
    R(13),  R(14),  R(15),  R(16),  R(17),  R(18),  R(19),  R(20),  R(21),  R(22),  R(23),  R(24),  R(25),
    R(26),  R(27),  R(28),  R(29),  R(30),  R(31),  R(32),  R(33),  R(34),  R(35),  R(36),  R(37),  R(38),
    R(39),  R(40),  R(41),  R(42),  R(43),  R(44),  R(45),  R(46),  R(47),  R(48),  R(49),  R(50),  R(51),
    R(52),  R(53),  R(54),  R(55),  R(56),  R(57),  R(58),  R(59),  R(60),  R(61),  R(62),  R(63),  R(64),
    R(65),  R(66),  R(67),  R(68),  R(69),  R(70),  R(71),  R(72),  R(73),  R(74),  R(75),  R(76),  R(77),
    R(78),  R(79),  R(80),  R(81),  R(82),  R(83),  R(84),  R(85),  R(86),  R(87),  R(88),  R(89),  R(90),
    R(91),  R(92),  R(93),  R(94),  R(95),  R(96),  R(97),  R(98),  R(99),  R(100), R(101), R(102), R(103),
    R(104), R(105), R(106), R(107), R(108), R(109), R(110), R(111), R(112), R(113), R(114), R(115), R(116),
    R(117), R(118), R(119), R(120), R(121), R(122), R(123), R(124), R(125), R(126), R(127)
#undef R
};

PpmAllocator::PpmAllocator() = default;

PpmAllocator::~PpmAllocator() { Stop(); }

bool PpmAllocator::Start(uint32_t bytes) {
  if (bytes == size_ && base_ != nullptr) return true;
  Stop();
  const uint32_t allocated = bytes / kUnitSize * kUnitSize + kUnitSize;
  // A few spare bytes past the end: the units area ends at `bytes`, and the
  // glue pass looks at the two bytes after the last block, which must never
  // read as a free-block stamp.
  base_ = static_cast<uint8_t*>(Alloc(size_t(allocated) + 16));
  if (base_ == nullptr) return false;
  std::memset(base_ + bytes, 0, size_t(allocated) + 16 - bytes);
  size_ = bytes;
  allocated_ = allocated;
  end_ = allocated - kUnitSize;
  return true;
}

void PpmAllocator::Stop() {
  Free(base_);
  base_ = nullptr;
  size_ = 0;
  allocated_ = 0;
  end_ = 0;
}

void PpmAllocator::Reset() {
  for (uint32_t& head : freeHead_) head = 0;
  const uint32_t unitsBytes = 84 * (size_ / 96);
  textTop = 0;
  loUnit_ = unitsStart_ = unitsBoundary_ = size_ - unitsBytes;
  hiUnit_ = loUnit_ + unitsBytes;
  glueCount_ = 0;
}

uint32_t PpmAllocator::ListLength(int i) const {
  uint32_t n = 0;
  for (uint32_t block = freeHead_[i]; block != 0; block = Get32(block + 4)) n++;
  return n;
}

// Puts `units` units at `block` back on the lists: as one block when that is
// a list size, else as the largest list size below it plus the remainder.
void PpmAllocator::FreeRemainder(uint32_t block, uint32_t units) {
  int i = IndexOf(units);
  if (UnitsOf(i) != units) {
    --i;
    InsertNode(block, i);
    block += kUnitSize * UnitsOf(i);
    units -= UnitsOf(i);
    i = IndexOf(units);
  }
  InsertNode(block, i);
}

void PpmAllocator::SplitBlock(uint32_t block, int oldIndex, int newIndex) {
  const uint32_t rest = UnitsOf(oldIndex) - UnitsOf(newIndex);
  FreeRemainder(block + kUnitSize * UnitsOf(newIndex), rest);
}

uint32_t PpmAllocator::AllocUnitsRare(int index) {
  if (glueCount_ == 0) {
    glueCount_ = 255;
    GlueFreeBlocks();
    if (freeHead_[index] != 0) return RemoveNode(index);
  }
  int i = index;
  do {
    if (++i == kListCount) {
      glueCount_--;
      const uint32_t bytes = kUnitSize * UnitsOf(index);
      if (unitsBoundary_ - textTop > bytes) {
        unitsBoundary_ -= bytes;
        unitsStart_ -= bytes;
        return unitsStart_;
      }
      return 0;
    }
  } while (freeHead_[i] == 0);
  const uint32_t block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

uint32_t PpmAllocator::ExpandUnits(uint32_t block, uint32_t oldUnits) {
  const int i0 = IndexOf(oldUnits);
  const int i1 = IndexOf(oldUnits + 1);
  if (i0 == i1) return block;
  const uint32_t moved = AllocUnits(oldUnits + 1);
  if (moved != 0) {
    std::memmove(base_ + moved, base_ + block, size_t(kUnitSize) * oldUnits);
    InsertNode(block, i0);
  }
  return moved;
}

uint32_t PpmAllocator::ShrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  const int i0 = IndexOf(oldUnits);
  const int i1 = IndexOf(newUnits);
  if (i0 == i1) return block;
  if (freeHead_[i1] != 0) {
    const uint32_t moved = RemoveNode(i1);
    std::memmove(base_ + moved, base_ + block, size_t(kUnitSize) * newUnits);
    InsertNode(block, i0);
    return moved;
  }
  SplitBlock(block, i0, i1);
  return block;
}

// Joins free blocks that lie next to each other in memory. A free block being
// glued carries the stamp 0xFFFF, its unit count and two links (next at +4,
// previous at +8); no live record can start with 0xFFFF (a context starts
// with its symbol count, a state block with a frequency below 256 after a
// symbol, and the byte at the low unit is zeroed here).
void PpmAllocator::GlueFreeBlocks() {
  if (loUnit_ != hiUnit_) base_[loUnit_] = 0;
  // The temporary list is circular through a head kept outside the arena,
  // written as the offset kHead.
  constexpr uint32_t kHead = 0xFFFFFFFFu;
  uint32_t headNext = kHead, headPrev = kHead;
  auto next = [&](uint32_t b) { return b == kHead ? headNext : Get32(b + 4); };
  auto prev = [&](uint32_t b) { return b == kHead ? headPrev : Get32(b + 8); };
  auto setNext = [&](uint32_t b, uint32_t v) {
    if (b == kHead)
      headNext = v;
    else
      Set32(b + 4, v);
  };
  auto setPrev = [&](uint32_t b, uint32_t v) {
    if (b == kHead)
      headPrev = v;
    else
      Set32(b + 8, v);
  };
  auto unlink = [&](uint32_t b) {
    const uint32_t n = next(b), p = prev(b);
    setNext(p, n);
    setPrev(n, p);
  };
  for (int i = 0; i < kListCount; i++) {
    while (freeHead_[i] != 0) {
      const uint32_t b = RemoveNode(i);
      // Insert at the front.
      const uint32_t first = headNext;
      Set32(b + 4, first);
      Set32(b + 8, kHead);
      setPrev(first, b);
      headNext = b;
      Set16(b, 0xFFFF);
      Set16(b + 2, uint16_t(UnitsOf(i)));
    }
  }
  for (uint32_t b = headNext; b != kHead; b = next(b)) {
    for (;;) {
      const uint32_t units = Get16(b + 2);
      const uint64_t after = uint64_t(b) + uint64_t(kUnitSize) * units;
      if (after + 4 > size_ + 4 || after >= uint64_t(allocated_)) break;
      const uint32_t follower = uint32_t(after);
      if (Get16(follower) != 0xFFFF) break;
      const uint32_t more = Get16(follower + 2);
      if (units + more >= 0x10000) break;
      unlink(follower);
      Set16(b + 2, uint16_t(units + more));
    }
  }
  while (headNext != kHead) {
    uint32_t b = headNext;
    unlink(b);
    uint32_t units = Get16(b + 2);
    for (; units > 128; units -= 128, b += 128 * kUnitSize) InsertNode(b, kListCount - 1);
    FreeRemainder(b, units);
  }
}

}  // namespace vok
