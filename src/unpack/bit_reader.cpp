#include "unpack/bit_reader.hpp"

#include <cstring>

#include "platform/errors.hpp"
#include "platform/memory.hpp"

namespace vok {

BitReader::BitReader() {
  buffer = static_cast<uint8_t*>(Alloc(size_t(BufferSize + Slack)));
  if (buffer == nullptr) ReportMemoryError();
  // Zeroed once so that whatever is read beyond the valid data is the same on
  // every run.
  std::memset(buffer, 0, size_t(BufferSize + Slack));
}

BitReader::~BitReader() { Free(buffer); }

}  // namespace vok
