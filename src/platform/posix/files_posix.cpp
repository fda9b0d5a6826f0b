// File primitives on POSIX systems. Names inside the system use backslashes
// and may come as UTF-16 twins; both are turned into native UTF-8 paths here.
// Windows attributes are approximated from permission bits and file types.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/os_files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok {

namespace {

// Room for any name the system hands over: a wide name of MaxPath units may
// take three bytes per unit in UTF-8.
constexpr int NativePathSize = MaxPath * 3 + 1;

constexpr int64_t UnixEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr int64_t TicksPerSecond = 10000000;

// Fills dest with the native form of the chosen name; false when it does not fit.
bool NativePath(OsName name, char* dest, int destSize) {
  if (name.wide != nullptr && name.wide[0] != 0) {
    if (!WideToNarrow(name.wide, dest, destSize)) return false;
  } else {
    const char* src = name.narrow != nullptr ? name.narrow : "";
    int i = 0;
    for (; src[i] != 0; i++) {
      if (i >= destSize - 1) return false;
      dest[i] = src[i];
    }
    dest[i] = 0;
  }
  for (char* p = dest; *p != 0; p++)
    if (*p == '\\') *p = '/';
  return true;
}

bool NativeNarrowPath(const char* name, char* dest, int destSize) {
  OsName osName;
  osName.narrow = name;
  return NativePath(osName, dest, destSize);
}

int Fd(FileHandle handle) { return int(handle); }

uint64_t ToFileTime(const struct timespec& ts) {
  int64_t ticks = (int64_t(ts.tv_sec) + UnixEpochSeconds) * TicksPerSecond + ts.tv_nsec / 100;
  return ticks < 0 ? 0 : uint64_t(ticks);
}

struct timespec FromFileTime(uint64_t fileTime) {
  struct timespec ts;
  ts.tv_sec = time_t(int64_t(fileTime / TicksPerSecond) - UnixEpochSeconds);
  ts.tv_nsec = long(fileTime % TicksPerSecond) * 100;
  return ts;
}

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

uint32_t AttributesFromStat(const struct stat& st, const char* namePart) {
  uint32_t attributes = 0;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= AttrReadOnly;
  if (namePart[0] == '.' && !IsDotOrDotDot(namePart)) attributes |= AttrHidden;
  if (S_ISDIR(st.st_mode))
    attributes |= AttrDirectory;
  else if (S_ISREG(st.st_mode))
    attributes |= AttrArchive;
  if (attributes == 0) attributes = AttrNormal;
  return attributes;
}

const char* NativeNamePart(const char* path) {
  const char* slash = nullptr;
  for (const char* p = path; *p != 0; p++)
    if (*p == '/') slash = p;
  return slash != nullptr ? slash + 1 : path;
}

void FillFindData(OsFindData& data, const char* entryName, const struct stat& st) {
  CopyString(data.name, entryName, MaxPath);
  if (!NarrowToWide(entryName, data.wideName, MaxPath)) data.wideName[0] = 0;
  data.shortName[0] = 0;
  data.wideShortName[0] = 0;
  data.attributes = AttributesFromStat(st, entryName);
  data.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  data.write = ToFileTime(st.st_mtim);
  data.access = ToFileTime(st.st_atim);
  // No birth time here: the earlier of change and modification time is the
  // nearest thing a plain stat offers.
  uint64_t change = ToFileTime(st.st_ctim);
  data.creation = change < data.write ? change : data.write;
}

bool StatEntry(int dirFd, const char* name, struct stat& st) {
  if (fstatat(dirFd, name, &st, 0) == 0) return true;
  // A dangling symbolic link still shows up as an entry.
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HasWildcardChars(const char* s) {
  for (; *s != 0; s++)
    if (*s == '*' || *s == '?') return true;
  return false;
}

struct PosixSearch {
  DIR* dir = nullptr;  // null for the lookup of one name without wildcards
  char pattern[NativePathSize];
};

OsFindStatus ErrnoStatus(int error) {
  return error == ENOENT || error == ENOTDIR ? OsFindStatus::NotFound : OsFindStatus::Failed;
}

// Next entry of the folder that matches the pattern.
OsFindStatus ReadMatching(PosixSearch& search, OsFindData& data) {
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(search.dir);
    if (entry == nullptr) return errno == 0 ? OsFindStatus::NoMore : OsFindStatus::Failed;
    if (!WildcardMatch(search.pattern, entry->d_name)) continue;
    struct stat st;
    if (!StatEntry(dirfd(search.dir), entry->d_name, st)) continue;  // gone meanwhile
    FillFindData(data, entry->d_name, st);
    return OsFindStatus::Found;
  }
}

}  // namespace

FileHandle OsOpenFile(OsName name, bool forUpdate, bool /*shareWrite*/) {
  char path[NativePathSize];
  if (!NativePath(name, path, sizeof path)) {
    errno = ENAMETOOLONG;
    return InvalidFileHandle;
  }
  int fd;
  do {
    fd = open(path, (forUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return InvalidFileHandle;
  struct stat st;
  // Opening a folder as a file fails on Windows; callers rely on that.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return InvalidFileHandle;
  }
  return FileHandle(fd);
}

bool OsIsLink(OsName name) {
  char path[NativePathSize];
  struct stat st;
  return NativePath(name, path, sizeof path) && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

FileHandle OsCreateFile(OsName name) {
  char path[NativePathSize];
  if (!NativePath(name, path, sizeof path)) {
    errno = ENAMETOOLONG;
    return InvalidFileHandle;
  }
  int fd;
  do {
    // A link in place of the file is not followed: the open fails instead.
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? InvalidFileHandle : FileHandle(fd);
}

bool OsCloseFile(FileHandle handle) {
  if (handle == InvalidFileHandle) {
    errno = EBADF;
    return false;
  }
  // Linux releases the descriptor even when close reports EINTR; never retry.
  return close(Fd(handle)) == 0 || errno == EINTR;
}

bool OsReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (handle == InvalidFileHandle) {
    errno = EBADF;
    return false;
  }
  ssize_t got;
  do {
    got = read(Fd(handle), buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  *done = uint32_t(got);
  return true;
}

bool OsWriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* written) {
  *written = 0;
  if (handle == InvalidFileHandle) {
    errno = EBADF;
    return false;
  }
  // A disk write under Windows either writes everything or fails; so does this.
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (*written < count) {
    ssize_t put = write(Fd(handle), p + *written, count - *written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    *written += uint32_t(put);
  }
  return true;
}

bool OsSeekFile(FileHandle handle, int64_t offset, int method, int64_t* newPosition) {
  if (handle == InvalidFileHandle) {
    errno = EBADF;
    return false;
  }
  int whence = method == SeekFromEnd ? SEEK_END : method == SeekFromCurrent ? SEEK_CUR : SEEK_SET;
  off_t position = lseek(Fd(handle), off_t(offset), whence);
  if (position == off_t(-1)) return false;
  *newPosition = int64_t(position);
  return true;
}

bool OsTruncateFile(FileHandle handle) {
  if (handle == InvalidFileHandle) {
    errno = EBADF;
    return false;
  }
  off_t position = lseek(Fd(handle), 0, SEEK_CUR);
  return position != off_t(-1) && ftruncate(Fd(handle), position) == 0;
}

uint32_t OsMapGranularity() {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? uint32_t(page) : 4096;
}

const void* OsMapView(FileHandle handle, int64_t offset, size_t length) {
  if (handle == InvalidFileHandle || length == 0) return nullptr;
  void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, Fd(handle), off_t(offset));
  if (view == MAP_FAILED) return nullptr;
  madvise(view, length, MADV_SEQUENTIAL);
  return view;
}

void OsUnmapView(const void* address, size_t length) {
  if (address != nullptr) munmap(const_cast<void*>(address), length);
}

OsFileType OsGetFileType(FileHandle handle) {
  struct stat st;
  if (handle == InvalidFileHandle || fstat(Fd(handle), &st) != 0) return OsFileType::Unknown;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return OsFileType::Pipe;
  if (S_ISCHR(st.st_mode)) return OsFileType::Char;
  return OsFileType::Disk;
}

namespace {
// Creation time has no settable counterpart here; it is skipped.
void TimesForUtimens(const uint64_t* access, const uint64_t* write, struct timespec times[2]) {
  times[0].tv_sec = times[1].tv_sec = 0;
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (access != nullptr) times[0] = FromFileTime(*access);
  if (write != nullptr) times[1] = FromFileTime(*write);
}
}  // namespace

bool OsSetFileTimes(FileHandle handle, const uint64_t* /*creation*/, const uint64_t* access, const uint64_t* write) {
  if (handle == InvalidFileHandle) {
    errno = EBADF;
    return false;
  }
  struct timespec times[2];
  TimesForUtimens(access, write, times);
  return futimens(Fd(handle), times) == 0;
}

bool OsSetTimesByName(const char* name, const uint64_t* /*creation*/, const uint64_t* access, const uint64_t* write) {
  char path[NativePathSize];
  if (!NativeNarrowPath(name, path, sizeof path)) return false;
  struct timespec times[2];
  TimesForUtimens(access, write, times);
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

int OsCreateDir(OsName name) {
  char path[NativePathSize];
  if (!NativePath(name, path, sizeof path)) return 1;
  if (mkdir(path, 0777) == 0) return 0;
  return errno == ENOENT || errno == ENOTDIR ? 2 : 1;
}

uint32_t OsGetAttributes(OsName name) {
  char path[NativePathSize];
  struct stat st;
  if (!NativePath(name, path, sizeof path) || stat(path, &st) != 0) return InvalidAttributes;
  return AttributesFromStat(st, NativeNamePart(path));
}

bool OsSetAttributes(OsName name, uint32_t attributes) {
  char path[NativePathSize];
  struct stat st;
  if (!NativePath(name, path, sizeof path) || stat(path, &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  // Only read-only has a counterpart: no write bit for anybody. Clearing it
  // gives the owner write access back.
  mode_t wanted = mode;
  if ((attributes & AttrReadOnly) != 0)
    wanted = mode & ~writeBits;
  else if ((mode & writeBits) == 0)
    wanted = mode | S_IWUSR;
  return wanted == mode || chmod(path, wanted) == 0;
}

bool OsDeleteFile(OsName name) {
  char path[NativePathSize];
  if (!NativePath(name, path, sizeof path)) return false;
  return unlink(path) == 0;
}

bool OsFullPathName(const char* name, char* dest, int destSize) {
  // Lexical, like the Windows call: the name need not exist, links are not followed.
  char joined[PATH_MAX + NativePathSize + 2];
  int length = 0;
  char path[NativePathSize];
  if (!NativeNarrowPath(name, path, sizeof path) || path[0] == 0) return false;
  if (path[0] != '/') {
    if (getcwd(joined, PATH_MAX) == nullptr) return false;
    length = 0;
    while (joined[length] != 0) length++;
    joined[length++] = '/';
  }
  for (int i = 0; path[i] != 0; i++) joined[length++] = path[i];
  joined[length] = 0;
  bool trailing = joined[length - 1] == '/';

  // Component walk: "." vanishes, ".." drops the previous component, repeated
  // slashes count once. out never grows past what has been read.
  int out = 0;
  int i = 0;
  while (joined[i] != 0) {
    while (joined[i] == '/') i++;
    if (joined[i] == 0) break;
    int start = i;
    while (joined[i] != 0 && joined[i] != '/') i++;
    int partLength = i - start;
    if (partLength == 1 && joined[start] == '.') continue;
    if (partLength == 2 && joined[start] == '.' && joined[start + 1] == '.') {
      while (out > 0 && joined[out - 1] != '/') out--;
      if (out > 0) out--;
      continue;
    }
    joined[out++] = '/';
    for (int k = 0; k < partLength; k++) joined[out++] = joined[start + k];
  }
  if (out == 0) joined[out++] = '/';
  // A trailing separator marks a folder; it stays, as the Windows call keeps it.
  if (trailing && out > 1) joined[out++] = '/';
  joined[out] = 0;
  if (out >= destSize) return false;
  for (int k = 0; k <= out; k++) dest[k] = joined[k];
  return true;
}

void* OsFindFirst(OsName mask, OsFindData& data, OsFindStatus& status) {
  PosixSearch* search = new (std::nothrow) PosixSearch;
  if (search == nullptr) {
    status = OsFindStatus::Failed;
    return nullptr;
  }
  char path[NativePathSize];
  if (!NativePath(mask, path, sizeof path)) {
    delete search;
    status = OsFindStatus::NotFound;
    return nullptr;
  }
  const char* namePart = NativeNamePart(path);
  CopyString(search->pattern, namePart, NativePathSize);
  if (search->pattern[0] == 0) {
    delete search;
    status = OsFindStatus::NotFound;
    return nullptr;
  }

  if (!HasWildcardChars(search->pattern)) {
    // One name: look it up directly, exact as the file system spells it.
    struct stat st;
    if (stat(path, &st) != 0 && lstat(path, &st) != 0) {
      status = ErrnoStatus(errno);
      delete search;
      return nullptr;
    }
    FillFindData(data, search->pattern, st);
    status = OsFindStatus::Found;
    return search;
  }

  // Cut the folder part off in place; an empty folder part is the current folder.
  const char* folder = path;
  long folderLength = long(namePart - path);
  if (folderLength == 0)
    folder = ".";
  else if (folderLength == 1)
    folder = "/";
  else
    path[folderLength - 1] = 0;
  search->dir = opendir(folder);
  if (search->dir == nullptr) {
    status = ErrnoStatus(errno);
    delete search;
    return nullptr;
  }
  status = ReadMatching(*search, data);
  // Like FindFirstFile: a folder without a single match reports "not found".
  if (status == OsFindStatus::NoMore) status = OsFindStatus::NotFound;
  if (status != OsFindStatus::Found) {
    OsFindClose(search);
    return nullptr;
  }
  return search;
}

OsFindStatus OsFindNext(void* state, OsFindData& data) {
  PosixSearch* search = static_cast<PosixSearch*>(state);
  if (search == nullptr) return OsFindStatus::Failed;
  if (search->dir == nullptr) return OsFindStatus::NoMore;
  return ReadMatching(*search, data);
}

void OsFindClose(void* state) {
  PosixSearch* search = static_cast<PosixSearch*>(state);
  if (search == nullptr) return;
  if (search->dir != nullptr) closedir(search->dir);
  delete search;
}

}  // namespace vok
