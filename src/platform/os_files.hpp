// The small OS primitives under the file layer. Everything with a rule in it
// (which name form to use, when to report, retries, table bookkeeping) stays in
// the portable code; these calls only talk to the operating system, so the two
// platform layers stay thin and the rules are exercised on every build.
#pragma once

#include "platform/base.hpp"
#include "platform/files.hpp"

namespace vok {

// A name as one OS call takes it. The portable layer has already chosen the
// form: when wide is set (and not empty) the wide form is used, else narrow.
struct OsName {
  const char* narrow = nullptr;
  const WideChar* wide = nullptr;
};

// Applies the name-selection rule: the wide twin on the NT family when it is
// present and not empty, the narrow name otherwise.
OsName SelectName(const char* name, const WideChar* wideName);

// Handles. Every primitive accepts InvalidFileHandle and then fails.
FileHandle OsOpenFile(OsName name, bool forUpdate, bool shareWrite);
FileHandle OsCreateFile(OsName name);
bool OsCloseFile(FileHandle handle);
// One OS read; *done receives the count read (0 on failure).
bool OsReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* done);
// One OS write; *written receives the count written, also on failure.
bool OsWriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* written);
// Fails only when the OS returns its failure value and reports a last error.
bool OsSeekFile(FileHandle handle, int64_t offset, int method, int64_t* newPosition);
bool OsTruncateFile(FileHandle handle);

// Read-only views of part of an open file. offset must be a multiple of
// OsMapGranularity(). Null when the OS cannot map the file.
uint32_t OsMapGranularity();
const void* OsMapView(FileHandle handle, int64_t offset, size_t length);
void OsUnmapView(const void* address, size_t length);

enum class OsFileType { Disk, Char, Pipe, Unknown };
OsFileType OsGetFileType(FileHandle handle);

// Null pointers leave the time unchanged. Times are UTC file times.
bool OsSetFileTimes(FileHandle handle, const uint64_t* creation, const uint64_t* access, const uint64_t* write);
// Narrow name only; opens folders too. Same conventions as OsSetFileTimes.
bool OsSetTimesByName(const char* name, const uint64_t* creation, const uint64_t* access, const uint64_t* write);

// 0 created, 2 the OS reports file or path not found, 1 any other failure.
int OsCreateDir(OsName name);
uint32_t OsGetAttributes(OsName name);
bool OsSetAttributes(OsName name, uint32_t attributes);
bool OsDeleteFile(OsName name);
// Whether name itself (not followed) is a symbolic link, a junction or
// another reparse point; false when it does not exist.
bool OsIsLink(OsName name);
// False when the OS fails or the result does not fit into destSize.
bool OsFullPathName(const char* name, char* dest, int destSize);

// One entry of a directory search. The search fills the name form it ran on;
// the POSIX layer fills both.
struct OsFindData {
  char name[MaxPath];
  WideChar wideName[MaxPath];
  char shortName[16];
  WideChar wideShortName[16];
  uint64_t size;
  uint32_t attributes;
  uint64_t creation, access, write;  // UTC file times
};

enum class OsFindStatus {
  Found,
  NotFound,  // the OS reports file or path not found
  NoMore,    // the OS reports that there are no more entries
  Failed,    // anything else
};

// Returns the search state (null unless status is Found).
void* OsFindFirst(OsName mask, OsFindData& data, OsFindStatus& status);
OsFindStatus OsFindNext(void* search, OsFindData& data);
void OsFindClose(void* search);

// Test seams. They change nothing unless a test sets them.
//
// The next DiskFile::Write gets only `bytes` bytes (at most the count asked
// for) onto the disk and then fails, as a full disk would. Negative: off.
void SetShortWriteForTests(int32_t bytes);
// OS reads of more than maxCount bytes fail, as some pipes refuse large
// reads. 0: off.
void SetReadLimitForTests(uint32_t maxCount);
// Sees every OS folder creation that CreateDir asks for, before it is made.
using CreateDirObserver = void (*)(const char* name, const WideChar* wideName);
void SetCreateDirObserverForTests(CreateDirObserver observer);
// Answers IsNtFamily with this value instead of asking WindowsVersion:
// 1 NT family, 0 the 9x family, -1 no override.
void OverrideNtFamilyForTests(int value);

}  // namespace vok
