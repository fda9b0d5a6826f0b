// The only path between the archive and the decoders: packed bytes in (counted,
// decrypted, checked across volumes), unpacked bytes out (to a file, to memory
// or nowhere), with progress and the user-break poll after every block.
#pragma once

#include "crypt/aes.hpp"
#include "platform/base.hpp"
#include "unpack/data_path.hpp"

namespace vok {

class ArchiveReader;
class DiskFile;
struct FileBlock;

class PackedStream final : public DecoderDataPath {
 public:
  PackedStream() { Reset(); }
  PackedStream(const PackedStream&) = delete;
  PackedStream& operator=(const PackedStream&) = delete;
  ~PackedStream();

  void Reset();
  // Sets whichever is not null.
  void Attach(ArchiveReader* archive, DiskFile* outFile);
  // version 0 or an empty password: the data is not encrypted. Otherwise the
  // key comes from password and salt (the cache spares the derivation when
  // they repeat); versions below 29 get no key, and their data passes
  // undecrypted (to fail its CRC check).
  void SetKey(int version, const char* password, bool newKeySwitch, const uint8_t* salt);
  void SetMemoryOutput(uint8_t* buffer, int64_t room);
  // Packed bytes delivered, 0 at the end of the entry's data, -1 when the
  // archive is closed or a volume switch failed. Encrypted data is decrypted
  // in place: ask for multiples of 16 bytes (an encrypted entry's packed size
  // is one), so that every call ends on a cipher block.
  int32_t Read(uint8_t* buffer, int32_t count) override;
  void Write(const uint8_t* buffer, int32_t count) override;
  void CopyStored(int64_t size);

  ArchiveReader* archive = nullptr;
  DiskFile* outFile = nullptr;
  const FileBlock* entryRecord = nullptr;  // null: the archive's fileBlock
  int64_t remainingPacked = 0;
  bool split = false;
  bool switchFailed = false;
  bool skipMode = false;
  bool progress = true;
  uint8_t* memoryOutput = nullptr;
  int64_t memoryRoom = 0;
  uint32_t unpCrc = 0xFFFFFFFFu;
  uint32_t packedCrc = 0xFFFFFFFFu;
  int64_t volumeReadBytes = 0;
  int64_t unpWritten = 0;
  int64_t volumeLength = 0;
  int decryptVersion = 0;
  AesDecryptor cipher;
  char commandChar = 'X';
  // The tools' test command: unpacked bytes are checked, not written.
  bool discardOutput = false;

 private:
  // The part of CopyStored that works from a view of the archive.
  void CopyStoredMapped(int64_t& size);
};

}  // namespace vok
