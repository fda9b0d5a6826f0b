#include "archive/archive_reader.hpp"

#include <cstring>

#include "archive/names.hpp"
#include "archive/volume_names.hpp"
#include "crypt/key_derivation.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"

namespace vok {

namespace {

// Compared byte by byte against the constants: the module image must never
// hold the whole signature in a row, or the scan would find the module itself.
bool IsSignatureAt(const uint8_t* p) {
  return p[0] == SignatureByte0 && p[1] == SignatureByte1 && p[2] == SignatureByte2 && p[3] == SignatureByte3 &&
         p[4] == SignatureByte4 && p[5] == SignatureByte5 && p[6] == SignatureByte6;
}

// The comparison may run up to this many bytes past the bytes read.
constexpr int SignatureSpare = 16;

// Headers after the main block start this far from the signature at the earliest.
constexpr int64_t FirstEncryptedHeaderOffset = 20;

constexpr uint8_t HighestEncryptVersion = 36;

constexpr uint32_t UnknownSizeLow = 0xFFFFFFFFu;
constexpr uint32_t UnknownSizeHigh = 0x7FFFFFFFu;

// The name of a continuation as read against the name of the part left, which
// the extractor may have turned into the ANSI form already.
bool SameEntryName(const char* found, const char* left) {
  return StrEqual(found, left) == 0 || StrEqual(OemToAnsiStatic(found), left) == 0;
}

}  // namespace

ArchiveReader::ArchiveReader(ExtractionSettings* runSettings)
    : settings(runSettings != nullptr ? *runSettings : ownSettings_) {
  mainBlock.blockType = MainBlockType;
  mainBlock.headSize = MainBlockSize;
  shareWrite = settings.shareWrite;
  // Headers are read a few bytes at a time with seeks between them.
  EnableReadAhead();
}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::OpenArchive(const char* archiveName, const WideChar* wideArchiveName) {
  if (!OpenOrReport(archiveName, wideArchiveName)) return false;
  if (ReadArchiveStart(false)) return true;
  ReportError(nullptr, LoadMessage(MsgUnknownFormat), name);
  Close();
  return false;
}

bool ArchiveReader::FindSignature() {
  uint8_t head[SignatureSize];
  if (Read(head, SignatureSize) < SignatureSize) return false;
  int64_t found = 0;
  if (!IsSignatureAt(head)) {
    DynArray<uint8_t> buffer(SignatureSearchBuffer);
    const int64_t start = Tell();
    int32_t got = Read(buffer.Items(), SignatureSearchBuffer - SignatureSpare);
    if (got < 0) got = 0;
    // The spare bytes take part in the comparison of the last positions; they
    // read as zeros, never as left-over memory.
    std::memset(buffer.Items() + got, 0, SignatureSpare);
    for (int32_t i = 0; i < got; i++) {
      if (buffer[i] == SignatureByte0 && IsSignatureAt(buffer.Items() + i)) {
        found = start + i;
        SeekChecked(SeekFromStart, found);
        Read(head, SignatureSize);
        break;
      }
    }
    if (found == 0) return false;
  }
  signaturePos = found;
  return true;
}

bool ArchiveReader::ReadArchiveStart(bool lenient) {
  headersEncrypted = false;
  if (!FindSignature()) return false;
  // Whatever follows the signature must be a main block; anything else is not
  // an archive this reader can walk.
  if (ReadBlockHeader() == 0 || lastBlockType != MainBlockType) return false;
  SkipToNextBlock();
  if (computedHeaderCrc != mainBlock.headCrc) {
    ReportError(nullptr, LoadMessage(MsgArchiveHeaderCorrupt), name);
    if (!lenient) return false;
  }
  solid = (mainBlock.flags & MainSolid) != 0;
  hasComment = (mainBlock.flags & MainOldComment) != 0;
  headersEncrypted = (mainBlock.flags & MainEncryptedHeaders) != 0;
  if (mainBlock.encryptVersion > HighestEncryptVersion) {
    RecordError(Warning);
    return false;
  }
  // A new-style comment is a "CMT" service block among those right after the
  // main block. The look-ahead leaves no trace in the file position or in the
  // block positions.
  FilePositionGuard guard(*this);
  const int64_t savedCurrent = currentBlockPos;
  const int64_t savedNext = nextBlockPos;
  while (ReadBlockHeader() != 0 && lastBlockType == ServiceBlockType) {
    if (StrEqual(serviceBlock.name, "CMT") == 0) hasComment = true;
    SkipToNextBlock();
  }
  currentBlockPos = savedCurrent;
  nextBlockPos = savedNext;
  return true;
}

void ArchiveReader::ReadVolumeStart() {
  if (ReadArchiveStart(true)) return;
  ReportError(nullptr, LoadMessage(MsgUnknownFormat), name);
  FatalExit(FatalError);
}

bool ArchiveReader::StartHeaderDecryption(HeaderBuffer& header) {
  if (settings.password[0] == 0 && !AskPassword(2, name, settings.password, MaxPassword)) {
    // Without the password not one more block can be read: the run ends here.
    Close();
    FatalExit(UserBreak);
    return false;
  }
  // Version 36 and later hash the password with the standard SHA-1.
  DeriveKey(headerCipher, settings.password, headerSalt, mainBlock.encryptVersion >= 36, false);
  if (headerCipher.direction != 1) return false;
  header.cipher = &headerCipher;
  return true;
}

void ArchiveReader::RejectEncryptedHeader() {
  ReportError(nullptr, LoadMessage(MsgEncryptedCrcFailed), name);
  Close();
  brokenHeader = true;
  RecordError(CrcError);
}

void ArchiveReader::ReportUnusableHeader() {
  ReportError(nullptr, LoadMessage(MsgFileHeaderCorrupt), "???");
  brokenHeader = true;
  RecordError(CrcError);
}

int ArchiveReader::ReadBlockHeader() {
  // A reader whose file was closed over a failed header has nothing more to read.
  if (!IsOpen()) return 0;
  currentBlockPos = Tell();
  HeaderBuffer header(*this);

  const bool encrypted = headersEncrypted && currentBlockPos >= signaturePos + FirstEncryptedHeaderOffset;
  decryptingHeader_ = encrypted;
  if (encrypted) {
    if (Read(headerSalt, sizeof headerSalt) != int32_t(sizeof headerSalt)) return 0;
    if (!StartHeaderDecryption(header)) return 0;
  }

  const int prefixBytes = header.Fetch(BlockPrefixSize);
  if (prefixBytes == 0) {
    // Nothing left: a normal end at the exact end of the file, a cut archive
    // when the walk was sent past it.
    const int64_t size = FileSize();
    if (currentBlockPos > size || nextBlockPos > size) {
      ReportError(nullptr, LoadMessage(MsgUnexpectedEnd), name);
      RecordError(Warning);
    }
    return 0;
  }

  BlockHeader prefix;
  prefix.headCrc = header.GetWord();
  prefix.blockType = header.GetByte();
  prefix.flags = header.GetWord();
  prefix.headSize = header.GetWord();
  // A prefix cut short by the end of the file has no size to go by. Decrypted
  // with a wrong key, any prefix is noise: that is the password's failure.
  if (prefixBytes < BlockPrefixSize || prefix.headSize < BlockPrefixSize) {
    if (encrypted) {
      RejectEncryptedHeader();
      return 0;
    }
    ReportUnusableHeader();
    return 0;
  }

  const bool shortMain = prefix.blockType == MainBlockType && (prefix.flags & MainOldComment) != 0;
  const bool onlyFirstBytes = prefix.blockType == OldCommentBlockType || shortMain;
  header.Fetch(onlyFirstBytes ? MainBlockSize - BlockPrefixSize : prefix.headSize - BlockPrefixSize);
  nextBlockPos = currentBlockPos + prefix.headSize;

  switch (prefix.blockType) {
    case MainBlockType:
      static_cast<BlockHeader&>(mainBlock) = prefix;
      mainBlock.reserved1 = header.GetWord();
      mainBlock.reserved2 = header.GetDword();
      mainBlock.encryptVersion = (prefix.flags & MainEncryptVersion) != 0 ? header.GetByte() : 0;
      break;
    case FileBlockType:
      ParseFileBlock(header, fileBlock, prefix);
      break;
    case ServiceBlockType:
      ParseFileBlock(header, serviceBlock, prefix);
      break;
    case EndBlockType:
      static_cast<BlockHeader&>(endBlock) = prefix;
      endBlock.optionalDword = (prefix.flags & EndDataCrc) != 0 ? header.GetDword() : 0;
      endBlock.optionalWord = (prefix.flags & EndVolumeNumber) != 0 ? header.GetWord() : 0;
      break;
    default:
      // Old comment blocks, authenticity blocks and types this reader does not know.
      if ((prefix.flags & BlockHasData) != 0) nextBlockPos += header.GetDword();
      break;
  }

  computedHeaderCrc = uint16_t(~header.HeaderCrc(false));
  lastBlockType = prefix.blockType;

  if (encrypted) {
    // The salt and the padding of the last cipher block belong to this block too.
    nextBlockPos += int64_t(sizeof headerSalt) + (header.data.Count() - header.dataSize);
    if (prefix.headCrc != computedHeaderCrc) {
      // An end block may be written with a zeroed checksum; seven zero bytes
      // right before the position tell that case.
      bool zeroedEnd = false;
      if (prefix.blockType == EndBlockType && (prefix.flags & EndEncryptedCheck) != 0) {
        FilePositionGuard guard(*this);
        uint8_t before[7] = {1};
        if (Seek(SeekFromCurrent, -int64_t(sizeof before)) && Read(before, sizeof before) == int32_t(sizeof before)) {
          zeroedEnd = true;
          for (uint8_t b : before) zeroedEnd = zeroedEnd && b == 0;
        }
      }
      if (!zeroedEnd) {
        RejectEncryptedHeader();
        return 0;
      }
    }
  }

  // Every header must move the walk forward, or a hostile archive could hold it in place.
  if (nextBlockPos <= currentBlockPos) {
    ReportUnusableHeader();
    return 0;
  }
  return header.dataSize;
}

void ArchiveReader::ParseFileBlock(HeaderBuffer& header, FileBlock& record, const BlockHeader& prefix) {
  const bool isFile = prefix.blockType == FileBlockType;
  static_cast<BlockHeader&>(record) = prefix;
  record.packSizeLow = header.GetDword();
  record.unpSizeLow = header.GetDword();
  record.hostOs = header.GetByte();
  record.fileCrc = header.GetDword();
  record.dosTime = header.GetDword();
  record.unpVer = header.GetByte();
  record.method = header.GetByte();
  record.nameSize = header.GetWord();
  record.attributes = header.GetDword();
  if ((record.flags & FileLargeSizes) != 0) {
    record.packSizeHigh = header.GetDword();
    record.unpSizeHigh = header.GetDword();
  } else {
    record.packSizeHigh = 0;
    record.unpSizeHigh = 0;
    if (record.unpSizeLow == UnknownSizeLow) {
      record.unpSizeLow = 0;
      record.unpSizeHigh = UnknownSizeHigh;
    }
  }
  record.packSize = (uint64_t(record.packSizeHigh) << 32) | record.packSizeLow;
  record.unpSize = (uint64_t(record.unpSizeHigh) << 32) | record.unpSizeLow;

  // The parse position moves past the part of the area taken, not past a longer rest.
  uint8_t work[NameWorkSize] = {};
  header.GetBytes(work, record.nameSize < NameAreaLimit ? record.nameSize : NameAreaLimit);
  DecodeName(work, record.nameSize, isFile, record);

  record.serviceData.Reset();
  if (isFile) {
    ApplyFileNameFixups(record);
  } else {
    // The size rule ignores the high sizes and the extended time on purpose.
    const int dataSize = int(prefix.headSize) - FileBlockFixedSize - int(record.nameSize) -
                         ((record.flags & FileSalt) != 0 ? int(sizeof record.salt) : 0);
    if (dataSize > 0) {
      record.serviceData.SetSize(dataSize);
      header.GetBytes(record.serviceData.Items(), dataSize);
    }
  }

  if ((record.flags & FileSalt) != 0)
    header.GetBytes(record.salt, sizeof record.salt);
  else
    std::memset(record.salt, 0, sizeof record.salt);

  const int available = header.dataSize > header.readPos ? header.dataSize - header.readPos : 0;
  header.readPos += DecodeTimes(available > 0 ? header.data.Items() + header.readPos : nullptr, available, record);

  // Unsigned: a hostile size wraps the position backwards, which the caller catches.
  nextBlockPos = int64_t(uint64_t(nextBlockPos) + record.packSize);

  // With flag 0x0008 bytes after the fields parsed are not covered.
  const uint16_t crc = uint16_t(~header.HeaderCrc((record.flags & FilePartialCrc) != 0));
  // An encrypted header is judged as a whole once it is parsed: a wrong
  // password is not reported as damage under a name made of noise.
  if (crc != record.headCrc && !decryptingHeader_) {
    // The mark keeps a damaged service block from being taken for one this system acts on.
    if (!isFile) AppendString(record.name, "- ???", MaxPath);
    brokenHeader = true;
    RecordError(Warning);
    ReportError(nullptr, LoadMessage(MsgFileHeaderCorrupt), OemToAnsiStatic(record.name));
  }
}

void ArchiveReader::SkipToNextBlock() { SeekChecked(SeekFromStart, nextBlockPos); }

int ArchiveReader::FindBlockOfType(int type) {
  int headersRead = 0;
  for (;;) {
    const int size = ReadBlockHeader();
    if (size == 0) return 0;
    if (++headersRead % 128 == 0) PollUserBreak();
    if (lastBlockType == type) return size;
    if (lastBlockType == EndBlockType) return 0;
    SkipToNextBlock();
  }
}

int ArchiveReader::FindServiceBlock(const char* serviceName) {
  for (;;) {
    const int size = ReadBlockHeader();
    if (size == 0 || lastBlockType == EndBlockType) return 0;
    if (lastBlockType == ServiceBlockType && StrEqual(serviceBlock.name, serviceName) == 0) return size;
    SkipToNextBlock();
  }
}

void ArchiveReader::NormalizeAttributes() {
  if (fileBlock.hostOs > HostWindows) fileBlock.attributes = IsDirectory() ? AttrDirectory : AttrArchive;
}

bool ArchiveReader::SwitchToNextVolume(PackedStream* stream, char commandChar) {
  (void)commandChar;
  const uint8_t leftType = lastBlockType;
  FileBlock& rec = leftType == ServiceBlockType ? serviceBlock : fileBlock;
  const bool splitEntry = (leftType == FileBlockType || leftType == ServiceBlockType) && (rec.flags & FileSplitAfter) != 0;

  // Every part but the last carries the CRC of its own packed bytes.
  if (stream != nullptr && splitEntry && rec.unpVer >= 20 && rec.fileCrc != 0xFFFFFFFFu &&
      ~stream->packedCrc != rec.fileCrc)
    ReportError(nullptr, LoadMessage(MsgPackedCrcFailed), rec.name);

  // What the continuation must match: a part of another archive or another
  // entry is not taken for the rest of this one.
  char entryName[MaxPath];
  CopyString(entryName, rec.name, MaxPath);
  const uint64_t entryUnpSize = rec.unpSize;

  char oldName[MaxPath];
  WideChar oldWideName[MaxPath];
  CopyString(oldName, name, MaxPath);
  CopyWide(oldWideName, wideName, MaxPath);
  const int64_t oldPosition = Tell();
  const bool extensionScheme = (mainBlock.flags & MainNumberedVolumes) == 0;
  Close();

  char next[MaxPath];
  WideChar nextWide[MaxPath];
  CopyString(next, oldName, MaxPath);
  CopyWide(nextWide, oldWideName, MaxPath);
  bool named = VolumeNameAfter(next, extensionScheme);
  if (nextWide[0] != 0 && (!named || !VolumeNameAfterW(nextWide, extensionScheme))) nextWide[0] = 0;

  bool opened = false;
  bool alternativeTried = false;
  for (;;) {
    if (named && Open(next, nextWide[0] != 0 ? nextWide : nullptr)) {
      opened = true;
      break;
    }
    if (!alternativeTried) {
      alternativeTried = true;
      char alternative[MaxPath];
      WideChar alternativeWide[MaxPath];
      CopyString(alternative, oldName, MaxPath);
      CopyWide(alternativeWide, oldWideName, MaxPath);
      if (VolumeNameAfter(alternative, true)) {
        if (alternativeWide[0] != 0 && !VolumeNameAfterW(alternativeWide, true)) alternativeWide[0] = 0;
        if (Open(alternative, alternativeWide[0] != 0 ? alternativeWide : nullptr)) {
          CopyString(next, alternative, MaxPath);
          CopyWide(nextWide, alternativeWide, MaxPath);
          opened = true;
          break;
        }
      }
    }
    if (!named) next[0] = 0;
    // Anything but a cancel means: try the name as it now stands. A prompt
    // that cannot be shown would ask for ever, so it ends the search too.
    if (AskNextVolume(next) <= 0) break;
    named = next[0] != 0;
    // The user gave a narrow name; the wide one follows it.
    if (!NarrowToWide(next, nextWide, MaxPath)) nextWide[0] = 0;
  }

  if (opened) {
    ReadVolumeStart();
    if (IsOpen()) {
      LogFormatted(LoadMessage(MsgExtractingFrom), NamePartOf(name));
      const int size = splitEntry ? FindBlockOfType(leftType) : ReadBlockHeader();
      // The part found must continue the entry that was left, or the stream
      // would go on with the sizes of a stranger.
      const bool continues = !splitEntry || (size != 0 && (rec.flags & FileSplitBefore) != 0 &&
                                             SameEntryName(rec.name, entryName) && rec.unpSize == entryUnpSize);
      if (continues) {
        if (size != 0 && lastBlockType == FileBlockType) {
          NormalizeAttributes();
          SeekChecked(SeekFromStart, nextBlockPos - int64_t(fileBlock.packSize));
        }
        if (stream != nullptr) {
          stream->split = (rec.flags & FileSplitAfter) != 0;
          stream->remainingPacked = int64_t(rec.packSize);
          stream->volumeLength = FileSize();
          stream->volumeReadBytes = 0;
          stream->packedCrc = 0xFFFFFFFFu;
        }
        return true;
      }
      Close();
    }
  }

  ReportError(nullptr, "%s", LoadMessage(MsgVolumeAbsent));
  if (Open(oldName, oldWideName[0] != 0 ? oldWideName : nullptr)) SeekChecked(SeekFromStart, oldPosition);
  return false;
}

}  // namespace vok
