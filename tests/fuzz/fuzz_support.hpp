// Pieces the fuzz targets that drive the engine through files share.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// The folder a target writes its per-input files into. The engine reads
// archives only from files, so every input goes through the file system: on
// a memory file system (/dev/shm) that costs microseconds, on a disk a
// journal write per input. VOK_FUZZ_SCRATCH overrides the choice.
inline std::string MakeScratchDir(const char* name) {
  const char* bases[] = {std::getenv("VOK_FUZZ_SCRATCH"), "/dev/shm", std::getenv("TMPDIR"), "/tmp"};
  for (const char* base : bases) {
    if (base == nullptr || *base == 0 || access(base, W_OK) != 0) continue;
    std::string pattern = std::string(base) + "/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  std::abort();
}

// Sets a large heap block (the decoder's 4 MiB window) back to zeros at the
// cost of the pages an input touched rather than of the whole block: the
// whole pages inside it are handed back to the system, which maps zeros
// again on the next access (that is what MADV_DONTNEED does to private
// anonymous memory, where large heap blocks live); the partial pages at
// either end are cleared by hand.
inline void ZeroPages(void* block, size_t size) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = uintptr_t(block);
  const uintptr_t end = begin + size;
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = end & ~(page - 1);
  if (first >= last) {
    std::memset(block, 0, size);
    return;
  }
  std::memset(block, 0, first - begin);
  std::memset(reinterpret_cast<void*>(last), 0, end - last);
  if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
    std::memset(reinterpret_cast<void*>(first), 0, last - first);
}

}  // namespace fuzz
