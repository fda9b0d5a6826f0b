// The data of service blocks as the writer takes it: the comment's text in the
// form the reader expects, and any service data packed the way the reader
// unpacks it (format 29 LZ, or stored when that is not larger).
#pragma once

#include <vector>

#include "pack/archive_writer.hpp"

namespace vok {

// A service block's data area with what its header says about it.
struct ServiceData {
  std::vector<uint8_t> area;
  uint8_t method = MethodStored;
  uint8_t unpVer = 29;
  uint32_t unpSize = 0;
  uint32_t fileCrc = 0;

  // Sets the data fields of blockSpec (data, dataSize, method, unpVer, unpSize,
  // fileCrc). blockSpec points into area afterwards: keep this object until the
  // block is written.
  void FillSpec(ServiceBlockSpec& blockSpec) const;
};

// Packs size bytes for a service block: LZ at level (1 to 5; the method byte
// is '0' + level) when that comes out smaller than the bytes themselves, else
// stored; level 0 always stores. False (out empty) when size does not fit the
// 32-bit size fields of a service block.
bool PackServiceData(const uint8_t* data, size_t size, int level, ServiceData& out);

// The largest comment file taken. The self-extractor reads its setup script
// from the comment in one piece; a script is a few KiB, and anything near this
// size is surely not one.
constexpr size_t MaxCommentFileSize = 256 * 1024;

// Bit 0 of a "CMT" block's attributes: the text is UTF-16 (little-endian).
constexpr uint32_t CommentUtf16 = 0x0001;

enum class CommentProblem {
  None,
  TooLarge,     // more than MaxCommentFileSize bytes
  NotUtf8,      // no UTF-16LE BOM and not valid UTF-8
  OddUtf16,     // a UTF-16LE BOM and an odd number of bytes
};

// The comment as it is stored.
struct CommentText {
  std::vector<uint8_t> bytes;
  // bytes hold UTF-16LE; otherwise they are ASCII.
  bool utf16 = false;
};

// Turns the bytes of a comment file into the stored text. The file is UTF-16LE
// when it starts with that BOM (FF FE), otherwise UTF-8 (a BOM EF BB BF is
// dropped). Plain ASCII is stored narrow; anything else is stored as UTF-16,
// because the reader takes narrow text in its own ANSI code page, which is not
// the same on every machine. Line ends and NULs are kept as they are.
CommentProblem MakeCommentText(const uint8_t* file, size_t size, CommentText& out);

// Fills blockSpec for the "CMT" block of text, its data packed at level into data
// (see PackServiceData). False when the text is too large for a block.
bool MakeCommentBlock(const CommentText& text, int level, ServiceData& data, ServiceBlockSpec& blockSpec);

}  // namespace vok
