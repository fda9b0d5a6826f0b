// Writes a Vok archive block by block: the signature and main block, file and
// folder entries, service blocks (the comment), other blocks, the end block.
//
// Usage: Create, then any number of Add... calls, then Finish. Every call
// returns false on failure and leaves a readable reason in ErrorMessage(),
// with the name of the file concerned. Two kinds of failure:
//   - the archive itself failed (create, write, seek, close): Failed() is true
//     from then on, every further call fails, and the caller should Abort;
//   - one entry was refused (bad name, a source that could not be read or did
//     not have the size announced): nothing of that entry stays in the archive,
//     Failed() stays false, and the caller may go on with the next entry or Abort.
// An archive that is not finished is never left behind: Abort, or destroying
// the writer before Finish, deletes the partial output.
//
// Encryption (SetEncryption before Create): the packed data of every file is
// encrypted with AES-128 in CBC mode and padded with zeros to whole 16-byte
// blocks, the packed size counting the padding; the entry gets flags 0x0004
// and 0x0400 and the salt of its key. Every file gets a random salt of its
// own, also in a solid archive: the key and the initialisation vector come
// from password and salt, so files sharing a salt would show where their
// packed data starts alike. That costs one key derivation per file (a few
// milliseconds; the reader pays it too). With headers encrypted too, the main
// block gets flag 0x0080 and every later block header is written as a salt
// (one random salt per archive, other than the files') followed by the header
// encrypted and padded with zeros to a multiple of 16 bytes, each header's
// cipher starting afresh; a header's first cipher block holds its own CRC,
// sizes and file CRC, so headers do not start alike. Data areas follow as they
// are.
//
// Service block data (the comment, streams, security descriptors) is encrypted
// by the writer when the headers are: the reader decrypts service data with
// the password it asked for the headers, so an archive whose headers stay
// readable keeps its comment readable too (the self-extractor shows it before
// anything asks for a password). Data that belongs to an entry (an entry's
// streams and security) is encrypted whenever file data is, since it is as
// private as the file. Each such block gets a random salt of its own and is
// padded like file data; its CRC and unpacked size stay those of the plain data.
//
// Self-extractors (SetModule before Create): the module's bytes come first in
// the file (in the first volume of a set), and the archive follows them. The
// reader finds the signature only at offset 0 or within its search window, and
// takes the first signature it meets, so CheckSfxModule tells which modules
// cannot work. A volume's size limit counts the archive's own bytes: the
// first volume of a set is larger by the module.
//
// Every entry is written with host system 2 (DOS-style attributes), on every
// platform. The reader keeps the attribute word of hosts 0 to 2 as it is and
// replaces that of other hosts with a bare folder/file value, which would lose
// read-only and hidden; the platform layer reports DOS-style bits on POSIX too,
// so the attribute word means the same from wherever the archive was made.
//
// Volumes (SetVolumes before Create): the archive is written as a set of files
// of at most the size given, each starting with the signature and a main block
// and each but the last ending with an end block that says another follows. A
// file's packed data that does not fit goes on in the next volume: the part
// left behind gets flag 0x0002 and the CRC32 of its own packed bytes, the part
// after it flag 0x0001 and the same header otherwise (the whole file's unpacked
// size, the packed size of that part; the last part carries the file's CRC32).
// Encrypted data keeps one cipher chain across its parts. A header that would
// not fit with some data after it starts the next volume; a service block's
// data is never split, and one that would not fit even into an empty volume
// is refused (TooLarge) rather than make a volume too large. Volumes are written
// under the names UnsizedVolumePartName gives and get their final names from
// Finish; Abort deletes every volume written.
#pragma once

#include <string>
#include <vector>

#include "archive/blocks.hpp"
#include "archive/volume_names.hpp"
#include "crypt/aes.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/time.hpp"

namespace vok {

// One file or folder as it goes into the archive.
struct ArchiveEntry {
  // The archived name with '\' between folder names: narrow text in the ANSI
  // code page (UTF-8 on POSIX) and an optional UTF-16 twin. When the twin is
  // not empty it is the true name and the narrow form may be an approximation;
  // either may be missing, not both.
  const char* name = nullptr;
  const WideChar* wideName = nullptr;
  // DOS-style attribute word (AttrReadOnly ...). Folders always get
  // AttrDirectory, files never.
  uint32_t attributes = 0;
  // Local times; a record whose year is 0 is not stored. mtime gives the DOS
  // date-time of the header (times outside 1980-2107 are clamped to that
  // range); odd seconds, fractions, ctime and atime go into the extended-time
  // field, which is written only when it adds something.
  TimeRecord mtime, ctime, atime;
  // Unpacked size. With sizeUnknown the header says "unknown" (the reader then
  // sees 0x7FFFFFFF00000000) and the packed data must stay below 4 GiB.
  uint64_t size = 0;
  bool sizeUnknown = false;
  // The salt of the entry's encryption key, stored when hasSalt is set.
  bool hasSalt = false;
  uint8_t salt[8] = {};
};

// How the data of a file block is packed.
struct FileBlockOptions {
  uint8_t unpVer = 29;
  uint8_t method = MethodStored;
  // Added to the flags the writer sets itself (solid, encrypted, split ...).
  uint16_t extraFlags = 0;
  // The most packed bytes the caller may write; it decides, together with the
  // unpacked size, whether the header reserves the high halves of both sizes
  // (its size cannot change once the data follows). AutoPackBound: the
  // unpacked size for stored data, otherwise the unpacked size plus room for
  // data that does not compress.
  static constexpr uint64_t AutoPackBound = ~uint64_t(0);
  uint64_t packSizeBound = AutoPackBound;
};

// A service block: the comment ("CMT"), streams, markers. Service blocks never
// carry high sizes or extended time: the reader does not step over them when
// it finds the service data area.
struct ServiceBlockSpec {
  const char* name = nullptr;  // narrow, e.g. "CMT"
  const uint8_t* serviceData = nullptr;  // in the header, after the name
  uint32_t serviceDataSize = 0;
  const uint8_t* data = nullptr;  // the data area, as packed with method
  uint32_t dataSize = 0;
  uint8_t method = MethodStored;
  uint8_t unpVer = 29;
  // For a packed data area only: the unpacked size and its CRC32. Stored data
  // takes both from the data itself.
  uint32_t unpSize = 0;
  uint32_t fileCrc = 0;
  uint32_t subFlags = 0;  // the attributes field; bit 0 of "CMT": UTF-16 text
  uint16_t extraFlags = 0;
  uint32_t dosTime = 0;
  bool hasSalt = false;
  uint8_t salt[8] = {};
  // The data belongs to the entry before the block (a stream, a security
  // descriptor): it is encrypted whenever file data is. Other service data is
  // encrypted only with the headers. Data that the caller has encrypted
  // itself (FileEncrypted in extraFlags, with its salt) is written as given.
  bool entryData = false;
};

// Why a module cannot carry an archive (CheckSfxModule).
enum class SfxModuleProblem {
  None,
  Empty,
  // 1 to 6 bytes: the reader compares the first 7 bytes of the file and then
  // searches from offset 7 on, so a signature at offsets 1 to 6 is never found.
  TooShort,
  // The 7 signature bytes stand in the module: the reader would take them for
  // the archive.
  HasSignature,
  // The archive would start beyond the reader's search window.
  TooLarge,
};
// The reader reads 524,272 bytes from offset 7 and looks for the whole
// signature inside them: the last offset it can start at is 524,272.
constexpr uint32_t MaxSfxModuleSize = uint32_t(SignatureSearchBuffer) - 16;
// signatureAt receives the offset of the first signature in the module (for
// HasSignature), when not null.
SfxModuleProblem CheckSfxModule(const uint8_t* module, size_t size, size_t* signatureAt = nullptr);

enum class WriterError {
  None,
  CreateFailed,
  WriteFailed,
  SeekFailed,
  CloseFailed,
  SourceReadFailed,
  SourceShorter,   // the source ended before the size announced
  SourceLonger,    // the source went on after the size announced
  NameEmpty,
  NameTooLong,
  TooLarge,        // a header or a size beyond what its fields hold
  BadRequest,      // a call that does not fit the writer's state or the format
};

class ArchiveWriter {
 public:
  ArchiveWriter();
  // An archive not finished is deleted.
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Creates the file (replacing one of that name) and writes the signature and
  // the main block. mainFlags: MainSolid, MainNumberedVolumes and bits the
  // reader ignores; an old-style comment, encrypted headers and the version
  // byte are refused.
  bool Create(const char* path, const WideChar* widePath, uint16_t mainFlags = 0);

  // Encrypts what the next Create starts: the data of every file, and with
  // headers also every block header after the main block. password: narrow
  // text of the ANSI code page (UTF-8 on POSIX), 1 to 127 bytes; the writer
  // keeps a copy only until the archive is finished or aborted. Entries are
  // then refused with an unpack version below 29.
  bool SetEncryption(const char* password, bool headers);

  // Splits what the next Create starts into volumes of at most volumeSize
  // bytes (at least MinVolumeSize). The path given to Create then names the
  // set, not a file.
  static constexpr uint64_t MinVolumeSize = 65536;
  bool SetVolumes(uint64_t volumeSize, const VolumeNaming& naming);
  // Makes what the next Create starts a self-extractor: the file (the first
  // volume) starts with these bytes, copied now. Refused (BadRequest, with the
  // reason) when CheckSfxModule finds a problem. An empty module: none.
  bool SetModule(const uint8_t* module, size_t size);
  // Volumes created so far (0 for a single archive).
  int VolumeCount() const { return volumeSize_ != 0 ? volumeIndex_ + 1 : 0; }

  bool AddFolder(const ArchiveEntry& entry);
  // Copies source (open, positioned at its start) as a stored entry of
  // entry.size bytes, read in 64 KiB pieces, and fills in its CRC32. A source
  // that ends early or goes on longer is refused and its entry taken back.
  bool AddStoredFile(const ArchiveEntry& entry, DiskFile& source);

  // A file block whose packed data comes in pieces of sizes not known in
  // advance: BeginFileBlock writes the header, WritePacked appends data,
  // EndFileBlock fills in the packed size and the CRC32 of the unpacked data.
  // CancelFileBlock takes the whole block back instead.
  bool BeginFileBlock(const ArchiveEntry& entry, const FileBlockOptions& options);
  bool WritePacked(const void* data, uint32_t count);
  bool EndFileBlock(uint32_t fileCrc);
  bool CancelFileBlock();
  // The same in one call, for data already in memory.
  bool AddFileBlock(const ArchiveEntry& entry, const FileBlockOptions& options, const void* packed,
                    uint64_t packedSize, uint32_t fileCrc);

  bool AddServiceBlock(const ServiceBlockSpec& service);
  // A block of a type the reader skips: the body follows the prefix (and the
  // data size, which is written with flag BlockHasData, set whenever there is
  // data). Types with a layout of their own are refused.
  bool AddGenericBlock(uint8_t type, uint16_t flags, const void* body, uint32_t bodySize, const void* data,
                       uint32_t dataSize);

  // Copies count bytes of source from offset on as they are: blocks of
  // another archive that are already in their final form (encrypted headers
  // included: each one carries its own salt). For rewriting an archive; not in
  // a set of volumes. A copy that cannot be completed (the source fails or
  // ends early) is taken back whole and refused; the archive goes on.
  bool CopyBlocks(DiskFile& source, int64_t offset, int64_t count);

  // Writes the end block (unless endBlock is false: the blocks copied brought
  // their own) and closes the file.
  bool Finish(bool endBlock = true);
  // Closes and deletes the output. Safe at any time, also after a failure.
  void Abort();

  bool Failed() const { return failed_; }
  WriterError Error() const { return error_; }
  // Why the last call failed, e.g. cannot write to "x.vok"; empty after success.
  const char* ErrorMessage() const { return message_; }
  // Bytes written so far (the offset of the next block).
  int64_t Position() const { return position_; }

 private:
  enum class State { Closed, Ready, InBlock, Finished };

  bool CheckReady();
  bool BuildFileHeader(const ArchiveEntry& entry, const FileBlockOptions& options, uint16_t flags,
                       uint32_t attributes);
  bool WriteRaw(const void* data, uint32_t count);
  bool WriteHeader();
  bool PatchHeader();
  // The header as it goes to the file: header_ itself, or its salt and its
  // encrypted, padded form.
  const uint8_t* HeaderImage(uint32_t& size);
  bool StartDataCipher(uint8_t unpVer);
  void DropDataCipher();
  void ForgetSecrets();
  // Volumes: room left for data in this volume once its end block is counted;
  // the move to the next volume (closing this one with an end block that says
  // so); a header that would not fit with room for data moves first.
  uint64_t VolumeRoom() const;
  bool NextVolume();
  bool MakeRoomForHeader(uint64_t dataAfter);
  bool CreateVolumeFile(int index);
  bool SplitFileBlock();
  bool RefuseEntry(WriterError error, const char* what, const char* name);
  bool FailArchive(WriterError error, const char* what);
  void SetMessage(WriterError error, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void ClearMessage();

  DiskFile file_;
  State state_ = State::Closed;
  bool created_ = false;
  bool failed_ = false;
  WriterError error_ = WriterError::None;
  char message_[MaxPath + 512] = {};
  int64_t position_ = 0;

  // The header of the block being written, kept for the patch after its data.
  DynArray<uint8_t> header_;
  int64_t blockStart_ = 0;
  bool largeSizes_ = false;
  bool unknownSize_ = false;
  uint64_t packedWritten_ = 0;
  DynArray<uint8_t> copyBuffer_;

  // Encryption.
  char password_[MaxPassword] = {};
  bool encryptData_ = false;
  bool encryptHeaders_ = false;
  uint8_t dataSalt_[8] = {};
  uint8_t headerSalt_[8] = {};
  uint8_t headerKey_[16] = {};
  uint8_t headerIv_[16] = {};
  DynArray<uint8_t> sealed_;
  // The cipher of the file block being written, and its bytes that do not
  // fill a cipher block yet.
  bool dataActive_ = false;
  AesEncryptor dataCipher_;
  uint8_t tail_[16] = {};
  uint32_t tailCount_ = 0;
  DynArray<uint8_t> cryptBuffer_;

  // Volumes.
  uint64_t volumeSize_ = 0;
  VolumeNaming naming_;
  std::string setName_;
  int volumeIndex_ = 0;
  uint16_t mainFlags_ = 0;
  // The open file block began in an earlier volume.
  bool blockContinued_ = false;
  // Where the open file block began: the volume and the offset of its header.
  int blockVolume_ = 0;
  int64_t blockFirstStart_ = 0;
  uint32_t partCrc_ = 0xFFFFFFFFu;

  // Self-extractor: the module's bytes, and where the archive starts in the
  // file being written (after the module in the first volume, 0 elsewhere).
  std::vector<uint8_t> module_;
  int64_t archiveStart_ = 0;
};

}  // namespace vok
