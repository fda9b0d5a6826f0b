// The archive comment and the data of service blocks.
#include <cstring>
#include <new>

#include "archive/archive_reader.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"
#include "unpack/lz_decoder.hpp"

namespace vok {

namespace {

constexpr uint8_t MethodBest = '5';
constexpr uint8_t HighestUnpackVersion = 36;
// Bit 0 of a comment block's sub-flags: the text is UTF-16.
constexpr uint32_t CommentIsUtf16 = 0x01;
// The old-style comment sits inside the main block, after its first 13 bytes.
constexpr int64_t OldCommentOffset = SignatureSize + MainBlockSize;

template <typename T>
void MakeEmpty(DynArray<T>& text) {
  text.SetSize(1);
  text[0] = 0;
}

}  // namespace

bool ArchiveReader::ReadComment(DynArray<char>& text, DynArray<WideChar>* wideText) {
  MakeEmpty(text);
  if (wideText != nullptr) MakeEmpty(*wideText);
  if (!hasComment || !IsOpen()) return false;

  // The caller may be anywhere in its own walk: nothing of it may move.
  FilePositionGuard guard(*this);
  const int64_t savedCurrent = currentBlockPos;
  const int64_t savedNext = nextBlockPos;
  const uint8_t savedType = lastBlockType;

  bool read = false;
  if ((mainBlock.flags & MainOldComment) != 0) {
    // The old form's text is not read: such an archive has no comment here.
    SeekChecked(SeekFromStart, signaturePos + OldCommentOffset);
    ReadBlockHeader();
  } else {
    SeekChecked(SeekFromStart, signaturePos + SignatureSize + mainBlock.headSize);
    if (FindServiceBlock("CMT") != 0) read = ReadCommentData(text, wideText) != 0;
  }

  currentBlockPos = savedCurrent;
  nextBlockPos = savedNext;
  lastBlockType = savedType;
  return read;
}

int ArchiveReader::ReadCommentData(DynArray<char>& text, DynArray<WideChar>* wideText) {
  MakeEmpty(text);
  if (wideText != nullptr) MakeEmpty(*wideText);
  const bool utf16 = (serviceBlock.attributes & CommentIsUtf16) != 0;

  DynArray<uint8_t> data;
  if (!ReadServiceData(&data, nullptr)) return 0;

  if (utf16) {
    const int32_t units = data.Count() / 2;
    DynArray<WideChar> wide(units + 1);
    // Stops after a zero unit: the text ends at its first NUL either way.
    BytesToWide(data.Items(), wide.Items(), units);
    wide[units] = 0;
    // Four bytes per unit hold any code page's form of any UTF-16 text.
    const int64_t room = int64_t(units) * 4 + 1;
    text.SetSize(room < INT32_MAX ? int32_t(room) : INT32_MAX);
    if (!WideToNarrow(wide.Items(), text.Items(), text.Count())) text[0] = 0;
    text.SetSize(int32_t(std::strlen(text.Items())) + 1);
    if (wideText != nullptr) {
      wideText->SetSize(WideLength(wide.Items()) + 1);
      std::memcpy(wideText->Items(), wide.Items(), sizeof(WideChar) * size_t(wideText->Count()));
    }
  } else {
    // Narrow text is the ANSI code page's already: taken as it is.
    text.SetSize(data.Count() + 1);
    if (data.Count() > 0) std::memcpy(text.Items(), data.Items(), size_t(data.Count()));
    text[data.Count()] = 0;
    if (wideText != nullptr) {
      // No narrow byte makes more than one UTF-16 unit.
      wideText->SetSize(text.Count());
      if (!NarrowToWide(text.Items(), wideText->Items(), wideText->Count())) (*wideText)[0] = 0;
      wideText->SetSize(WideLength(wideText->Items()) + 1);
    }
  }
  return text.Count() - 1;
}

bool ArchiveReader::ReadServiceData(DynArray<uint8_t>* buffer, DiskFile* outFile) {
  const FileBlock& block = serviceBlock;
  if (buffer != nullptr) buffer->SetSize(0);

  if (computedHeaderCrc != block.headCrc) {
    ReportError(nullptr, LoadMessage(MsgServiceHeaderCrc), "");
    RecordError(CrcError);
    return false;
  }
  // A size the memory buffer cannot hold is refused like a method out of
  // range: the array would take it for a negative count.
  const bool tooLarge = buffer != nullptr && block.unpSizeLow > uint32_t(INT32_MAX - 1);
  if (block.method < MethodStored || block.method > MethodBest || block.unpVer > HighestUnpackVersion || tooLarge) {
    ReportError(nullptr, LoadMessage(MsgNoText1136), "");
    return false;
  }
  const bool split = (block.flags & FileSplitAfter) != 0;
  if (block.packSizeLow == 0 && !split) return true;

  // Service data is protected by the archive password (the one of encrypted
  // headers); without it the block is not read, and nobody is asked.
  const bool encrypted = (block.flags & FileEncrypted) != 0;
  if (encrypted && settings.password[0] == 0) return false;

  PackedStream& stream = serviceStream;
  stream.Reset();
  // Always set: a key left from an earlier encrypted block must not decrypt
  // a plain one.
  stream.SetKey(encrypted ? block.unpVer : 0, settings.password, block.unpVer >= 36,
                (block.flags & FileSalt) != 0 ? block.salt : nullptr);
  if (buffer != nullptr) {
    buffer->SetSize(int32_t(block.unpSizeLow));
    stream.SetMemoryOutput(buffer->Items(), block.unpSizeLow);
  }
  stream.remainingPacked = block.packSizeLow;
  stream.progress = false;
  stream.archive = this;
  stream.outFile = buffer != nullptr ? nullptr : outFile;
  stream.split = split;
  stream.entryRecord = &serviceBlock;
  stream.discardOutput = false;
  SeekChecked(SeekFromStart, nextBlockPos - int64_t(block.packSize));

  if (block.method == MethodStored) {
    stream.CopyStored(block.unpSizeLow);
  } else {
    // A decoder of its own: the extractor's one may be in the middle of a
    // solid stream, whose state this block must not disturb.
    LzDecoder* decoder = new (std::nothrow) LzDecoder(stream);
    if (decoder == nullptr) ReportMemoryError();
    decoder->PrepareWindow();
    decoder->expectedSize = block.unpSizeLow;
    decoder->Decompress(block.unpVer, false);
    delete decoder;
  }

  // Data that delivers less than the header claims leaves the rest of the
  // buffer unwritten: only what arrived is the block's data.
  if (buffer != nullptr) buffer->SetSize(int32_t(stream.memoryOutput - buffer->Items()));
  stream.memoryOutput = nullptr;
  stream.memoryRoom = 0;
  stream.outFile = nullptr;

  if ((stream.unpCrc ^ 0xFFFFFFFFu) != block.fileCrc) {
    ReportError(nullptr, LoadMessage(MsgNoText1137), OemToAnsiStatic(block.name));
    RecordError(CrcError);
    if (buffer != nullptr) buffer->SetSize(0);
    return false;
  }
  return true;
}

}  // namespace vok
