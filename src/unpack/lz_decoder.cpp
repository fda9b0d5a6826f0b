#include "unpack/lz_decoder.hpp"

#include <bit>
#include <cstring>

#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "unpack/lz_codes.hpp"

namespace vok {

namespace {

static_assert(DistanceSlots.base[59] + (1u << DistanceSlots.bits[59]) == LzDecoder::WindowSize,
              "the largest distance is the window size");

struct SymbolInfo {
  uint32_t main[LzDecoder::MainSymbols] = {};
  uint32_t dist[LzDecoder::DistSymbols] = {};
  constexpr SymbolInfo() {
    for (uint32_t s = 0; s < LzDecoder::MainSymbols; s++) {
      uint32_t extra = 0, kind = LzDecoder::MainOther, value = s;
      if (s < 256) {
        kind = LzDecoder::MainLiteral;
      } else if (s >= 271) {
        kind = LzDecoder::MainLength;
        extra = LengthBits[s - 271];
        value = LengthBase[s - 271] + 3u;
      } else if (s >= 263) {
        kind = LzDecoder::MainShort;
        extra = ShortDistBits[s - 263];
        value = ShortDistBase[s - 263] + 1u;
      }
      main[s] = value << 16 | ((1u << extra) - 1) << 10 | kind | extra;
    }
    for (uint32_t d = 0; d < LzDecoder::DistSymbols; d++) {
      const uint32_t b = DistanceSlots.bits[d];
      const bool low = d > 9;
      const uint32_t extra = low ? (b > 4 ? b - 4 : 0) : b;
      dist[d] = (DistanceSlots.base[d] + 1) << 10 | (low ? uint32_t(LzDecoder::DistLowTable) : 0u) | extra << 5;
    }
  }
};
constexpr SymbolInfo Info;
static_assert(DistanceSlots.base[59] + 1 < (1u << 22), "distance bases fit the info");

inline void Copy8(uint8_t* out, const uint8_t* src) {
  uint64_t word;
  std::memcpy(&word, src, 8);
  std::memcpy(out, &word, 8);
}

// The first n bytes (0 to 8) of the 8 at src over those at out; the other
// bytes at out are written back as they were. On a little-endian machine the
// first bytes are the low ones of a loaded word.
inline void Merge8(uint8_t* out, const uint8_t* src, uint32_t n) {
  static constexpr uint64_t Masks[9] = {0,
                                        0xFF,
                                        0xFFFF,
                                        0xFFFFFF,
                                        0xFFFFFFFF,
                                        0xFFFFFFFFFF,
                                        0xFFFFFFFFFFFF,
                                        0xFFFFFFFFFFFFFF,
                                        0xFFFFFFFFFFFFFFFF};
  uint64_t from, to;
  std::memcpy(&from, src, 8);
  std::memcpy(&to, out, 8);
  const uint64_t mask = Masks[n];
  to = (from & mask) | (to & ~mask);
  std::memcpy(out, &to, 8);
}

inline void Copy16(uint8_t* out, const uint8_t* src) {
  uint8_t block[16];
  std::memcpy(block, src, 16);
  std::memcpy(out, block, 16);
}

inline void Copy4(uint8_t* out, const uint8_t* src) {
  uint32_t word;
  std::memcpy(&word, src, 4);
  std::memcpy(out, &word, 4);
}

// Copies len bytes from dist bytes behind out to out, with the result of a
// byte-by-byte copy. The source lies behind the destination, so with dist of
// at least 8 every step of 8 (or 4) bytes reads only bytes that are already
// final; the last step may overlap the one before it and writes the same
// values again.
inline void CopyBehind(uint8_t* out, uint32_t len, uint32_t dist) {
  const uint8_t* src = out - dist;
  if (dist >= 8) {
    if (len >= 8) {
      uint32_t i = 0;
      for (; len - i > 8; i += 8) Copy8(out + i, src + i);
      Copy8(out + len - 8, src + len - 8);
      return;
    }
    if (len >= 4) {
      Copy4(out, src);
      Copy4(out + len - 4, src + len - 4);
      return;
    }
  } else if (dist == 1) {
    std::memset(out, *src, len);
    return;
  }
  for (uint32_t i = 0; i < len; i++) out[i] = src[i];
}

// A match into the window at out (masked); returns the position after it,
// which may equal the window size. When the destination does not wrap, a
// source behind it is copied as CopyBehind does, and a source a lap back at
// the window's end (which lies ahead of the destination, so a forward copy
// reads only bytes the match has not written) as one block. A source or
// destination that wraps is copied byte by byte with every position masked.
inline uint32_t CopyInWindow(uint8_t* window, uint32_t out, uint32_t len, uint32_t dist) {
  uint32_t from = (out - dist) & LzDecoder::WindowMask;
  if (out + len <= LzDecoder::WindowSize) {
    if (from < out) {
      CopyBehind(window + out, len, out - from);
      return out + len;
    }
    if (from + len <= LzDecoder::WindowSize) {
      std::memmove(window + out, window + from, len);
      return out + len;
    }
  }
  uint32_t to = out;
  for (uint32_t i = 0; i < len; i++) {
    window[to] = window[from];
    from = (from + 1) & LzDecoder::WindowMask;
    to = (to + 1) & LzDecoder::WindowMask;
  }
  return to;
}

}  // namespace

LzDecoder::LzDecoder(DecoderDataPath& stream) : mainTable(Info.main), distTable(Info.dist), stream_(stream) {}

LzDecoder::~LzDecoder() {
  ClearFilters();
  Free(window);
}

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
    ClearFilters();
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
      if (!DecodePpmStep()) break;
      continue;
    }
    if (!DecodeLzRun()) break;
  }
  Flush();
}

// The LZ symbols of a stretch in which neither a refill nor a flush falls
// due, with the reader, the output position and the match state in locals.
// The reader is a left-aligned 64-bit word of which avail bits are valid,
// followed by the bytes from inBits / 8 on. A refill puts as many whole bytes
// behind the valid bits as fit, without a branch, and leaves 56 to 63 valid
// bits: enough for a literal's code of 15 bits and a second symbol's code,
// length bits and distance code (15, 5 and 15). A second refill comes before
// a distance's extra bits and low-distance code (14 and 15). Bits below the
// valid ones are the bytes that follow, as loaded, so the next refill ORs the
// same values over them. Between symbols the loop makes the same checks as
// DecodeFile's, and it returns to DecodeFile, with the decoder's state stored
// back, as soon as one of them would act or a symbol needs the rest of the
// decoder.
bool LzDecoder::DecodeLzRun() {
  const uint8_t* const in = input.buffer;
  uint8_t* const win = window;
  int32_t limit = refillLimit;
  const uint32_t start = uint32_t(input.bytePos) * 8 + uint32_t(input.bitPos);
  uint32_t out = outPos;
  // How far the output may go before DecodeFile's flush check could act
  // (less than MaxMatch bytes of room in front of the output not yet
  // flushed), and before the window's end: below that, no symbol's output
  // wraps, and one comparison stands for both. Where there is no such room
  // left, the loop stops after one symbol, as that check would.
  constexpr uint32_t LastStart = WindowSize - MaxMatch - 1;
  uint32_t budget = out < LastStart ? LastStart - out : 0;
  if (flushPos != out) {
    const uint32_t room = (flushPos - out) & WindowMask;
    budget = room <= MaxMatch ? 0 : (room - MaxMatch < budget ? room - MaxMatch : budget);
  }
  if (budget == 0) limit = -1;
  const uint32_t outStop = out + budget;
  // The loop ends once the bit position reaches stopBits (the byte position
  // passes limit). inBits is never below the bit position, so the exact test
  // is needed only when inBits has reached stopBits.
  const uint32_t stopBits = limit < 0 ? 0 : (uint32_t(limit) + 1) * 8;
  // With room in front, every symbol starts at least MaxMatch bytes before
  // the window's end and the undelivered output: a match of up to 16 bytes
  // may then load and store the 16 bytes at out, writing back the ones past
  // its end unchanged (they can still be the source of a match that reaches
  // a lap back).
  const bool roomy = budget != 0;
  uint32_t dist0 = recentDists[0], dist1 = recentDists[1], dist2 = recentDists[2], dist3 = recentDists[3];
  uint32_t lastDist = prevMatchDist, lastLen = prevMatchLen;
  int32_t lowDist = lastLowDist, lowRepeat = lowDistRepeat;
  uint64_t word = 0;
  uint32_t avail = 0;
  uint32_t inBits = start & ~7u;
  auto refill = [&] {
    word |= LoadBigEndian64(in + (inBits >> 3)) >> avail;
    inBits += (63 - avail) & ~7u;
    avail |= 56;
  };
  // n: 0 to 16, at most avail.
  auto take = [&](uint32_t n) {
    const uint32_t value = uint32_t((word >> 32) >> (32 - n));
    word <<= n;
    avail -= n;
    return value;
  };
  auto decode = [&](const HuffTable& table) {
    uint32_t n;
    const uint32_t symbol = table.DecodeWord(word, n);
    word <<= n;
    avail -= n;
    return symbol;
  };
  // A main symbol's code with its extra bits (for a literal, just its code);
  // returns the extra bits.
  auto consume = [&](uint32_t e) {
    const uint32_t total = e & 31;
    const uint32_t extra = uint32_t(word >> (64 - total)) & ((e >> 10) & 63);
    word <<= total;
    avail -= total;
    return extra;
  };
  auto literal = [&](uint32_t e) {
    word <<= e & 31;
    avail -= e & 31;
    win[out++] = uint8_t(e >> 16);
  };
  // A new distance, in front of the recent ones.
  auto pushDistance = [&](uint32_t dist) {
    dist3 = dist2;
    dist2 = dist1;
    dist1 = dist0;
    dist0 = dist;
  };
  // With dist of at least 8 (16), each step of 8 (16) bytes reads only final
  // bytes; the last 16-byte step of a longer match may overlap the one before
  // it and writes the same values again.
  auto copy = [&](uint32_t len, uint32_t dist) {
    if (std::endian::native == std::endian::little && dist >= 8 && dist <= out && roomy) {
      uint8_t* const to = win + out;
      const uint8_t* const from = to - dist;
      out += len;
      if (len <= 16) {
        const uint32_t first = len < 8 ? len : 8;
        Merge8(to, from, first);
        Merge8(to + 8, from + 8, len - first);
      } else if (dist >= 16) {
        for (uint32_t i = 0; i < len - 16; i += 16) Copy16(to + i, from + i);
        Copy16(to + len - 16, from + len - 16);
      } else {
        CopyBehind(to, len, dist);
      }
    } else {
      out = CopyInWindow(win, out, len, dist);
    }
  };
  auto store = [&] {
    const uint32_t pos = inBits - avail;
    input.bytePos = int32_t(pos >> 3);
    input.bitPos = int32_t(pos & 7);
    outPos = out;
    recentDists[0] = dist0;
    recentDists[1] = dist1;
    recentDists[2] = dist2;
    recentDists[3] = dist3;
    prevMatchDist = lastDist;
    prevMatchLen = lastLen;
    lastLowDist = lowDist;
    lowDistRepeat = lowRepeat;
  };

  auto stop = [&] { return (inBits >= stopBits && inBits - avail >= stopBits) || out > outStop; };

  refill();
  take(start & 7);
  for (;;) {
    refill();
    uint32_t e = mainTable.DecodeInfo(word);
    if ((e & MainOther) == MainLiteral) {
      // A literal leaves at least 41 bits: enough for a second symbol and,
      // when that is not a literal, for what it takes before the next refill.
      literal(e);
      if (stop()) break;
      e = mainTable.DecodeInfo(word);
      if ((e & MainOther) == MainLiteral) {
        literal(e);
        if (stop()) break;
        continue;
      }
    }
    const uint32_t extra = consume(e);
    const uint32_t kind = e & MainOther;
    if (kind == MainLength) {
      uint32_t len = (e >> 16) + extra;
      const uint32_t de = distTable.DecodeInfo(word);
      word <<= de & 31;
      avail -= de & 31;
      refill();
      uint32_t dist = de >> 10;
      const uint32_t high = take((de >> 5) & 15);
      if ((de & DistLowTable) != 0) {
        dist += high << 4;
        if (lowRepeat > 0) {
          lowRepeat--;
          dist += uint32_t(lowDist);
        } else {
          const uint32_t low = decode(lowDistTable);
          if (low == 16) {
            lowRepeat = 15;
            dist += uint32_t(lowDist);
          } else {
            dist += low;
            lowDist = int32_t(low);
          }
        }
      } else {
        dist += high;
      }
      len += uint32_t(dist >= 0x2000) + uint32_t(dist >= 0x40000);
      pushDistance(dist);
      lastDist = dist;
      lastLen = len;
      copy(len, dist);
    } else if (kind == MainShort) {
      const uint32_t dist = (e >> 16) + extra;
      pushDistance(dist);
      lastDist = dist;
      lastLen = 2;
      copy(2, dist);
    } else {
      const uint32_t s = e >> 16;
      if (s >= 259) {
        const uint32_t k = s - 259;
        uint32_t dist = dist0;
        if (k > 0) {
          if (k == 1) {
            dist = dist1;
          } else if (k == 2) {
            dist = dist2;
            dist2 = dist1;
          } else {
            dist = dist3;
            dist3 = dist2;
            dist2 = dist1;
          }
          dist1 = dist0;
          dist0 = dist;
        }
        const uint32_t r = decode(repeatLenTable);
        const uint32_t len = LengthBase[r] + 2u + take(LengthBits[r]);
        lastDist = dist;
        lastLen = len;
        copy(len, dist);
      } else if (s == 258) {
        if (lastLen != 0) copy(lastLen, lastDist);
      } else {
        store();
        if (s == 257) return ReadFilterFromBits();
        return ReadBlockEnd();
      }
    }
    if (stop()) break;
  }
  out &= WindowMask;
  store();
  return true;
}

uint32_t LzDecoder::PpmInput::NextByte() {
  BitReader& in = decoder_.input;
  if (in.bytePos > BitReader::BufferSize - 30) decoder_.Refill();
  // Past the valid data a refill moves nothing, and the main loop stops the
  // file at its next check; until then the model reads zeros rather than
  // past the buffer.
  if (in.bytePos >= BitReader::BufferSize) return 0;
  return in.buffer[in.bytePos++];
}

bool LzDecoder::DecodePpmStep() {
  const int c = ppm.DecodeByte();
  if (c < 0) {
    ppmFailed = true;
    return false;
  }
  if (uint32_t(c) != ppmEscape) {
    window[outPos++] = uint8_t(c);
    return true;
  }
  const int n = ppm.DecodeByte();
  switch (n) {
    case -1:
    case 2:
      return false;
    case 0:
      return LoadTables();
    case 3:
      return ReadFilterFromPpm();
    case 4:
    case 5: {
      uint32_t len, dist;
      if (n == 4) {
        int b[4];
        for (int& v : b)
          if ((v = ppm.DecodeByte()) < 0) return false;
        dist = uint32_t(b[0]) * 65536 + uint32_t(b[1]) * 256 + uint32_t(b[2]) + 2;
        len = uint32_t(b[3]) + 32;
      } else {
        const int b = ppm.DecodeByte();
        if (b < 0) return false;
        dist = 1;
        len = uint32_t(b) + 4;
      }
      // These matches reach 287 bytes, past the room the main loop keeps in
      // front of output not yet written: make the room first.
      if (flushPos != outPos && ((flushPos - outPos) & WindowMask) <= len) {
        Flush();
        if (flushPos != outPos && ((flushPos - outPos) & WindowMask) <= len) {
          // A filter block still waits for its end: the match is not copied.
          ppmFailed = true;
          return false;
        }
      }
      CopyMatch(len, dist);
      return true;
    }
    default:
      // The escape byte itself, as a literal.
      window[outPos++] = uint8_t(ppmEscape);
      return true;
  }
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

void LzDecoder::CopyMatch(uint32_t len, uint32_t dist) { outPos = CopyInWindow(window, outPos & WindowMask, len, dist); }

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
    uint32_t n = room < size ? uint32_t(room) : size;
    // In pieces that stay in the cache between the copy to the output and
    // the CRC over the same bytes; a flush moves up to the whole window.
    constexpr uint32_t Piece = 64u << 10;
    for (; n > Piece; n -= Piece, data += Piece) stream_.Write(data, int32_t(Piece));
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
    // The model reads the byte with this bit as its flags.
    return ppm.InitFromStream(ppmInput_, ppmEscape);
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
