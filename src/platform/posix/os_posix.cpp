// Process-level services of the Linux layer: heap, version, clock, last error, exit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "platform/version.hpp"

namespace vok {

void* Alloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void Free(void* pointer) { std::free(pointer); }
void* Realloc(void* pointer, size_t size) { return std::realloc(pointer, size == 0 ? 1 : size); }

void* AllocLarge(size_t size) {
  // Transparent huge pages: the block is aligned and sized to them so that
  // all of it can be backed by them; the advice is only a hint.
  constexpr size_t kHugePage = size_t(2) << 20;
  if (size < kHugePage) return Alloc(size);
  const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* block = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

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
