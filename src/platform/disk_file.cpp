// The portable half of the file layer: DiskFile's rules, the open-file table,
// folder chains, the operations by name and the directory search. The OS calls
// themselves live in the platform layers behind os_files.hpp.
#include <cstring>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/os_files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/version.hpp"

namespace vok {

namespace {

// Table of the DiskFile objects that hold an OS handle, so that CloseAllFiles can reach them all.
// TrackFile fills it, UntrackFile and CloseAllFiles empty it, and a null entry marks a free slot.
DiskFile* g_openFiles[OpenFileSlots];
// Non-zero while CloseAllFiles runs: a file whose close fails then keeps its slot.
int g_closingAll = 0;

// Test hook for writes; -1 means off. At zero or more, the next Write passes at most that many
// bytes to the OS, reports failure, and turns the hook off again.
int32_t g_shortWriteBytes = -1;
// Test hook for reads; 0 means no limit. Any read asking for more than the limit fails with
// nothing read, which lets a test drive the smaller-chunk retry in ReadDirect.
uint32_t g_readLimit = 0;
CreateDirObserver g_createDirObserver = nullptr;
// -1 leaves the answer to WindowsVersion; 0 or 1 forces IsNtFamily to false or true.
int g_ntFamilyOverride = -1;

// A pipe that refuses a large read may take a smaller one.
constexpr uint32_t PipeReadChunk = 20000;

// The whole table is scanned before a slot is taken, so a file already listed is not added twice
// even when a free slot comes earlier. Otherwise the lowest free slot is used.
void TrackFile(DiskFile* file) {
  int freeSlot = -1;
  for (int i = 0; i < OpenFileSlots; i++) {
    if (g_openFiles[i] == file) return;  // reopened without a close in between
    if (g_openFiles[i] == nullptr && freeSlot < 0) freeSlot = i;
  }
  // With every slot taken the file works normally but a fatal exit misses it.
  if (freeSlot >= 0) g_openFiles[freeSlot] = file;
}

// Clears every slot holding the file, not only the first. A file that is not listed is ignored.
void UntrackFile(DiskFile* file) {
  for (int i = 0; i < OpenFileSlots; i++)
    if (g_openFiles[i] == file) g_openFiles[i] = nullptr;
}

bool HasText(const WideChar* wide) { return wide != nullptr && wide[0] != 0; }

// A read over the test limit fails with done set to 0 and never reaches the OS.
bool ReadFromOs(FileHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  if (g_readLimit != 0 && count > g_readLimit) {
    *done = 0;
    return false;
  }
  return OsReadFile(handle, buffer, count, done);
}

// A missing record or year 0 means the time is not given and yields a null pointer. Otherwise the
// converted time is put in the caller's storage, so the pointer is valid only while that storage
// is.
const uint64_t* PresentTime(const TimeRecord* record, uint64_t& storage) {
  if (record == nullptr || record->year == 0) return nullptr;
  storage = TimeToFileTime(*record);
  return &storage;
}

}  // namespace

// Any non-zero WindowsVersion counts as the NT family unless a test override is set.
bool IsNtFamily() {
  if (g_ntFamilyOverride >= 0) return g_ntFamilyOverride != 0;
  return WindowsVersion() != 0;
}

// The wide name is chosen only on the NT family and only when it is non-empty. Otherwise the
// narrow name is used, with null taken as an empty string.
OsName SelectName(const char* name, const WideChar* wideName) {
  OsName selected;
  if (IsNtFamily() && HasText(wideName))
    selected.wide = wideName;
  else
    selected.narrow = name != nullptr ? name : "";
  return selected;
}

void SetShortWriteForTests(int32_t bytes) { g_shortWriteBytes = bytes; }
void SetReadLimitForTests(uint32_t maxCount) { g_readLimit = maxCount; }
void SetCreateDirObserverForTests(CreateDirObserver observer) { g_createDirObserver = observer; }
void OverrideNtFamilyForTests(int value) { g_ntFamilyOverride = value; }

// ---------------------------------------------------------------------------
// DiskFile

DiskFile::~DiskFile() {
  // The read-ahead buffer is released whether or not a handle is open.
  if (ahead_ != nullptr) {
    Free(ahead_);
    ahead_ = nullptr;
  }
  if (IsOpen()) {
    // Abandoning is quiet, like the close-all step: a destructor must not end
    // the process. A created file that was never closed normally is half-written.
    reportErrors = false;
    // A file this object created and still holds open is deleted rather than kept.
    if (createdHere)
      CloseAndDelete();
    else
      Close();
  }
  // A failed close during CloseAllFiles leaves the slot; it must not outlive us.
  UntrackFile(this);
}

// The pointer comparisons let a caller pass the object's own name buffers back in without copying
// a buffer onto itself. With no narrow name, name is converted from the wide one, and it is left
// empty if that conversion fails.
void DiskFile::StoreNames(const char* newName, const WideChar* newWideName) {
  if (newWideName != wideName) {
    if (HasText(newWideName))
      CopyWide(wideName, newWideName, MaxPath);
    else
      wideName[0] = 0;
  }
  if (newName != nullptr && newName[0] != 0) {
    if (newName != name) CopyString(name, newName, MaxPath);
  } else if (!HasText(newWideName) || !WideToNarrow(newWideName, name, MaxPath)) {
    name[0] = 0;
  }
}

// On failure the object is left exactly as it was. On success the read-ahead is dropped and the
// cached OS position is 0, since a fresh handle starts at the file's beginning. The member
// shareWrite can grant write sharing even when the argument does not.
bool DiskFile::Open(const char* newName, const WideChar* newWideName, bool forUpdate, bool shareWriteArg) {
  FileHandle opened = OsOpenFile(SelectName(newName, newWideName), forUpdate, shareWriteArg || shareWrite);
  if (opened == InvalidFileHandle) return false;
  handle = opened;
  createdHere = false;
  aheadValid_ = false;
  knownOsPosition_ = 0;
  StoreNames(newName, newWideName);
  TrackFile(this);
  return true;
}

bool DiskFile::OpenOrReport(const char* newName, const WideChar* newWideName) {
  if (Open(newName, newWideName, false, false)) return true;
  ReportOpenError(newName);
  return false;
}

// Unlike Open, this sets the handle, names and createdHere before checking the result. After a
// failure the object holds the attempted name with an invalid handle.
bool DiskFile::Create(const char* newName, const WideChar* newWideName) {
  handle = OsCreateFile(SelectName(newName, newWideName));
  createdHere = true;
  aheadValid_ = false;
  knownOsPosition_ = 0;
  StoreNames(newName, newWideName);
  if (handle == InvalidFileHandle) return false;
  TrackFile(this);
  return true;
}

// CreateError is recorded before the report is shown.
bool DiskFile::CreateOrReport(const char* newName, const WideChar* newWideName) {
  if (Create(newName, newWideName)) return true;
  RecordError(CreateError);
  ReportCreateError(newName);
  return false;
}

// closeCount rises on every call, even with nothing open; FilePositionGuard relies on this to
// notice a close. A handle that fails to close is untracked unless CloseAllFiles is running, which
// keeps it listed in its table.
bool DiskFile::Close() {
  aheadValid_ = false;
  knownOsPosition_ = -1;
  bool closed = true;
  if (handle != InvalidFileHandle) {
    closed = OsCloseFile(handle);
    if (closed || g_closingAll == 0) UntrackFile(this);
    handle = InvalidFileHandle;
  }
  closeCount++;
  if (!closed && reportErrors) ReportCloseError(name);
  return closed;
}

// The file is deleted by its stored names even if the close failed, and the result is that of the
// delete alone.
bool DiskFile::CloseAndDelete() {
  if (IsOpen()) Close();
  return DeleteFileByName(name, wideName);
}

int32_t DiskFile::ReadOnce(void* buffer, uint32_t count) {
  if (aheadEnabled_) return ReadThroughAhead(buffer, count);
  return ReadDirect(buffer, count);
}

// Any direct read leaves the OS position unknown to the cache. For a pipe or character device, a
// failed read of more than PipeReadChunk bytes is retried with exactly PipeReadChunk bytes, so the
// caller may get fewer bytes than it asked for.
int32_t DiskFile::ReadDirect(void* buffer, uint32_t count) {
  knownOsPosition_ = -1;
  uint32_t done = 0;
  if (ReadFromOs(handle, buffer, count, &done)) return int32_t(done);
  if (count > PipeReadChunk && IsCharDevice()) {
    if (ReadFromOs(handle, buffer, PipeReadChunk, &done)) return int32_t(done);
  }
  return -1;
}

// Serves what it can from the buffer first. It refills from the OS only for a remainder smaller
// than ReadAheadSize, so larger remainders go straight to ReadDirect. For example, with 100
// buffered bytes left and a 300-byte request, it copies 100, refills the buffer at the old
// buffer's end and copies up to 200 more.
int32_t DiskFile::ReadThroughAhead(void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  if (aheadValid_) {
    uint32_t have = aheadLength_ - aheadPos_;
    done = have < count ? have : count;
    std::memcpy(out, ahead_ + aheadPos_, done);
    aheadPos_ += done;
    if (done == count) return int32_t(done);
    // Used up: the OS position is where the caller is now.
    aheadValid_ = false;
    knownOsPosition_ = aheadStart_ + aheadLength_;
  }
  const uint32_t rest = count - done;
  // The buffer is allocated only when a small read first needs it. If allocation fails, read-ahead
  // is switched off for every later read.
  if (ahead_ == nullptr && rest < ReadAheadSize) {
    ahead_ = static_cast<uint8_t*>(Alloc(ReadAheadSize));
    if (ahead_ == nullptr) aheadEnabled_ = false;
  }
  // The buffer's file offset must be known so that Tell and Seek can map it. If the cache has
  // none, the OS is asked, and a failed query falls back to a direct read.
  int64_t start = knownOsPosition_;
  if (rest >= ReadAheadSize || ahead_ == nullptr || (start < 0 && !OsSeekFile(handle, 0, SeekFromCurrent, &start))) {
    int32_t got = ReadDirect(out + done, rest);
    // Bytes already copied from the buffer are returned even when the direct read fails; -1 is
    // returned only when nothing was delivered.
    if (got < 0) return done > 0 ? int32_t(done) : -1;
    return int32_t(done) + got;
  }
  uint32_t got = 0;
  if (!ReadFromOs(handle, ahead_, ReadAheadSize, &got)) {
    // Let the direct read decide (devices that want smaller pieces, errors).
    int32_t direct = ReadDirect(out + done, rest);
    if (direct < 0) return done > 0 ? int32_t(done) : -1;
    return int32_t(done) + direct;
  }
  // aheadStart_ is now the file offset of ahead_[0]. The OS sits got bytes past it while the
  // caller's position is aheadStart_ + aheadPos_.
  aheadValid_ = true;
  aheadStart_ = start;
  aheadLength_ = got;
  const uint32_t n = got < rest ? got : rest;
  std::memcpy(out + done, ahead_, n);
  aheadPos_ = n;
  return int32_t(done + n);
}

// The OS handle is ahead of the caller by the unread buffered bytes, so it is sought back. For
// example, with aheadStart_ 1000, aheadLength_ 500 and aheadPos_ 200, the OS is at 1500 and is
// moved to 1200. If that seek fails, the position is marked unknown.
void DiskFile::DropReadAhead() {
  if (!aheadValid_) return;
  aheadValid_ = false;
  int64_t position = aheadStart_ + aheadPos_;
  // At the end of the buffered bytes the OS is there already.
  if (aheadPos_ == aheadLength_) {
    knownOsPosition_ = position;
    return;
  }
  knownOsPosition_ = OsSeekFile(handle, position, SeekFromStart, &position) ? position : -1;
}

// Only -1 is reported; a short read, or 0 at the end of the file, is passed on quietly.
int32_t DiskFile::Read(void* buffer, uint32_t count) {
  int32_t done = ReadOnce(buffer, count);
  if (done == -1 && reportErrors) ReportReadError(name);
  return done;
}

// A read that fails or hits the end gives 0, the same as a zero byte.
uint8_t DiskFile::ReadByte() {
  uint8_t byte = 0;
  return Read(&byte, 1) == 1 ? byte : 0;
}

// The read-ahead must be dropped first, or the bytes would land at the OS position past the buffer
// instead of at the caller's position.
uint32_t DiskFile::Write(const void* buffer, uint32_t count) {
  if (count == 0) return 0;
  DropReadAhead();
  for (;;) {
    uint32_t written = 0;
    bool ok;
    if (g_shortWriteBytes >= 0) {
      // The simulated short write happens once and always counts as a failure, even when part
      // covers the whole buffer.
      uint32_t part = uint32_t(g_shortWriteBytes) < count ? uint32_t(g_shortWriteBytes) : count;
      g_shortWriteBytes = -1;
      if (part > 0) OsWriteFile(handle, buffer, part, &written);
      ok = false;
    } else {
      ok = OsWriteFile(handle, buffer, count, &written);
    }
    // The retry below seeks, which sets a position the write then moves.
    knownOsPosition_ = -1;
    // With reportErrors off, a failed write returns its partial count with no retry, so callers
    // must compare the result with count. With reportErrors on, the loop writes again after asking
    // the user.
    if (ok || !reportErrors) return written;
    if (!AskWriteRetry(name)) ReportWriteError(name);
    // The retry writes the whole buffer again from where this write began, so
    // the part that did get through is not written twice.
    if (written > 0 && written < count) SeekChecked(SeekFromStart, Tell() - int64_t(written));
  }
}

// A closed file counts as a successful seek. A target inside the buffer, its end included, only
// moves aheadPos_. For example, with aheadStart_ 1000, aheadLength_ 500 and aheadPos_ 200,
// Seek(SeekFromCurrent, -50) gives target 1150 and aheadPos_ 150.
bool DiskFile::Seek(int method, int64_t offset) {
  if (!IsOpen()) return true;
  if (aheadValid_) {
    if (method == SeekFromEnd) {
      DropReadAhead();
    } else {
      const int64_t target = method == SeekFromStart ? offset : aheadStart_ + aheadPos_ + offset;
      if (target >= aheadStart_ && target <= aheadStart_ + int64_t(aheadLength_)) {
        aheadPos_ = uint32_t(target - aheadStart_);
        return true;
      }
      // A target before the start fails below and must leave the position
      // where the caller had it.
      if (target < 0)
        DropReadAhead();
      else
        aheadValid_ = false;
      // The OS handle is not at the caller's position, so a relative move becomes an absolute one.
      method = SeekFromStart;
      offset = target;
    }
  }
  knownOsPosition_ = -1;
  // A negative relative offset is made absolute: SeekFromEnd -10 on a 100-byte file becomes
  // SeekFromStart 90. FileSize seeks with offset 0, so it never comes back into this branch.
  if (offset < 0 && (method == SeekFromCurrent || method == SeekFromEnd)) {
    offset += method == SeekFromCurrent ? Tell() : FileSize();
    method = SeekFromStart;
  }
  int64_t position = 0;
  if (!OsSeekFile(handle, offset, method, &position)) return false;
  // A successful seek caches the position, so Tell needs no OS call.
  knownOsPosition_ = position;
  return true;
}

bool DiskFile::SeekChecked(int method, int64_t offset) {
  bool moved = Seek(method, offset);
  if (!moved && reportErrors) ReportSeekError(name);
  return moved;
}

// The position comes from the buffer, then the cache, and only then from the OS. If the OS query
// fails, the result is -1.
int64_t DiskFile::Tell() {
  if (aheadValid_) return aheadStart_ + aheadPos_;
  if (knownOsPosition_ >= 0) return knownOsPosition_;
  int64_t position = 0;
  if (OsSeekFile(handle, 0, SeekFromCurrent, &position)) return position;
  if (reportErrors) ReportSeekError(name);
  return -1;
}

// The guard puts the position back afterwards. A failed seek or Tell gives -1 or a wrong size
// here.
int64_t DiskFile::FileSize() {
  FilePositionGuard guard(*this);
  SeekChecked(SeekFromEnd, 0);
  return Tell();
}

// Dropping the read-ahead moves the OS handle to the caller's position, which is where the file is
// cut.
bool DiskFile::Truncate() {
  DropReadAhead();
  return OsTruncateFile(handle);
}

// The file is cut or extended to size at that position, then rewound to its start. If the first
// seek fails, nothing changes.
void DiskFile::ReserveSize(int64_t size) {
  if (Seek(SeekFromStart, size)) {
    Truncate();
    SeekChecked(SeekFromStart, 0);
  }
}

// Each time left out of the records reaches the OS call as a null pointer.
void DiskFile::SetTimes(const TimeRecord* mtime, const TimeRecord* ctime, const TimeRecord* atime) {
  uint64_t write = 0, creation = 0, access = 0;
  const uint64_t* writePtr = PresentTime(mtime, write);
  const uint64_t* creationPtr = PresentTime(ctime, creation);
  const uint64_t* accessPtr = PresentTime(atime, access);
  OsSetFileTimes(handle, creationPtr, accessPtr, writePtr);
}

bool DiskFile::SetAttributesByOwnName(uint32_t attributes) { return SetAttributes(name, wideName, attributes); }

// A second call does nothing, since base_ is already null.
void FileView::Release() {
  if (base_ != nullptr) OsUnmapView(base_, length_);
  base_ = nullptr;
  length_ = 0;
  data = nullptr;
}

// The view must start on a multiple of the OS mapping granularity. For example, with a granularity
// of 65536 and offset 70000, the mapping starts at 65536, spans 4464 + count bytes, and data
// points 4464 bytes in.
bool DiskFile::MapForReading(int64_t offset, uint32_t count, FileView& view) {
  view.Release();
  if (!IsOpen() || offset < 0 || count == 0) return false;
  const int64_t granularity = OsMapGranularity();
  const int64_t base = offset - offset % granularity;
  const size_t length = size_t(offset - base) + count;
  const void* mapped = OsMapView(handle, base, length);
  if (mapped == nullptr) return false;
  view.base_ = mapped;
  view.length_ = length;
  view.data = static_cast<const uint8_t*>(mapped) + (offset - base);
  return true;
}

bool DiskFile::IsCharDevice() {
  if (!IsOpen()) return false;
  OsFileType type = OsGetFileType(handle);
  return type == OsFileType::Pipe || type == OsFileType::Char;
}

// Captures both the position and the close count when the guard is made.
FilePositionGuard::FilePositionGuard(DiskFile& file)
    : file_(file), position_(file.Tell()), closeCount_(file.closeCount) {}

FilePositionGuard::~FilePositionGuard() {
  // A file closed or reopened meanwhile has no business going back there.
  if (file_.closeCount == closeCount_) file_.SeekChecked(SeekFromStart, position_);
}

// ---------------------------------------------------------------------------
// Open-file table

bool CloseAllFiles() {
  // A counter rather than a flag, so Close keeps failed handles listed until the outermost call
  // ends.
  g_closingAll++;
  bool allClosed = true;
  for (int i = 0; i < OpenFileSlots; i++) {
    DiskFile* file = g_openFiles[i];
    if (file == nullptr) continue;
    // Switching off reportErrors keeps Close from reporting, and CloseAndDelete closes through the
    // same Close.
    file->reportErrors = false;
    bool done = file->createdHere ? file->CloseAndDelete() : file->Close();
    if (done)
      g_openFiles[i] = nullptr;
    else
      allClosed = false;
  }
  g_closingAll--;
  return allClosed;
}

int TrackedFileCount() {
  int count = 0;
  for (DiskFile* file : g_openFiles)
    if (file != nullptr) count++;
  return count;
}

// ---------------------------------------------------------------------------
// Operations by name

int CreateDir(const char* name, const WideChar* wideName, uint32_t attributes) {
  // The observer is called before the attempt, whether or not the folder is then made.
  if (g_createDirObserver != nullptr) g_createDirObserver(name, wideName);
  int result = OsCreateDir(SelectName(name, wideName));
  // Attributes are applied only when the OS call returns 0; the result is passed back unchanged.
  if (result == 0) SetAttributes(name, wideName, attributes);
  return result;
}

// Makes every prefix that ends before a backslash, then the whole path unless parentsOnly is set.
// For "a\b\c" that is "a", "a\b" and "a\b\c". CreateDir results are ignored, so folders that
// already exist do not stop the chain.
void CreateFolderChain(const char* name, const WideChar* wideName, bool parentsOnly) {
  if (name == nullptr) name = "";
  bool wideMode = HasText(wideName);
  char narrowPrefix[MaxPath];
  WideChar widePrefix[MaxPath];
  const char* p = name;
  int i = 0;
  // The two cursors advance together: index i over the wide name, p over the
  // narrow one one character at a time, so both cut at the same separator.
  for (;;) {
    if (wideMode) {
      if (i >= MaxPath || wideName[i] == 0) break;
    } else {
      if (p - name >= MaxPath || *p == 0) break;
    }
    bool separator = wideMode ? wideName[i] == '\\' : *p == '\\';
    if (separator) {
      if (wideMode) {
        CopyWideN(widePrefix, wideName, i);
        widePrefix[i] = 0;
        // When the narrow name runs out before the wide one, the narrow prefix is converted from
        // the wide prefix instead.
        if (*p != 0) {
          int length = int(p - name);
          CopyStringN(narrowPrefix, name, length);
          narrowPrefix[length] = 0;
        } else if (!WideToNarrow(widePrefix, narrowPrefix, MaxPath)) {
          narrowPrefix[0] = 0;
        }
        CreateDir(narrowPrefix, widePrefix, 0);
      } else {
        int length = int(p - name);
        CopyStringN(narrowPrefix, name, length);
        narrowPrefix[length] = 0;
        CreateDir(narrowPrefix, nullptr, 0);
      }
    }
    if (*p != 0) p = StepChar(p);
    i++;
  }
  if (parentsOnly) return;
  const char* last = LastCharOf(name);
  // A path ending in a separator has just had its last folder made.
  if (IsPathSeparator(static_cast<uint8_t>(*last))) return;
  CreateDir(name, wideName, 0);
}

bool FileExists(const char* name, const WideChar* wideName) {
  return OsGetAttributes(SelectName(name, wideName)) != InvalidAttributes;
}

bool IsLinkOrReparsePoint(const char* name, const WideChar* wideName) {
  return OsIsLink(SelectName(name, wideName));
}

uint32_t GetAttributes(const char* name, const WideChar* wideName) {
  return OsGetAttributes(SelectName(name, wideName));
}

bool SetAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  return OsSetAttributes(SelectName(name, wideName), attributes);
}

bool DeleteFileByName(const char* name, const WideChar* wideName) {
  return OsDeleteFile(SelectName(name, wideName));
}

// If the OS cannot expand the name, dest gets the name unchanged. The pointer check skips copying
// a buffer onto itself.
void FullPathName(const char* name, char* dest) {
  char full[MaxPath];
  if (OsFullPathName(name, full, MaxPath))
    CopyString(dest, full, MaxPath);
  else if (dest != name)
    CopyString(dest, name, MaxPath);
}

// Does nothing outside the NT family and uses only the narrow name. The original attributes,
// read-only bit included, are put back afterwards.
void SetTimesByName(const char* name, const TimeRecord* mtime, const TimeRecord* ctime, const TimeRecord* atime) {
  if (!IsNtFamily()) return;
  uint32_t attributes = GetAttributes(name, nullptr);
  bool wasReadOnly = attributes != InvalidAttributes && (attributes & AttrReadOnly) != 0;
  // A read-only file or folder cannot be opened for writing its times.
  if (wasReadOnly) ClearAttributes(name, nullptr);
  uint64_t write = 0, creation = 0, access = 0;
  const uint64_t* writePtr = PresentTime(mtime, write);
  const uint64_t* creationPtr = PresentTime(ctime, creation);
  const uint64_t* accessPtr = PresentTime(atime, access);
  OsSetTimesByName(name, creationPtr, accessPtr, writePtr);
  if (wasReadOnly) SetAttributes(name, nullptr, attributes);
}

// ---------------------------------------------------------------------------
// Directory search

namespace {

// Matches exactly "." and ".." so the search can skip them.
bool IsDotName(const OsFindData& data, bool wide) {
  if (wide) {
    const WideChar* n = data.wideName;
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
  }
  const char* n = data.name;
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Builds the entry's full names from the mask's folder part and the OS entry.
void FillEntry(DirEntry& entry, const OsFindData& data, const char* mask, const WideChar* wideMask, bool wide) {
  if (wide) {
    // The folder part of the mask, cut to MaxPath - 1, is followed by the entry's name. For
    // example, mask "C:\dir\*.txt" and entry "a.txt" give "C:\dir\a.txt".
    int folderLength = int(PointToNameW(wideMask) - wideMask);
    if (folderLength > MaxPath - 1) folderLength = MaxPath - 1;
    CopyWideN(entry.wideName, wideMask, folderLength);
    entry.wideName[folderLength] = 0;
    AppendWide(entry.wideName, data.wideName, MaxPath);
    if (!WideToNarrow(entry.wideName, entry.name, MaxPath)) entry.name[0] = 0;
    if (!WideToNarrow(data.wideShortName, entry.shortName, sizeof entry.shortName)) entry.shortName[0] = 0;
  } else {
    int folderLength = int(NamePartOf(mask) - mask);
    if (folderLength > MaxPath - 1) folderLength = MaxPath - 1;
    CopyStringN(entry.name, mask, folderLength);
    entry.name[folderLength] = 0;
    AppendString(entry.name, data.name, MaxPath);
    if (!NarrowToWide(entry.name, entry.wideName, MaxPath)) entry.wideName[0] = 0;
    CopyString(entry.shortName, data.shortName, sizeof entry.shortName);
  }
  entry.size = data.size;
  entry.attributes = data.attributes;
  entry.rawCreation = data.creation;
  entry.rawAccess = data.access;
  entry.rawWrite = data.write;
  TimeFromFileTime(entry.mtime, data.write);
  TimeFromFileTime(entry.ctime, data.creation);
  TimeFromFileTime(entry.atime, data.access);
  entry.dosTime = TimeToDos(entry.mtime);
  // The wide twin is only carried for names the narrow form cannot hold.
  if (wide ? IsPlainAscii(entry.wideName) : IsPlainAscii(entry.name)) entry.wideName[0] = 0;
}

// The error flag of a failed first search: "nothing there" is not an error.
bool FirstSearchError(OsFindStatus status) {
  // A first search that finds nothing is not an error. Running out of entries on the first search
  // counts as an error only outside the NT family.
  if (status == OsFindStatus::NotFound) return false;
  if (status == OsFindStatus::NoMore) return !IsNtFamily();
  return true;
}

// One search state for the OS; the mask it needs depends on the family.
void* StartSearch(const char* mask, const WideChar* wideMask, bool wide, OsFindData& data, OsFindStatus& status) {
  OsName osMask;
  if (wide)
    osMask.wide = wideMask;
  else
    osMask.narrow = mask;
  return OsFindFirst(osMask, data, status);
}

}  // namespace

// Any open OS search is closed when the object ends.
DirSearch::~DirSearch() { CloseSearch(); }

void DirSearch::CloseSearch() {
  if (search_ != nullptr) OsFindClose(search_);
  search_ = nullptr;
}

// Only records the wide mask. Because SetMask converts the narrow mask only when no wide mask is
// set, SetMaskW must come before SetMask for the wide mask to be used, and SetMask then restarts
// the search.
void DirSearch::SetMaskW(const WideChar* wideMask) {
  if (HasText(wideMask))
    CopyWide(wideMask_, wideMask, MaxPath);
  else
    wideMask_[0] = 0;
}

void DirSearch::SetMask(const char* mask) {
  CopyString(mask_, mask != nullptr ? mask : "", MaxPath);
  if (wideMask_[0] == 0 && !NarrowToWide(mask_, wideMask_, MaxPath)) wideMask_[0] = 0;
  CloseSearch();
  firstPending_ = true;
}

// Starts the OS search on the first call and continues it on later ones. The narrow or wide form
// is chosen again on each call. entry.error tells a failure apart from the plain end of the
// search, and an empty mask ends at once with no error.
bool DirSearch::Next(DirEntry& entry) {
  entry.error = false;
  if (mask_[0] == 0) return false;
  bool wide = IsNtFamily() && wideMask_[0] != 0;
  OsFindData data;
  for (;;) {
    if (firstPending_) {
      OsFindStatus status = OsFindStatus::Failed;
      search_ = StartSearch(mask_, wideMask_, wide, data, status);
      if (status != OsFindStatus::Found) {
        if (search_ != nullptr) CloseSearch();
        entry.error = FirstSearchError(status);
        return false;
      }
    } else {
      if (search_ == nullptr) return false;
      OsFindStatus status = OsFindNext(search_, data);
      if (status != OsFindStatus::Found) {
        entry.error = status != OsFindStatus::NoMore;
        CloseSearch();
        return false;
      }
    }
    firstPending_ = false;
    // firstPending_ is already cleared here, so a skipped "." or ".." entry leads to a find-next
    // rather than a new search.
    if (IsDotName(data, wide)) continue;
    FillEntry(entry, data, mask_, wideMask_, wide);
    entry.isDirectory = (entry.attributes & AttrDirectory) != 0;
    return true;
  }
}

// A name with wildcards gives false with no error. On the NT family an empty wide name is
// converted from the narrow one, and an empty result falls back to the narrow search.
bool FindOne(const char* name, const WideChar* wideName, DirEntry& entry) {
  entry.error = false;
  if (HasWildcards(name, wideName)) return false;
  WideChar converted[MaxPath];
  bool wide = IsNtFamily();
  const WideChar* wideMask = wideName;
  if (wide && !HasText(wideName)) {
    if (!NarrowToWide(name, converted, MaxPath)) converted[0] = 0;
    wideMask = converted;
  }
  if (wide && wideMask[0] == 0) wide = false;
  OsFindData data;
  OsFindStatus status = OsFindStatus::Failed;
  void* search = StartSearch(name, wideMask, wide, data, status);
  // The search is closed at once; only the first match is used.
  if (search != nullptr) OsFindClose(search);
  if (status != OsFindStatus::Found) {
    entry.error = FirstSearchError(status);
    return false;
  }
  FillEntry(entry, data, name, wideMask, wide);
  entry.isDirectory = (entry.attributes & AttrDirectory) != 0;
  return true;
}

}  // namespace vok
