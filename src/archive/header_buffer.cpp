#include <cstring>

#include "archive/archive_reader.hpp"
#include "crypt/crc32.hpp"

namespace vok {

int HeaderBuffer::Fetch(int count) {
  if (count <= 0) return 0;
  // New bytes go right after the counted ones: room a short read left unfilled
  // is dropped, so data never holds a byte that did not come from the file.
  data.SetSize(dataSize);
  data.Add(count);
  int32_t got = archive_.Read(data.Items() + dataSize, uint32_t(count));
  if (got < 0) got = 0;
  dataSize += got;
  data.SetSize(dataSize);
  return got;
}

uint8_t HeaderBuffer::GetByte() {
  // A header may claim fields its size does not hold; those read as 0.
  const uint8_t value = readPos >= 0 && readPos < dataSize ? data[readPos] : 0;
  readPos++;
  return value;
}

uint16_t HeaderBuffer::GetWord() {
  uint16_t value = GetByte();
  value = uint16_t(value | (GetByte() << 8));
  return value;
}

uint32_t HeaderBuffer::GetDword() {
  uint32_t value = 0;
  for (int i = 0; i < 4; i++) value |= uint32_t(GetByte()) << (8 * i);
  return value;
}

void HeaderBuffer::GetBytes(void* dest, int count) {
  if (count <= 0) return;
  uint8_t* out = static_cast<uint8_t*>(dest);
  int available = dataSize - readPos;
  if (available < 0 || readPos < 0) available = 0;
  const int copied = count < available ? count : available;
  if (copied > 0) std::memcpy(out, data.Items() + readPos, size_t(copied));
  if (copied < count) std::memset(out + copied, 0, size_t(count - copied));
  readPos += count;
}

uint32_t HeaderBuffer::HeaderCrc(bool upToReadPos) const {
  if (dataSize <= 2) return 0xFFFFFFFFu;
  // A parse that ran past the fetched bytes covers no more than were fetched.
  const int end = upToReadPos && readPos < dataSize ? readPos : dataSize;
  if (end <= 2) return 0xFFFFFFFFu;
  return Crc32Update(0xFFFFFFFFu, data.Items() + 2, size_t(end - 2));
}

}  // namespace vok
