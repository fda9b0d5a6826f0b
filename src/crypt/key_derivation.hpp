// Keys from passwords: 262,144 rounds of SHA-1 over the password (UTF-16,
// low byte first) and the 8-byte salt, giving the AES-128 key and the
// initialisation vector; the last four derivations are kept in a
// process-wide cache.
#pragma once

#include "crypt/aes.hpp"
#include "platform/base.hpp"
#include "platform/secrets.hpp"

namespace vok {

// Sets cipher up for decryption with the key and iv derived from password
// (narrow, ANSI code page, at most MaxPasswordUnits UTF-16 units) and salt (8 bytes, or
// null). An empty password or oldVersion (an entry older than version 29)
// leaves cipher without a key (direction 0) and touches neither the cache
// nor the hash. Only the first 127 UTF-16 units of the password count.
void DeriveKey(AesDecryptor& cipher, const char* password, const uint8_t* salt, bool newKeySwitch,
               bool oldVersion);

// The password's length in UTF-16 units (what MaxPasswordUnits limits), or -1
// when the text does not convert. Every side that takes a password (packer,
// extractor, module) judges it by this.
int PasswordUnits(const char* password);

// The key and iv DeriveKey would set up, through the same cache; false for an
// empty password. The packer encrypts with these.
bool DeriveKeyMaterial(const char* password, const uint8_t* salt, bool newKeySwitch, uint8_t key[16],
                       uint8_t iv[16]);

// Overwrites every cache entry (passwords, keys, ivs) with zeros and
// restarts the rotation. Called when the process is done with its secrets.
void WipeKeyCache();

// The hashing behind the derivation, exposed for the tests and the benchmark;
// the reader and the packer go through DeriveKey / DeriveKeyMaterial.
namespace key_derivation_detail {

// The 262,144 rounds over the bytes P (the password's UTF-16 units low byte
// first, then the salt), giving key and iv. Assembles the rounds into blocks
// and compresses them in bulk wherever that gives the same result, and runs
// HashRoundsLiteral otherwise (switch clear and a round that compresses whole
// blocks straight out of P); data is then changed as that sequence changes it.
void HashRounds(uint8_t* data, size_t length, bool newKeySwitch, uint8_t key[16], uint8_t iv[16]);
// The rounds as two Sha1Update calls each and a Sha1Final on a copy every
// 16,384 rounds, exactly as the derivation is defined.
void HashRoundsLiteral(uint8_t* data, size_t length, bool newKeySwitch, uint8_t key[16], uint8_t iv[16]);
// Derivations computed (not answered from the cache) since the process started.
uint64_t ComputedDerivations();

}  // namespace key_derivation_detail

}  // namespace vok
