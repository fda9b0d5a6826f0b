#include "pack/window_prints.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vok {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

constexpr uint64_t Window = 1u << 20;

TEST(WindowPrints, SeesRepeatsTheWindowStillHolds) {
  // A block shared by three stored blocks' bucket may be lost: the counts
  // may fall short by a block or two, never more than 1 %.
  const Bytes text = Noise(50000, 1);
  const Bytes other = Noise(50000, 2);
  struct Case {
    const char* what;
    uint64_t skipBefore;  // bytes before the first copy
    uint64_t skipAfter;   // bytes between its end and the second copy
    size_t minCovered, maxCovered;
  } const cases[] = {
      {"aligned copy right after", 0, 0, 49500, 50000},
      {"copy at an odd offset", 5, 3, 49500, 50000},
      {"copy near the window's end", 0, Window - 50000 - 64, 49500, 50000},
      {"copy past the window", 0, Window, 0, 0},
  };
  for (const Case& c : cases) {
    WindowPrints prints(Window);
    prints.Skip(c.skipBefore);
    prints.Add(text.data(), text.size());
    prints.Skip(c.skipAfter);
    const size_t covered = prints.Covered(text.data(), text.size());
    EXPECT_GE(covered, c.minCovered) << c.what;
    EXPECT_LE(covered, c.maxCovered) << c.what;
    EXPECT_EQ(prints.Covered(other.data(), other.size()), 0u) << c.what;
  }
}

TEST(WindowPrints, CountsOnlyTheRepeatedPartOnce) {
  // New data: 10000 fresh bytes, then the middle 20000 bytes of what the
  // window holds, then 10000 more fresh bytes.
  const Bytes old = Noise(40000, 3);
  Bytes data = Noise(10000, 4);
  data.insert(data.end(), old.begin() + 10000, old.begin() + 30000);
  const Bytes tail = Noise(10000, 5);
  data.insert(data.end(), tail.begin(), tail.end());
  WindowPrints prints(Window);
  prints.Add(old.data(), old.size());
  const size_t covered = prints.Covered(data.data(), data.size());
  EXPECT_GE(covered, 19800u);
  EXPECT_LE(covered, 20000u);
  // Bytes still to come before the data push the old copy out.
  EXPECT_EQ(prints.Covered(data.data(), data.size(), Window), 0u);
}

TEST(WindowPrints, PiecesAddUpToTheWhole) {
  const Bytes text = Noise(10000, 6);
  WindowPrints whole(Window), pieces(Window);
  whole.Add(text.data(), text.size());
  std::mt19937 rng(7);
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min<size_t>(text.size() - at, rng() % 70);
    pieces.Add(text.data() + at, n);
    at += n;
  }
  EXPECT_EQ(pieces.Covered(text.data(), text.size()), whole.Covered(text.data(), text.size()));
  // All but the unfinished block at the end.
  EXPECT_GE(whole.Covered(text.data(), text.size()), text.size() - 31);
  // A new stream forgets everything; short data is never covered.
  whole.Reset();
  EXPECT_EQ(whole.Covered(text.data(), text.size()), 0u);
  EXPECT_EQ(pieces.Covered(text.data(), WindowPrints::Block - 1), 0u);
}

}  // namespace
}  // namespace vok
