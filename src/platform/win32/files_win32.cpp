// File primitives on Windows: thin wrappers over the kernel calls. Every
// path, wide or narrow, goes to the wide calls in its long form, so that
// depth is no limit (long_path_win32.hpp); a narrow search still answers
// with narrow names, as the portable layer expects from the name it chose.
#include <windows.h>

#include <new>

#include "platform/os_files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/win32/long_path_win32.hpp"

namespace vok {

namespace {

// A wide name counts only when it is non-empty; an empty wide string falls back to the narrow
// name, as OsLongPath does when it picks the name to widen.
bool UseWide(OsName name) { return name.wide != nullptr && name.wide[0] != 0; }
const wchar_t* W(const WideChar* s) { return reinterpret_cast<const wchar_t*>(s); }
HANDLE H(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Turns the OS failure value into the portable one, so callers only ever compare against
// InvalidFileHandle.
FileHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? InvalidFileHandle : reinterpret_cast<FileHandle>(handle);
}

// Joins the two 32-bit halves; for example high 1 and low 2 give 0x100000002.
uint64_t FromFileTime(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(value);
  ft.dwHighDateTime = DWORD(value >> 32);
  return ft;
}

// SetFileTime takes null for a time that stays as it is.
struct TimeArgs {
  // The pointers refer to these members, so the object is used in place and within the scope of
  // the SetFileTime call that reads them.
  FILETIME creation, access, write;
  const FILETIME* creationPtr = nullptr;
  const FILETIME* accessPtr = nullptr;
  const FILETIME* writePtr = nullptr;
  // Each non-null input fills its FILETIME and points at it; a null input leaves its pointer null,
  // so that time is left unchanged.
  TimeArgs(const uint64_t* c, const uint64_t* a, const uint64_t* w) {
    if (c != nullptr) creation = ToFileTime(*c), creationPtr = &creation;
    if (a != nullptr) access = ToFileTime(*a), accessPtr = &access;
    if (w != nullptr) write = ToFileTime(*w), writePtr = &write;
  }
};

// A missing file and a missing folder both become NotFound; every other error, access denied
// included, becomes Failed.
OsFindStatus StatusFromError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OsFindStatus::NotFound;
    case ERROR_NO_MORE_FILES:
      return OsFindStatus::NoMore;
    default:
      return OsFindStatus::Failed;
  }
}

// Remembers which name form the first call chose, so that OsFindNext fills names in the same form.
struct Win32Search {
  HANDLE handle;
  bool wide;
};

template <typename FindData>
void FillCommon(OsFindData& data, const FindData& found) {
  data.size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  data.attributes = found.dwFileAttributes;
  data.creation = FromFileTime(found.ftCreationTime);
  data.access = FromFileTime(found.ftLastAccessTime);
  data.write = FromFileTime(found.ftLastWriteTime);
}

// Only the wide fields carry names; the narrow ones are emptied so that no stale name from an
// earlier entry stays behind.
void FillWide(OsFindData& data, const WIN32_FIND_DATAW& found) {
  FillCommon(data, found);
  CopyWide(data.wideName, reinterpret_cast<const WideChar*>(found.cFileName), MaxPath);
  CopyWide(data.wideShortName, reinterpret_cast<const WideChar*>(found.cAlternateFileName),
           int(sizeof data.wideShortName / sizeof data.wideShortName[0]));
  data.name[0] = 0;
  data.shortName[0] = 0;
}

// What the ANSI search would have returned: the names in the ANSI code page.
void FillNarrow(OsFindData& data, const WIN32_FIND_DATAW& found) {
  FillCommon(data, found);
  if (WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, data.name, MaxPath, nullptr, nullptr) == 0)
    data.name[0] = 0;
  if (WideCharToMultiByte(CP_ACP, 0, found.cAlternateFileName, -1, data.shortName, int(sizeof data.shortName),
                          nullptr, nullptr) == 0)
    data.shortName[0] = 0;
  data.wideName[0] = 0;
  data.wideShortName[0] = 0;
}

}  // namespace

// Opens only a file that already exists. Reading is always requested and writing only for update.
// Other openers may always read, and may write only when shareWrite is set.
FileHandle OsOpenFile(OsName name, bool forUpdate, bool shareWrite) {
  WideChar path[LongPathRoom];
  if (!OsLongPath(name, path)) return InvalidFileHandle;
  DWORD access = GENERIC_READ | (forUpdate ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  return FromHandle(CreateFileW(W(path), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// CREATE_ALWAYS truncates an existing file to zero length. While the handle is open, others may
// read the file but not write it.
FileHandle OsCreateFile(OsName name) {
  WideChar path[LongPathRoom];
  if (!OsLongPath(name, path)) return InvalidFileHandle;
  return FromHandle(
      CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
}

// Sets an invalid-handle error so that a caller reading the last error sees the same kind of
// failure a failed CloseHandle would report.
bool OsCloseFile(FileHandle handle) {
  if (handle == InvalidFileHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(H(handle)) != 0;
}

// done is 0 on failure. A successful read that returns 0 bytes marks the end of a disk file.
bool OsReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  BOOL ok = ReadFile(H(handle), buffer, count, &got, nullptr);
  *done = ok ? got : 0;
  return ok != 0;
}

// written is reported even on failure, so a caller can see how much of a partial write went out.
bool OsWriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* written) {
  DWORD put = 0;
  BOOL ok = WriteFile(H(handle), buffer, count, &put, nullptr);
  *written = put;
  return ok != 0;
}

// Any method other than end or current is treated as a seek from the beginning.
bool OsSeekFile(FileHandle handle, int64_t offset, int method, int64_t* newPosition) {
  DWORD moveMethod = method == SeekFromEnd ? FILE_END : method == SeekFromCurrent ? FILE_CURRENT : FILE_BEGIN;
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  position.QuadPart = 0;
  if (!SetFilePointerEx(H(handle), distance, &position, moveMethod) && GetLastError() != NO_ERROR) return false;
  *newPosition = position.QuadPart;
  return true;
}

bool OsTruncateFile(FileHandle handle) { return SetEndOfFile(H(handle)) != 0; }

uint32_t OsMapGranularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // Falls back to 64 KiB if the system reports zero, so callers never divide by zero.
  return info.dwAllocationGranularity != 0 ? info.dwAllocationGranularity : 65536;
}

// MapViewOfFile needs the offset to be a multiple of the allocation granularity. A zero length is
// refused here because MapViewOfFile would map to the end of the file instead. An offset of
// 0x100010000 splits into high 1 and low 0x10000.
const void* OsMapView(FileHandle handle, int64_t offset, size_t length) {
  if (handle == InvalidFileHandle || length == 0) return nullptr;
  HANDLE mapping = CreateFileMappingW(H(handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  const uint64_t at = uint64_t(offset);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, DWORD(at >> 32), DWORD(at & 0xFFFFFFFFu), length);
  // The view keeps the mapping alive.
  CloseHandle(mapping);
  return view;
}

// The length is not needed here, because a view is released as a whole through its base address.
void OsUnmapView(const void* address, size_t) {
  if (address != nullptr) UnmapViewOfFile(address);
}

// FILE_TYPE_UNKNOWN, FILE_TYPE_REMOTE and a failed query all give Unknown.
OsFileType OsGetFileType(FileHandle handle) {
  switch (GetFileType(H(handle))) {
    case FILE_TYPE_DISK:
      return OsFileType::Disk;
    case FILE_TYPE_CHAR:
      return OsFileType::Char;
    case FILE_TYPE_PIPE:
      return OsFileType::Pipe;
    default:
      return OsFileType::Unknown;
  }
}

bool OsSetFileTimes(FileHandle handle, const uint64_t* creation, const uint64_t* access, const uint64_t* write) {
  TimeArgs times(creation, access, write);
  return SetFileTime(H(handle), times.creationPtr, times.accessPtr, times.writePtr) != 0;
}

// Takes only the narrow name. Sharing both read and write lets a file that is open elsewhere still
// get its times set, and the handle is closed whether SetFileTime succeeds or not.
bool OsSetTimesByName(const char* name, const uint64_t* creation, const uint64_t* access, const uint64_t* write) {
  WideChar path[LongPathRoom];
  if (!OsLongPath(name, nullptr, path)) return false;
  // Backup semantics let the same call open a folder.
  HANDLE handle = CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  TimeArgs times(creation, access, write);
  bool ok = SetFileTime(handle, times.creationPtr, times.accessPtr, times.writePtr) != 0;
  CloseHandle(handle);
  return ok;
}

// Returns 0 on success and 2 when a name or folder in the path is missing. Any other error, an
// existing folder included, gives 1. An empty name fails in OsLongPath with ERROR_PATH_NOT_FOUND
// and so gives 2, while a name that is too long gives 1.
int OsCreateDir(OsName name) {
  WideChar path[LongPathRoom];
  if (OsLongPath(name, path) && CreateDirectoryW(W(path), nullptr)) return 0;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 2 : 1;
}

uint32_t OsGetAttributes(OsName name) {
  WideChar path[LongPathRoom];
  if (!OsLongPath(name, path)) return InvalidAttributes;
  DWORD attributes = GetFileAttributesW(W(path));
  return attributes == INVALID_FILE_ATTRIBUTES ? InvalidAttributes : uint32_t(attributes);
}

bool OsSetAttributes(OsName name, uint32_t attributes) {
  WideChar path[LongPathRoom];
  return OsLongPath(name, path) && SetFileAttributesW(W(path), attributes) != 0;
}

bool OsDeleteFile(OsName name) {
  WideChar path[LongPathRoom];
  return OsLongPath(name, path) && DeleteFileW(W(path)) != 0;
}

// Uses the narrow call without the long prefix. When dest is too small, the call returns the size
// it needs including the terminator, which is at least destSize. So with destSize 10 and a
// 15-character result it returns 16, and the call fails.
bool OsFullPathName(const char* name, char* dest, int destSize) {
  DWORD length = GetFullPathNameA(name, DWORD(destSize), dest, nullptr);
  return length != 0 && length < DWORD(destSize);
}

// The name form is chosen once, from the mask. A long-path failure with an empty name gives
// NotFound, and one with a name too long gives Failed. The returned state belongs to the caller
// until OsFindClose, and on allocation failure the find handle is closed here.
void* OsFindFirst(OsName mask, OsFindData& data, OsFindStatus& status) {
  const bool wide = UseWide(mask);
  WideChar path[LongPathRoom];
  if (!OsLongPath(mask, path)) {
    status = StatusFromError(GetLastError());
    return nullptr;
  }
  WIN32_FIND_DATAW found;
  HANDLE handle = FindFirstFileW(W(path), &found);
  if (handle == INVALID_HANDLE_VALUE) {
    status = StatusFromError(GetLastError());
    return nullptr;
  }
  if (wide)
    FillWide(data, found);
  else
    FillNarrow(data, found);
  Win32Search* search = new (std::nothrow) Win32Search;
  if (search == nullptr) {
    FindClose(handle);
    status = OsFindStatus::Failed;
    return nullptr;
  }
  search->handle = handle;
  search->wide = wide;
  status = OsFindStatus::Found;
  return search;
}

// A null state gives Failed, and the end of the listing gives NoMore through StatusFromError.
OsFindStatus OsFindNext(void* state, OsFindData& data) {
  Win32Search* search = static_cast<Win32Search*>(state);
  if (search == nullptr) return OsFindStatus::Failed;
  WIN32_FIND_DATAW found;
  if (!FindNextFileW(search->handle, &found)) return StatusFromError(GetLastError());
  if (search->wide)
    FillWide(data, found);
  else
    FillNarrow(data, found);
  return OsFindStatus::Found;
}

// Accepts null, so it is harmless after a failed OsFindFirst.
void OsFindClose(void* state) {
  Win32Search* search = static_cast<Win32Search*>(state);
  if (search == nullptr) return;
  FindClose(search->handle);
  delete search;
}

}  // namespace vok
