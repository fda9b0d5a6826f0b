// Block types, flags and the records the archive reader fills.
#pragma once

#include "platform/base.hpp"
#include "platform/memory.hpp"
#include "platform/time.hpp"

namespace vok {

// The 7-byte signature: "Vok!" 0x1A 0x07 0x00. Kept as single bytes on purpose:
// no copy of the whole signature may stand in the module image.
constexpr uint8_t SignatureByte0 = 'V', SignatureByte1 = 'o', SignatureByte2 = 'k', SignatureByte3 = '!';
constexpr uint8_t SignatureByte4 = 0x1A, SignatureByte5 = 0x07, SignatureByte6 = 0x00;
constexpr int SignatureSize = 7;
// Whether the six bytes at p begin an archive (the seventh, 0, is left out).
inline bool IsArchiveSignatureAt(const uint8_t* p) {
  return p[0] == SignatureByte0 && p[1] == SignatureByte1 && p[2] == SignatureByte2 && p[3] == SignatureByte3 &&
         p[4] == SignatureByte4 && p[5] == SignatureByte5;
}
// The signature is looked for at offset 0 and then from 7 to this offset.
constexpr int SignatureSearchBuffer = 524288;

enum BlockType : uint8_t {
  MainBlockType = 0x73,
  FileBlockType = 0x74,
  OldCommentBlockType = 0x75,
  AuthBlockType = 0x76,
  AuthBlockType2 = 0x79,
  ServiceBlockType = 0x7A,
  EndBlockType = 0x7B,
};

constexpr int BlockPrefixSize = 7;
constexpr int MainBlockSize = 13;
constexpr int FileBlockFixedSize = 32;

// Main block flags.
constexpr uint16_t MainOldComment = 0x0002;
constexpr uint16_t MainSolid = 0x0008;
constexpr uint16_t MainNumberedVolumes = 0x0010;
constexpr uint16_t MainEncryptedHeaders = 0x0080;
constexpr uint16_t MainEncryptVersion = 0x0200;

// File and service block flags.
constexpr uint16_t FileSplitBefore = 0x0001;
constexpr uint16_t FileSplitAfter = 0x0002;
constexpr uint16_t FileEncrypted = 0x0004;
constexpr uint16_t FilePartialCrc = 0x0008;
constexpr uint16_t FileSolid = 0x0010;
constexpr uint16_t FileDirectoryMask = 0x00E0;
constexpr uint16_t FileLargeSizes = 0x0100;
constexpr uint16_t FileUnicodeName = 0x0200;
constexpr uint16_t FileSalt = 0x0400;
constexpr uint16_t FileVersion = 0x0800;
constexpr uint16_t FileExtendedTime = 0x1000;

// End block flags.
constexpr uint16_t EndNextVolume = 0x0001;
constexpr uint16_t EndDataCrc = 0x0002;
constexpr uint16_t EndEncryptedCheck = 0x0004;
constexpr uint16_t EndVolumeNumber = 0x0008;

// Generic blocks: a 32-bit data size follows the prefix.
constexpr uint16_t BlockHasData = 0x8000;

// Host systems; 0 to 2 keep DOS-style attributes.
enum HostOs : uint8_t { HostMsDos = 0, HostOs2 = 1, HostWindows = 2, HostUnix = 3 };

// Stored method '0' to '5'.
constexpr uint8_t MethodStored = '0';

struct BlockHeader {
  uint16_t headCrc = 0;
  uint8_t blockType = 0;
  uint16_t flags = 0;
  uint16_t headSize = 0;
};

struct MainBlock : BlockHeader {
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint8_t encryptVersion = 0;
};

// File blocks and service blocks share this record.
struct FileBlock : BlockHeader {
  uint32_t packSizeLow = 0;
  uint32_t unpSizeLow = 0;
  uint8_t hostOs = 0;
  uint32_t fileCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpVer = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t attributes = 0;
  uint32_t packSizeHigh = 0;
  uint32_t unpSizeHigh = 0;
  char name[MaxPath] = {};
  WideChar wideName[MaxPath] = {};
  DynArray<uint8_t> serviceData;
  uint8_t salt[8] = {};
  TimeRecord mtime, ctime, atime, arcTime;
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
};

struct EndBlock : BlockHeader {
  uint32_t optionalDword = 0;
  uint16_t optionalWord = 0;
};

}  // namespace vok
