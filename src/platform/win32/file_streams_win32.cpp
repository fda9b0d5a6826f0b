// Alternate data streams and security descriptors of NTFS files, and the
// module's own path.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/file_streams.hpp"
#include "platform/text.hpp"
#include "platform/win32/long_path_win32.hpp"

namespace vok {

namespace {

const wchar_t* W(const WideChar* s) { return reinterpret_cast<const wchar_t*>(s); }

// FindFirstStreamW and FindNextStreamW exist from Windows Vista on; they are
// looked up so that the tool still starts where they are missing.
using FindFirstStreamFn = HANDLE(WINAPI*)(LPCWSTR, STREAM_INFO_LEVELS, LPVOID, DWORD);
using FindNextStreamFn = BOOL(WINAPI*)(HANDLE, LPVOID);

template <typename Fn>
Fn KernelFunction(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// ":name:$DATA" gives ":name"; the unnamed main stream ("::$DATA") and
// streams of other types give false.
bool StreamName(const wchar_t* found, FileStream& stream) {
  static const wchar_t kData[] = L":$DATA";
  const size_t length = std::wcslen(found);
  const size_t suffix = sizeof kData / sizeof kData[0] - 1;
  if (length <= suffix + 1 || found[0] != L':' || _wcsicmp(found + length - suffix, kData) != 0) return false;
  const size_t keep = length - suffix;
  if (keep >= size_t(MaxPath)) return false;
  for (size_t i = 0; i < keep; i++) stream.name[i] = WideChar(found[i]);
  stream.name[keep] = 0;
  return true;
}

}  // namespace

bool ListFileStreams(const char* name, const WideChar* wideName, DynArray<FileStream>& streams) {
  streams.SetSize(0);
  WideChar path[LongPathRoom];
  if (!OsLongPath(name, wideName, path)) return false;
  static const FindFirstStreamFn findFirst = KernelFunction<FindFirstStreamFn>("FindFirstStreamW");
  static const FindNextStreamFn findNext = KernelFunction<FindNextStreamFn>("FindNextStreamW");
  if (findFirst == nullptr || findNext == nullptr) return false;
  WIN32_FIND_STREAM_DATA data;
  HANDLE search = findFirst(W(path), FindStreamInfoStandard, &data, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // A file system without streams, or a file with none at all.
    const DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF || error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
  }
  bool ok = true;
  for (;;) {
    FileStream stream;
    if (StreamName(data.cStreamName, stream)) {
      stream.size = uint64_t(data.StreamSize.QuadPart);
      streams.Push(stream);
    }
    if (!findNext(search, &data)) {
      ok = GetLastError() == ERROR_HANDLE_EOF;
      break;
    }
  }
  FindClose(search);
  return ok;
}

bool ReadFileSecurity(const char* name, const WideChar* wideName, DynArray<uint8_t>& descriptor) {
  descriptor.SetSize(0);
  WideChar path[LongPathRoom];
  if (!OsLongPath(name, wideName, path)) return false;
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(W(path), wanted, nullptr, 0, &needed);
  if (needed == 0 || needed > 0x100000) return false;
  descriptor.SetSize(int32_t(needed));
  if (!GetFileSecurityW(W(path), wanted, descriptor.Items(), needed, &needed) ||
      needed > DWORD(descriptor.Count())) {
    descriptor.SetSize(0);
    return false;
  }
  // GetFileSecurity returns the self-relative form; the size it used is the
  // descriptor's length.
  descriptor.SetSize(int32_t(GetSecurityDescriptorLength(descriptor.Items())));
  return descriptor.Count() > 0;
}

bool OwnExecutablePath(char* narrow, int narrowSize, WideChar* wide, int wideSize) {
  if (narrow != nullptr && narrowSize > 0) narrow[0] = 0;
  if (wide != nullptr && wideSize > 0) wide[0] = 0;
  wchar_t path[MaxPath];
  const DWORD n = GetModuleFileNameW(nullptr, path, MaxPath);
  if (n == 0 || n >= DWORD(MaxPath)) return false;
  WideChar converted[MaxPath];
  for (DWORD i = 0; i <= n; i++) converted[i] = WideChar(path[i]);
  if (wide != nullptr) {
    if (int(n) >= wideSize) return false;
    for (DWORD i = 0; i <= n; i++) wide[i] = converted[i];
  }
  return narrow != nullptr && WideToNarrow(converted, narrow, narrowSize);
}

}  // namespace vok
