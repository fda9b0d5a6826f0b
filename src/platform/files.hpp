// The system's only road to the file system: one OS file handle per DiskFile,
// the table of open files that a fatal exit closes, directory search and the
// operations by name. Every call taking a narrow name and a wide twin uses the
// wide form when IsNtFamily() and the twin is not empty.
#pragma once

#include "platform/base.hpp"
#include "platform/time.hpp"

namespace vok {

using FileHandle = intptr_t;
constexpr FileHandle InvalidFileHandle = -1;

bool IsNtFamily();

enum SeekMethod : int { SeekFromStart = 0, SeekFromCurrent = 1, SeekFromEnd = 2 };

// A read-only view of part of a file (DiskFile::MapForReading); unmapped when
// released or destroyed.
class FileView {
 public:
  FileView() = default;
  ~FileView() { Release(); }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  void Release();

  // The first byte asked for.
  const uint8_t* data = nullptr;

 private:
  friend class DiskFile;
  const void* base_ = nullptr;
  size_t length_ = 0;
};

class DiskFile {
 public:
  DiskFile() = default;
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  // Abandoning an open file closes it; a file this object created is deleted too.
  virtual ~DiskFile();

  bool Open(const char* name, const WideChar* wideName, bool forUpdate = false, bool shareWrite = false);
  bool OpenOrReport(const char* name, const WideChar* wideName);
  bool Create(const char* name, const WideChar* wideName);
  bool CreateOrReport(const char* name, const WideChar* wideName);
  bool Close();
  bool CloseAndDelete();

  int32_t ReadOnce(void* buffer, uint32_t count);
  int32_t Read(void* buffer, uint32_t count);
  uint8_t ReadByte();
  uint32_t Write(const void* buffer, uint32_t count);
  bool Seek(int method, int64_t offset);
  bool SeekChecked(int method, int64_t offset);
  int64_t Tell();
  int64_t FileSize();
  bool Truncate();
  void ReserveSize(int64_t size);
  // Each argument may be null; a record counts only when its year is not 0.
  void SetTimes(const TimeRecord* mtime, const TimeRecord* ctime, const TimeRecord* atime);
  bool SetAttributesByOwnName(uint32_t attributes);
  bool IsCharDevice();

  bool IsOpen() const { return handle != InvalidFileHandle; }

  // Read-ahead for a file that is read in many small pieces at places close
  // together (an archive's headers): reads shorter than ReadAheadSize are
  // served from one buffer, and a seek that stays inside it costs no system
  // call. Reads of ReadAheadSize or more go to the OS directly. Off by default.
  static constexpr uint32_t ReadAheadSize = 16384;
  void EnableReadAhead() { aheadEnabled_ = true; }

  // Maps count bytes from offset for reading, leaving the file position
  // alone; false when the OS cannot map the file (the caller then reads).
  // The bytes must lie inside the file: a mapped byte past its end cannot be
  // touched.
  bool MapForReading(int64_t offset, uint32_t count, FileView& view);

  FileHandle handle = InvalidFileHandle;
  bool createdHere = false;
  bool reportErrors = true;
  bool shareWrite = false;
  char name[MaxPath] = {};
  WideChar wideName[MaxPath] = {};
  uint32_t closeCount = 0;

 private:
  void StoreNames(const char* newName, const WideChar* newWideName);
  int32_t ReadDirect(void* buffer, uint32_t count);
  int32_t ReadThroughAhead(void* buffer, uint32_t count);
  // Forgets the buffered bytes and puts the OS position back where the
  // caller believes it is.
  void DropReadAhead();

  uint8_t* ahead_ = nullptr;
  bool aheadEnabled_ = false;
  // While valid, ahead_ holds the bytes from aheadStart_ on, the caller's
  // position is aheadStart_ + aheadPos_ and the OS position is at the end of
  // the buffered bytes.
  bool aheadValid_ = false;
  int64_t aheadStart_ = 0;
  uint32_t aheadLength_ = 0;
  uint32_t aheadPos_ = 0;
  // The OS position when known without asking, else -1.
  int64_t knownOsPosition_ = -1;
};

// Returns the file to its position on release, unless it was closed meanwhile.
class FilePositionGuard {
 public:
  explicit FilePositionGuard(DiskFile& file);
  ~FilePositionGuard();
  FilePositionGuard(const FilePositionGuard&) = delete;
  FilePositionGuard& operator=(const FilePositionGuard&) = delete;

 private:
  DiskFile& file_;
  int64_t position_;
  uint32_t closeCount_;
};

constexpr int OpenFileSlots = 256;
// Closes every tracked file without messages; created files are deleted.
bool CloseAllFiles();
// Number of files the table tracks (for tests and diagnostics).
int TrackedFileCount();

// Operations by name.
constexpr uint32_t AttrReadOnly = 0x01;
constexpr uint32_t AttrHidden = 0x02;
constexpr uint32_t AttrSystem = 0x04;
constexpr uint32_t AttrDirectory = 0x10;
constexpr uint32_t AttrArchive = 0x20;
constexpr uint32_t AttrNormal = 0x80;
constexpr uint32_t InvalidAttributes = 0xFFFFFFFFu;

// 0 created (attributes then set), 2 path not found, 1 any other failure.
int CreateDir(const char* name, const WideChar* wideName, uint32_t attributes);
void CreateFolderChain(const char* name, const WideChar* wideName, bool parentsOnly);
bool FileExists(const char* name, const WideChar* wideName);
uint32_t GetAttributes(const char* name, const WideChar* wideName);
bool SetAttributes(const char* name, const WideChar* wideName, uint32_t attributes);
inline bool ClearAttributes(const char* name, const WideChar* wideName) { return SetAttributes(name, wideName, 0); }
inline bool IsDirAttributes(uint32_t attributes) {
  return attributes != InvalidAttributes && (attributes & AttrDirectory) != 0;
}
bool DeleteFileByName(const char* name, const WideChar* wideName);
// dest has MaxPath bytes of room; on failure it receives name unchanged.
void FullPathName(const char* name, char* dest);
void SetTimesByName(const char* name, const TimeRecord* mtime, const TimeRecord* ctime, const TimeRecord* atime);

// Directory search.
// What a listing tells of an entry besides its names (small enough to keep
// for a whole folder).
struct DirEntryInfo {
  uint64_t size = 0;
  uint32_t attributes = 0;
  uint32_t dosTime = 0;
  bool isDirectory = false;
  TimeRecord mtime, ctime, atime;
  char shortName[16] = {};
  uint64_t rawCreation = 0, rawAccess = 0, rawWrite = 0;  // UTC file times
};
struct DirEntry : DirEntryInfo {
  char name[MaxPath] = {};
  WideChar wideName[MaxPath] = {};  // empty when the full name is plain ASCII
  bool error = false;
};

class DirSearch {
 public:
  DirSearch() = default;
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  void SetMask(const char* mask);
  void SetMaskW(const WideChar* wideMask);  // optional wide mask, set before SetMask
  bool Next(DirEntry& entry);

 private:
  void CloseSearch();
  char mask_[MaxPath] = {};
  WideChar wideMask_[MaxPath] = {};
  bool firstPending_ = true;
  void* search_ = nullptr;  // OS search state, null when none is open
};

bool FindOne(const char* name, const WideChar* wideName, DirEntry& entry);

// Alternate data streams and security descriptors. Only the NT family's file
// systems have them: the Windows layer answers IsNtFamily(); the Linux layer
// answers false, and there the extractor passes over stream and descriptor
// blocks without a trace (its two calls below only fail).
bool HasStreamsAndSecurity();
// Sets parts of a self-relative security descriptor (info: 0x1 owner, 0x2
// group, 0x4 discretionary list, 0x8 system list) on a file or folder, by the
// wide name when it is not null or empty, else by the narrow name. The caller
// has checked that the descriptor's parts lie inside its size bytes.
bool SetFileSecurityDescriptor(const char* name, const WideChar* wideName, uint32_t info, const uint8_t* data,
                               size_t size);
// Whether name itself is a symbolic link, a junction or another reparse
// point (it is not followed); false when nothing is there.
bool IsLinkOrReparsePoint(const char* name, const WideChar* wideName);
// Enables one privilege ("SeSecurityPrivilege" ...) in the process token;
// true only when the system reports it as assigned.
bool EnableProcessPrivilege(const char* privilegeName);

}  // namespace vok
