/*
 * Writes an archive, optionally after a self-extracting module, with encrypted data or headers and
 * split into volumes. Options are set before Create, which writes the module, the signature and
 * the main header. Entries then come through AddFolder, AddFileBlock, AddStoredFile (each a
 * BeginFileBlock, WritePacked calls and EndFileBlock or CancelFileBlock), AddServiceBlock,
 * AddGenericBlock and CopyBlocks, and Finish writes the end block and renames the volumes. Each
 * block is built in header_, sealed, written at blockStart_ and patched there once its packed size
 * and CRC are known. State_ (Closed, Ready, InBlock, Finished) orders the calls, and a set failed_
 * makes every later call fail until Abort.
 */
#include "pack/archive_writer.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypt/crc32.hpp"
#include "crypt/key_derivation.hpp"
#include "pack/name_encoding.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"

namespace vok {

namespace {

// The buffer size for copying a stored source and for CopyBlocks.
constexpr uint32_t CopyPiece = 65536;
constexpr uint32_t CipherBlock = 16;
// Encrypted data goes to the file in pieces of this size.
constexpr uint32_t CryptPiece = 65536;
// Below this version an entry's data cannot be decrypted by the reader.
constexpr uint8_t FirstEncryptedVersion = 29;
// All ones in the low unpacked-size field marks an entry whose size is not known when its header
// is written.
constexpr uint32_t UnknownSizeLow = 0xFFFFFFFFu;
// The largest value a 32-bit size field holds; sizes at or above it need the header's high size
// fields.
constexpr uint64_t LowSizeLimit = 0xFFFFFFFFu;
// Whatever a compressor's worst case is on data that does not compress, it
// stays well inside this margin.
constexpr uint64_t PackGrowthMargin = 65536;
// The host system whose attribute word the reader keeps as stored (see the
// file comment of archive_writer.hpp).
constexpr uint8_t WrittenHostOs = HostWindows;
// Written before the main header of the first volume and of every later one; CheckSfxModule
// refuses a module that contains it.
constexpr uint8_t SignatureBytes[SignatureSize] = {SignatureByte0, SignatureByte1, SignatureByte2, SignatureByte3,
                                                   SignatureByte4, SignatureByte5, SignatureByte6};
// Flags the writer decides itself from what it writes.
constexpr uint16_t WriterOwnedFlags =
    FilePartialCrc | FileDirectoryMask | FileLargeSizes | FileUnicodeName | FileSalt | FileExtendedTime;
// The upper end of the fraction kept by ClampToDosRange.
constexpr int32_t MaxFraction = 9999999;
// 1980-01-01 00:00:00, the earliest DOS date-time; stands in for a missing mtime.
constexpr uint32_t EarliestDosTime = (1u << 21) | (1u << 16);
// What a volume keeps free behind its data: the end block (as a salt and one
// cipher block when headers are encrypted) and the padding block that may end
// an encrypted file's data.
constexpr uint64_t VolumeTailReserve = 8 + 16 + 16;

// An empty append returns before touching the array, so a null data pointer with a zero count is
// accepted (AddGenericBlock's body or data may be one).
void Append(DynArray<uint8_t>& bytes, const void* data, size_t count) {
  if (count == 0) return;
  const int32_t at = bytes.Count();
  bytes.Add(int32_t(count));
  std::memcpy(bytes.Items() + at, data, count);
}
// Sizes and words are stored low byte first.
void Append8(DynArray<uint8_t>& bytes, uint8_t v) { bytes.Push(v); }
void Append16(DynArray<uint8_t>& bytes, uint16_t v) {
  uint8_t b[2];
  PutLe16(b, v);
  Append(bytes, b, 2);
}
void Append32(DynArray<uint8_t>& bytes, uint32_t v) {
  uint8_t b[4];
  PutLe32(b, v);
  Append(bytes, b, 4);
}

// The 7-byte prefix with the checksum and head size left for later.
void StartHeader(DynArray<uint8_t>& bytes, uint8_t type, uint16_t flags) {
  // Clears the buffer, so nothing of the previous header remains. The layout is CRC at offset 0,
  // type at 2, flags at 3 and head size at 5. SealHeader fills 0 and 5, and SplitFileBlock edits
  // the flags at 3.
  bytes.SetSize(0);
  Append16(bytes, 0);
  Append8(bytes, type);
  Append16(bytes, flags);
  Append16(bytes, 0);
}

// The DOS date-time holds 1980 to 2107 only; anything outside is pinned to the
// nearest end rather than wrapped into a wrong century.
TimeRecord ClampToDosRange(const TimeRecord& t) {
  TimeRecord c = t;
  // A year before the range becomes its first moment. A year after it becomes its last, with
  // second 58 because the DOS time counts seconds in steps of two.
  if (c.year < 1980) {
    c = TimeRecord{};
    c.year = 1980, c.month = 1, c.day = 1;
  } else if (c.year > 2107) {
    c = TimeRecord{};
    c.year = 2107, c.month = 12, c.day = 31, c.hour = 23, c.minute = 59, c.second = 58;
  }
  // The fraction is pinned to 0..MaxFraction, so FractionBytes never sees a negative value cast to
  // unsigned.
  if (c.fraction < 0) c.fraction = 0;
  if (c.fraction > MaxFraction) c.fraction = MaxFraction;
  return c;
}

// Year 0 marks an absent time, which is written as the earliest DOS date-time.
uint32_t DosTimeOf(const TimeRecord& t) { return t.year == 0 ? EarliestDosTime : TimeToDos(ClampToDosRange(t)); }

// Fraction bytes needed to keep the 24-bit fraction exactly: its most
// significant bytes, as few as the zero low bytes allow.
int FractionBytes(uint32_t fraction) {
  // Worked: 0x120000 has its low 16 bits zero and needs 1 byte; 0x123400 needs 2; 0x123456 needs
  // 3.
  if (fraction == 0) return 0;
  if ((fraction & 0xFFFF) == 0) return 1;
  if ((fraction & 0xFF) == 0) return 2;
  return 3;
}

// One time's 4-bit group and variable part. withDos: the part starts with the
// time's own DOS date-time (every time but mtime). Returns the group, 0 when
// the time adds nothing.
int AppendTimePart(DynArray<uint8_t>& part, const TimeRecord& time, bool withDos) {
  // An absent time adds neither bytes nor a group.
  if (time.year == 0) return 0;
  const TimeRecord t = ClampToDosRange(time);
  const bool oddSecond = (t.second & 1) != 0;
  const uint32_t fraction = uint32_t(t.fraction);
  const int n = FractionBytes(fraction);
  // The mtime's DOS value is already in the fixed header, so its part is written only when an odd
  // second or a fraction would otherwise be lost.
  if (!withDos && !oddSecond && n == 0) return 0;
  if (withDos) Append32(part, TimeToDos(t));
  // Keeps the n most significant bytes and appends them low byte first: for 0x123400 with n 2, top
  // is 0x1234 and the bytes are 0x34, 0x12.
  const uint32_t top = fraction >> (8 * (3 - n));
  for (int k = 0; k < n; k++) Append8(part, uint8_t(top >> (8 * k)));
  // Bit 0x8 marks the time present, 0x4 an odd second the DOS value rounds away, and the low two
  // bits the fraction byte count. Example: second 7 with fraction 0x120000 gives 0xD.
  return 0x8 | (oddSecond ? 0x4 : 0) | n;
}

// The groups go into the word's top three nibbles (mtime, ctime, atime), and their parts follow in
// the same order. When all three are 0 nothing is written and the flag stays clear. The caller
// must store flags after this call.
void AppendExtendedTime(DynArray<uint8_t>& header, const ArchiveEntry& entry, uint16_t& flags) {
  DynArray<uint8_t> parts;
  const int m = AppendTimePart(parts, entry.mtime, false);
  const int c = AppendTimePart(parts, entry.ctime, true);
  const int a = AppendTimePart(parts, entry.atime, true);
  const uint16_t word = uint16_t((m << 12) | (c << 8) | (a << 4));
  if (word == 0) return;
  flags |= FileExtendedTime;
  Append16(header, word);
  Append(header, parts.Items(), size_t(parts.Count()));
}

// The size goes in first because the CRC, whose low 16 bits are kept, covers everything from
// offset 2 on, the size field included. Any change to the header after sealing needs another seal.
void SealHeader(DynArray<uint8_t>& header) {
  const int32_t size = header.Count();
  PutLe16(header.Items() + 5, uint16_t(size));
  PutLe16(header.Items(), uint16_t(Crc32(header.Items() + 2, size_t(size - 2))));
}

// A narrow form of the entry's name for messages.
const char* DisplayName(const ArchiveEntry& entry, char* buffer, int size) {
  // Prefers the narrow name, then a conversion of the wide one, then a fixed placeholder, so
  // messages always get a string.
  if (entry.name != nullptr && entry.name[0] != 0) return entry.name;
  if (entry.wideName != nullptr && WideToNarrow(entry.wideName, buffer, size)) return buffer;
  return "(unnamed entry)";
}

// The block types the writer lays out itself; AddGenericBlock refuses them so that it cannot write
// one with a wrong body.
bool IsOwnLayoutType(uint8_t type) {
  return type == MainBlockType || type == FileBlockType || type == OldCommentBlockType ||
         type == ServiceBlockType || type == EndBlockType;
}

}  // namespace

// Null or zero size gives Empty, fewer bytes than the signature gives TooShort. Every offset is
// then scanned, so a signature anywhere is reported, with its offset, before the size limit is
// checked.
SfxModuleProblem CheckSfxModule(const uint8_t* module, size_t size, size_t* signatureAt) {
  if (size == 0 || module == nullptr) return SfxModuleProblem::Empty;
  if (size < size_t(SignatureSize)) return SfxModuleProblem::TooShort;
  for (size_t i = 0; i + SignatureSize <= size; i++) {
    if (module[i] == SignatureByte0 && std::memcmp(module + i, SignatureBytes, SignatureSize) == 0) {
      if (signatureAt != nullptr) *signatureAt = i;
      return SfxModuleProblem::HasSignature;
    }
  }
  // No signature can start in the module's last bytes and end in the
  // archive's: the signature's first byte occurs in it only once.
  if (size > MaxSfxModuleSize) return SfxModuleProblem::TooLarge;
  return SfxModuleProblem::None;
}

// Crc32 and Crc32Update need the table, and every header seal uses them.
ArchiveWriter::ArchiveWriter() { Crc32BuildTable(); }

// An archive that was created but not finished is deleted with its volumes; the password and keys
// are wiped in every case.
ArchiveWriter::~ArchiveWriter() {
  if (created_ && state_ != State::Finished) Abort();
  ForgetSecrets();
}

// Only before Create, since Create derives the header key and salt from these settings. The
// password must have 1 to MaxPasswordUnits UTF-16 units and is kept with its terminator until
// ForgetSecrets.
bool ArchiveWriter::SetEncryption(const char* password, bool headers) {
  if (state_ != State::Closed || created_) {
    SetMessage(WriterError::BadRequest, "encryption is chosen before the archive is created");
    return false;
  }
  const size_t length = password != nullptr ? std::strlen(password) : 0;
  const int units = PasswordUnits(password);
  if (length == 0 || units < 1 || units > MaxPasswordUnits) {
    SetMessage(WriterError::BadRequest, "a password has 1 to %d characters (UTF-16 units)", MaxPasswordUnits);
    return false;
  }
  ClearMessage();
  std::memcpy(password_, password, length + 1);
  encryptData_ = true;
  encryptHeaders_ = headers;
  return true;
}

// A zero volumeSize_ elsewhere means a single file; this call only accepts sizes of at least
// MinVolumeSize.
bool ArchiveWriter::SetVolumes(uint64_t volumeSize, const VolumeNaming& naming) {
  if (state_ != State::Closed || created_) {
    SetMessage(WriterError::BadRequest, "volumes are chosen before the archive is created");
    return false;
  }
  if (volumeSize < MinVolumeSize) {
    SetMessage(WriterError::BadRequest, "a volume holds at least %llu bytes",
               static_cast<unsigned long long>(MinVolumeSize));
    return false;
  }
  ClearMessage();
  volumeSize_ = volumeSize;
  naming_ = naming;
  return true;
}

// The old module is dropped first, so a refused module also leaves none. A zero size succeeds
// without looking at the pointer.
bool ArchiveWriter::SetModule(const uint8_t* module, size_t size) {
  if (state_ != State::Closed || created_) {
    SetMessage(WriterError::BadRequest, "the module is chosen before the archive is created");
    return false;
  }
  module_.clear();
  if (size == 0) {
    ClearMessage();
    return true;
  }
  size_t at = 0;
  switch (CheckSfxModule(module, size, &at)) {
    case SfxModuleProblem::None:
      break;
    case SfxModuleProblem::Empty:
    case SfxModuleProblem::TooShort:
      SetMessage(WriterError::BadRequest, "a module of %llu bytes cannot carry an archive",
                 static_cast<unsigned long long>(size));
      return false;
    case SfxModuleProblem::HasSignature:
      SetMessage(WriterError::BadRequest, "the module holds an archive signature at offset %llu",
                 static_cast<unsigned long long>(at));
      return false;
    case SfxModuleProblem::TooLarge:
      SetMessage(WriterError::BadRequest,
                 "a module of %llu bytes is too large: an archive after it is not found (at most %u bytes)",
                 static_cast<unsigned long long>(size), unsigned(MaxSfxModuleSize));
      return false;
  }
  ClearMessage();
  module_.assign(module, module + size);
  return true;
}

// The room is the volume size minus what this volume's archive part has used (the module is not
// counted, since archiveStart_ lies after it) and minus VolumeTailReserve. Example: a volume of
// 100000 bytes with 99950 used leaves 100000 - 99990 = 10. Zero when full.
uint64_t ArchiveWriter::VolumeRoom() const {
  const uint64_t used = uint64_t(position_ - archiveStart_) + VolumeTailReserve;
  return used < volumeSize_ ? volumeSize_ - used : 0;
}

// The name has no final number width yet, because Finish renames once the count is known. Failures
// set failed_. Each volume starts at position 0 and gets the module (volume 0 only), the signature
// and a main header with mainFlags_.
bool ArchiveWriter::CreateVolumeFile(int index) {
  const std::string volumeName = UnsizedVolumePartName(setName_, index, naming_);
  if (volumeName.empty()) {
    failed_ = true;
    SetMessage(WriterError::CreateFailed, "no name for volume %d of \"%s\"", index + 1, setName_.c_str());
    return false;
  }
  // Creation errors come back as this writer's message rather than the file layer's own report.
  file_.reportErrors = false;
  if (!file_.Create(volumeName.c_str(), nullptr)) {
    failed_ = true;
    SetMessage(WriterError::CreateFailed, "cannot create \"%s\"", file_.name);
    return false;
  }
  position_ = 0;
  archiveStart_ = 0;
  if (index == 0 && !module_.empty()) {
    if (!WriteRaw(module_.data(), uint32_t(module_.size()))) return false;
    archiveStart_ = position_;
  }
  StartHeader(header_, MainBlockType, mainFlags_);
  Append16(header_, 0);  // reserved1
  Append32(header_, 0);  // reserved2
  return WriteRaw(SignatureBytes, SignatureSize) && WriteHeader();
}

// Builds its end block in header_, so a caller holding a header there must save it first, as
// MakeRoomForHeader and SplitFileBlock do.
bool ArchiveWriter::NextVolume() {
  StartHeader(header_, EndBlockType, EndNextVolume);
  if (!WriteHeader()) return false;
  if (!file_.Close()) return FailArchive(WriterError::CloseFailed, "close");
  volumeIndex_++;
  return CreateVolumeFile(volumeIndex_);
}

// Moves to the next volume when the header plus dataAfter bytes do not fit. The header is sealed
// first to learn its size, and an encrypted image counts the salt and rounds up to whole cipher
// blocks (45 bytes become 48 plus the salt).
bool ArchiveWriter::MakeRoomForHeader(uint64_t dataAfter) {
  if (volumeSize_ == 0) return true;
  SealHeader(header_);
  uint64_t image = uint64_t(header_.Count());
  if (encryptHeaders_) image = sizeof headerSalt_ + (image + CipherBlock - 1) / CipherBlock * CipherBlock;
  // A volume that holds nothing yet takes the header whatever its size.
  const uint64_t emptyVolume = SignatureSize + MainBlockSize;
  // A volume holding only its signature and main header keeps the header, because a fresh volume
  // would give no more room.
  if (uint64_t(position_ - archiveStart_) <= emptyVolume || image + dataAfter <= VolumeRoom()) return true;
  // Saved because NextVolume builds the end block and the next main header in header_.
  std::vector<uint8_t> saved(header_.Items(), header_.Items() + header_.Count());
  if (!NextVolume()) return false;
  header_.SetSize(int32_t(saved.size()));
  std::memcpy(header_.Items(), saved.data(), saved.size());
  return true;
}

// Ends the current part and continues the block in a new volume. The part gets split-after, its
// own packed size and the finished CRC of its packed bytes in place of the file CRC. The copy
// saved before these changes becomes the next volume's header with split-before, to be patched in
// turn.
bool ArchiveWriter::SplitFileBlock() {
  std::vector<uint8_t> saved(header_.Items(), header_.Items() + header_.Count());
  uint8_t* h = header_.Items();
  PutLe16(h + 3, uint16_t(GetLe16(h + 3) | FileSplitAfter));
  PutLe32(h + 7, uint32_t(packedWritten_));
  // A part that is not the last is checked by the CRC of its packed bytes.
  PutLe32(h + 16, partCrc_ ^ 0xFFFFFFFFu);
  // The high packed size lies right after the fixed part and exists only with large sizes.
  if (largeSizes_) PutLe32(h + FileBlockFixedSize, uint32_t(packedWritten_ >> 32));
  if (!PatchHeader() || !NextVolume()) return false;
  header_.SetSize(int32_t(saved.size()));
  std::memcpy(header_.Items(), saved.data(), saved.size());
  h = header_.Items();
  PutLe16(h + 3, uint16_t(GetLe16(h + 3) | FileSplitBefore));
  if (!WriteHeader()) return false;
  // The size, the CRC and the rest of the block count per part from here. blockContinued_ tells
  // CancelFileBlock that earlier volumes hold parts of it.
  packedWritten_ = 0;
  partCrc_ = 0xFFFFFFFFu;
  blockContinued_ = true;
  return true;
}

// Wipes the chain, the round keys and the up to 15 held-back bytes; WritePacked writes plain data
// while dataActive_ is false.
void ArchiveWriter::DropDataCipher() {
  dataActive_ = false;
  dataCipher_.keyed = false;
  SecureZero(dataCipher_.chain, sizeof dataCipher_.chain);
  SecureZero(dataCipher_.roundKeys, sizeof dataCipher_.roundKeys);
  SecureZero(tail_, sizeof tail_);
  tailCount_ = 0;
}

// Also clears the encryption choice, so an archive after Finish or Abort needs SetEncryption
// again.
void ArchiveWriter::ForgetSecrets() {
  DropDataCipher();
  SecureZero(password_, sizeof password_);
  SecureZero(headerKey_, sizeof headerKey_);
  SecureZero(headerIv_, sizeof headerIv_);
  encryptData_ = false;
  encryptHeaders_ = false;
}

// The unpack version picks the derivation variant. Key and IV are wiped right after the cipher
// takes them, also when derivation failed.
bool ArchiveWriter::StartDataCipher(uint8_t unpVer) {
  uint8_t key[16], iv[16];
  // A salt of its own for every file: the initialisation vector comes from
  // the salt, so files under one salt would show where their packed data
  // starts alike.
  if (!RandomBytes(dataSalt_, sizeof dataSalt_)) {
    SetMessage(WriterError::CreateFailed, "the system gave no random bytes for the encryption of \"%s\"", file_.name);
    return false;
  }
  // DeriveKeyMaterial's result decides whether the cipher is set up at all.
  const bool keyed = DeriveKeyMaterial(password_, dataSalt_, unpVer >= 36, key, iv);
  if (keyed) AesEncryptInit(dataCipher_, key, iv);
  SecureZero(key, sizeof key);
  SecureZero(iv, sizeof iv);
  if (!keyed) {
    SetMessage(WriterError::BadRequest, "no key for the data of \"%s\"", file_.name);
    return false;
  }
  // A new block starts with no held-back bytes.
  tailCount_ = 0;
  dataActive_ = true;
  return true;
}

// Returns either header_ itself or the encrypted copy in sealed_, which is valid until the next
// call. The encrypted copy is the salt, then the header padded with zeros to whole cipher blocks
// and encrypted.
const uint8_t* ArchiveWriter::HeaderImage(uint32_t& size) {
  // The main block stays readable: it tells that the rest is encrypted.
  if (!encryptHeaders_ || header_[2] == MainBlockType) {
    size = uint32_t(header_.Count());
    return header_.Items();
  }
  const uint32_t headSize = uint32_t(header_.Count());
  const uint32_t padded = (headSize + CipherBlock - 1) / CipherBlock * CipherBlock;
  sealed_.SetSize(0);
  sealed_.Add(int32_t(sizeof headerSalt_ + padded));
  uint8_t* out = sealed_.Items();
  std::memcpy(out, headerSalt_, sizeof headerSalt_);
  std::memcpy(out + sizeof headerSalt_, header_.Items(), headSize);
  std::memset(out + sizeof headerSalt_ + headSize, 0, padded - headSize);
  // Every header starts its own chain, so that one can be rewritten alone.
  AesEncryptor cipher;
  AesEncryptInit(cipher, headerKey_, headerIv_);
  AesCbcEncrypt(cipher, out + sizeof headerSalt_, padded);
  size = uint32_t(sealed_.Count());
  return out;
}

// The message is cut to the room of message_.
void ArchiveWriter::SetMessage(WriterError error, const char* format, ...) {
  error_ = error;
  va_list args;
  va_start(args, format);
  std::vsnprintf(message_, sizeof message_, format, args);
  va_end(args);
}

void ArchiveWriter::ClearMessage() {
  error_ = WriterError::None;
  message_[0] = 0;
}

// Failures of the archive file are sticky: failed_ keeps CheckReady, WritePacked and the block
// calls failing, with this message, until Abort.
bool ArchiveWriter::FailArchive(WriterError error, const char* what) {
  failed_ = true;
  SetMessage(error, "cannot %s \"%s\"", what, file_.name);
  return false;
}

// A refused entry leaves failed_ unset, so the archive can take further entries.
bool ArchiveWriter::RefuseEntry(WriterError error, const char* what, const char* name) {
  SetMessage(error, "%s: \"%s\"", what, name);
  return false;
}

// Clears the previous message only when the archive has not failed, so the message of a failure is
// not lost.
bool ArchiveWriter::CheckReady() {
  if (failed_) return false;  // the message of the failure stays
  ClearMessage();
  switch (state_) {
    case State::Ready:
      return true;
    case State::Closed:
      SetMessage(WriterError::BadRequest, "no archive is being written");
      return false;
    case State::InBlock:
      SetMessage(WriterError::BadRequest, "a file block of \"%s\" is still open", file_.name);
      return false;
    case State::Finished:
      SetMessage(WriterError::BadRequest, "the archive \"%s\" is already finished", file_.name);
      return false;
  }
  return false;
}

// position_ moves only after a full write; VolumeRoom, patching and truncation rely on it matching
// the file offset.
bool ArchiveWriter::WriteRaw(const void* data, uint32_t count) {
  if (count == 0) return true;
  if (file_.Write(data, count) != count) return FailArchive(WriterError::WriteFailed, "write to");
  position_ += count;
  return true;
}

// blockStart_ is taken before writing, so PatchHeader and CancelFileBlock can go back to the
// header.
bool ArchiveWriter::WriteHeader() {
  SealHeader(header_);
  blockStart_ = position_;
  uint32_t size = 0;
  const uint8_t* image = HeaderImage(size);
  return WriteRaw(image, size);
}

// The rewritten image has the same length, since the header's size did not change and padding
// rounds the same way. The seek back to position_ lets later writes append.
bool ArchiveWriter::PatchHeader() {
  SealHeader(header_);
  if (!file_.Seek(SeekFromStart, blockStart_)) return FailArchive(WriterError::SeekFailed, "seek in");
  uint32_t size = 0;
  const uint8_t* image = HeaderImage(size);
  if (file_.Write(image, size) != size) return FailArchive(WriterError::WriteFailed, "write to");
  if (!file_.Seek(SeekFromStart, position_)) return FailArchive(WriterError::SeekFailed, "seek in");
  return true;
}

// ---------------------------------------------------------------------------

bool ArchiveWriter::Create(const char* path, const WideChar* widePath, uint16_t mainFlags) {
  // One archive per writer until Finish or Abort resets it.
  if (state_ != State::Closed || created_) {
    SetMessage(WriterError::BadRequest, "an archive is already being written");
    return false;
  }
  ClearMessage();
  failed_ = false;
  // These flags are the writer's decision or not written at all; encrypted headers are flagged
  // below only when SetEncryption asked for them.
  if ((mainFlags & (MainOldComment | MainEncryptedHeaders | MainEncryptVersion)) != 0) {
    SetMessage(WriterError::BadRequest, "main block flags 0x%04X are not supported", unsigned(mainFlags));
    return false;
  }
  if (encryptData_ || encryptHeaders_) {
    // The headers' salt; every file gets one of its own.
    if (!RandomBytes(headerSalt_, sizeof headerSalt_)) {
      SetMessage(WriterError::CreateFailed, "the system gave no random bytes for the encryption");
      return false;
    }
    if (encryptHeaders_) {
      if (!DeriveKeyMaterial(password_, headerSalt_, false, headerKey_, headerIv_)) {
        SetMessage(WriterError::BadRequest, "no key for the headers");
        return false;
      }
      mainFlags |= MainEncryptedHeaders;
    }
  }
  volumeIndex_ = 0;
  blockContinued_ = false;
  if (volumeSize_ != 0) {
    // Volume names are built from the narrow set name; a wide-only path is converted.
    if (!naming_.extensionScheme) mainFlags |= MainNumberedVolumes;
    setName_ = path != nullptr ? path : "";
    if (setName_.empty() && widePath != nullptr) {
      char narrow[MaxPath];
      if (WideToNarrow(widePath, narrow, MaxPath)) setName_ = narrow;
    }
  }
  mainFlags_ = mainFlags;
  // As soon as a file exists the writer counts as created, even if its headers failed, so Abort or
  // the destructor removes it.
  if (volumeSize_ != 0) {
    const bool made = CreateVolumeFile(0);
    if (file_.IsOpen()) {
      created_ = true;
      state_ = State::Ready;
    }
    // Nothing was created, so the writer stays as if Create had not been called and a retry is
    // possible.
    if (!made && !file_.IsOpen()) failed_ = false;
    return made;
  }
  file_.reportErrors = false;
  if (!file_.Create(path, widePath)) {
    SetMessage(WriterError::CreateFailed, "cannot create \"%s\"", file_.name);
    return false;
  }
  // From here a failed module or header write leaves failed_ set and the file in place for Abort.
  created_ = true;
  state_ = State::Ready;
  position_ = 0;
  archiveStart_ = 0;
  if (!module_.empty()) {
    if (!WriteRaw(module_.data(), uint32_t(module_.size()))) return false;
    archiveStart_ = position_;
  }

  StartHeader(header_, MainBlockType, mainFlags);
  Append16(header_, 0);  // reserved1
  Append32(header_, 0);  // reserved2
  return WriteRaw(SignatureBytes, SignatureSize) && WriteHeader();
}

// Builds the block in header_ without writing it. Packed size and CRC start at zero and are
// patched by SplitFileBlock or EndFileBlock. The caller's flags may not include ones the writer
// sets itself.
bool ArchiveWriter::BuildFileHeader(const ArchiveEntry& entry, const FileBlockOptions& options, uint16_t flags,
                                    uint32_t attributes) {
  char display[MaxPath];
  if ((options.extraFlags & WriterOwnedFlags) != 0) {
    SetMessage(WriterError::BadRequest, "flags 0x%04X of \"%s\" are the writer's own",
               unsigned(options.extraFlags & WriterOwnedFlags), DisplayName(entry, display, MaxPath));
    return false;
  }
  NameArea area;
  switch (BuildNameArea(entry.name, entry.wideName, area)) {
    case NameProblem::None:
      break;
    case NameProblem::Empty:
      SetMessage(WriterError::NameEmpty, "an entry has no name");
      return false;
    case NameProblem::TooLong:
      return RefuseEntry(WriterError::NameTooLong, "name too long for the archive (at most 1023 characters)",
                         DisplayName(entry, display, MaxPath));
  }

  uint32_t packLow = 0, unpLow = 0, packHigh = 0, unpHigh = 0;
  // Folders never have an unknown size: their header is complete as written.
  unknownSize_ = entry.sizeUnknown && (flags & FileDirectoryMask) != FileDirectoryMask;
  // An unknown size forgoes the high fields, so WritePacked refuses packed data beyond the 32-bit
  // limit.
  if (unknownSize_) {
    largeSizes_ = false;
    unpLow = UnknownSizeLow;
  } else {
    uint64_t bound = options.packSizeBound;
    if (bound == FileBlockOptions::AutoPackBound)
      bound = options.method == MethodStored ? entry.size : entry.size + entry.size / 8 + PackGrowthMargin;
    // An unpacked size of exactly 0xFFFFFFFF in the low field alone would read
    // as "unknown", so it takes the high fields too.
    // Encrypted data grows by up to one cipher block of padding.
    if ((flags & FileEncrypted) != 0) bound = bound > ~uint64_t(0) - CipherBlock ? ~uint64_t(0) : bound + CipherBlock;
    // Worked: a packed entry of 4000000000 bytes gets a bound of 4000000000 + 500000000 + 65536,
    // above 4294967295, so it takes the high fields even if it compresses well.
    largeSizes_ = entry.size >= LowSizeLimit || bound > LowSizeLimit;
    unpLow = uint32_t(entry.size);
    unpHigh = uint32_t(entry.size >> 32);
  }
  flags |= options.extraFlags;
  if (largeSizes_) flags |= FileLargeSizes;
  if (area.unicode) flags |= FileUnicodeName;
  if (entry.hasSalt) flags |= FileSalt;

  // The fixed fields in order: packed size, unpacked size, host, CRC, DOS time, version, method,
  // name size, attributes.
  StartHeader(header_, FileBlockType, flags);
  Append32(header_, packLow);
  Append32(header_, unpLow);
  Append8(header_, WrittenHostOs);
  Append32(header_, 0);  // fileCrc, patched after the data
  Append32(header_, DosTimeOf(entry.mtime));
  Append8(header_, options.unpVer);
  Append8(header_, options.method);
  Append16(header_, uint16_t(area.size));
  Append32(header_, attributes);
  if (largeSizes_) {
    Append32(header_, packHigh);
    Append32(header_, unpHigh);
  }
  // Name area, salt and extended time follow in this order.
  Append(header_, area.bytes, size_t(area.size));
  if (entry.hasSalt) Append(header_, entry.salt, sizeof entry.salt);
  AppendExtendedTime(header_, entry, flags);
  // Stored only now because AppendExtendedTime may have added its flag.
  PutLe16(header_.Items() + 3, flags);
  packedWritten_ = 0;
  partCrc_ = 0xFFFFFFFFu;
  blockContinued_ = false;
  return true;
}

// A folder has no data: size forced to 0 and a pack bound of 0 keep its header without the high
// fields.
bool ArchiveWriter::AddFolder(const ArchiveEntry& entry) {
  if (!CheckReady()) return false;
  FileBlockOptions options;
  options.packSizeBound = 0;
  ArchiveEntry folder = entry;
  folder.size = 0;
  folder.sizeUnknown = false;
  if (!BuildFileHeader(folder, options, FileDirectoryMask, entry.attributes | AttrDirectory)) return false;
  return MakeRoomForHeader(0) && WriteHeader();
}

// The header is placed with room for at least one cipher block after it, so that it does not end a
// volume with no room for data.
bool ArchiveWriter::BeginFileBlock(const ArchiveEntry& entry, const FileBlockOptions& options) {
  if (!CheckReady()) return false;
  if (!encryptData_) {
    if (!BuildFileHeader(entry, options, 0, entry.attributes & ~AttrDirectory)) return false;
    if (!MakeRoomForHeader(CipherBlock) || !WriteHeader()) return false;
    // The block's first volume and header offset, which CancelFileBlock needs after the block
    // spans volumes.
    blockVolume_ = volumeIndex_;
    blockFirstStart_ = blockStart_;
    state_ = State::InBlock;
    return true;
  }
  // The reader cannot decrypt below this version, so such an entry is refused rather than written
  // unreadable.
  if (options.unpVer < FirstEncryptedVersion) {
    char display[MaxPath];
    SetMessage(WriterError::BadRequest, "unpack version %u of \"%s\" cannot be encrypted", unsigned(options.unpVer),
               DisplayName(entry, display, MaxPath));
    return false;
  }
  // The cipher comes first because its salt goes into the header. Each failure after it drops the
  // keys again.
  if (!StartDataCipher(options.unpVer)) return false;
  ArchiveEntry encrypted = entry;
  encrypted.hasSalt = true;
  std::memcpy(encrypted.salt, dataSalt_, sizeof dataSalt_);
  if (!BuildFileHeader(encrypted, options, FileEncrypted, entry.attributes & ~AttrDirectory)) {
    DropDataCipher();
    return false;
  }
  if (!MakeRoomForHeader(CipherBlock) || !WriteHeader()) {
    DropDataCipher();
    return false;
  }
  blockVolume_ = volumeIndex_;
  blockFirstStart_ = blockStart_;
  state_ = State::InBlock;
  return true;
}

// Takes packed bytes for the open block in any sizes and splits them over volumes as room runs
// out.
bool ArchiveWriter::WritePacked(const void* data, uint32_t count) {
  if (failed_) return false;
  if (state_ != State::InBlock) {
    SetMessage(WriterError::BadRequest, "no file block is open");
    return false;
  }
  // Encrypted data counts with its padding.
  const uint64_t pending = dataActive_ ? tailCount_ + CipherBlock : 0;
  // Worked: 4294967000 written, 5 held back and 300 more gives 4294967000 + 21 + 300 = 4294967321,
  // over 4294967295. The block is cancelled and the entry refused, while the archive goes on.
  if (!largeSizes_ && packedWritten_ + pending + count > LowSizeLimit) {
    if (!CancelFileBlock()) return false;
    SetMessage(WriterError::TooLarge, "packed data beyond the 4 GiB its header in \"%s\" has room for", file_.name);
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!dataActive_) {
    // Plain data: each write takes at most the volume's room, and a full volume splits the block
    // before the loop goes on.
    while (count > 0) {
      uint32_t n = count;
      if (volumeSize_ != 0) {
        const uint64_t room = VolumeRoom();
        if (room == 0) {
          if (!SplitFileBlock()) return false;
          continue;
        }
        if (n > room) n = uint32_t(room);
      }
      if (!WriteRaw(p, n)) return false;
      // The part CRC is kept only for volumes, where it checks every part but the last.
      if (volumeSize_ != 0) partCrc_ = Crc32Update(partCrc_, p, n);
      packedWritten_ += n;
      p += n;
      count -= n;
    }
    return true;
  }
  // Whole cipher blocks go out; fewer than 16 bytes wait for the next call
  // or for the padding at the end of the block.
  if (cryptBuffer_.Count() < int32_t(CryptPiece + CipherBlock)) cryptBuffer_.SetSize(int32_t(CryptPiece + CipherBlock));
  uint8_t* buffer = cryptBuffer_.Items();
  while (count > 0) {
    // Worked: 5 held bytes and 100 new make 105. The first 96 are encrypted and written, and 9 are
    // held for later.
    std::memcpy(buffer, tail_, tailCount_);
    const uint32_t take = count < CryptPiece ? count : CryptPiece;
    std::memcpy(buffer + tailCount_, p, take);
    const uint32_t total = tailCount_ + take;
    const uint32_t whole = total / CipherBlock * CipherBlock;
    tailCount_ = total - whole;
    std::memcpy(tail_, buffer + whole, tailCount_);
    AesCbcEncrypt(dataCipher_, buffer, whole);
    // Parts of an encrypted file end on cipher blocks; the chain goes on.
    for (uint32_t done = 0; done < whole;) {
      uint32_t n = whole - done;
      if (volumeSize_ != 0) {
        // The room is rounded down to whole cipher blocks so that every part ends on one. Less
        // than 16 bytes of room counts as none and splits.
        const uint64_t room = VolumeRoom() / CipherBlock * CipherBlock;
        if (room == 0) {
          if (!SplitFileBlock()) return false;
          continue;
        }
        if (n > room) n = uint32_t(room);
      }
      if (!WriteRaw(buffer + done, n)) return false;
      if (volumeSize_ != 0) partCrc_ = Crc32Update(partCrc_, buffer + done, n);
      packedWritten_ += n;
      done += n;
    }
    p += take;
    count -= take;
  }
  return true;
}

// Completes the open block: the held-back bytes go out as one zero-padded cipher block, and the
// header gets its final size and CRC.
bool ArchiveWriter::EndFileBlock(uint32_t fileCrc) {
  if (failed_) return false;
  if (state_ != State::InBlock) {
    SetMessage(WriterError::BadRequest, "no file block is open");
    return false;
  }
  if (dataActive_) {
    if (tailCount_ > 0) {
      uint8_t last[CipherBlock] = {};
      std::memcpy(last, tail_, tailCount_);
      AesCbcEncrypt(dataCipher_, last, CipherBlock);
      // This block is written without a room check; VolumeTailReserve keeps 16 bytes free for it.
      if (!WriteRaw(last, CipherBlock)) return false;
      packedWritten_ += CipherBlock;
    }
    DropDataCipher();
  }
  uint8_t* h = header_.Items();
  // The last part's packed size; with volumes this counts from the last split only.
  PutLe32(h + 7, uint32_t(packedWritten_));
  PutLe32(h + 16, fileCrc);
  if (largeSizes_) PutLe32(h + FileBlockFixedSize, uint32_t(packedWritten_ >> 32));
  if (!PatchHeader()) return false;
  state_ = State::Ready;
  return true;
}

// Takes back the open block as if it had never started; the archive stays usable.
bool ArchiveWriter::CancelFileBlock() {
  if (failed_) return false;
  if (state_ != State::InBlock) {
    SetMessage(WriterError::BadRequest, "no file block is open");
    return false;
  }
  // The next block starts its own chain; nothing of this one's may carry over.
  DropDataCipher();
  // The current volume and those between it and the first part are deleted, and the file of the
  // block's first volume is reopened for truncation.
  if (blockContinued_) {
    // Its first parts are in volumes already closed: the volumes after the
    // one it began in go, and that one is opened again to be cut.
    file_.CloseAndDelete();
    for (int i = blockVolume_ + 1; i < volumeIndex_; i++)
      DeleteFileByName(UnsizedVolumePartName(setName_, i, naming_).c_str(), nullptr);
    volumeIndex_ = blockVolume_;
    blockContinued_ = false;
    const std::string first = UnsizedVolumePartName(setName_, blockVolume_, naming_);
    if (!file_.Open(first.c_str(), nullptr, true)) return FailArchive(WriterError::CreateFailed, "reopen");
    file_.createdHere = true;
    blockStart_ = blockFirstStart_;
    // Only volume 0 starts with the module.
    archiveStart_ = blockVolume_ == 0 ? int64_t(module_.size()) : 0;
  }
  // The truncation removes the header and all data of the block, and in the first volume also the
  // end block that closed it.
  if (!file_.Seek(SeekFromStart, blockStart_)) return FailArchive(WriterError::SeekFailed, "seek in");
  if (!file_.Truncate()) return FailArchive(WriterError::WriteFailed, "truncate");
  position_ = blockStart_;
  state_ = State::Ready;
  return true;
}

// Writes an already packed block whole, handing WritePacked pieces of 1 GiB because it takes
// 32-bit counts.
bool ArchiveWriter::AddFileBlock(const ArchiveEntry& entry, const FileBlockOptions& options, const void* packed,
                                 uint64_t packedSize, uint32_t fileCrc) {
  if (!BeginFileBlock(entry, options)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(packed);
  constexpr uint64_t Piece = uint64_t(1) << 30;
  while (packedSize > 0) {
    const uint32_t count = uint32_t(packedSize < Piece ? packedSize : Piece);
    if (!WritePacked(p, count)) return false;
    p += count;
    packedSize -= count;
  }
  return EndFileBlock(fileCrc);
}

bool ArchiveWriter::AddStoredFile(const ArchiveEntry& entry, DiskFile& source) {
  FileBlockOptions options;
  if (!BeginFileBlock(entry, options)) return false;
  if (copyBuffer_.Count() < int32_t(CopyPiece)) copyBuffer_.SetSize(int32_t(CopyPiece));
  uint8_t* buffer = copyBuffer_.Items();
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t copied = 0;
  // The source is read without the file layer's own reports: a failure here is
  // this entry's, and the caller decides what becomes of the archive.
  for (;;) {
    uint32_t want = CopyPiece;
    if (!unknownSize_) {
      const uint64_t left = entry.size - copied;
      if (left == 0) break;
      if (left < want) want = uint32_t(left);
    }
    // A failed read or a source shorter than announced cancels the block and refuses the entry,
    // not the archive.
    const int32_t got = source.ReadOnce(buffer, want);
    if (got < 0) {
      if (!CancelFileBlock()) return false;
      return RefuseEntry(WriterError::SourceReadFailed, "cannot read", source.name);
    }
    if (got == 0) {
      if (unknownSize_) break;
      if (!CancelFileBlock()) return false;
      SetMessage(WriterError::SourceShorter, "\"%s\" ended after %llu of %llu bytes (changed while being archived?)",
                 source.name, static_cast<unsigned long long>(copied), static_cast<unsigned long long>(entry.size));
      return false;
    }
    // The CRC covers the source bytes as read, before any encryption.
    crc = Crc32Update(crc, buffer, uint32_t(got));
    if (!WritePacked(buffer, uint32_t(got))) return false;
    copied += uint32_t(got);
  }
  if (!unknownSize_) {
    // One more byte means the source grew after its size was taken.
    uint8_t probe;
    const int32_t extra = source.ReadOnce(&probe, 1);
    if (extra != 0) {
      if (!CancelFileBlock()) return false;
      if (extra < 0) return RefuseEntry(WriterError::SourceReadFailed, "cannot read", source.name);
      SetMessage(WriterError::SourceLonger, "\"%s\" is longer than the %llu bytes announced (changed while being archived?)",
                 source.name, static_cast<unsigned long long>(entry.size));
      return false;
    }
  }
  return EndFileBlock(crc ^ 0xFFFFFFFFu);
}

// Writes a service block in one go: header, name, service data and salt, then its data, which is
// never split over volumes.
bool ArchiveWriter::AddServiceBlock(const ServiceBlockSpec& service) {
  if (!CheckReady()) return false;
  const size_t nameLength = service.name != nullptr ? std::strlen(service.name) : 0;
  // The name length must fit in the name size field written below.
  if (nameLength == 0 || nameLength > size_t(MaxNameLength)) {
    SetMessage(WriterError::BadRequest, "a service block needs a name of 1 to %d bytes", MaxNameLength);
    return false;
  }
  if ((service.extraFlags & WriterOwnedFlags) != 0) {
    SetMessage(WriterError::BadRequest, "flags 0x%04X of service block \"%s\" are the writer's own",
               unsigned(service.extraFlags & WriterOwnedFlags), service.name);
    return false;
  }
  uint32_t unpSize = service.unpSize;
  uint32_t fileCrc = service.fileCrc;
  // For stored data the size and CRC come from the data itself, not from the caller.
  if (service.method == MethodStored) {
    unpSize = service.dataSize;
    fileCrc = Crc32(service.data, service.dataSize);
  }
  // The low field alone carries the size here, and all ones in it means "unknown".
  if (unpSize == UnknownSizeLow) {
    SetMessage(WriterError::TooLarge, "service block \"%s\" is too large", service.name);
    return false;
  }
  uint16_t flags = service.extraFlags;
  bool hasSalt = service.hasSalt;
  uint8_t salt[8];
  if (hasSalt) std::memcpy(salt, service.salt, sizeof salt);
  const uint8_t* area = service.data;
  uint32_t areaSize = service.dataSize;
  // Data is encrypted here only when present, not already encrypted by the caller, and either all
  // headers are encrypted or the block belongs to an entry's data under data encryption.
  const bool encrypt = service.dataSize > 0 && (flags & FileEncrypted) == 0 &&
                       (encryptHeaders_ || (service.entryData && encryptData_));
  if (encrypt) {
    if (service.unpVer < FirstEncryptedVersion) {
      SetMessage(WriterError::BadRequest, "unpack version %u of service block \"%s\" cannot be encrypted",
                 unsigned(service.unpVer), service.name);
      return false;
    }
    // Keeps the padded size below the all-ones value.
    if (service.dataSize > UnknownSizeLow - CipherBlock) {
      SetMessage(WriterError::TooLarge, "service block \"%s\" is too large", service.name);
      return false;
    }
    if (!RandomBytes(salt, sizeof salt)) {
      SetMessage(WriterError::CreateFailed, "the system gave no random bytes for the encryption of \"%s\"", file_.name);
      return false;
    }
    uint8_t key[16], iv[16];
    const bool keyed = DeriveKeyMaterial(password_, salt, service.unpVer >= 36, key, iv);
    AesEncryptor cipher;
    if (keyed) AesEncryptInit(cipher, key, iv);
    SecureZero(key, sizeof key);
    SecureZero(iv, sizeof iv);
    if (!keyed) {
      SetMessage(WriterError::BadRequest, "no key for service block \"%s\"", service.name);
      return false;
    }
    // Padded with zeros to whole cipher blocks: 20 bytes become 32.
    areaSize = (service.dataSize + CipherBlock - 1) / CipherBlock * CipherBlock;
    cryptBuffer_.SetSize(0);
    cryptBuffer_.Add(int32_t(areaSize));
    std::memcpy(cryptBuffer_.Items(), service.data, service.dataSize);
    std::memset(cryptBuffer_.Items() + service.dataSize, 0, areaSize - service.dataSize);
    AesCbcEncrypt(cipher, cryptBuffer_.Items(), areaSize);
    area = cryptBuffer_.Items();
    flags |= FileEncrypted;
    hasSalt = true;
  }
  if (hasSalt) flags |= FileSalt;
  StartHeader(header_, ServiceBlockType, flags);
  Append32(header_, areaSize);
  Append32(header_, unpSize);
  Append8(header_, WrittenHostOs);
  Append32(header_, fileCrc);
  Append32(header_, service.dosTime);
  Append8(header_, service.unpVer);
  Append8(header_, service.method);
  Append16(header_, uint16_t(nameLength));
  Append32(header_, service.subFlags);
  Append(header_, service.name, nameLength);
  // The header's size must fit its 16-bit field, counting the service data and salt still to come.
  if (header_.Count() + int64_t(service.serviceDataSize) + (hasSalt ? 8 : 0) > 0xFFFF) {
    SetMessage(WriterError::TooLarge, "the header of service block \"%s\" is too large", service.name);
    return false;
  }
  Append(header_, service.serviceData, service.serviceDataSize);
  if (hasSalt) Append(header_, salt, sizeof salt);
  SecureZero(salt, sizeof salt);
  if (volumeSize_ != 0) {
    // Service data is not split between volumes: a block that would not fit
    // even into an empty volume is refused rather than make one too large.
    uint64_t image = uint64_t(header_.Count());
    if (encryptHeaders_) image = sizeof headerSalt_ + (image + CipherBlock - 1) / CipherBlock * CipherBlock;
    // The room of a volume holding only its signature and main header.
    const uint64_t emptyRoom = volumeSize_ - (SignatureSize + MainBlockSize) - VolumeTailReserve;
    if (image + areaSize > emptyRoom) {
      SetMessage(WriterError::TooLarge, "service block \"%s\" (%llu bytes) does not fit into a volume of %llu bytes",
                 service.name, static_cast<unsigned long long>(image + areaSize),
                 static_cast<unsigned long long>(volumeSize_));
      if (encrypt) SecureZero(cryptBuffer_.Items(), size_t(cryptBuffer_.Count()));
      return false;
    }
  }
  // cryptBuffer_ is zeroed after the write, whether it succeeded or not.
  const bool written = MakeRoomForHeader(areaSize) && WriteHeader() && WriteRaw(area, areaSize);
  if (encrypt) SecureZero(cryptBuffer_.Items(), size_t(cryptBuffer_.Count()));
  return written;
}

// Writes a block of a type the writer has no layout for: the prefix, a 4-byte data size when there
// is data, the caller's body, then the data as given.
bool ArchiveWriter::AddGenericBlock(uint8_t type, uint16_t flags, const void* body, uint32_t bodySize,
                                    const void* data, uint32_t dataSize) {
  if (!CheckReady()) return false;
  if (IsOwnLayoutType(type)) {
    SetMessage(WriterError::BadRequest, "block type 0x%02X has a layout of its own", unsigned(type));
    return false;
  }
  if (dataSize > 0) flags |= BlockHasData;
  // The header size must fit its 16-bit field.
  const int64_t headSize = BlockPrefixSize + ((flags & BlockHasData) != 0 ? 4 : 0) + int64_t(bodySize);
  if (headSize > 0xFFFF) {
    SetMessage(WriterError::TooLarge, "the header of a block of type 0x%02X is too large", unsigned(type));
    return false;
  }
  StartHeader(header_, type, flags);
  if ((flags & BlockHasData) != 0) Append32(header_, dataSize);
  Append(header_, body, bodySize);
  return MakeRoomForHeader(dataSize) && WriteHeader() && WriteRaw(data, dataSize);
}

// Copies count raw bytes at offset of another file into a single-file archive. The source's own
// error reports are off for the seek and restored after it.
bool ArchiveWriter::CopyBlocks(DiskFile& source, int64_t offset, int64_t count) {
  if (!CheckReady()) return false;
  if (volumeSize_ != 0) {
    SetMessage(WriterError::BadRequest, "blocks are not copied into a set of volumes");
    return false;
  }
  if (offset < 0 || count < 0) {
    SetMessage(WriterError::BadRequest, "a copy from a negative offset or of a negative size");
    return false;
  }
  if (copyBuffer_.Count() < int32_t(CopyPiece)) copyBuffer_.SetSize(int32_t(CopyPiece));
  const bool reported = source.reportErrors;
  source.reportErrors = false;
  bool sought = source.Seek(SeekFromStart, offset);
  source.reportErrors = reported;
  if (!sought) return RefuseEntry(WriterError::SourceReadFailed, "cannot seek in", source.name);
  // A copy that cannot be completed is taken back whole.
  const int64_t start = position_;
  // A copy that stops early truncates the archive back to where it began, so no partial blocks
  // remain.
  auto takeBack = [&]() {
    if (!file_.Seek(SeekFromStart, start)) return FailArchive(WriterError::SeekFailed, "seek in");
    if (!file_.Truncate()) return FailArchive(WriterError::WriteFailed, "truncate");
    position_ = start;
    return true;
  };
  while (count > 0) {
    const uint32_t want = count < int64_t(CopyPiece) ? uint32_t(count) : CopyPiece;
    const int32_t got = source.ReadOnce(copyBuffer_.Items(), want);
    if (got <= 0) {
      if (!takeBack()) return false;
      if (got < 0) return RefuseEntry(WriterError::SourceReadFailed, "cannot read", source.name);
      SetMessage(WriterError::SourceShorter, "\"%s\" ended early", source.name);
      return false;
    }
    if (!WriteRaw(copyBuffer_.Items(), uint32_t(got))) return false;
    count -= got;
  }
  return true;
}

// Ends the archive; with endBlock false the file ends after its last block.
bool ArchiveWriter::Finish(bool endBlock) {
  if (!CheckReady()) return false;
  StartHeader(header_, EndBlockType, 0);
  if (endBlock && !WriteHeader()) return false;
  if (!file_.Close()) return FailArchive(WriterError::CloseFailed, "close");
  if (volumeSize_ != 0) {
    // Now that the count is known, the part numbers get their final width.
    const int count = volumeIndex_ + 1;
    for (int i = 0; i < count; i++) {
      std::string written = UnsizedVolumePartName(setName_, i, naming_);
      std::string target = VolumePartName(setName_, i, count, naming_);
      if (target.empty() || target == written) continue;
      // The C library takes '/' between folders on every system.
      for (char& c : written)
        if (c == '\\') c = '/';
      for (char& c : target)
        if (c == '\\') c = '/';
      if (std::rename(written.c_str(), target.c_str()) != 0) {
        failed_ = true;
        SetMessage(WriterError::CloseFailed, "cannot rename \"%s\" to \"%s\"", written.c_str(), target.c_str());
        return false;
      }
    }
  }
  // Finished keeps the writer from taking more blocks until Abort resets it.
  state_ = State::Finished;
  ForgetSecrets();
  return true;
}

// Deletes the open file and, with volumes, every volume closed before it, then returns the writer
// to Closed so that Create may be called again.
void ArchiveWriter::Abort() {
  if (created_) {
    file_.reportErrors = false;
    file_.CloseAndDelete();
    // The volumes already closed go too.
    for (int i = 0; i < volumeIndex_ && volumeSize_ != 0; i++) {
      const std::string written = UnsizedVolumePartName(setName_, i, naming_);
      DeleteFileByName(written.c_str(), nullptr);
    }
  }
  volumeIndex_ = 0;
  blockContinued_ = false;
  created_ = false;
  failed_ = false;
  state_ = State::Closed;
  position_ = 0;
  ForgetSecrets();
}

}  // namespace vok
