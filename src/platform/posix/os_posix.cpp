// Process-level services of the Linux layer: heap, version, clock, last error, exit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "platform/version.hpp"

namespace vok {

void* Alloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void Free(void* pointer) { std::free(pointer); }
void* Realloc(void* pointer, size_t size) { return std::realloc(pointer, size == 0 ? 1 : size); }

// Linux behaves like a current member of the NT family: wide names are preferred.
int WindowsVersion() { return 10; }

uint32_t TickCountMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

uint32_t GetLastOsError() { return uint32_t(errno); }
void SetLastOsError(uint32_t value) { errno = int(value); }

void ExitProcessNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Like the OS exit of the module: no destructors run after a fatal error.
  _exit(code);
}

}  // namespace vok
