// Process-level services of the Windows layer: heap, version, clock, last error, exit.
#include <windows.h>

#include <cstdio>

#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "platform/version.hpp"

namespace vok {

// Takes memory from the process heap without zeroing it, and returns null on failure.
void* Alloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void Free(void* pointer) {
  if (pointer != nullptr) HeapFree(GetProcessHeap(), 0, pointer);
}
// HeapReAlloc needs an existing block, so a null pointer is handled by Alloc instead.
void* Realloc(void* pointer, size_t size) {
  if (pointer == nullptr) return Alloc(size);
  return HeapReAlloc(GetProcessHeap(), 0, pointer, size);
}

// Computed on the first call and kept in the statics afterwards.
int WindowsVersion() {
  static bool known = false;
  static int version = 0;
  if (!known) {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // A non-NT platform, or a failed query, leaves the version at 0.
    if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT) version = int(info.dwMajorVersion);
#pragma GCC diagnostic pop
    known = true;
  }
  return version;
}

uint32_t TickCountMs() { return GetTickCount(); }

uint32_t GetLastOsError() { return GetLastError(); }
void SetLastOsError(uint32_t value) { SetLastError(value); }

// Flushes the C streams so that buffered output is written before the process ends.
void ExitProcessNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(UINT(code));
}

}  // namespace vok
