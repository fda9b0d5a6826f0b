#include "unpack/lz_decoder.hpp"

#include <cstring>

#include "extract/packed_stream.hpp"
#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "unpack/lz_codes.hpp"

namespace vok {

namespace {

static_assert(DistanceSlots.base[59] + (1u << DistanceSlots.bits[59]) == LzDecoder::WindowSize,
              "the largest distance is the window size");

// A match copy that never wraps moves eight bytes per step when the source
// lies at least eight bytes behind; each step reads before it writes, so the
// result is that of a byte-by-byte copy.
inline void CopyForward(uint8_t* out, const uint8_t* src, uint32_t len, uint32_t dist) {
  if (dist >= 8) {
    while (len >= 8) {
      uint64_t word;
      std::memcpy(&word, src, 8);
      std::memcpy(out, &word, 8);
      out += 8;
      src += 8;
      len -= 8;
    }
  } else if (dist == 1) {
    std::memset(out, *src, len);
    return;
  }
  while (len-- > 0) *out++ = *src++;
}

}  // namespace

LzDecoder::~LzDecoder() { Free(window); }

void LzDecoder::PrepareWindow() {
  if (window == nullptr) {
    window = static_cast<uint8_t*>(Alloc(WindowSize));
    if (window == nullptr) ReportMemoryError();
    // A damaged file can copy from places it never wrote; those read zeros
    // rather than whatever the heap held before.
    std::memset(window, 0, WindowSize);
  }
  ResetState(false);
}

void LzDecoder::Decompress(int unpVer, bool solid) {
  if (unpVer != 29 && unpVer != 36) return;
  if (window == nullptr) PrepareWindow();
  DecodeFile(solid);
}

void LzDecoder::ResetState(bool solid) {
  if (!solid) {
    tablesValid = false;
    for (uint32_t& d : recentDists) d = 0;
    prevMatchDist = prevMatchLen = 0;
    std::memset(savedLengths, 0, sizeof savedLengths);
    outPos = flushPos = 0;
    ppmEscape = 2;
    // Filter seam: the programs and pending filters of the previous file are
    // dropped here once filters exist.
  }
  input.Rewind();
  ppmFailed = false;
  producedSize = 0;
  dataEnd = refillLimit = 0;
}

void LzDecoder::DecodeFile(bool solid) {
  ResetState(solid);
  if (!Refill()) return;
  if ((!solid || !tablesValid) && !LoadTables()) return;
  const uint64_t expected = expectedSize < 0 ? 0 : uint64_t(expectedSize);
  for (;;) {
    outPos &= WindowMask;
    if (input.bytePos > refillLimit && !Refill()) break;
    if (((flushPos - outPos) & WindowMask) < MaxMatch && flushPos != outPos) {
      Flush();
      if (producedSize > expected) return;
    }
    if (blockKind == BlockKind::Ppm) {
      // PPM seam: no model exists yet, so a PPM block fails as the model
      // would on data it cannot decode.
      ppmFailed = true;
      break;
    }
    if (!DecodeLzSymbol()) break;
  }
  Flush();
}

bool LzDecoder::DecodeLzSymbol() {
  const uint32_t s = mainTable.Decode(input);
  if (s < 256) {
    window[outPos++] = uint8_t(s);
    return true;
  }
  if (s >= 271) {
    const uint32_t k = s - 271;
    uint32_t len = LengthBase[k] + 3u;
    if (LengthBits[k] != 0) len += input.ReadBits(LengthBits[k]);
    const uint32_t d = distTable.Decode(input);
    uint32_t dist = DistanceSlots.base[d] + 1;
    const uint32_t b = DistanceSlots.bits[d];
    if (b > 0 && d > 9) {
      if (b > 4) dist += input.ReadBits(b - 4) << 4;
      if (lowDistRepeat > 0) {
        lowDistRepeat--;
        dist += uint32_t(lastLowDist);
      } else {
        const uint32_t low = lowDistTable.Decode(input);
        if (low == 16) {
          lowDistRepeat = 15;
          dist += uint32_t(lastLowDist);
        } else {
          dist += low;
          lastLowDist = int32_t(low);
        }
      }
    } else if (b > 0) {
      dist += input.ReadBits(b);
    }
    if (dist >= 0x2000) {
      len++;
      if (dist >= 0x40000) len++;
    }
    recentDists[3] = recentDists[2];
    recentDists[2] = recentDists[1];
    recentDists[1] = recentDists[0];
    recentDists[0] = dist;
    prevMatchDist = dist;
    prevMatchLen = len;
    CopyMatch(len, dist);
    return true;
  }
  if (s == 256) return ReadBlockEnd();
  if (s == 257) {
    // Filter seam: a filter definition follows. Filters are not read yet,
    // which ends the file as a filter that cannot be read does.
    return false;
  }
  if (s == 258) {
    if (prevMatchLen != 0) CopyMatch(prevMatchLen, prevMatchDist);
    return true;
  }
  if (s < 263) {
    const uint32_t k = s - 259;
    const uint32_t dist = recentDists[k];
    for (uint32_t i = k; i > 0; i--) recentDists[i] = recentDists[i - 1];
    recentDists[0] = dist;
    const uint32_t r = repeatLenTable.Decode(input);
    uint32_t len = LengthBase[r] + 2u;
    if (LengthBits[r] != 0) len += input.ReadBits(LengthBits[r]);
    prevMatchDist = dist;
    prevMatchLen = len;
    CopyMatch(len, dist);
    return true;
  }
  const uint32_t k = s - 263;
  const uint32_t dist = ShortDistBase[k] + 1u + input.ReadBits(ShortDistBits[k]);
  recentDists[3] = recentDists[2];
  recentDists[2] = recentDists[1];
  recentDists[1] = recentDists[0];
  recentDists[0] = dist;
  prevMatchDist = dist;
  prevMatchLen = 2;
  CopyMatch(2, dist);
  return true;
}

bool LzDecoder::ReadBlockEnd() {
  const uint32_t h = input.Peek16();
  bool newTables;
  bool endOfFile;
  if ((h & 0x8000) != 0) {
    newTables = true;
    endOfFile = false;
    input.SkipBits(1);
  } else {
    // The end of the file; the second bit tells whether the next file of a
    // solid stream starts with a table set of its own.
    newTables = (h & 0x4000) != 0;
    endOfFile = true;
    input.SkipBits(2);
  }
  tablesValid = !newTables;
  if (endOfFile) return false;
  return LoadTables();
}

void LzDecoder::CopyMatch(uint32_t len, uint32_t dist) {
  const uint32_t out = outPos & WindowMask;
  const uint32_t src = (out - dist) & WindowMask;
  if (src + len <= WindowSize && out + len <= WindowSize) {
    CopyForward(window + out, window + src, len, (out - src) & WindowMask);
    outPos = out + len;
    return;
  }
  uint32_t from = src;
  uint32_t to = out;
  for (uint32_t i = 0; i < len; i++) {
    window[to] = window[from];
    from = (from + 1) & WindowMask;
    to = (to + 1) & WindowMask;
  }
  outPos = to;
}

void LzDecoder::Flush() {
  // Filter seam: due filters run over their blocks here and write their
  // output; with none defined the decoded bytes go out as they are.
  WriteRange(flushPos, outPos);
  flushPos = outPos & WindowMask;
}

void LzDecoder::WriteRange(uint32_t from, uint32_t to) {
  if (from <= to) {
    Emit(window + from, to - from);
  } else {
    Emit(window + from, WindowSize - from);
    Emit(window, to);
  }
}

void LzDecoder::Emit(const uint8_t* data, uint32_t size) {
  if (size == 0) return;
  const uint64_t expected = expectedSize < 0 ? 0 : uint64_t(expectedSize);
  if (producedSize < expected) {
    const uint64_t room = expected - producedSize;
    const uint32_t n = room < size ? uint32_t(room) : size;
    stream_.Write(data, int32_t(n));
  }
  // The whole size counts: a file that produced more than its size ends at
  // the next periodic flush.
  producedSize += size;
}

bool LzDecoder::Refill() {
  const int32_t remaining = dataEnd - input.bytePos;
  if (remaining < 0) return false;
  if (input.bytePos > BitReader::BufferSize / 2) {
    if (remaining > 0) std::memmove(input.buffer, input.buffer + input.bytePos, size_t(remaining));
    input.bytePos = 0;
    dataEnd = remaining;
  }
  // Whole 16-byte units: encrypted data is deciphered in blocks of that size.
  const int32_t count = (BitReader::BufferSize - dataEnd) & ~15;
  const int32_t got = stream_.Read(input.buffer + dataEnd, count);
  if (got > 0) dataEnd += got;
  refillLimit = dataEnd - 30;
  return got != -1;
}

void LzDecoder::ReadPreTable(BitReader& reader, uint8_t* lengths) {
  for (uint32_t i = 0; i < PreSymbols; i++) {
    const uint32_t len = reader.ReadBits(4);
    if (len != 15) {
      lengths[i] = uint8_t(len);
      continue;
    }
    const uint32_t zeros = reader.ReadBits(4);
    if (zeros == 0) {
      lengths[i] = 15;
      continue;
    }
    // A run of zero lengths; i ends on its last one.
    for (uint32_t n = zeros + 2; n > 0 && i < PreSymbols; n--) lengths[i++] = 0;
    i--;
  }
}

bool LzDecoder::LoadTables() {
  if (input.bytePos > dataEnd - 25 && !Refill()) return false;
  input.AlignToByte();
  const uint32_t h = input.Peek16();
  if ((h & 0x8000) != 0) {
    blockKind = BlockKind::Ppm;
    // PPM seam: the model starts from the stream here, reading the byte with
    // this bit as its flags. Without a model the block cannot be decoded.
    return false;
  }
  blockKind = BlockKind::Lz;
  lastLowDist = 0;
  lowDistRepeat = 0;
  if ((h & 0x4000) == 0) std::memset(savedLengths, 0, sizeof savedLengths);
  input.SkipBits(2);

  uint8_t preLengths[PreSymbols];
  ReadPreTable(input, preLengths);
  preTable.Build(preLengths, PreSymbols);

  uint8_t lengths[TableLengthCount];
  uint32_t i = 0;
  while (i < TableLengthCount) {
    if (input.bytePos > dataEnd - 5 && !Refill()) return false;
    const uint32_t s = preTable.Decode(input);
    if (s < 16) {
      lengths[i] = uint8_t((s + savedLengths[i]) & 15);
      i++;
    } else if (s < 18) {
      uint32_t n = s == 16 ? 3 + input.ReadBits(3) : 11 + input.ReadBits(7);
      // A repeat at the very start has nothing to repeat: it gives zeros.
      const uint8_t previous = i > 0 ? lengths[i - 1] : 0;
      for (; n > 0 && i < TableLengthCount; n--) lengths[i++] = previous;
    } else {
      uint32_t n = s == 18 ? 3 + input.ReadBits(3) : 11 + input.ReadBits(7);
      for (; n > 0 && i < TableLengthCount; n--) lengths[i++] = 0;
    }
  }
  tablesValid = true;
  // Lengths read from beyond the valid data are not used.
  if (input.bytePos > dataEnd) return false;
  mainTable.Build(lengths, MainSymbols);
  distTable.Build(lengths + MainSymbols, DistSymbols);
  lowDistTable.Build(lengths + MainSymbols + DistSymbols, LowDistSymbols);
  repeatLenTable.Build(lengths + MainSymbols + DistSymbols + LowDistSymbols, RepeatLenSymbols);
  std::memcpy(savedLengths, lengths, sizeof savedLengths);
  return true;
}

}  // namespace vok
