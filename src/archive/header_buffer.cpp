#include <cstring>

#include "archive/archive_reader.hpp"
#include "crypt/crc32.hpp"

namespace vok {

int HeaderBuffer::Fetch(int count) {
  if (count <= 0) return 0;
  if (cipher != nullptr) {
    // Decrypted bytes not counted yet serve first; a shortfall is read in
    // whole cipher blocks, the chain going on from the previous fetch.
    const int waiting = data.Count() - dataSize;
    if (count > waiting) {
      const int shortfall = (count - waiting + 15) & ~15;
      const int at = data.Count();
      data.Add(shortfall);
      int32_t got = archive_.Read(data.Items() + at, uint32_t(shortfall));
      if (got < 0) got = 0;
      // Only whole blocks decrypt; a cut tail is no part of the header.
      got &= ~15;
      AesCbcDecrypt(*cipher, data.Items() + at, got);
      data.SetSize(at + got);
      if (got == 0) return 0;
      // A block cut short by the end of the file leaves fewer bytes than asked.
      const int available = data.Count() - dataSize;
      const int taken = count < available ? count : available;
      dataSize += taken;
      return taken;
    }
    dataSize += count;
    return count;
  }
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
