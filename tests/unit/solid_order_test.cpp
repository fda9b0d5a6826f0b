// The order of a folder's files in a solid stream: by type and name, with a
// large file that resembles an earlier one moved up behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/solid_order.hpp"

namespace vok {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Noise(size_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = uint8_t(x >> 24);
  }
  return b;
}

TEST(ContentSketch, ResemblanceFollowsSharedContent) {
  const Bytes a = Noise(200000, 1);
  Bytes edited = a;  // a few bytes changed and some inserted: still a twin
  for (size_t i = 1000; i < edited.size(); i += 40000) edited[i] ^= 0x5A;
  edited.insert(edited.begin() + 5000, 300, 0x90);
  Bytes half = a;  // the second half replaced
  const Bytes other = Noise(100000, 2);
  std::copy(other.begin(), other.end(), half.begin() + 100000);

  const ContentSketch sa = SketchContent(a.data(), a.size());
  EXPECT_EQ(sa.count, ContentSketch::Size);
  EXPECT_DOUBLE_EQ(Resemblance(sa, sa), 1.0);
  EXPECT_GE(Resemblance(sa, SketchContent(edited.data(), edited.size())), 0.9);
  const double halfShare = Resemblance(sa, SketchContent(half.data(), half.size()));
  EXPECT_GT(halfShare, 0.15);
  EXPECT_LT(halfShare, 0.7);
  EXPECT_LE(Resemblance(sa, SketchContent(other.data(), other.size())), 0.1);
  EXPECT_EQ(Resemblance(sa, ContentSketch()), 0.0);
  // Fewer distinct strings than the sketch holds: all of them, once each.
  const Bytes zeros(1000, 0);
  EXPECT_EQ(SketchContent(zeros.data(), zeros.size()).count, 1u);
  EXPECT_EQ(SketchContent(zeros.data(), 7).count, 0u);
}

TEST(SolidOrder, TypeThenNameThenTwinsTogether) {
  const Bytes lib = Noise(150000, 3), other = Noise(150000, 4);
  Bytes lib32 = lib;
  for (size_t i = 0; i < lib32.size(); i += 5000) lib32[i]++;
  const ContentSketch sLib = SketchContent(lib.data(), lib.size());
  const ContentSketch sLib32 = SketchContent(lib32.data(), lib32.size());
  const ContentSketch sOther = SketchContent(other.data(), other.size());

  struct Case {
    const char* what;
    std::vector<SolidItem> items;
    std::vector<size_t> order;
  };
  const std::vector<Case> cases = {
      {"empty folder", {}, {}},
      {"by extension, then by name without regard to case",
       {{"b.txt", {}}, {"README", {}}, {"A.dll", {}}, {"a.TXT", {}}, {"c.dll", {}}},
       {1, 2, 4, 3, 0}},
      {"a twin moves up behind the file it resembles, ahead of unlike files",
       {{"lib-x64.dll", sLib}, {"other.dll", sOther}, {"small.dll", {}}, {"zlib-x86.dll", sLib32}},
       {0, 3, 1, 2}},
      {"unlike files keep their places", {{"b.dll", sLib}, {"a.dll", sOther}}, {1, 0}},
      {"a third copy joins the group", {{"a.dll", sLib}, {"b.dll", sOther}, {"c.dll", sLib32}, {"d.dll", sLib}},
       {0, 2, 3, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(SolidOrder(c.items), c.order) << c.what;
}

}  // namespace
}  // namespace vok
