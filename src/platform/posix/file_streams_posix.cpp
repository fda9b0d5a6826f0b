// Linux files have no alternate data streams and no Windows security
// descriptors; the running program's path comes from /proc.
#include <unistd.h>

#include "platform/file_streams.hpp"

namespace vok {

bool ListFileStreams(const char*, const WideChar*, DynArray<FileStream>& streams) {
  streams.SetSize(0);
  return true;
}

bool ReadFileSecurity(const char*, const WideChar*, DynArray<uint8_t>& descriptor) {
  descriptor.SetSize(0);
  return false;
}

bool OwnExecutablePath(char* narrow, int narrowSize, WideChar* wide, int wideSize) {
  if (wide != nullptr && wideSize > 0) wide[0] = 0;
  if (narrow == nullptr || narrowSize < 2) return false;
  const ssize_t n = readlink("/proc/self/exe", narrow, size_t(narrowSize));
  // A result that fills the buffer may have been cut.
  if (n <= 0 || n >= narrowSize) {
    narrow[0] = 0;
    return false;
  }
  narrow[n] = 0;
  return true;
}

}  // namespace vok
