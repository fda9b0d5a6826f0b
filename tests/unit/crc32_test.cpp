#include "crypt/crc32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace vok {
namespace {

// Bit at a time, no table: an oracle that shares nothing with the code under test.
uint32_t BitwiseUpdate(uint32_t crc, const uint8_t* p, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

using UpdateFn = uint32_t (*)(uint32_t, const void*, size_t);
struct Path {
  const char* name;
  UpdateFn update;
};
const Path kPaths[] = {{"dispatching", Crc32Update}, {"portable", Crc32UpdatePortable}};

TEST(Crc32, EmptyInputLeavesValueUnchanged) {
  const uint8_t byte = 0x5A;
  for (const Path& path : kPaths)
    for (uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u}) {
      EXPECT_EQ(path.update(crc, &byte, 0), crc) << path.name;
      EXPECT_EQ(path.update(crc, nullptr, 0), crc) << path.name;
    }
}

TEST(Crc32, PublishedCheckValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  Crc32BuildTable();
  Crc32BuildTable();  // a second build must not disturb the table
  for (const Case& c : cases) {
    EXPECT_EQ(Crc32(c.text, strlen(c.text)), c.crc) << c.text;
    EXPECT_EQ(Crc32UpdatePortable(0xFFFFFFFFu, c.text, strlen(c.text)) ^ 0xFFFFFFFFu, c.crc) << c.text;
  }
  // Zero runs: a commonly quoted value, and one long enough for the fast path.
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(Crc32(zeros.data(), 32), 0x190A55ADu);
  EXPECT_EQ(Crc32(zeros.data(), zeros.size()), BitwiseUpdate(0xFFFFFFFFu, zeros.data(), zeros.size()) ^ 0xFFFFFFFFu);
}

// Every length across the fast-path threshold and several 64-byte blocks,
// every start offset modulo 16, random running values.
TEST(Crc32, AllLengthsAndOffsetsMatchBitwiseRule) {
  const size_t kMaxLength = 640;
  const std::vector<uint8_t> buf = RandomBytes(kMaxLength + 16, 1);
  std::mt19937 rng(2);
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length <= kMaxLength; ++length) {
      const uint8_t* p = buf.data() + offset;
      const uint32_t init = rng();
      const uint32_t want = BitwiseUpdate(init, p, length);
      for (const Path& path : kPaths) {
        ASSERT_EQ(path.update(init, p, length), want) << path.name << " offset " << offset << " length " << length;
      }
    }
}

// Large random buffers with odd offsets: many 64-byte blocks in the main loop.
TEST(Crc32, LongBuffersAgreeAcrossPaths) {
  const std::vector<uint8_t> buf = RandomBytes((1 << 20) + 64, 3);
  std::mt19937 rng(4);
  for (int round = 0; round < 24; ++round) {
    const size_t offset = rng() % 64;
    const size_t length = rng() % (buf.size() - offset);
    const uint32_t init = rng();
    ASSERT_EQ(Crc32Update(init, buf.data() + offset, length), Crc32UpdatePortable(init, buf.data() + offset, length))
        << "offset " << offset << " length " << length;
  }
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, buf.data(), buf.size()), BitwiseUpdate(0xFFFFFFFFu, buf.data(), buf.size()));
}

// Feeding a buffer in pieces gives the one-call result wherever it is cut,
// including cuts that leave the next piece off its 8-byte alignment.
TEST(Crc32, AnySplitGivesSameResult) {
  const std::vector<uint8_t> buf = RandomBytes(333, 5);
  for (const Path& path : kPaths) {
    for (size_t offset : {0u, 3u}) {
      const uint8_t* p = buf.data() + offset;
      const size_t length = buf.size() - offset;
      const uint32_t whole = path.update(0xFFFFFFFFu, p, length);
      for (size_t cut = 0; cut <= length; ++cut) {
        const uint32_t head = path.update(0xFFFFFFFFu, p, cut);
        ASSERT_EQ(path.update(head, p + cut, length - cut), whole) << path.name << " offset " << offset << " cut " << cut;
      }
    }
  }
}

TEST(Crc32, RandomMultiPieceSplits) {
  const std::vector<uint8_t> buf = RandomBytes(5000, 6);
  const uint32_t whole = BitwiseUpdate(0xFFFFFFFFu, buf.data(), buf.size());
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    uint32_t crc = 0xFFFFFFFFu;
    size_t pos = 0;
    while (pos < buf.size()) {
      // Mix short pieces with ones long enough for the fast path.
      const size_t n = std::min<size_t>(buf.size() - pos, (rng() & 1) ? rng() % 16 : rng() % 700);
      crc = Crc32Update(crc, buf.data() + pos, n);
      pos += n;
    }
    ASSERT_EQ(crc, whole) << "round " << round;
  }
}

}  // namespace
}  // namespace vok
