/*
 * Checks BitReader's cursor, which is a whole-byte position plus a bit offset within that byte.
 * Peek16 returns the 16 bits at the cursor, most significant bit first, and leaves the cursor
 * where it is. ReadBits returns a field and moves the cursor past it, SkipBits only moves it, and
 * AlignToByte rounds it up to the next whole byte. The tests set bytePos and bitPos directly so
 * that each case starts from a known cursor.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "unpack/bit_reader.hpp"

namespace vok {
namespace {

// Copies the bytes to the front of the buffer and calls Rewind, so each test starts at byte 0, bit
// 0; the list must fit in the buffer.
void Load(BitReader& reader, std::initializer_list<uint8_t> bytes) {
  std::memcpy(reader.buffer, bytes.begin(), bytes.size());
  reader.Rewind();
}

TEST(BitReader, PeekAtEveryBitOffsetSpansThreeBytes) {
  // 1011 0011  1100 0101  0110 1001
  BitReader reader;
  Load(reader, {0xB3, 0xC5, 0x69, 0xFF});
  struct Case {
    int bitPos;
    uint32_t peek;
  };
  const Case cases[] = {
      {0, 0xB3C5},  // 1011001111000101
      {1, 0x678A},  // 0110011110001010
      {2, 0xCF15},  // 1100111100010101
      {3, 0x9E2B},  // 1001111000101011
      {4, 0x3C56},  // 0011110001010110
      {5, 0x78AD},  // 0111100010101101
      {6, 0xF15A},  // 1111000101011010
      {7, 0xE2B4},  // 1110001010110100
  };
  for (const Case& c : cases) {
    reader.bytePos = 0;
    reader.bitPos = c.bitPos;
    // At bitPos 7 the window takes the last bit of 0xB3, all of 0xC5 and the top seven bits of
    // 0x69, so one peek crosses three bytes.
    EXPECT_EQ(reader.Peek16(), c.peek) << "bitPos " << c.bitPos;
  }
}

TEST(BitReader, FieldsComeMostSignificantBitFirst) {
  // 101 | 00111 | 1 | 0000010 101101 | 00 | 1
  BitReader reader;
  Load(reader, {0xA7, 0x82, 0xB4, 0x80});
  struct Step {
    uint32_t bits, value;
    int32_t bytePos, bitPos;
  };
  const Step steps[] = {
      {3, 5, 0, 3}, {5, 7, 1, 0}, {1, 1, 1, 1}, {13, 0xAD, 2, 6}, {2, 0, 3, 0}, {1, 1, 3, 1},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(reader.ReadBits(s.bits), s.value);
    EXPECT_EQ(reader.bytePos, s.bytePos);
    EXPECT_EQ(reader.bitPos, s.bitPos);
  }
}

TEST(BitReader, SkipAndAlign) {
  BitReader reader;
  Load(reader, {0, 0, 0, 0});
  struct Case {
    int32_t bitPos;
    uint32_t skip;
    int32_t bytePosAfterSkip, bitPosAfterSkip, bytePosAfterAlign;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0}, {0, 16, 2, 0, 2}, {7, 1, 1, 0, 1}, {7, 16, 2, 7, 3}, {3, 4, 0, 7, 1}, {1, 15, 2, 0, 2},
  };
  for (const Case& c : cases) {
    reader.bytePos = 0;
    reader.bitPos = c.bitPos;
    reader.SkipBits(c.skip);
    EXPECT_EQ(reader.bytePos, c.bytePosAfterSkip);
    EXPECT_EQ(reader.bitPos, c.bitPosAfterSkip);
    reader.AlignToByte();
    EXPECT_EQ(reader.bytePos, c.bytePosAfterAlign);
    EXPECT_EQ(reader.bitPos, 0);
  }
}

TEST(BitReader, PeekPastTheBufferReadsTheZeroedSlack) {
  BitReader reader;
  std::memset(reader.buffer, 0xFF, BitReader::BufferSize);
  reader.bytePos = BitReader::BufferSize - 1;
  reader.bitPos = 4;
  // At bit 4 of the last buffer byte the low nibble 1111 comes first, and the next 12 bits come
  // from the slack past BufferSize, which the test expects to read as zero: 0xF000.
  EXPECT_EQ(reader.Peek16(), 0xF000u);
  reader.bytePos = BitReader::BufferSize + BitReader::Slack - 4;
  EXPECT_EQ(reader.Peek16(), 0u);
}

}  // namespace
}  // namespace vok
