// Finds the archive inside a file and walks its blocks one header at a time.
#pragma once

#include "archive/blocks.hpp"
#include "crypt/aes.hpp"
#include "extract/extraction_settings.hpp"
#include "extract/packed_stream.hpp"
#include "platform/files.hpp"

namespace vok {

class ArchiveReader;

// The bytes of one header as they are fetched and parsed.
class HeaderBuffer {
 public:
  explicit HeaderBuffer(ArchiveReader& archive) : archive_(archive) {}
  // Reads count more header bytes; returns how many arrived. With a cipher the
  // file is read and decrypted in whole 16-byte blocks: bytes decrypted beyond
  // those asked for wait in data for the next Fetch, and what is left over at
  // the end is the header's padding.
  int Fetch(int count);
  uint8_t GetByte();
  uint16_t GetWord();
  uint32_t GetDword();
  // Copies count bytes (zeros past what was fetched).
  void GetBytes(void* dest, int count);
  // CRC32 register over bytes 2 .. readPos (upToReadPos) or 2 .. dataSize.
  uint32_t HeaderCrc(bool upToReadPos) const;

  DynArray<uint8_t> data;
  int dataSize = 0;
  int readPos = 0;
  // Set for an encrypted header; not owned.
  AesDecryptor* cipher = nullptr;

 private:
  ArchiveReader& archive_;
};

class ArchiveReader : public DiskFile {
 public:
  // settings null: a default record (an archive opened only for its comment).
  explicit ArchiveReader(ExtractionSettings* settings = nullptr);
  ~ArchiveReader() override;

  bool OpenArchive(const char* name, const WideChar* wideName);
  bool ReadArchiveStart(bool lenient);
  void ReadVolumeStart();
  int ReadBlockHeader();
  void SkipToNextBlock();
  int FindBlockOfType(int type);
  int FindServiceBlock(const char* name);
  bool IsDirectory() const { return (fileBlock.flags & FileDirectoryMask) == FileDirectoryMask; }
  bool IsVolumeLabel() const { return fileBlock.hostOs <= HostWindows && (fileBlock.attributes & 0x08) != 0; }
  void NormalizeAttributes();
  // Continues an entry (or the walk) in the next volume; false when it could not.
  bool SwitchToNextVolume(PackedStream* stream, char commandChar);

  // The archive comment: the "CMT" service block among those right after the
  // main block. text receives the comment's bytes followed by a NUL, so
  // text.Count() - 1 is its byte length; wideText (may be null) its UTF-16
  // form, NUL-terminated. False, with both holding only the NUL, when there is
  // no comment or it cannot be read. The file position and the block
  // positions are left as they were, so it may be called at any point.
  bool ReadComment(DynArray<char>& text, DynArray<WideChar>* wideText);
  // The data of the "CMT" block whose header was read last, as ReadComment
  // delivers it; returns the byte length of text (0: none).
  int ReadCommentData(DynArray<char>& text, DynArray<WideChar>* wideText);
  // Unpacks, decrypts and checks the data of the service block whose header
  // was read last, into buffer (sized to the unpacked size) or into outFile;
  // exactly one is given. False when the header or the data fail their
  // checks (reported, CrcError recorded), when method or version are out of
  // range, or when the data is encrypted and the settings hold no password.
  bool ReadServiceData(DynArray<uint8_t>* buffer, DiskFile* outFile);

  ExtractionSettings& settings;
  int64_t signaturePos = 0;
  int64_t currentBlockPos = 0;
  int64_t nextBlockPos = 0;
  uint8_t lastBlockType = 0;
  MainBlock mainBlock;
  FileBlock fileBlock;
  FileBlock serviceBlock;
  EndBlock endBlock;
  bool headersEncrypted = false;
  bool solid = false;
  bool hasComment = false;
  bool brokenHeader = false;
  uint16_t computedHeaderCrc = 0;
  uint8_t headerSalt[8] = {};
  AesDecryptor headerCipher;
  PackedStream serviceStream;

 private:
  bool FindSignature();
  // Called for an encrypted header once its salt is in headerSalt: gets the
  // password and the header key ready and gives the cipher to header.
  bool StartHeaderDecryption(HeaderBuffer& header);
  void ParseFileBlock(HeaderBuffer& header, FileBlock& record, const BlockHeader& prefix);
  // 104 with "???": a header that cannot be walked past.
  void ReportUnusableHeader();
  // 112: an encrypted header that did not decrypt (a wrong password); the
  // archive is closed, nothing after it can be read.
  void RejectEncryptedHeader();
  // The header being read was decrypted: its checksum is judged as a whole.
  bool decryptingHeader_ = false;
  ExtractionSettings ownSettings_;
};

}  // namespace vok
