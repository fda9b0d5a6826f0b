// AES-128 (FIPS 197) in CBC mode: decryption of archive data and headers, and
// encryption for the packer. Both directions work in place on whole 16-byte
// blocks and keep the chaining block between calls, so a stream may be fed
// in pieces of any multiple of 16 bytes.
//
// Where the processor has AES instructions they are used (chosen at run
// time); the table-driven code gives the same results and stays callable.
#pragma once

#include "platform/base.hpp"

namespace vok {

struct AesDecryptor {
  AesDecryptor();   // builds the process-wide tables on first use
  ~AesDecryptor();  // overwrites the key material

  int32_t direction = 0;  // 1: set up for decryption; 0: no key
  alignas(16) uint8_t chain[16] = {};
  alignas(16) uint8_t roundKeys[11][16] = {};
  uint8_t key[16] = {};
  uint8_t iv[16] = {};
};

// direction 1 (decryption) is the only one an AesDecryptor takes; any other
// leaves it without a key. key and iv may be aes.key and aes.iv.
void AesInit(AesDecryptor& aes, int direction, const uint8_t key[16], const uint8_t iv[16]);
// Decrypts the whole 16-byte blocks of buffer in place; returns the bytes
// decrypted (length rounded down to a multiple of 16; 0 for a null buffer,
// a length <= 0 or a decryptor without a key). A tail of fewer than 16 bytes
// is left as it is.
int64_t AesCbcDecrypt(AesDecryptor& aes, uint8_t* buffer, int64_t length);
// The table-driven path behind AesCbcDecrypt, same results.
int64_t AesCbcDecryptPortable(AesDecryptor& aes, uint8_t* buffer, int64_t length);

struct AesEncryptor {
  AesEncryptor();
  ~AesEncryptor();  // overwrites the key material

  bool keyed = false;
  alignas(16) uint8_t chain[16] = {};
  alignas(16) uint8_t roundKeys[11][16] = {};
};

void AesEncryptInit(AesEncryptor& aes, const uint8_t key[16], const uint8_t iv[16]);
// Encrypts the whole 16-byte blocks of buffer in place, as above.
int64_t AesCbcEncrypt(AesEncryptor& aes, uint8_t* buffer, int64_t length);
int64_t AesCbcEncryptPortable(AesEncryptor& aes, uint8_t* buffer, int64_t length);

// True when AesCbcDecrypt / AesCbcEncrypt use the processor's AES instructions.
bool AesFastPathAvailable();

}  // namespace vok
