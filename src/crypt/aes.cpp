/*
 * AES-128 in CBC mode, working in place on whole 16-byte blocks. A decryptor is keyed by AesInit
 * and an encryptor by AesEncryptInit; after that, AesCbcDecrypt and AesCbcEncrypt keep the running
 * chain block in the object, so a stream can be processed over several calls. Bytes past the last
 * whole block are left alone, and every call returns the number of bytes it processed. On x86 with
 * AES-NI and SSE4.1 (checked once per process) the hardware instructions are used. Otherwise
 * lookup tables are used, built once from GF(2^8) exp/log tables. Decryption round keys 1..9 are
 * stored with InvMixColumns already applied, so both paths share one key layout.
 */
#include "crypt/aes.hpp"

#include <cstring>

#include "crypt/key_derivation.hpp"

// VOK_AES_NO_AESNI builds the table path alone, as on other processors.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(VOK_AES_NO_AESNI)
#include <cpuid.h>
#include <immintrin.h>
#include <wmmintrin.h>
#define VOK_AES_AESNI 1
#endif

namespace vok {
namespace {

// Columns are little-endian words: block byte 4c + r is row r of column c.
struct AesTables {
  uint8_t exp[256];  // 3^i over GF(2^8) modulo 0x11B
  // log[x] is the i with exp[i] == x; log[0] stays 0 but is never read, because Mul returns early
  // on zero.
  uint8_t log[256];
  // ExpandKey reads only rcon[0..9], one entry per round.
  uint8_t rcon[30];
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t enc[4][256];     // S-box with MixColumns, one table per row of the input
  uint32_t dec[4][256];     // inverse S-box with InvMixColumns, likewise
  uint32_t keyMix[4][256];  // InvMixColumns alone, for the decryption round keys
};

// Multiplies by adding logs modulo 255. Example: Mul(3, 3) gives exp[(1 + 1) % 255] = exp[2] = 5.
uint8_t Mul(const AesTables& t, uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return t.exp[(t.log[a] + t.log[b]) % 255];
}

// The mask turns the right shift for n = 0 into a shift by 0, not an undefined shift by 32; the
// result is then x itself.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

// r0 lands in the lowest byte, matching the little-endian column layout described above.
inline uint32_t Column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
  return uint32_t(r0) | (uint32_t(r1) << 8) | (uint32_t(r2) << 16) | (uint32_t(r3) << 24);
}

AesTables MakeTables() {
  AesTables t{};
  uint8_t x = 1;
  // 3 generates all 255 nonzero field elements, so this loop fills log for every nonzero byte.
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = x;
    t.log[x] = uint8_t(i);
    // x * 3 = x * 2 + x, the doubling reduced by 0x11B.
    x = uint8_t(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  t.exp[255] = t.exp[0];
  uint8_t r = 1;
  for (int i = 0; i < 30; ++i) {
    t.rcon[i] = r;
    r = uint8_t((r << 1) ^ ((r & 0x80) ? 0x1B : 0));
  }
  for (int i = 0; i < 256; ++i) {
    // The multiplicative inverse is 3^(255 - log i). By AES convention 0 maps to 0.
    const uint8_t inverse = i == 0 ? 0 : t.exp[(255 - t.log[i]) % 255];
    uint8_t s = inverse;
    // Affine step: the inverse is XORed with its left rotations by 1 to 4 bits, then with 0x63.
    // For i = 0 this gives sbox[0] = 0x63.
    for (int k = 1; k < 5; ++k) s ^= uint8_t((inverse << k) | (inverse >> (8 - k)));
    s ^= 0x63;
    t.sbox[i] = s;
    t.invSbox[s] = uint8_t(i);
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.sbox[i], v = t.invSbox[i], b = uint8_t(i);
    // Holds the MixColumns coefficients 2, 1, 1, 3 times one S-box output. Rotating by 8k gives
    // the table for input row k.
    const uint32_t enc = Column(Mul(t, s, 2), s, s, Mul(t, s, 3));
    const uint32_t dec = Column(Mul(t, v, 0x0E), Mul(t, v, 0x09), Mul(t, v, 0x0D), Mul(t, v, 0x0B));
    // Same coefficients as dec but without the inverse S-box. Round keys need InvMixColumns alone.
    const uint32_t mix = Column(Mul(t, b, 0x0E), Mul(t, b, 0x09), Mul(t, b, 0x0D), Mul(t, b, 0x0B));
    for (int k = 0; k < 4; ++k) {
      t.enc[k][i] = Rotl(enc, 8 * k);
      t.dec[k][i] = Rotl(dec, 8 * k);
      t.keyMix[k][i] = Rotl(mix, 8 * k);
    }
  }
  return t;
}

// Built on first use; the guarded static keeps two threads from filling it at once.
const AesTables& Tables() {
  static const AesTables tables = MakeTables();
  return tables;
}

// FIPS 197 key expansion, Nk = 4: eleven round keys as they are used for encryption.
void ExpandKey(const uint8_t key[16], uint8_t roundKeys[11][16]) {
  const AesTables& t = Tables();
  // Round key 0 is the cipher key itself.
  std::memcpy(roundKeys[0], key, 16);
  for (int round = 1; round <= 10; ++round) {
    const uint8_t* prev = roundKeys[round - 1];
    uint8_t* next = roundKeys[round];
    // RotWord, SubWord and the round constant on the last word of the previous key.
    uint8_t temp[4] = {uint8_t(t.sbox[prev[13]] ^ t.rcon[round - 1]), t.sbox[prev[14]], t.sbox[prev[15]],
                       t.sbox[prev[12]]};
    for (int w = 0; w < 4; ++w)
      for (int b = 0; b < 4; ++b) {
        // Each new word is the previous key's word at the same place XOR the new word before it;
        // temp carries that word forward.
        next[4 * w + b] = uint8_t(prev[4 * w + b] ^ temp[b]);
        temp[b] = next[4 * w + b];
      }
  }
}

// Lets a decryption round add its key after InvMixColumns, as the equivalent inverse cipher needs.
// AesInit applies it to rounds 1..9 only, since keys 0 and 10 are added outside any column mix.
void InvMixKeyPortable(uint8_t roundKey[16]) {
  const auto& m = Tables().keyMix;
  for (int c = 0; c < 4; ++c) {
    const uint8_t* p = roundKey + 4 * c;
    PutLe32(roundKey + 4 * c, m[0][p[0]] ^ m[1][p[1]] ^ m[2][p[2]] ^ m[3][p[3]]);
  }
}

void DecryptBlockPortable(const AesTables& t, const uint8_t rk[11][16], const uint8_t in[16], uint8_t out[16]) {
  // Decryption starts from the last encryption round key.
  uint32_t s0 = GetLe32(in) ^ GetLe32(rk[10]), s1 = GetLe32(in + 4) ^ GetLe32(rk[10] + 4),
           s2 = GetLe32(in + 8) ^ GetLe32(rk[10] + 8), s3 = GetLe32(in + 12) ^ GetLe32(rk[10] + 12);
  const auto& d = t.dec;
  // Row r of output column c comes from input column c - r (InvShiftRows).
  for (int round = 9; round >= 1; --round) {
    const uint8_t* k = rk[round];
    const uint32_t t0 = d[0][s0 & 0xFF] ^ d[1][(s3 >> 8) & 0xFF] ^ d[2][(s2 >> 16) & 0xFF] ^ d[3][s1 >> 24] ^ GetLe32(k);
    const uint32_t t1 =
        d[0][s1 & 0xFF] ^ d[1][(s0 >> 8) & 0xFF] ^ d[2][(s3 >> 16) & 0xFF] ^ d[3][s2 >> 24] ^ GetLe32(k + 4);
    const uint32_t t2 =
        d[0][s2 & 0xFF] ^ d[1][(s1 >> 8) & 0xFF] ^ d[2][(s0 >> 16) & 0xFF] ^ d[3][s3 >> 24] ^ GetLe32(k + 8);
    const uint32_t t3 =
        d[0][s3 & 0xFF] ^ d[1][(s2 >> 8) & 0xFF] ^ d[2][(s1 >> 16) & 0xFF] ^ d[3][s0 >> 24] ^ GetLe32(k + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The final round has no InvMixColumns: only the inverse S-box, InvShiftRows and round key 0.
  const uint8_t* v = t.invSbox;
  const uint32_t s[4] = {s0, s1, s2, s3};
  for (int c = 0; c < 4; ++c) {
    // Index (c + 3) & 3 is column c - 1 modulo 4. For c = 0, row 1 comes from column 3.
    const uint32_t col = Column(v[s[c] & 0xFF], v[(s[(c + 3) & 3] >> 8) & 0xFF], v[(s[(c + 2) & 3] >> 16) & 0xFF],
                                v[s[(c + 1) & 3] >> 24]);
    PutLe32(out + 4 * c, col ^ GetLe32(rk[0] + 4 * c));
  }
}

void EncryptBlockPortable(const AesTables& t, const uint8_t rk[11][16], const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = GetLe32(in) ^ GetLe32(rk[0]), s1 = GetLe32(in + 4) ^ GetLe32(rk[0] + 4),
           s2 = GetLe32(in + 8) ^ GetLe32(rk[0] + 8), s3 = GetLe32(in + 12) ^ GetLe32(rk[0] + 12);
  const auto& e = t.enc;
  // Row r of output column c comes from input column c + r (ShiftRows).
  for (int round = 1; round <= 9; ++round) {
    const uint8_t* k = rk[round];
    const uint32_t t0 = e[0][s0 & 0xFF] ^ e[1][(s1 >> 8) & 0xFF] ^ e[2][(s2 >> 16) & 0xFF] ^ e[3][s3 >> 24] ^ GetLe32(k);
    const uint32_t t1 =
        e[0][s1 & 0xFF] ^ e[1][(s2 >> 8) & 0xFF] ^ e[2][(s3 >> 16) & 0xFF] ^ e[3][s0 >> 24] ^ GetLe32(k + 4);
    const uint32_t t2 =
        e[0][s2 & 0xFF] ^ e[1][(s3 >> 8) & 0xFF] ^ e[2][(s0 >> 16) & 0xFF] ^ e[3][s1 >> 24] ^ GetLe32(k + 8);
    const uint32_t t3 =
        e[0][s3 & 0xFF] ^ e[1][(s0 >> 8) & 0xFF] ^ e[2][(s1 >> 16) & 0xFF] ^ e[3][s2 >> 24] ^ GetLe32(k + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // Likewise, the last encryption round skips MixColumns and adds round key 10.
  const uint8_t* v = t.sbox;
  const uint32_t s[4] = {s0, s1, s2, s3};
  for (int c = 0; c < 4; ++c) {
    const uint32_t col = Column(v[s[c] & 0xFF], v[(s[(c + 1) & 3] >> 8) & 0xFF], v[(s[(c + 2) & 3] >> 16) & 0xFF],
                                v[s[(c + 3) & 3] >> 24]);
    PutLe32(out + 4 * c, col ^ GetLe32(rk[10] + 4 * c));
  }
}

#ifdef VOK_AES_AESNI

bool DetectAesNi() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Both CPUID bits are required because the target attribute below enables both instruction sets.
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_AES) && (c & bit_SSE4_1);
}

#define VOK_AES_TARGET __attribute__((target("aes,sse4.1")))

VOK_AES_TARGET inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
VOK_AES_TARGET inline void Store(uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

VOK_AES_TARGET void InvMixKeysAesNi(uint8_t roundKeys[11][16]) {
  for (int round = 1; round <= 9; ++round) Store(roundKeys[round], _mm_aesimc_si128(Load(roundKeys[round])));
}

// Eight blocks at a time keep the decryption units busy: the blocks of CBC
// decryption do not depend on each other, only the final XOR with the
// ciphertext before them does.
VOK_AES_TARGET void CbcDecryptAesNi(uint8_t roundKeys[11][16], uint8_t chainBytes[16], uint8_t* p, int64_t blocks) {
  __m128i k[11];
  for (int i = 0; i < 11; ++i) k[i] = Load(roundKeys[i]);
  __m128i chain = Load(chainBytes);
  for (; blocks >= 8; blocks -= 8, p += 128) {
    __m128i x[8];
    for (int b = 0; b < 8; ++b) x[b] = _mm_xor_si128(Load(p + 16 * b), k[10]);
    for (int round = 9; round >= 1; --round)
      for (int b = 0; b < 8; ++b) x[b] = _mm_aesdec_si128(x[b], k[round]);
    for (int b = 0; b < 8; ++b) x[b] = _mm_aesdeclast_si128(x[b], k[0]);
    // Last block first: each store overwrites a ciphertext only after the
    // block behind it has read it.
    const __m128i nextChain = Load(p + 112);
    for (int b = 7; b >= 1; --b) Store(p + 16 * b, _mm_xor_si128(x[b], Load(p + 16 * (b - 1))));
    Store(p, _mm_xor_si128(x[0], chain));
    chain = nextChain;
  }
  // Blocks left over from the groups of eight go one at a time.
  for (; blocks > 0; --blocks, p += 16) {
    const __m128i c = Load(p);
    __m128i x = _mm_xor_si128(c, k[10]);
    for (int round = 9; round >= 1; --round) x = _mm_aesdec_si128(x, k[round]);
    Store(p, _mm_xor_si128(_mm_aesdeclast_si128(x, k[0]), chain));
    chain = c;
  }
  // The chain is written back so the next call carries on from this one.
  Store(chainBytes, chain);
}

// Encryption chains every block on the one before, so it goes one at a time.
VOK_AES_TARGET void CbcEncryptAesNi(uint8_t roundKeys[11][16], uint8_t chainBytes[16], uint8_t* p, int64_t blocks) {
  __m128i k[11];
  for (int i = 0; i < 11; ++i) k[i] = Load(roundKeys[i]);
  __m128i chain = Load(chainBytes);
  for (; blocks > 0; --blocks, p += 16) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(p), chain), k[0]);
    for (int round = 1; round <= 9; ++round) x = _mm_aesenc_si128(x, k[round]);
    chain = _mm_aesenclast_si128(x, k[10]);
    Store(p, chain);
  }
  Store(chainBytes, chain);
}

#undef VOK_AES_TARGET

#endif

// A partial tail is ignored, and a null buffer or non-positive length gives 0. Example: length 40
// gives 2 blocks, or 32 bytes.
int64_t WholeBlocks(const uint8_t* buffer, int64_t length) { return buffer == nullptr || length <= 0 ? 0 : length / 16; }

}  // namespace

// Calling Tables here builds the tables at construction time, not inside the first block
// operation.
AesDecryptor::AesDecryptor() { Tables(); }

// Key material is wiped so nothing secret stays in freed memory.
AesDecryptor::~AesDecryptor() {
  SecureZero(chain, sizeof chain);
  SecureZero(roundKeys, sizeof roundKeys);
  SecureZero(key, sizeof key);
  SecureZero(iv, sizeof iv);
  direction = 0;
}

AesEncryptor::AesEncryptor() { Tables(); }

AesEncryptor::~AesEncryptor() {
  SecureZero(chain, sizeof chain);
  SecureZero(roundKeys, sizeof roundKeys);
  keyed = false;
}

bool AesFastPathAvailable() {
#ifdef VOK_AES_AESNI
  static const bool available = DetectAesNi();
  return available;
#else
  return false;
#endif
}

void AesInit(AesDecryptor& aes, int direction, const uint8_t key[16], const uint8_t iv[16]) {
  // key and iv may be the decryptor's own fields (the key derivation fills them first).
  std::memmove(aes.key, key, 16);
  std::memmove(aes.iv, iv, 16);
  // The chain starts as the IV and then follows the last ciphertext block of each call.
  std::memcpy(aes.chain, aes.iv, 16);
  // Any direction other than 1 leaves the object unkeyed, and AesCbcDecrypt then returns 0 without
  // touching the buffer.
  if (direction != 1) {
    SecureZero(aes.roundKeys, sizeof aes.roundKeys);
    aes.direction = 0;
    return;
  }
  ExpandKey(aes.key, aes.roundKeys);
#ifdef VOK_AES_AESNI
  // aesimc performs the same per-round InvMixColumns as InvMixKeyPortable, so the key layout
  // matches on both paths.
  if (AesFastPathAvailable()) {
    InvMixKeysAesNi(aes.roundKeys);
    aes.direction = 1;
    return;
  }
#endif
  for (int round = 1; round <= 9; ++round) InvMixKeyPortable(aes.roundKeys[round]);
  aes.direction = 1;
}

int64_t AesCbcDecryptPortable(AesDecryptor& aes, uint8_t* buffer, int64_t length) {
  const int64_t blocks = WholeBlocks(buffer, length);
  if (aes.direction != 1) return 0;
  const AesTables& t = Tables();
  uint8_t* p = buffer;
  for (int64_t n = 0; n < blocks; ++n, p += 16) {
    uint8_t cipherText[16], plain[16];
    // The ciphertext is saved before the in-place write, because it becomes the chain for the next
    // block.
    std::memcpy(cipherText, p, 16);
    DecryptBlockPortable(t, aes.roundKeys, cipherText, plain);
    // CBC: the plaintext is the decrypted block XORed with the previous ciphertext, or with the IV
    // for the first block.
    for (int i = 0; i < 16; ++i) p[i] = uint8_t(plain[i] ^ aes.chain[i]);
    std::memcpy(aes.chain, cipherText, 16);
  }
  return blocks * 16;
}

int64_t AesCbcDecrypt(AesDecryptor& aes, uint8_t* buffer, int64_t length) {
#ifdef VOK_AES_AESNI
  if (AesFastPathAvailable()) {
    const int64_t blocks = WholeBlocks(buffer, length);
    if (aes.direction != 1) return 0;
    CbcDecryptAesNi(aes.roundKeys, aes.chain, buffer, blocks);
    return blocks * 16;
  }
#endif
  return AesCbcDecryptPortable(aes, buffer, length);
}

void AesEncryptInit(AesEncryptor& aes, const uint8_t key[16], const uint8_t iv[16]) {
  // Encryption keys keep their plain expanded form; no inverse mix is applied.
  std::memmove(aes.chain, iv, 16);
  ExpandKey(key, aes.roundKeys);
  aes.keyed = true;
}

int64_t AesCbcEncryptPortable(AesEncryptor& aes, uint8_t* buffer, int64_t length) {
  const int64_t blocks = WholeBlocks(buffer, length);
  if (!aes.keyed) return 0;
  const AesTables& t = Tables();
  uint8_t* p = buffer;
  for (int64_t n = 0; n < blocks; ++n, p += 16) {
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = uint8_t(p[i] ^ aes.chain[i]);
    // The encrypted block goes straight into chain. It is both this block's output and the value
    // XORed into the next plaintext.
    EncryptBlockPortable(t, aes.roundKeys, block, aes.chain);
    std::memcpy(p, aes.chain, 16);
  }
  return blocks * 16;
}

int64_t AesCbcEncrypt(AesEncryptor& aes, uint8_t* buffer, int64_t length) {
#ifdef VOK_AES_AESNI
  if (AesFastPathAvailable()) {
    const int64_t blocks = WholeBlocks(buffer, length);
    if (!aes.keyed) return 0;
    // Only whole blocks are encrypted; the caller must pad the data to a multiple of 16 bytes.
    CbcEncryptAesNi(aes.roundKeys, aes.chain, buffer, blocks);
    return blocks * 16;
  }
#endif
  return AesCbcEncryptPortable(aes, buffer, length);
}

}  // namespace vok
