#include "pack/filter_transforms.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "unpack/audio_predictor.hpp"

namespace vok {

namespace {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// What the decoder makes of the stored address a whose 4 bytes start at file
// position off.
inline uint32_t DecodeAddress(uint32_t a, uint32_t off) {
  if (int32_t(a) < 0) return int32_t(a + off) >= 0 ? a + 0x1000000 : a;
  return a < 0x1000000 ? a - off : a;
}

// A stored form of the call or jump displacement x at file position off.
// Calls inside the first 16 MiB of the file become absolute targets, which
// repeat far more often than relative ones; targets past that go down by
// 16 MiB so the decoder can tell them apart; anything else stays. Returns
// false when no stored value decodes to x (only possible for positions near
// the end of the 32-bit range).
inline bool EncodeAddress(uint32_t x, uint32_t off, uint32_t& a) {
  const uint32_t candidates[3] = {x + off, x - 0x1000000, x};
  for (uint32_t c : candidates) {
    if (DecodeAddress(c, off) == x) {
      a = c;
      return true;
    }
  }
  return false;
}

// Index of the first 0xE8 (or 0xE9 when both) in [from, limit), or limit.
inline uint32_t FindCall(const uint8_t* in, uint32_t from, uint32_t limit, bool both) {
  if (from >= limit) return limit;  // the last address ran up to the end
  if (!both) {
    const void* hit = std::memchr(in + from, 0xE8, limit - from);
    return hit == nullptr ? limit : uint32_t(static_cast<const uint8_t*>(hit) - in);
  }
  // 0xE8 and 0xE9 differ in bit 0 only; the lowest flagged byte of the
  // zero-byte test is always a true match.
  constexpr uint64_t Ones = 0x0101010101010101ull;
  constexpr uint64_t Highs = 0x8080808080808080ull;
  uint32_t i = from;
  for (; i + 8 <= limit; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    uint64_t x = (w | Ones) ^ (Ones * 0xE9);
    uint64_t found = (x - Ones) & ~x & Highs;
    if (found != 0) return i + uint32_t(std::countr_zero(found) >> 3);
  }
  for (; i < limit; i++)
    if ((in[i] & 0xFE) == 0xE8) return i;
  return limit;
}

bool X86Calls(const uint8_t* in, uint32_t size, uint32_t filePos, bool both, std::vector<uint8_t>& out) {
  if (size >= StandardCodeLimit) return false;
  out.assign(in, in + size);
  if (size <= 4) return true;
  // The decoder finds the opcodes in bytes this transform never changes, so
  // scanning the original finds the same ones.
  const uint32_t limit = size - 4;
  for (uint32_t i = 0;;) {
    i = FindCall(in, i, limit, both);
    if (i >= limit) break;
    i++;
    uint32_t a;
    if (!EncodeAddress(Load32(in + i), i + filePos, a)) return false;
    Store32(out.data() + i, a);
    i += 4;
  }
  return true;
}

bool ItaniumBranches(const uint8_t* in, uint32_t size, uint32_t filePos, std::vector<uint8_t>& out) {
  if (size >= StandardCodeLimit) return false;
  out.assign(in, in + size);
  vok::ItaniumBranches(out.data(), size, filePos, true);
  return true;
}

bool Delta(const uint8_t* in, uint32_t size, uint32_t channels, std::vector<uint8_t>& out) {
  if (size >= StandardDataLimit || (channels == 0 && size > 0)) return false;
  out.clear();
  out.reserve(size);
  for (uint32_t c = 0; c < channels && c < size; c++) {
    uint8_t prev = 0;
    for (uint64_t i = c; i < size; i += channels) {
      out.push_back(uint8_t(prev - in[i]));
      prev = in[i];
    }
  }
  return true;
}

// Whether the decoder has written dest[p] by the time it computes dest[i]: it
// fills the block one colour (position modulo 3) after the other.
inline bool DecodedBefore(uint32_t p, uint32_t i, uint32_t size) {
  return p < size && (p % 3 < i % 3 || (p % 3 == i % 3 && p < i));
}

bool Rgb(const uint8_t* in, uint32_t size, uint32_t width, uint32_t redPos, std::vector<uint8_t>& out) {
  if (size >= StandardDataLimit) return false;
  // Undo the decoder's last step first: red and blue were stored as
  // differences from green.
  std::vector<uint8_t> dest(in, in + size);
  for (int64_t i = redPos; i < int64_t(size) - 2; i += 3) {
    dest[i] = uint8_t(dest[i] - dest[i + 1]);
    dest[i + 2] = uint8_t(dest[i + 2] - dest[i + 1]);
  }
  out.clear();
  out.reserve(size);
  const uint32_t stride = width - 3;
  for (uint32_t c = 0; c < 3; c++) {
    int32_t prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      int32_t u = int32_t(i - stride);
      int32_t predicted = prev;
      if (u >= 3) {
        if (!DecodedBefore(uint32_t(u), i, size)) return false;
        int32_t up = dest[u];
        int32_t ul = dest[u - 3];
        int32_t pr = prev + up - ul;
        int32_t pa = std::abs(pr - prev);
        int32_t pb = std::abs(pr - up);
        int32_t pc = std::abs(pr - ul);
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? up : ul;
      }
      out.push_back(uint8_t(predicted - dest[i]));
      prev = dest[i];
    }
  }
  return true;
}

// Mirrors the decoder's adaptive predictor step for step: both sides see the
// same prediction and the same residual, so they adapt alike.
bool Audio(const uint8_t* in, uint32_t size, uint32_t channels, std::vector<uint8_t>& out) {
  if (size >= StandardDataLimit || (channels == 0 && size > 0)) return false;
  out.clear();
  out.reserve(size);
  for (uint32_t c = 0; c < channels && c < size; c++) {
    AudioPredictor predictor;
    for (uint64_t i = c; i < size; i += channels) {
      const uint32_t predicted = predictor.Predict();
      const uint32_t residual = (predicted - in[i]) & 0xFF;
      out.push_back(uint8_t(residual));
      predictor.Take(predicted, residual);
    }
  }
  return true;
}

bool UpperCase(const uint8_t* in, uint32_t size, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(size + size / 8);
  for (uint32_t i = 0; i < size; i++) {
    uint8_t b = in[i];
    if (b >= 'A' && b <= 'Z') {
      out.push_back(2);
      out.push_back(uint8_t(b + 32));
    } else if (b == 2) {
      out.push_back(2);
      out.push_back(2);
    } else {
      out.push_back(b);
    }
    if (out.size() >= StandardDataLimit) return false;
  }
  return true;
}

}  // namespace

bool ForwardFilter(StandardFilter kind, const uint8_t* in, uint32_t size, uint32_t reg0, uint32_t reg1,
                   uint32_t filePos, std::vector<uint8_t>& out) {
  switch (kind) {
    case StandardFilter::E8: return X86Calls(in, size, filePos, false, out);
    case StandardFilter::E8E9: return X86Calls(in, size, filePos, true, out);
    case StandardFilter::Itanium: return ItaniumBranches(in, size, filePos, out);
    case StandardFilter::Delta: return Delta(in, size, reg0, out);
    case StandardFilter::Rgb: return Rgb(in, size, reg0, reg1, out);
    case StandardFilter::Audio: return Audio(in, size, reg0, out);
    case StandardFilter::UpperCase: return UpperCase(in, size, out);
    case StandardFilter::None: break;
  }
  return false;
}

}  // namespace vok
