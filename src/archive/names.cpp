#include "archive/names.hpp"

#include <cstring>

#include "platform/text.hpp"

namespace vok {

namespace {

// Hostile headers may claim more than they carry: a byte past the buffer reads
// as 0, the way the zero-filled work buffer would read there.
inline uint32_t ByteAt(const uint8_t* bytes, int size, int index) {
  return index >= 0 && index < size ? bytes[index] : 0;
}

}  // namespace

int DecodeCompactUnicode(const uint8_t* encoded, int encodedSize, const uint8_t* narrow, int narrowSize,
                         WideChar* out, int capacity) {
  if (capacity <= 0) return 0;
  const uint32_t high = ByteAt(encoded, encodedSize, 0) << 8;
  int p = 1;
  int j = 0;
  uint32_t flagByte = 0;
  int pendingOpcodes = 0;
  // Every pass consumes at least one encoded byte, so the loop ends.
  while (p < encodedSize && j < capacity) {
    if (pendingOpcodes == 0) {
      flagByte = ByteAt(encoded, encodedSize, p++);
      pendingOpcodes = 4;
    }
    switch (flagByte >> 6) {
      case 0:
        out[j++] = WideChar(ByteAt(encoded, encodedSize, p++));
        break;
      case 1:
        out[j++] = WideChar(ByteAt(encoded, encodedSize, p++) + high);
        break;
      case 2: {
        const uint32_t low = ByteAt(encoded, encodedSize, p);
        out[j++] = WideChar(low + (ByteAt(encoded, encodedSize, p + 1) << 8));
        p += 2;
        break;
      }
      default: {
        const uint32_t length = ByteAt(encoded, encodedSize, p++);
        if (length & 0x80) {
          const uint32_t correction = ByteAt(encoded, encodedSize, p++);
          for (uint32_t n = (length & 0x7F) + 2; n > 0 && j < capacity; n--, j++)
            out[j] = WideChar(((ByteAt(narrow, narrowSize, j) + correction) & 0xFF) + high);
        } else {
          for (uint32_t n = length + 2; n > 0 && j < capacity; n--, j++)
            out[j] = WideChar(ByteAt(narrow, narrowSize, j));
        }
        break;
      }
    }
    flagByte = (flagByte << 2) & 0xFF;
    pendingOpcodes--;
  }
  if (j >= capacity) j = capacity - 1;
  out[j] = 0;
  return j;
}

void DecodeName(const uint8_t* work, int nameSize, bool fileBlock, FileBlock& record) {
  const int taken = nameSize < NameAreaLimit ? nameSize : NameAreaLimit;
  const char* narrow = reinterpret_cast<const char*>(work);
  const int narrowLength = int(strnlen(narrow, size_t(taken)));

  const int kept = narrowLength < MaxPath - 1 ? narrowLength : MaxPath - 1;
  std::memcpy(record.name, work, size_t(kept));
  record.name[kept] = 0;
  record.wideName[0] = 0;

  if (!fileBlock || (record.flags & FileUnicodeName) == 0) return;
  if (narrowLength == nameSize) {
    // No NUL in the area: the whole name is UTF-8. The narrow twin is kept in
    // the OEM code page like every other stored narrow name.
    Utf8ToWide(narrow, record.wideName, MaxPath);
    if (!WideToNarrow(record.wideName, record.name, MaxPath)) record.name[0] = 0;
    AnsiToOem(record.name, record.name, MaxPath);
  } else {
    // The encoded bytes end with the copied area: an area cut at NameAreaLimit
    // gives up the part that did not fit rather than reading past the buffer.
    const int encodedSize = taken - narrowLength - 1;
    DecodeCompactUnicode(work + narrowLength + 1, encodedSize, work, NameWorkSize, record.wideName, MaxPath);
  }
  if (record.wideName[0] == 0) record.flags &= uint16_t(~FileUnicodeName);
}

void ApplyFileNameFixups(FileBlock& record) {
  // Old versions mark folders only by attribute.
  if (record.unpVer < 20 && (record.attributes & 0x10) != 0) record.flags |= FileDirectoryMask;
  if (record.hostOs >= 6) {
    const bool folder = (record.flags & FileDirectoryMask) == FileDirectoryMask;
    record.attributes = folder ? 0x10 : 0x20;
  }
  // Whole characters only: in a double-byte code page a trail byte may equal '/'.
  for (char* p = record.name; *p != 0; p = NextChar(p))
    if (*p == '/') *p = '\\';
  for (WideChar* p = record.wideName; *p != 0; p++)
    if (*p == u'/') *p = u'\\';
}

int DecodeTimes(const uint8_t* bytes, int size, FileBlock& record) {
  TimeFromDos(record.mtime, record.dosTime);
  record.ctime = TimeRecord();
  record.atime = TimeRecord();
  record.arcTime = TimeRecord();
  if ((record.flags & FileExtendedTime) == 0) return 0;

  int pos = 0;
  auto next = [&]() { return ByteAt(bytes, size, pos++); };
  uint32_t word = next();
  word |= next() << 8;
  TimeRecord* const times[4] = {&record.mtime, &record.ctime, &record.atime, &record.arcTime};
  for (int i = 0; i < 4; i++) {
    const uint32_t group = (word >> (12 - 4 * i)) & 0xF;
    if ((group & 0x8) == 0) continue;
    TimeRecord& time = *times[i];
    // mtime takes its date from the fixed field; the others carry their own.
    if (i != 0) {
      uint32_t dos = 0;
      for (int k = 0; k < 4; k++) dos |= next() << (8 * k);
      TimeFromDos(time, dos);
    }
    if (group & 0x4) time.second++;
    // The bytes present are the most significant ones of a 24-bit count of 100 ns units.
    const int count = int(group & 0x3);
    uint32_t fraction = 0;
    for (int k = 0; k < count; k++) fraction |= next() << (8 * (k + 3 - count));
    time.fraction = int32_t(fraction);
  }
  return pos;
}

}  // namespace vok
