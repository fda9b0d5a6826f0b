#include "extract/packed_stream.hpp"

#include <cstring>

#include "archive/archive_reader.hpp"
#include "crypt/crc32.hpp"
#include "crypt/key_derivation.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "ui/ui.hpp"

namespace vok {

namespace {

// The block size of a stored copy; a multiple of 16 so that encrypted data is
// always asked for in whole cipher blocks.
constexpr int32_t StoredCopyBlock = 65536;

// Stored data of at least MappedCopyMinimum bytes is checked and written
// straight from views of MappedCopyView bytes of the archive, handed on in
// pieces of MappedCopyPiece bytes (small enough to stay in the cache between
// the CRC and the write).
constexpr int64_t MappedCopyMinimum = 1 << 20;
constexpr uint32_t MappedCopyView = 8u << 20;
constexpr uint32_t MappedCopyPiece = 256u << 10;

}  // namespace

PackedStream::~PackedStream() = default;

void PackedStream::Reset() {
  skipMode = false;
  split = false;
  switchFailed = false;
  progress = true;
  remainingPacked = 0;
  volumeReadBytes = 0;
  unpWritten = 0;
  unpCrc = 0xFFFFFFFFu;
  packedCrc = 0xFFFFFFFFu;
  memoryOutput = nullptr;
  memoryRoom = 0;
  entryRecord = nullptr;
}

void PackedStream::Attach(ArchiveReader* newArchive, DiskFile* newOutFile) {
  if (newArchive != nullptr) archive = newArchive;
  if (newOutFile != nullptr) outFile = newOutFile;
}

void PackedStream::SetKey(int version, const char* password, bool newKeySwitch, const uint8_t* salt) {
  decryptVersion = password != nullptr && password[0] != 0 ? version : 0;
  // No key of an earlier entry may carry over to one that gets none.
  cipher.direction = 0;
  if (decryptVersion == 0) return;
  DeriveKey(cipher, password, salt, newKeySwitch, version < 29);
}

void PackedStream::SetMemoryOutput(uint8_t* buffer, int64_t room) {
  memoryOutput = buffer;
  memoryRoom = room;
}

int32_t PackedStream::Read(uint8_t* buffer, int32_t count) {
  const int32_t requested = count;
  int32_t total = 0;
  bool readFailed = false;
  while (count > 0) {
    int64_t want = remainingPacked < count ? remainingPacked : count;
    if (want < 0) want = 0;
    if (archive == nullptr || !archive->IsOpen()) return -1;
    int32_t got = archive->Read(buffer + total, uint32_t(want));
    if (got < 0) {
      // Only possible when the archive reports no errors itself.
      readFailed = true;
      break;
    }
    const FileBlock& record = entryRecord != nullptr ? *entryRecord : archive->fileBlock;
    // Only the bytes that arrived: a short read at a cut archive must not
    // feed stale buffer contents into the check of the volume's part.
    if ((record.flags & FileSplitAfter) != 0) packedCrc = Crc32Update(packedCrc, buffer + total, size_t(got));
    volumeReadBytes += got;
    total += got;
    count -= got;
    remainingPacked -= got;
    if (remainingPacked == 0 && split) {
      if (!archive->SwitchToNextVolume(this, commandChar)) {
        switchFailed = true;
        return -1;
      }
      if (count > 0) continue;
    }
    break;
  }
  if (archive != nullptr && progress)
    ReportProgress(uint64_t(volumeLength), uint64_t(archive->currentBlockPos + volumeReadBytes));
  if (!readFailed && decryptVersion != 0 && cipher.direction == 1 && total > 0) {
    // Whole blocks only: a cut archive's short tail is rounded up when the
    // caller's buffer has the room, which a request of whole blocks always has.
    int32_t length = (total + 15) & ~15;
    if (length > requested) length = total & ~15;
    AesCbcDecrypt(cipher, buffer, length);
  }
  PollUserBreak();
  if (readFailed && total == 0) return -1;
  return total;
}

void PackedStream::Write(const uint8_t* buffer, int32_t count) {
  if (count < 0) count = 0;
  if (memoryOutput != nullptr) {
    // What does not fit is dropped; the CRC below still sees it, so the
    // caller's check covers the whole data.
    if (count <= memoryRoom) {
      std::memcpy(memoryOutput, buffer, size_t(count));
      memoryOutput += count;
      memoryRoom -= count;
    }
  } else if (!skipMode && !discardOutput && outFile != nullptr) {
    outFile->Write(buffer, uint32_t(count));
  }
  unpWritten += count;
  if (!skipMode) unpCrc = Crc32Update(unpCrc, buffer, size_t(count));
  PollUserBreak();
}

void PackedStream::CopyStored(int64_t size) {
  CopyStoredMapped(size);
  DynArray<uint8_t> buffer(StoredCopyBlock);
  for (;;) {
    int32_t n = Read(buffer.Items(), StoredCopyBlock);
    if (n <= 0) break;
    if (n >= size) n = int32_t(size > 0 ? size : 0);
    Write(buffer.Items(), n);
    size -= n;
  }
}

// Reading a large stored entry costs a copy from the system's cache into a
// buffer on top of the copy into the output file; a view of the archive saves
// the first. The result is the same as the read loop's: the same bytes are
// written and checked, the same counters move, and the archive is left at the
// end of what was taken. Only plain data that ends in this volume qualifies,
// and only the part that lies inside the file is mapped: the read loop takes
// whatever is left (nothing, or the short end of a cut archive).
void PackedStream::CopyStoredMapped(int64_t& size) {
  if (decryptVersion != 0 || split || skipMode || memoryOutput != nullptr || remainingPacked < MappedCopyMinimum ||
      archive == nullptr || !archive->IsOpen())
    return;
  const int64_t start = archive->Tell();
  const int64_t fileSize = archive->FileSize();
  if (start < 0 || fileSize <= start) return;
  int64_t available = fileSize - start < remainingPacked ? fileSize - start : remainingPacked;
  int64_t position = start;
  FileView view;
  while (available > 0) {
    const uint32_t count = available < MappedCopyView ? uint32_t(available) : MappedCopyView;
    if (!archive->MapForReading(position, count, view)) break;
    for (uint32_t done = 0; done < count; done += MappedCopyPiece) {
      int64_t piece = count - done < MappedCopyPiece ? count - done : MappedCopyPiece;
      if (piece >= size) piece = size > 0 ? size : 0;
      Write(view.data + done, int32_t(piece));
      size -= piece;
    }
    view.Release();
    position += count;
    available -= count;
    remainingPacked -= count;
    volumeReadBytes += count;
    if (progress) ReportProgress(uint64_t(volumeLength), uint64_t(archive->currentBlockPos + volumeReadBytes));
  }
  if (position != start) archive->SeekChecked(SeekFromStart, position);
}

}  // namespace vok
