#include "crypt/sha1.hpp"

#include <cstring>

// VOK_SHA1_NO_SHANI builds the portable compression alone, as on other processors.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(VOK_SHA1_NO_SHANI)
#include <cpuid.h>
#include <immintrin.h>
#define VOK_SHA1_SHANI 1
#endif

namespace vok {
namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// One step of the 80: the five working variables rotate through the
// arguments, so the caller names them in the order a, b, c, d, e of that step
// and only b and e change in place.
#define VOK_SHA1_STEP(f, k, a, b, c, d, e, w) \
  do {                                        \
    e += Rotl(a, 5) + (f) + (k) + (w);        \
    b = Rotl(b, 30);                          \
  } while (0)

// The 80 steps on a schedule held in w[16]; on return w holds W[64..79].
void CompressPortableWords(uint32_t state[5], uint32_t w[16]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  auto next = [w](int t) {
    uint32_t v = Rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    w[t & 15] = v;
    return v;
  };
  auto word = [w, &next](int t) { return t < 16 ? w[t] : next(t); };
#pragma GCC unroll 16
  for (int t = 0; t < 80; t += 5) {
    // Five steps per pass: after them the variables are back in their places.
    uint32_t k;
    const uint32_t w0 = word(t), w1 = word(t + 1), w2 = word(t + 2), w3 = word(t + 3), w4 = word(t + 4);
    if (t < 20) {
      k = 0x5A827999u;
      VOK_SHA1_STEP((b & c) | (~b & d), k, a, b, c, d, e, w0);
      VOK_SHA1_STEP((a & b) | (~a & c), k, e, a, b, c, d, w1);
      VOK_SHA1_STEP((e & a) | (~e & b), k, d, e, a, b, c, w2);
      VOK_SHA1_STEP((d & e) | (~d & a), k, c, d, e, a, b, w3);
      VOK_SHA1_STEP((c & d) | (~c & e), k, b, c, d, e, a, w4);
    } else if (t < 40 || t >= 60) {
      k = t < 40 ? 0x6ED9EBA1u : 0xCA62C1D6u;
      VOK_SHA1_STEP(b ^ c ^ d, k, a, b, c, d, e, w0);
      VOK_SHA1_STEP(a ^ b ^ c, k, e, a, b, c, d, w1);
      VOK_SHA1_STEP(e ^ a ^ b, k, d, e, a, b, c, w2);
      VOK_SHA1_STEP(d ^ e ^ a, k, c, d, e, a, b, w3);
      VOK_SHA1_STEP(c ^ d ^ e, k, b, c, d, e, a, w4);
    } else {
      k = 0x8F1BBCDCu;
      VOK_SHA1_STEP((b & c) | (b & d) | (c & d), k, a, b, c, d, e, w0);
      VOK_SHA1_STEP((a & b) | (a & c) | (b & c), k, e, a, b, c, d, w1);
      VOK_SHA1_STEP((e & a) | (e & b) | (a & b), k, d, e, a, b, c, w2);
      VOK_SHA1_STEP((d & e) | (d & a) | (e & a), k, c, d, e, a, b, w3);
      VOK_SHA1_STEP((c & d) | (c & e) | (d & e), k, b, c, d, e, a, w4);
    }
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

#undef VOK_SHA1_STEP

#ifdef VOK_SHA1_SHANI

bool DetectShaNi() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_SHA) != 0;
}

// Four steps with the next four schedule words; hold keeps the a of four
// steps back, from which the instructions rebuild e.
#define VOK_SHA1_ROUNDS4(F, MSG)                      \
  do {                                               \
    __m128i e_ = _mm_sha1nexte_epu32(hold, MSG);     \
    hold = abcd;                                     \
    abcd = _mm_sha1rnds4_epu32(abcd, e_, F);         \
  } while (0)
// W[t..t+3] from the sixteen words before them, into the register of W[t-16..t-13].
#define VOK_SHA1_SCHEDULE(M0, M1, M2, M3) M0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(M0, M1), M2), M3)

// Compresses count consecutive blocks. With writeBack, each block is left
// holding W[64..79] little-endian, as the portable code leaves it.
__attribute__((target("sha,ssse3,sse4.1"))) void CompressShaNi(uint32_t state[5], uint8_t* data, size_t count,
                                                               bool writeBack) {
  // Byte order of a block's four big-endian words, highest word in the low lane.
  const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; count > 0; --count, data += 64) {
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), swap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), swap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), swap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), swap);

    __m128i hold = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, m0), 0);
    VOK_SHA1_ROUNDS4(0, m1);
    VOK_SHA1_ROUNDS4(0, m2);
    VOK_SHA1_ROUNDS4(0, m3);
    VOK_SHA1_SCHEDULE(m0, m1, m2, m3); VOK_SHA1_ROUNDS4(0, m0);  // steps 16..19
    VOK_SHA1_SCHEDULE(m1, m2, m3, m0); VOK_SHA1_ROUNDS4(1, m1);
    VOK_SHA1_SCHEDULE(m2, m3, m0, m1); VOK_SHA1_ROUNDS4(1, m2);
    VOK_SHA1_SCHEDULE(m3, m0, m1, m2); VOK_SHA1_ROUNDS4(1, m3);
    VOK_SHA1_SCHEDULE(m0, m1, m2, m3); VOK_SHA1_ROUNDS4(1, m0);
    VOK_SHA1_SCHEDULE(m1, m2, m3, m0); VOK_SHA1_ROUNDS4(1, m1);  // steps 36..39
    VOK_SHA1_SCHEDULE(m2, m3, m0, m1); VOK_SHA1_ROUNDS4(2, m2);
    VOK_SHA1_SCHEDULE(m3, m0, m1, m2); VOK_SHA1_ROUNDS4(2, m3);
    VOK_SHA1_SCHEDULE(m0, m1, m2, m3); VOK_SHA1_ROUNDS4(2, m0);
    VOK_SHA1_SCHEDULE(m1, m2, m3, m0); VOK_SHA1_ROUNDS4(2, m1);
    VOK_SHA1_SCHEDULE(m2, m3, m0, m1); VOK_SHA1_ROUNDS4(2, m2);  // steps 56..59
    VOK_SHA1_SCHEDULE(m3, m0, m1, m2); VOK_SHA1_ROUNDS4(3, m3);
    VOK_SHA1_SCHEDULE(m0, m1, m2, m3); VOK_SHA1_ROUNDS4(3, m0);
    VOK_SHA1_SCHEDULE(m1, m2, m3, m0); VOK_SHA1_ROUNDS4(3, m1);
    VOK_SHA1_SCHEDULE(m2, m3, m0, m1); VOK_SHA1_ROUNDS4(3, m2);
    VOK_SHA1_SCHEDULE(m3, m0, m1, m2); VOK_SHA1_ROUNDS4(3, m3);  // steps 76..79

    e0 = _mm_sha1nexte_epu32(hold, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
    if (writeBack) {
      // m0..m3 hold W[64..67] .. W[76..79], each with its first word in the high lane.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data), _mm_shuffle_epi32(m0, 0x1B));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16), _mm_shuffle_epi32(m1, 0x1B));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 32), _mm_shuffle_epi32(m2, 0x1B));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 48), _mm_shuffle_epi32(m3, 0x1B));
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#undef VOK_SHA1_ROUNDS4
#undef VOK_SHA1_SCHEDULE

#endif

// Compresses count blocks at data; writeBack leaves each holding W[64..79].
void Compress(uint32_t state[5], uint8_t* data, size_t count, bool writeBack) {
#ifdef VOK_SHA1_SHANI
  if (Sha1FastPathAvailable()) {
    CompressShaNi(state, data, count, writeBack);
    return;
  }
#endif
  Sha1CompressPortable(state, data, count, writeBack);
}

}  // namespace

bool Sha1FastPathAvailable() {
#ifdef VOK_SHA1_SHANI
  static const bool available = DetectShaNi();
  return available;
#else
  return false;
#endif
}

void Sha1CompressPortable(uint32_t state[5], uint8_t* data, size_t count, bool writeBack) {
  for (; count > 0; --count, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = GetBe32(data + 4 * i);
    CompressPortableWords(state, w);
    if (writeBack)
      for (int i = 0; i < 16; ++i) PutLe32(data + 4 * i, w[i]);
  }
}

void Sha1Compress(uint32_t state[5], const uint8_t* data, size_t count) {
  // Without the write-back the blocks are only read.
  Compress(state, const_cast<uint8_t*>(data), count, false);
}

void Sha1Init(Sha1& ctx) {
  ctx.state[0] = 0x67452301u;
  ctx.state[1] = 0xEFCDAB89u;
  ctx.state[2] = 0x98BADCFEu;
  ctx.state[3] = 0x10325476u;
  ctx.state[4] = 0xC3D2E1F0u;
  ctx.countLow = 0;
  ctx.countHigh = 0;
}

void Sha1Transform(uint32_t state[5], uint8_t block[64], bool newKeySwitch) {
  // With the switch set the caller's block stays as it was; the schedule
  // lands in a copy that is thrown away.
  Compress(state, block, 1, !newKeySwitch);
}

void Sha1Update(Sha1& ctx, uint8_t* data, size_t length, bool newKeySwitch) {
  size_t j = (ctx.countLow >> 3) & 63;
  const uint32_t bits = uint32_t(length << 3);
  ctx.countLow += bits;
  if (ctx.countLow < bits) ++ctx.countHigh;
  ctx.countHigh += uint32_t(uint64_t(length) >> 29);

  size_t i = 0;
  if (j + length > 63) {
    i = 64 - j;
    std::memcpy(ctx.buffer + j, data, i);
    Sha1Transform(ctx.state, ctx.buffer, newKeySwitch);
    if (length - i >= 64) {
      // The whole blocks are compressed where they lie; with the switch clear
      // each is left holding the end of its schedule.
      const size_t blocks = (length - i) / 64;
      Compress(ctx.state, data + i, blocks, !newKeySwitch);
      i += blocks * 64;
    }
    j = 0;
  }
  if (length > i) std::memcpy(ctx.buffer + j, data + i, length - i);
}

void Sha1Final(Sha1& ctx, uint32_t digest[5], bool newKeySwitch) {
  uint8_t count[8];
  for (int k = 0; k < 4; ++k) {
    count[k] = uint8_t(ctx.countHigh >> (24 - 8 * k));
    count[4 + k] = uint8_t(ctx.countLow >> (24 - 8 * k));
  }
  uint8_t pad = 0x80;
  Sha1Update(ctx, &pad, 1, newKeySwitch);
  pad = 0;
  while ((ctx.countLow & 0x1F8) != 0x1C0) Sha1Update(ctx, &pad, 1, newKeySwitch);
  Sha1Update(ctx, count, 8, newKeySwitch);
  for (int k = 0; k < 5; ++k) digest[k] = ctx.state[k];

  std::memset(ctx.buffer, 0, sizeof ctx.buffer);
  std::memset(ctx.state, 0, sizeof ctx.state);
  ctx.countLow = ctx.countHigh = 0;
  std::memset(count, 0, sizeof count);
  if (newKeySwitch) Sha1Transform(ctx.state, ctx.buffer, true);
}

void Sha1Digest(const void* data, size_t length, uint8_t digest[20]) {
  Sha1 ctx;
  Sha1Init(ctx);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const size_t whole = length / 64;
  Sha1Compress(ctx.state, p, whole);
  uint8_t tail[128] = {};
  const size_t rest = length - whole * 64;
  std::memcpy(tail, p + whole * 64, rest);
  tail[rest] = 0x80;
  const size_t tailLength = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bits = uint64_t(length) << 3;
  for (int k = 0; k < 8; ++k) tail[tailLength - 1 - k] = uint8_t(bits >> (8 * k));
  Sha1Compress(ctx.state, tail, tailLength / 64);
  for (int k = 0; k < 5; ++k)
    for (int b = 0; b < 4; ++b) digest[4 * k + b] = uint8_t(ctx.state[k] >> (24 - 8 * b));
}

}  // namespace vok
