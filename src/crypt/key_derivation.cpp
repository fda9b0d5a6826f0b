#include "crypt/key_derivation.hpp"

#include <cstring>
#include <memory>

#include "crypt/sha1.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok {
namespace {

constexpr uint32_t kRounds = 0x40000;
// Every this many rounds one byte of the iv is taken from a finished copy.
constexpr uint32_t kIvInterval = 0x4000;
// Password units that take part; the 128th is always the terminator.
constexpr int kMaxUnits = MaxPasswordUnits;
// The longest P: every unit as two bytes, and the salt.
constexpr size_t kMaxHashed = 2 * kMaxUnits + 8;

struct CacheEntry {
  uint8_t key[16];
  uint8_t iv[16];
  char password[MaxPassword];
  bool saltPresent;
  uint8_t salt[8];
  bool newKeySwitch;
};

struct KeyCache {
  CacheEntry entries[4];
  int next;
};

KeyCache g_cache;
uint64_t g_computed = 0;

void KeyFromDigest(const uint32_t d[5], uint8_t key[16]) {
  for (int k = 0; k < 4; ++k)
    for (int b = 0; b < 4; ++b) key[4 * k + b] = uint8_t(d[k] >> (8 * b));
}

// Pads the rest bytes at tail (fewer than 64) onto a copy of state, total
// bytes having been hashed in all, and returns the digest words.
void FinishCopy(const uint32_t state[5], const uint8_t* tail, size_t rest, uint64_t total, uint32_t d[5]) {
  uint8_t last[128] = {};
  std::memcpy(last, tail, rest);
  last[rest] = 0x80;
  const size_t length = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bits = total << 3;
  for (int k = 0; k < 8; ++k) last[length - 1 - k] = uint8_t(bits >> (8 * k));
  std::memcpy(d, state, 5 * sizeof(uint32_t));
  Sha1Compress(d, last, length / 64);
  SecureZero(last, sizeof last);
}

// True when, with the switch clear, some round compresses whole blocks
// straight out of P and so changes it. The bytes waiting in the context when
// a round starts repeat with a period that divides 64 rounds.
bool WriteBackHappens(size_t length, bool newKeySwitch) {
  if (newKeySwitch) return false;
  size_t waiting = 0;
  for (int round = 0; round < 64; ++round) {
    if (length >= (64 - waiting) + 64) return true;
    waiting = (waiting + length + 3) % 64;
  }
  return false;
}

// The rounds as one stream of blocks: 64 rounds of P and its three counter
// bytes fill exactly length + 3 blocks, so one group buffer is built once
// and only its counters change. P stays as it is, which is what the
// literal sequence does too whenever this path is taken.
void HashRoundsAssembled(const uint8_t* data, size_t length, uint8_t key[16], uint8_t iv[16]) {
  const size_t unit = length + 3;
  alignas(64) uint8_t group[64 * (kMaxHashed + 3)];
  for (size_t k = 0; k < 64; ++k)
    if (length > 0) std::memcpy(group + k * unit, data, length);
  uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint32_t d[5];
  for (uint32_t g = 0; g < kRounds / 64; ++g) {
    for (uint32_t k = 0; k < 64; ++k) {
      const uint32_t round = g * 64 + k;
      uint8_t* counter = group + k * unit + length;
      counter[0] = uint8_t(round);
      counter[1] = uint8_t(round >> 8);
      counter[2] = uint8_t(round >> 16);
    }
    if ((g * 64) % kIvInterval == 0) {
      // The group's first round is one that gives an iv byte: finish a copy
      // right after its bytes.
      const size_t whole = unit / 64;
      Sha1Compress(state, group, whole);
      FinishCopy(state, group + whole * 64, unit - whole * 64, uint64_t(g) * 64 * unit + unit, d);
      iv[g * 64 / kIvInterval] = uint8_t(d[4]);
      Sha1Compress(state, group + whole * 64, unit - whole);
    } else {
      Sha1Compress(state, group, unit);
    }
  }
  FinishCopy(state, group, 0, uint64_t(kRounds) * unit, d);
  KeyFromDigest(d, key);
  SecureZero(group, 64 * unit);
  SecureZero(state, sizeof state);
  SecureZero(d, sizeof d);
}

}  // namespace

namespace key_derivation_detail {

void HashRoundsLiteral(uint8_t* data, size_t length, bool newKeySwitch, uint8_t key[16], uint8_t iv[16]) {
  Sha1 ctx;
  Sha1Init(ctx);
  uint32_t d[5];
  for (uint32_t i = 0; i < kRounds; ++i) {
    Sha1Update(ctx, data, length, newKeySwitch);
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    Sha1Update(ctx, counter, 3, newKeySwitch);
    if (i % kIvInterval == 0) {
      Sha1 copy = ctx;
      Sha1Final(copy, d, newKeySwitch);
      iv[i / kIvInterval] = uint8_t(d[4]);
    }
  }
  Sha1Final(ctx, d, newKeySwitch);
  KeyFromDigest(d, key);
  SecureZero(d, sizeof d);
  SecureZero(&ctx, sizeof ctx);
}

void HashRounds(uint8_t* data, size_t length, bool newKeySwitch, uint8_t key[16], uint8_t iv[16]) {
  if (length > kMaxHashed || WriteBackHappens(length, newKeySwitch))
    HashRoundsLiteral(data, length, newKeySwitch, key, iv);
  else
    HashRoundsAssembled(data, length, key, iv);
}

uint64_t ComputedDerivations() { return g_computed; }

}  // namespace key_derivation_detail

int PasswordUnits(const char* password) {
  if (password == nullptr) return -1;
  // Three bytes at most make a unit: text this long has too many of them.
  if (std::strlen(password) >= size_t(MaxPassword)) return MaxPassword;
  // No narrow character gives more than one unit per byte.
  WideChar wide[MaxPassword];
  const int units = NarrowToWide(password, wide, MaxPassword) ? WideLength(wide) : -1;
  SecureZero(wide, sizeof wide);
  return units;
}

bool DeriveKeyMaterial(const char* password, const uint8_t* salt, bool newKeySwitch, uint8_t key[16],
                       uint8_t iv[16]) {
  if (password == nullptr || password[0] == 0) return false;
  const size_t narrowLength = std::strlen(password);
  // Longer text than the cache entry holds is derived every time: a cut copy
  // could match a different password.
  const bool cacheable = narrowLength < size_t(MaxPassword);
  if (cacheable) {
    for (const CacheEntry& e : g_cache.entries) {
      if (std::strcmp(e.password, password) != 0 || e.saltPresent != (salt != nullptr) ||
          e.newKeySwitch != newKeySwitch)
        continue;
      if (salt != nullptr && std::memcmp(e.salt, salt, 8) != 0) continue;
      std::memcpy(key, e.key, 16);
      std::memcpy(iv, e.iv, 16);
      return true;
    }
  }

  // No narrow character gives more than one UTF-16 unit per byte, so one
  // unit per byte and the terminator always suffice.
  WideChar small[MaxPassword];
  std::unique_ptr<WideChar[]> large;
  WideChar* wide = small;
  int wideSize = MaxPassword;
  if (!cacheable) {
    wideSize = int(narrowLength) + 1;
    large.reset(new WideChar[size_t(wideSize)]);
    wide = large.get();
  }
  if (!NarrowToWide(password, wide, wideSize)) wide[0] = 0;
  wide[kMaxUnits] = 0;

  uint8_t hashed[kMaxHashed];
  size_t length = 0;
  for (int u = 0; wide[u] != 0; ++u) {
    hashed[length++] = uint8_t(wide[u]);
    hashed[length++] = uint8_t(wide[u] >> 8);
  }
  if (salt != nullptr) {
    std::memcpy(hashed + length, salt, 8);
    length += 8;
  }
  key_derivation_detail::HashRounds(hashed, length, newKeySwitch, key, iv);
  ++g_computed;
  SecureZero(hashed, sizeof hashed);
  SecureZero(wide, sizeof(WideChar) * size_t(wideSize));

  if (cacheable) {
    CacheEntry& e = g_cache.entries[g_cache.next];
    std::memcpy(e.key, key, 16);
    std::memcpy(e.iv, iv, 16);
    SecureZero(e.password, sizeof e.password);
    std::memcpy(e.password, password, narrowLength + 1);
    e.saltPresent = salt != nullptr;
    if (salt != nullptr)
      std::memcpy(e.salt, salt, 8);
    else
      SecureZero(e.salt, sizeof e.salt);
    e.newKeySwitch = newKeySwitch;
    g_cache.next = (g_cache.next + 1) % 4;
  }
  return true;
}

void DeriveKey(AesDecryptor& cipher, const char* password, const uint8_t* salt, bool newKeySwitch,
               bool oldVersion) {
  if (oldVersion || password == nullptr || password[0] == 0) {
    cipher.direction = 0;
    return;
  }
  DeriveKeyMaterial(password, salt, newKeySwitch, cipher.key, cipher.iv);
  AesInit(cipher, 1, cipher.key, cipher.iv);
}

void WipeKeyCache() {
  SecureZero(&g_cache, sizeof g_cache);
  g_cache.next = 0;
}

}  // namespace vok
