#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes.hpp"
#include "crypt/key_derivation.hpp"
#include "crypt/sha1.hpp"
#include "platform/text.hpp"

namespace vok {
namespace {

std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    unsigned v = 0;
    std::sscanf(hex + i, "%2x", &v);
    out.push_back(uint8_t(v));
  }
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The digest words of a context fed data in pieces of the given size.
std::string Sha1Pieces(std::vector<uint8_t> data, size_t piece, bool newKeySwitch) {
  Sha1 ctx;
  Sha1Init(ctx);
  for (size_t i = 0; i < data.size(); i += piece)
    Sha1Update(ctx, data.data() + i, std::min(piece, data.size() - i), newKeySwitch);
  uint32_t d[5];
  Sha1Final(ctx, d, newKeySwitch);
  uint8_t bytes[20];
  for (int k = 0; k < 5; ++k)
    for (int b = 0; b < 4; ++b) bytes[4 * k + b] = uint8_t(d[k] >> (24 - 8 * b));
  return ToHex(bytes, 20);
}

// ---------------------------------------------------------------- SHA-1

struct Sha1Vector {
  std::string message;
  size_t repeat;
  const char* digest;
};

const Sha1Vector kSha1Vectors[] = {
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
};

TEST(Sha1, PublishedVectorsOneShot) {
  for (const Sha1Vector& v : kSha1Vectors) {
    std::string message;
    for (size_t i = 0; i < v.repeat; ++i) message += v.message;
    uint8_t digest[20];
    Sha1Digest(message.data(), message.size(), digest);
    EXPECT_EQ(ToHex(digest, 20), v.digest) << v.message.substr(0, 10);
  }
}

TEST(Sha1, PublishedVectorsThroughContextInPieces) {
  // Piece sizes that cross the buffer in every way: bytes, odd sizes, whole blocks.
  for (const Sha1Vector& v : kSha1Vectors) {
    std::string message;
    for (size_t i = 0; i < v.repeat; ++i) message += v.message;
    const std::vector<uint8_t> data(message.begin(), message.end());
    for (size_t piece : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
      if (v.repeat > 1 && piece < 63) continue;  // a million single calls add nothing
      EXPECT_EQ(Sha1Pieces(data, piece, true), v.digest) << "piece " << piece;
    }
  }
}

TEST(Sha1, SwitchClearChangesOnlyTheDirectlyCompressedBlocks) {
  // 10 bytes wait in the buffer, then 200 bytes arrive: 54 complete the
  // buffer, the blocks at 54 and 118 are compressed where they lie, and the
  // last 18 bytes wait in the buffer.
  const std::vector<uint8_t> original = RandomBytes(200, 7);
  struct Case {
    bool newKeySwitch;
    bool changed;
  };
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    std::vector<uint8_t> head = RandomBytes(10, 8);
    std::vector<uint8_t> data = original;
    Sha1 ctx;
    Sha1Init(ctx);
    Sha1Update(ctx, head.data(), head.size(), c.newKeySwitch);
    Sha1Update(ctx, data.data(), data.size(), c.newKeySwitch);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 54, original.begin())) << c.newKeySwitch;
    EXPECT_TRUE(std::equal(data.begin() + 118 + 64, data.end(), original.begin() + 118 + 64)) << c.newKeySwitch;
    EXPECT_EQ(!std::equal(data.begin() + 54, data.begin() + 118, original.begin() + 54), c.changed);
    EXPECT_EQ(!std::equal(data.begin() + 118, data.begin() + 182, original.begin() + 118), c.changed);
    uint8_t standard[20];
    std::vector<uint8_t> all = head;
    all.insert(all.end(), original.begin(), original.end());
    Sha1Digest(all.data(), all.size(), standard);
    // The digest itself is the standard one either way: only the data changes.
    uint32_t d[5];
    Sha1Final(ctx, d, c.newKeySwitch);
    EXPECT_EQ(d[0], (uint32_t(standard[0]) << 24) | (uint32_t(standard[1]) << 16) | (uint32_t(standard[2]) << 8) |
                        standard[3]);
  }
}

TEST(Sha1, WriteBackHoldsTheEndOfTheSchedule) {
  // A 128-byte buffer fed whole: the first block goes through the context's
  // buffer, the second is compressed in place and left holding W[64..79].
  const std::vector<uint8_t> original = RandomBytes(128, 11);
  std::vector<uint8_t> data = original;
  Sha1 ctx;
  Sha1Init(ctx);
  Sha1Update(ctx, data.data(), data.size(), false);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, original.begin()));

  // The schedule computed here from the definition, word by word.
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = (uint32_t(original[64 + 4 * t]) << 24) | (uint32_t(original[65 + 4 * t]) << 16) |
           (uint32_t(original[66 + 4 * t]) << 8) | original[67 + 4 * t];
  for (int t = 16; t < 80; ++t) {
    const uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  for (int t = 0; t < 16; ++t) EXPECT_EQ(GetLe32(data.data() + 64 + 4 * t), w[64 + t]) << t;
}

TEST(Sha1, TransformTouchesBlockOnlyWithSwitchClear) {
  for (bool newKeySwitch : {true, false}) {
    const std::vector<uint8_t> original = RandomBytes(64, 3);
    std::vector<uint8_t> block = original;
    uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    Sha1Transform(a, block.data(), newKeySwitch);
    std::vector<uint8_t> copy = original;
    Sha1CompressPortable(b, copy.data(), 1, false);
    EXPECT_TRUE(std::equal(a, a + 5, b));
    EXPECT_EQ(block == original, newKeySwitch);
  }
}

TEST(Sha1, FastPathMatchesPortableIncludingWriteBack) {
  if (!Sha1FastPathAvailable()) GTEST_SKIP() << "no SHA instructions";
  for (size_t blocks : {1, 2, 3, 7}) {
    for (bool writeBack : {false, true}) {
      std::vector<uint8_t> fast = RandomBytes(64 * blocks, uint32_t(blocks));
      std::vector<uint8_t> portable = fast;
      uint32_t s1[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
      uint32_t s2[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
      // Sha1Transform takes the fast path here; one block at a time.
      for (size_t b = 0; b < blocks; ++b) Sha1Transform(s1, fast.data() + 64 * b, !writeBack);
      Sha1CompressPortable(s2, portable.data(), blocks, writeBack);
      EXPECT_TRUE(std::equal(s1, s1 + 5, s2)) << blocks;
      EXPECT_EQ(fast, portable) << blocks << " " << writeBack;
    }
  }
}

TEST(Sha1, FinalClearsTheContext) {
  for (bool newKeySwitch : {true, false}) {
    Sha1 ctx;
    Sha1Init(ctx);
    uint8_t data[70];
    std::memset(data, 'x', sizeof data);
    Sha1Update(ctx, data, sizeof data, newKeySwitch);
    uint32_t d[5];
    Sha1Final(ctx, d, newKeySwitch);
    uint8_t zero[64] = {};
    EXPECT_EQ(std::memcmp(ctx.buffer, zero, 64), 0);
    EXPECT_EQ(ctx.countLow, 0u);
    EXPECT_EQ(ctx.countHigh, 0u);
    // With the switch set the cleared buffer is compressed once more into
    // the cleared state, which leaves the compression of zeros there.
    uint32_t expected[5] = {};
    if (newKeySwitch) Sha1CompressPortable(expected, zero, 1, false);
    EXPECT_TRUE(std::equal(ctx.state, ctx.state + 5, expected)) << newKeySwitch;
  }
}

// ---------------------------------------------------------------- AES

const char* const kFipsKey = "000102030405060708090a0b0c0d0e0f";
const char* const kFipsPlain = "00112233445566778899aabbccddeeff";
const char* const kFipsCipher = "69c4e0d86a7b0430d8cdb78070b4c55a";

using DecryptFn = int64_t (*)(AesDecryptor&, uint8_t*, int64_t);
using EncryptFn = int64_t (*)(AesEncryptor&, uint8_t*, int64_t);
struct AesPath {
  const char* name;
  DecryptFn decrypt;
  EncryptFn encrypt;
};
const AesPath kAesPaths[] = {{"dispatching", AesCbcDecrypt, AesCbcEncrypt},
                             {"portable", AesCbcDecryptPortable, AesCbcEncryptPortable}};

TEST(Aes, FipsVectorBothDirections) {
  const auto key = FromHex(kFipsKey);
  const uint8_t zero[16] = {};
  for (const AesPath& path : kAesPaths) {
    AesDecryptor dec;
    AesInit(dec, 1, key.data(), zero);
    EXPECT_EQ(dec.direction, 1);
    auto block = FromHex(kFipsCipher);
    EXPECT_EQ(path.decrypt(dec, block.data(), 16), 16);
    EXPECT_EQ(ToHex(block.data(), 16), kFipsPlain) << path.name;

    AesEncryptor enc;
    AesEncryptInit(enc, key.data(), zero);
    block = FromHex(kFipsPlain);
    EXPECT_EQ(path.encrypt(enc, block.data(), 16), 16);
    EXPECT_EQ(ToHex(block.data(), 16), kFipsCipher) << path.name;
  }
}

TEST(Aes, RoundKeysFollowTheInverseCipher) {
  // FIPS 197 appendix A.1: the last expanded word of the sample key
  // 2b7e1516 28aed2a6 abf71588 09cf4f3c is b6630ca6.
  const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const uint8_t zero[16] = {};
  AesEncryptor enc;
  AesEncryptInit(enc, key.data(), zero);
  EXPECT_EQ(ToHex(enc.roundKeys[10], 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
  AesDecryptor dec;
  AesInit(dec, 1, key.data(), zero);
  EXPECT_EQ(ToHex(dec.roundKeys[0], 16), ToHex(enc.roundKeys[0], 16));
  EXPECT_EQ(ToHex(dec.roundKeys[10], 16), ToHex(enc.roundKeys[10], 16));
  EXPECT_NE(ToHex(dec.roundKeys[5], 16), ToHex(enc.roundKeys[5], 16));
}

// Multiplication in GF(2^8) modulo 0x11B, bit by bit.
uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
  }
  return r;
}

TEST(Aes, DecryptionKeysHaveInvMixColumnsApplied) {
  const auto key = RandomBytes(16, 77);
  const uint8_t zero[16] = {};
  AesEncryptor enc;
  AesEncryptInit(enc, key.data(), zero);
  AesDecryptor dec;
  AesInit(dec, 1, key.data(), zero);
  for (int round = 1; round <= 9; ++round)
    for (int c = 0; c < 4; ++c) {
      const uint8_t* in = enc.roundKeys[round] + 4 * c;
      for (int r = 0; r < 4; ++r) {
        const uint8_t expected = GfMul(in[r], 0x0E) ^ GfMul(in[(r + 1) & 3], 0x0B) ^ GfMul(in[(r + 2) & 3], 0x0D) ^
                                 GfMul(in[(r + 3) & 3], 0x09);
        EXPECT_EQ(dec.roundKeys[round][4 * c + r], expected) << round << " " << c << " " << r;
      }
    }
}

TEST(Aes, CbcPiecesEqualOneCall) {
  const auto key = RandomBytes(16, 1), iv = RandomBytes(16, 2), data = RandomBytes(48, 3);
  for (const AesPath& path : kAesPaths) {
    AesDecryptor whole;
    AesInit(whole, 1, key.data(), iv.data());
    auto expected = data;
    ASSERT_EQ(path.decrypt(whole, expected.data(), 48), 48);
    for (const std::vector<int64_t>& pieces :
         {std::vector<int64_t>{16, 16, 16}, std::vector<int64_t>{32, 16}, std::vector<int64_t>{16, 32}}) {
      AesDecryptor dec;
      AesInit(dec, 1, key.data(), iv.data());
      auto buf = data;
      int64_t at = 0;
      for (int64_t n : pieces) at += path.decrypt(dec, buf.data() + at, n);
      EXPECT_EQ(at, 48);
      EXPECT_EQ(buf, expected) << path.name << " first piece " << pieces[0];
    }
  }
}

TEST(Aes, PartialTailIsLeftAlone) {
  const auto key = RandomBytes(16, 4), iv = RandomBytes(16, 5), data = RandomBytes(40, 6);
  struct Case {
    int64_t length;
    int64_t done;
  };
  for (const AesPath& path : kAesPaths)
    for (const Case& c : {Case{40, 32}, Case{15, 0}, Case{0, 0}, Case{-16, 0}}) {
      AesDecryptor dec;
      AesInit(dec, 1, key.data(), iv.data());
      auto buf = data;
      EXPECT_EQ(path.decrypt(dec, buf.data(), c.length), c.done) << path.name << " " << c.length;
      EXPECT_TRUE(std::equal(buf.begin() + c.done, buf.end(), data.begin() + c.done));
      if (c.done > 0) {
        EXPECT_FALSE(std::equal(buf.begin(), buf.begin() + c.done, data.begin()));
      }
    }
  AesDecryptor dec;
  AesInit(dec, 1, key.data(), iv.data());
  EXPECT_EQ(AesCbcDecrypt(dec, nullptr, 32), 0);
}

TEST(Aes, UnkeyedDecryptorLeavesDataAlone) {
  AesDecryptor dec;
  auto buf = RandomBytes(32, 9);
  const auto before = buf;
  EXPECT_EQ(dec.direction, 0);
  EXPECT_EQ(AesCbcDecrypt(dec, buf.data(), 32), 0);
  EXPECT_EQ(buf, before);
}

TEST(Aes, FastPathMatchesPortable) {
  if (!AesFastPathAvailable()) GTEST_SKIP() << "no AES instructions";
  // Lengths around the eight-block groups, including tails.
  for (int64_t length : {16, 48, 112, 128, 144, 255, 256, 1000, 4096}) {
    const auto key = RandomBytes(16, uint32_t(length)), iv = RandomBytes(16, uint32_t(length) + 1);
    const auto data = RandomBytes(size_t(length), uint32_t(length) + 2);
    AesDecryptor a, b;
    AesInit(a, 1, key.data(), iv.data());
    AesInit(b, 1, key.data(), iv.data());
    auto fast = data, portable = data;
    // Two calls each, to carry the chain across.
    const int64_t half = (length / 32) * 16;
    AesCbcDecrypt(a, fast.data(), half);
    AesCbcDecrypt(a, fast.data() + half, length - half);
    AesCbcDecryptPortable(b, portable.data(), half);
    AesCbcDecryptPortable(b, portable.data() + half, length - half);
    EXPECT_EQ(fast, portable) << length;
    EXPECT_EQ(ToHex(a.chain, 16), ToHex(b.chain, 16));

    AesEncryptor e1, e2;
    AesEncryptInit(e1, key.data(), iv.data());
    AesEncryptInit(e2, key.data(), iv.data());
    fast = data;
    portable = data;
    AesCbcEncrypt(e1, fast.data(), length);
    AesCbcEncryptPortable(e2, portable.data(), length);
    EXPECT_EQ(fast, portable) << length;
  }
}

TEST(Aes, EncryptThenDecryptRoundTrips) {
  const auto key = RandomBytes(16, 21), iv = RandomBytes(16, 22), data = RandomBytes(16 * 37, 23);
  for (const AesPath& encPath : kAesPaths)
    for (const AesPath& decPath : kAesPaths) {
      auto buf = data;
      AesEncryptor enc;
      AesEncryptInit(enc, key.data(), iv.data());
      encPath.encrypt(enc, buf.data(), int64_t(buf.size()));
      EXPECT_NE(buf, data);
      AesDecryptor dec;
      AesInit(dec, 1, key.data(), iv.data());
      decPath.decrypt(dec, buf.data(), int64_t(buf.size()));
      EXPECT_EQ(buf, data) << encPath.name << " -> " << decPath.name;
    }
}

// ---------------------------------------------------------------- key derivation

using key_derivation_detail::ComputedDerivations;
using key_derivation_detail::HashRounds;
using key_derivation_detail::HashRoundsLiteral;

const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// P for an ASCII password: each character as a UTF-16 unit, low byte first.
std::vector<uint8_t> PasswordBytes(const std::string& ascii, const uint8_t* salt) {
  std::vector<uint8_t> p;
  for (char c : ascii) {
    p.push_back(uint8_t(c));
    p.push_back(0);
  }
  if (salt != nullptr) p.insert(p.end(), salt, salt + 8);
  return p;
}

std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}

// The rounds with a standard SHA-1 over the unchanged P: the stream of all
// rounds hashed at once, the iv bytes from its prefixes.
void StandardDerivation(const std::vector<uint8_t>& p, uint8_t key[16], uint8_t iv[16]) {
  std::vector<uint8_t> stream;
  stream.reserve(size_t(0x40000) * (p.size() + 3));
  for (uint32_t i = 0; i < 0x40000; ++i) {
    stream.insert(stream.end(), p.begin(), p.end());
    stream.push_back(uint8_t(i));
    stream.push_back(uint8_t(i >> 8));
    stream.push_back(uint8_t(i >> 16));
  }
  uint8_t d[20];
  for (int k = 0; k < 16; ++k) {
    Sha1Digest(stream.data(), size_t(k) * 0x4000 * (p.size() + 3) + p.size() + 3, d);
    iv[k] = d[19];
  }
  Sha1Digest(stream.data(), stream.size(), d);
  for (int k = 0; k < 16; ++k) key[k] = d[(k & ~3) + 3 - (k & 3)];
}

struct Material {
  uint8_t key[16];
  uint8_t iv[16];
  bool operator==(const Material& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
  std::string Hex() const { return ToHex(key, 16) + "/" + ToHex(iv, 16); }
};

Material Derive(const char* password, const uint8_t* salt, bool newKeySwitch) {
  Material m{};
  EXPECT_TRUE(DeriveKeyMaterial(password, salt, newKeySwitch, m.key, m.iv));
  return m;
}

TEST(DeriveKey, MatchesReferenceValues) {
  // Computed once with Python's hashlib (standard SHA-1, so switch set):
  //   def derive(P):
  //     h = hashlib.sha1(); iv = bytearray()
  //     for i in range(0x40000):
  //       h.update(P + bytes((i & 255, (i >> 8) & 255, (i >> 16) & 255)))
  //       if i % 0x4000 == 0: iv.append(h.copy().digest()[19])
  //     d = h.digest()
  //     return b''.join(d[4*k:4*k+4][::-1] for k in range(4)).hex(), bytes(iv).hex()
  //   derive('password'.encode('utf-16-le') + bytes(range(1, 9)))
  //   derive('password'.encode('utf-16-le'))
  // The switch-clear value comes from the same loop written out in Python with
  // its own SHA-1 whose whole blocks are compressed in place and written back.
  struct Case {
    const char* password;
    bool salted;
    bool newKeySwitch;
    const char* key;
    const char* iv;
  };
  const Case cases[] = {
      {"password", true, true, "413960312dec09cdfb250251fe1be37c", "e32ca60bca0ab1c28908804ee237a3a8"},
      {"password", false, true, "9bde0a0b8000e732fe25f1ba7e77012c", "353b447f82c586792fc594e64c4e67f9"},
      // 40 units and a salt, switch clear: the written-back blocks change the key.
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", true, false, "e4a5ecd9f6b664226a0a13f1779058f3",
       "e965631bc058c7445b43148818210e6c"},
  };
  for (const Case& c : cases) {
    WipeKeyCache();
    const Material m = Derive(c.password, c.salted ? kSalt : nullptr, c.newKeySwitch);
    EXPECT_EQ(ToHex(m.key, 16), c.key) << c.password;
    EXPECT_EQ(ToHex(m.iv, 16), c.iv) << c.password;
  }
}

TEST(DeriveKey, AssembledAndLiteralPathsAgree) {
  // Every length up to where the switch starts to matter (28 units with a
  // salt, 32 without) and a little past it, then lengths around whole blocks
  // and the 127-unit limit; 128 and 130 go beyond what a password can give.
  std::vector<size_t> lengths;
  for (size_t units = 0; units <= 40; ++units) lengths.push_back(units);
  for (size_t units : {47, 48, 60, 63, 64, 65, 96, 126, 127, 128, 130}) lengths.push_back(units);
  for (size_t units : lengths)
    for (const uint8_t* salt : {static_cast<const uint8_t*>(nullptr), kSalt})
      for (bool newKeySwitch : {true, false}) {
        std::vector<uint8_t> p = PasswordBytes(Letters(units), salt);
        std::vector<uint8_t> literal = p;
        Material a{}, b{};
        HashRounds(p.data(), p.size(), newKeySwitch, a.key, a.iv);
        HashRoundsLiteral(literal.data(), literal.size(), newKeySwitch, b.key, b.iv);
        EXPECT_EQ(a.Hex(), b.Hex()) << units << " units, salt " << (salt != nullptr) << ", switch " << newKeySwitch;
        EXPECT_EQ(p, literal);
      }
}

TEST(DeriveKey, SwitchSetIsStandardSha1OverUnchangedBytes) {
  for (size_t units : {1, 8, 28, 40, 127}) {
    const std::vector<uint8_t> p = PasswordBytes(Letters(units), kSalt);
    Material expected{};
    StandardDerivation(p, expected.key, expected.iv);
    WipeKeyCache();
    EXPECT_EQ(Derive(Letters(units).c_str(), kSalt, true).Hex(), expected.Hex()) << units;
  }
}

TEST(DeriveKey, SwitchMattersOnlyForLongPasswords) {
  struct Case {
    size_t units;
    const uint8_t* salt;
    bool same;
  };
  const Case cases[] = {{28, kSalt, true}, {40, kSalt, false}, {32, nullptr, true}, {33, nullptr, false}};
  for (const Case& c : cases) {
    const std::string password = Letters(c.units);
    EXPECT_EQ(Derive(password.c_str(), c.salt, true) == Derive(password.c_str(), c.salt, false), c.same)
        << c.units << " units, salt " << (c.salt != nullptr);
  }
}

TEST(DeriveKey, OnlyTheFirst127UnitsCount) {
  const std::string base = Letters(127);
  const Material m127 = Derive(base.c_str(), kSalt, true);
  EXPECT_EQ(Derive((base + "xyz").c_str(), kSalt, true), m127);
  EXPECT_EQ(Derive((base + std::string(200, 'q')).c_str(), kSalt, false), Derive(base.c_str(), kSalt, false));
  EXPECT_FALSE(Derive(Letters(126).c_str(), kSalt, true) == m127);
}

TEST(DeriveKey, EmptyPasswordOrOldVersionLeavesNoKey) {
  WipeKeyCache();
  const Material cached = Derive("secret", kSalt, true);
  struct Case {
    const char* password;
    bool oldVersion;
  };
  for (const Case& c : {Case{"", false}, Case{"", true}, Case{"secret", true}, Case{"other", true}}) {
    const uint64_t before = ComputedDerivations();
    AesDecryptor cipher;
    DeriveKey(cipher, c.password, kSalt, true, c.oldVersion);
    EXPECT_EQ(cipher.direction, 0) << c.password << " " << c.oldVersion;
    EXPECT_EQ(ComputedDerivations(), before);
  }
  uint8_t key[16], iv[16];
  EXPECT_FALSE(DeriveKeyMaterial("", kSalt, true, key, iv));
  // The entry made before is still there.
  const uint64_t before = ComputedDerivations();
  EXPECT_EQ(Derive("secret", kSalt, true), cached);
  EXPECT_EQ(ComputedDerivations(), before);
}

TEST(DeriveKey, SetsUpTheDecryptor) {
  const Material m = Derive("open sesame", kSalt, true);
  AesDecryptor cipher;
  DeriveKey(cipher, "open sesame", kSalt, true, false);
  EXPECT_EQ(cipher.direction, 1);
  EXPECT_EQ(ToHex(cipher.chain, 16), ToHex(m.iv, 16));
  // Data encrypted with the material decrypts through the set-up decryptor.
  auto data = RandomBytes(64, 5);
  auto buf = data;
  AesEncryptor enc;
  AesEncryptInit(enc, m.key, m.iv);
  AesCbcEncrypt(enc, buf.data(), 64);
  AesCbcDecrypt(cipher, buf.data(), 64);
  EXPECT_EQ(buf, data);
}

TEST(DeriveKey, NonAsciiPasswordUsesItsUtf16Units) {
  // e acute and the euro sign (both in the usual Western ANSI code page),
  // and, where the narrow text is UTF-8, a character beyond the BMP that
  // takes a surrogate pair.
#ifdef VOK_TEST_WINDOWS
  const WideChar wide[] = {0xE9, 0x20AC, 0};
#else
  const WideChar wide[] = {0xE9, 0x20AC, 0xD834, 0xDD1E, 0};
#endif
  char narrow[MaxPassword];
  ASSERT_TRUE(WideToNarrow(wide, narrow, sizeof narrow));
#ifndef VOK_TEST_WINDOWS
  EXPECT_STREQ(narrow, "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E");
#endif
  const size_t units = sizeof wide / sizeof wide[0] - 1;
  uint8_t p[2 * 4 + 8];
  for (size_t u = 0; u < units; ++u) PutLe16(p + 2 * u, wide[u]);
  std::memcpy(p + 2 * units, kSalt, 8);
  Material expected{};
  HashRoundsLiteral(p, 2 * units + 8, true, expected.key, expected.iv);
  EXPECT_EQ(Derive(narrow, kSalt, true).Hex(), expected.Hex());
}

TEST(PasswordUnits, CountsUtf16UnitsNotBytes) {
  auto repeat = [](const char* piece, int count, const char* before = "") {
    std::string out = before;
    for (int i = 0; i < count; i++) out += piece;
    return out;
  };
  struct Case {
    std::string password;
    int units;  // over MaxPasswordUnits: any count over it
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {repeat("k", 127), 127},
      {repeat("k", 128), 128},
#ifndef VOK_TEST_WINDOWS
      // UTF-8 narrow text: 127 CJK characters are 381 bytes but 127 units;
      // a character beyond the BMP is a surrogate pair.
      {repeat("\xE5\xAF\x86", 127), 127},
      {repeat("\xE5\xAF\x86", 128), 128},
      {repeat("\xF0\x9F\x94\x91", 63, "k"), 127},
      {repeat("\xF0\x9F\x94\x91", 64), 128},
#endif
  };
  for (const Case& c : cases) {
    if (c.units > MaxPasswordUnits)
      EXPECT_GT(PasswordUnits(c.password.c_str()), MaxPasswordUnits) << c.password;
    else
      EXPECT_EQ(PasswordUnits(c.password.c_str()), c.units) << c.password;
  }
  // Text longer than the narrow room is over the limit whatever it holds.
  EXPECT_GT(PasswordUnits(repeat("k", MaxPassword).c_str()), MaxPasswordUnits);
}

#ifndef VOK_TEST_WINDOWS
TEST(DeriveKey, LongestPasswordInAnotherScript) {
  // 127 CJK characters: every unit takes part, as the literal rounds over
  // the 254 bytes of UTF-16 and the salt give it.
  std::string narrow;
  for (int i = 0; i < 127; i++) narrow += "\xE5\xAF\x86";
  std::vector<uint8_t> p;
  for (int i = 0; i < 127; i++) p.insert(p.end(), {0xC6, 0x5B});
  p.insert(p.end(), kSalt, kSalt + 8);
  Material expected{};
  HashRoundsLiteral(p.data(), p.size(), true, expected.key, expected.iv);
  EXPECT_EQ(Derive(narrow.c_str(), kSalt, true).Hex(), expected.Hex());
}
#endif

TEST(KeyCache, SwitchSettingsTakeSeparateEntries) {
  WipeKeyCache();
  const uint64_t start = ComputedDerivations();
  const Material set = Derive("pw", kSalt, true);
  const Material clear = Derive("pw", kSalt, false);
  EXPECT_EQ(ComputedDerivations(), start + 2);
  EXPECT_EQ(Derive("pw", kSalt, true), set);
  EXPECT_EQ(Derive("pw", kSalt, false), clear);
  EXPECT_EQ(ComputedDerivations(), start + 2);
  // Salt present or not, and a different salt, are different requests too.
  const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 9};
  Derive("pw", nullptr, true);
  Derive("pw", other, true);
  EXPECT_EQ(ComputedDerivations(), start + 4);
}

TEST(KeyCache, StrictRotationOverFourEntries) {
  WipeKeyCache();
  uint8_t salts[5][8] = {};
  for (int i = 0; i < 5; ++i) salts[i][0] = uint8_t(i + 1);
  const uint64_t start = ComputedDerivations();
  const Material first = Derive("pw", salts[0], true);
  for (int i = 1; i < 5; ++i) Derive("pw", salts[i], true);
  EXPECT_EQ(ComputedDerivations(), start + 5);
  // The fifth replaced the first; deriving it again recomputes it and
  // replaces the second, while the third is still there.
  EXPECT_EQ(Derive("pw", salts[0], true), first);
  EXPECT_EQ(ComputedDerivations(), start + 6);
  Derive("pw", salts[2], true);
  EXPECT_EQ(ComputedDerivations(), start + 6);
  Derive("pw", salts[1], true);
  EXPECT_EQ(ComputedDerivations(), start + 7);
}

TEST(KeyCache, HitDoesNotMoveTheRotation) {
  WipeKeyCache();
  uint8_t salts[5][8] = {};
  for (int i = 0; i < 5; ++i) salts[i][7] = uint8_t(0x10 + i);
  for (int i = 0; i < 4; ++i) Derive("pw", salts[i], true);
  const uint64_t start = ComputedDerivations();
  Derive("pw", salts[0], true);  // a hit on entry 0
  EXPECT_EQ(ComputedDerivations(), start);
  Derive("pw", salts[4], true);  // still replaces entry 0, not the least recently used
  Derive("pw", salts[1], true);
  EXPECT_EQ(ComputedDerivations(), start + 1);
  Derive("pw", salts[0], true);
  EXPECT_EQ(ComputedDerivations(), start + 2);
}

TEST(KeyCache, WipeForgetsEverything) {
  WipeKeyCache();
  const Material m = Derive("pw", kSalt, true);
  WipeKeyCache();
  const uint64_t start = ComputedDerivations();
  EXPECT_EQ(Derive("pw", kSalt, true), m);
  EXPECT_EQ(ComputedDerivations(), start + 1);
}

}  // namespace
}  // namespace vok
