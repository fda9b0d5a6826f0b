#include "crypt/crc32.hpp"

// VOK_CRC32_NO_CLMUL builds the table path alone, as on other processors.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(VOK_CRC32_NO_CLMUL)
#include <cpuid.h>
#include <immintrin.h>
#define VOK_CRC32_CLMUL 1
#endif

namespace vok {
namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

// t[0] is the byte table; t[k][i] is t[0][i] followed by k zero bytes, which
// lets one step take eight bytes with eight independent lookups.
struct Crc32Tables {
  uint32_t t[8][256];
};

Crc32Tables MakeTables() {
  Crc32Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? kPoly : 0);
    tables.t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) {
      uint32_t prev = tables.t[k - 1][i];
      tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
  return tables;
}

// Built on first use. The guarded static (rather than a check of entry 1)
// keeps two threads that start checksumming together from filling it at once.
const Crc32Tables& Tables() {
  static const Crc32Tables tables = MakeTables();
  return tables;
}

#ifdef VOK_CRC32_CLMUL

// Folding constants: x^n mod P in the reflected order, shifted up one bit
// because the carry-less product of two reflected 64-bit values lands one bit
// low in the 128-bit result.
constexpr uint64_t FoldConstant(int n) {
  uint32_t r = 0x80000000u;  // x^0
  for (int i = 0; i < n; ++i) r = (r >> 1) ^ ((r & 1) ? kPoly : 0);
  return uint64_t(r) << 1;
}

// The low half of a register holds the earlier (higher-degree) bytes, so it
// moves 64 bits further than the high half: distance + 32 and distance - 32.
constexpr uint64_t kFold1024Lo = FoldConstant(1024 + 32), kFold1024Hi = FoldConstant(1024 - 32);
constexpr uint64_t kFold512Lo = FoldConstant(512 + 32), kFold512Hi = FoldConstant(512 - 32);
constexpr uint64_t kFold128Lo = FoldConstant(128 + 32), kFold128Hi = FoldConstant(128 - 32);

// Below this the setup and the 16-byte finish cost more than they save.
constexpr size_t kClmulMinLength = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Goes on from four registers that stand for the 64 bytes before p.
__attribute__((target("pclmul,sse4.1"))) uint32_t FinishClmul(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                                             const uint8_t* p, size_t length) {
  const __m128i k512 = _mm_set_epi64x(int64_t(kFold512Hi), int64_t(kFold512Lo));
  const __m128i k128 = _mm_set_epi64x(int64_t(kFold128Hi), int64_t(kFold128Lo));
  for (; length >= 64; p += 64, length -= 64) {
    x0 = Fold(x0, k512, Load(p));
    x1 = Fold(x1, k512, Load(p + 16));
    x2 = Fold(x2, k512, Load(p + 32));
    x3 = Fold(x3, k512, Load(p + 48));
  }
  __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  for (; length >= 16; p += 16, length -= 16) x = Fold(x, k128, Load(p));

  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return Crc32UpdatePortable(Crc32UpdatePortable(0, last, sizeof last), p, length);
}

// length >= 64. The running value is XORed into the first four bytes, which
// turns the rest into a CRC from 0; folding keeps the data congruent modulo P
// while shrinking it, so the last 16-byte register and the tail give the
// same CRC from 0 as the whole input.
__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateClmul(uint32_t crc, const uint8_t* p, size_t length) {
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(crc)));
  return FinishClmul(x0, Load(p + 16), Load(p + 32), Load(p + 48), p + 64, length - 64);
}

// The same with 256-bit registers, two folds an instruction, where the
// processor has carry-less multiplication on them.
__attribute__((target("avx2,vpclmulqdq"))) inline __m256i Fold256(__m256i x, __m256i k, __m256i next) {
  __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// length >= 128: four 32-byte registers take 128 bytes a step; then the four
// fold into two (64 bytes apart), whose halves are the four registers of the
// 128-bit path.
__attribute__((target("avx2,vpclmulqdq"))) uint32_t UpdateVclmul(uint32_t crc, const uint8_t* p, size_t length) {
  const __m256i k1024 = _mm256_broadcastsi128_si256(_mm_set_epi64x(int64_t(kFold1024Hi), int64_t(kFold1024Lo)));
  const __m256i k512 = _mm256_broadcastsi128_si256(_mm_set_epi64x(int64_t(kFold512Hi), int64_t(kFold512Lo)));
  __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(crc))));
  __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
  p += 128;
  length -= 128;
  for (; length >= 128; p += 128, length -= 128) {
    y0 = Fold256(y0, k1024, Load256(p));
    y1 = Fold256(y1, k1024, Load256(p + 32));
    y2 = Fold256(y2, k1024, Load256(p + 64));
    y3 = Fold256(y3, k1024, Load256(p + 96));
  }
  __m256i a = Fold256(y0, k512, y2), b = Fold256(y1, k512, y3);
  return FinishClmul(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1), _mm256_castsi256_si128(b),
                     _mm256_extracti128_si256(b, 1), p, length);
}

bool DetectVclmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

bool DetectClmul() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

#endif

}  // namespace

void Crc32BuildTable() { Tables(); }

bool Crc32FastPathAvailable() {
#ifdef VOK_CRC32_CLMUL
  static const bool available = DetectClmul();
  return available;
#else
  return false;
#endif
}

uint32_t Crc32UpdatePortable(uint32_t crc, const void* data, size_t length) {
  const auto& t = Tables().t;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Bytes up to an 8-byte boundary first so the word loads below are aligned.
  for (; length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; --length) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  for (; length >= 8; p += 8, length -= 8) {
    uint32_t lo = crc ^ GetLe32(p), hi = GetLe32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; length > 0; --length) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
#ifdef VOK_CRC32_CLMUL
  if (length >= kClmulMinLength && Crc32FastPathAvailable()) {
    static const bool wide = DetectVclmul();
    if (length >= 2 * kClmulMinLength && wide) return UpdateVclmul(crc, static_cast<const uint8_t*>(data), length);
    return UpdateClmul(crc, static_cast<const uint8_t*>(data), length);
  }
#endif
  return Crc32UpdatePortable(crc, data, length);
}

}  // namespace vok
