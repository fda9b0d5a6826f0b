// Key derivation beside OpenSSL's SHA-1 over the same byte stream, and
// AES-128-CBC throughput of the fast and the table-driven paths beside
// OpenSSL's EVP_aes_128_cbc, as markdown tables.
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes.hpp"
#include "crypt/key_derivation.hpp"
#include "crypt/sha1.hpp"
#include "timing.hpp"

namespace {

using vok::bench::Clock;
using vok::bench::Median;
using vok::bench::Seconds;

// kRounds is 0x40000 = 262144 and kIvInterval is 0x4000 = 16384, so a run takes 262144 / 16384 =
// 16 intermediate digests.
constexpr int kDeriveRuns = 15;
constexpr int kAesRuns = 7;
constexpr size_t kAesBuffer = size_t(16) << 20;
constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kIvInterval = 0x4000;

std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// Cycles through 'a' to 'z': n = 28 gives the alphabet followed by "ab".
std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}

// One DeriveKeyMaterial with a fresh salt, so the cache never answers.
double DeriveOnce(const std::string& password, bool newKeySwitch) {
  // The counter is static, so every call in the process gets a new salt. It is copied into the
  // salt in host byte order.
  static uint64_t saltCounter = 0;
  uint8_t salt[8], key[16], iv[16];
  ++saltCounter;
  std::memcpy(salt, &saltCounter, 8);
  const auto start = Clock::now();
  vok::DeriveKeyMaterial(password.c_str(), salt, newKeySwitch, key, iv);
  return Seconds(start);
}

// The derivation's stream: P and three counter bytes, 262,144 times.
std::vector<uint8_t> DerivationStream(size_t hashedLength) {
  // Each unit is hashedLength bytes of 'a' + k followed by the round counter's low three bytes,
  // lowest first. For hashedLength 24 a unit is 27 bytes and the stream is 262144 * 27 = 7077888
  // bytes.
  const size_t unit = hashedLength + 3;
  std::vector<uint8_t> stream(size_t(kRounds) * unit);
  for (uint32_t i = 0; i < kRounds; ++i) {
    uint8_t* p = stream.data() + size_t(i) * unit;
    for (size_t k = 0; k < hashedLength; ++k) p[k] = uint8_t('a' + k);
    p[hashedLength] = uint8_t(i);
    p[hashedLength + 1] = uint8_t(i >> 8);
    p[hashedLength + 2] = uint8_t(i >> 16);
  }
  return stream;
}

// OpenSSL's SHA-1 over that stream, with a finished copy every 16,384 rounds
// as the derivation takes them.
double OpensslOnce(const std::vector<uint8_t>& stream, size_t unit, EVP_MD_CTX* ctx, EVP_MD_CTX* copy) {
  const auto start = Clock::now();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  size_t done = 0;
  for (uint32_t k = 0; k < kRounds / kIvInterval; ++k) {
    // After round k * 16384 the stream has been hashed up to upTo. For k = 1 and a 27-byte unit
    // that is 16384 * 27 + 27 = 442395 bytes. A copy of the context is finished there, so the
    // running digest goes on untouched.
    const size_t upTo = size_t(k) * kIvInterval * unit + unit;
    EVP_DigestUpdate(ctx, stream.data() + done, upTo - done);
    done = upTo;
    EVP_MD_CTX_copy_ex(copy, ctx);
    EVP_DigestFinal_ex(copy, digest, &size);
  }
  // The remaining rounds follow, then the final digest. Every byte of the stream is hashed exactly
  // once.
  EVP_DigestUpdate(ctx, stream.data() + done, stream.size() - done);
  EVP_DigestFinal_ex(ctx, digest, &size);
  return Seconds(start);
}

template <typename Fn>
double MegabytesPerSecond(std::vector<uint8_t>& buf, Fn fn) {
  std::vector<double> seconds;
  fn(buf.data(), buf.size());  // warm the caches and the lazily built tables
  for (int run = 0; run < kAesRuns; ++run) {
    const auto start = Clock::now();
    fn(buf.data(), buf.size());
    seconds.push_back(Seconds(start));
  }
  return double(buf.size()) / Median(seconds) / 1e6;
}

// A fresh context is used for each call. With padding off, the length must be a multiple of 16 (16
// MiB is), and success also needs the whole length to come out.
bool OpensslCbc(bool encrypt, const uint8_t key[16], const uint8_t iv[16], uint8_t* data, size_t length) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, data, &out, data, int(length)) == 1 &&
            size_t(out) == length;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

int main() {
  std::printf("CPU: %s; SHA fast path %s; AES fast path %s; %s\n\n", CpuName().c_str(),
              vok::Sha1FastPathAvailable() ? "available" : "unavailable",
              vok::AesFastPathAvailable() ? "available" : "unavailable", OPENSSL_VERSION_TEXT);

  std::printf("Key derivation with an 8-byte salt, cache bypassed, median of %d runs\n\n", kDeriveRuns);
  std::printf("| password | switch | bytes hashed | DeriveKey ms | OpenSSL SHA-1 ms | ratio (target <= 1.5) |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  struct DeriveCase {
    size_t characters;
    bool newKeySwitch;
  };
  for (const DeriveCase& c : {DeriveCase{8, true}, DeriveCase{40, true}, DeriveCase{8, false}, DeriveCase{40, false}}) {
    // For 8 characters this is 24 bytes, and for 40 it is 88. The bytes-hashed column is 262144
    // times this plus 3: 262144 * 27 = 7077888 for 8 characters.
    const size_t hashed = 2 * c.characters + 8;
    const std::vector<uint8_t> stream = DerivationStream(hashed);
    const std::string password = Letters(c.characters);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    // Alternating runs, so a busy machine slows both sides alike; run 0 warms up.
    std::vector<double> oursRuns, theirsRuns;
    // kDeriveRuns + 1 pairs are run and the first is dropped, leaving 15 of each side for the
    // medians.
    for (int run = 0; run <= kDeriveRuns; ++run) {
      const double a = DeriveOnce(password, c.newKeySwitch);
      const double b = OpensslOnce(stream, hashed + 3, ctx, copy);
      if (run == 0) continue;
      oursRuns.push_back(a);
      theirsRuns.push_back(b);
    }
    EVP_MD_CTX_free(copy);
    EVP_MD_CTX_free(ctx);
    const double ours = Median(oursRuns), theirs = Median(theirsRuns);
    // The switch column reads "set" when newKeySwitch is true, "clear" for fewer than 29
    // characters, and the longer label otherwise. The ratio is our median over OpenSSL's, so below
    // 1 means faster.
    std::printf("| %zu characters | %s | %zu | %.2f | %.2f | %.2fx |\n", c.characters,
                c.newKeySwitch ? "set" : c.characters < 29 ? "clear" : "clear (write-back: literal path)",
                size_t(kRounds) * (hashed + 3), ours * 1e3, theirs * 1e3, ours / theirs);
  }

  // The fixed seed gives the same plaintext, and then the same key and IV from the next 32 draws,
  // on every run.
  std::vector<uint8_t> plain(kAesBuffer);
  std::mt19937_64 rng(12345);
  for (auto& b : plain) b = uint8_t(rng());
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = uint8_t(rng());
    iv[i] = uint8_t(rng());
  }
  std::vector<uint8_t> buf = plain;

  vok::AesDecryptor dec;
  // The decryptor is re-initialised with the same key and IV on every call, so each pass starts
  // from the same chaining state. The encryption lambda below works the same way.
  auto ourDecrypt = [&](vok::AesDecryptor& d, bool portable, uint8_t* p, size_t n) {
    vok::AesInit(d, 1, key, iv);
    portable ? vok::AesCbcDecryptPortable(d, p, int64_t(n)) : vok::AesCbcDecrypt(d, p, int64_t(n));
  };
  vok::AesEncryptor enc;
  auto ourEncrypt = [&](bool portable, uint8_t* p, size_t n) {
    vok::AesEncryptInit(enc, key, iv);
    portable ? vok::AesCbcEncryptPortable(enc, p, int64_t(n)) : vok::AesCbcEncrypt(enc, p, int64_t(n));
  };

  // Each path's output is checked against OpenSSL's once before timing.
  std::vector<uint8_t> reference = plain, check = plain;
  // The reference is OpenSSL's encryption of plain. Each of our encrypt paths must reproduce it,
  // and each decrypt path must turn it back into plain. agree collects all four results.
  OpensslCbc(true, key, iv, reference.data(), reference.size());
  ourEncrypt(false, check.data(), check.size());
  bool agree = check == reference;
  check = plain;
  ourEncrypt(true, check.data(), check.size());
  agree = agree && check == reference;
  check = reference;
  ourDecrypt(dec, false, check.data(), check.size());
  agree = agree && check == plain;
  check = reference;
  ourDecrypt(dec, true, check.data(), check.size());
  agree = agree && check == plain;

  struct Row {
    const char* name;
    double decrypt;
    double encrypt;
  };
  // Rows are built in order, all on the same buffer that the timed calls keep transforming. The
  // OpenSSL row, rows[2], is the baseline for the "vs OpenSSL" columns.
  const Row rows[] = {
      {"vok fast path", MegabytesPerSecond(buf, [&](uint8_t* p, size_t n) { ourDecrypt(dec, false, p, n); }),
       MegabytesPerSecond(buf, [&](uint8_t* p, size_t n) { ourEncrypt(false, p, n); })},
      {"vok portable", MegabytesPerSecond(buf, [&](uint8_t* p, size_t n) { ourDecrypt(dec, true, p, n); }),
       MegabytesPerSecond(buf, [&](uint8_t* p, size_t n) { ourEncrypt(true, p, n); })},
      {"OpenSSL EVP_aes_128_cbc", MegabytesPerSecond(buf, [&](uint8_t* p, size_t n) { OpensslCbc(false, key, iv, p, n); }),
       MegabytesPerSecond(buf, [&](uint8_t* p, size_t n) { OpensslCbc(true, key, iv, p, n); })},
  };
  const Row& openssl = rows[2];
  std::printf("\nAES-128-CBC on %zu MiB, median of %d runs (target: fast path >= 0.5x OpenSSL)\n\n", kAesBuffer >> 20,
              kAesRuns);
  std::printf("| implementation | decrypt MB/s | vs OpenSSL | encrypt MB/s | vs OpenSSL |\n|---|---:|---:|---:|---:|\n");
  for (const Row& r : rows)
    std::printf("| %s | %.0f | %.2fx | %.0f | %.2fx |\n", r.name, r.decrypt, r.decrypt / openssl.decrypt, r.encrypt,
                r.encrypt / openssl.encrypt);
  // A mismatch is reported after the table and makes the exit status 1.
  if (!agree) {
    std::printf("\nMISMATCH: our AES-128-CBC disagrees with OpenSSL's\n");
    return 1;
  }
  std::printf("\nAll paths agree with OpenSSL on the %zu MiB buffer.\n", kAesBuffer >> 20);
  return 0;
}
