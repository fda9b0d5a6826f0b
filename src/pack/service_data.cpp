/*
 * Prepares the payload of service blocks. PackServiceData checksums its input and LZ-packs it,
 * storing the input as it is when packing does not shrink it, and FillSpec copies the result into
 * a block description. Comment text first goes through MakeCommentText, which accepts UTF-16LE
 * with its byte order mark or strict UTF-8 and narrows pure ASCII to single bytes.
 * MakeCommentBlock then packs that text into a block named CMT.
 */
#include "pack/service_data.hpp"

#include <utility>

#include "crypt/crc32.hpp"
#include "pack/lz_encoder.hpp"

namespace vok {

namespace {

// Collects the packed stream; stops once it is no smaller than the input.
class BoundedSink final : public LzSink {
 public:
  BoundedSink(std::vector<uint8_t>& out, size_t limit) : out_(out), limit_(limit) {}
  bool Write(const uint8_t* data, uint32_t count) override {
    // Refuses any write that would make the output as large as the limit, so only a strictly
    // smaller result succeeds: with a limit of 100, at most 99 bytes pass.
    if (out_.size() + count >= limit_) return false;
    out_.insert(out_.end(), data, data + count);
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
  size_t limit_;
};

void AppendUnit(std::vector<uint8_t>& out, uint32_t unit) {
  // Little-endian, low byte first.
  out.push_back(uint8_t(unit));
  out.push_back(uint8_t(unit >> 8));
}

void AppendCodePoint(std::vector<uint8_t>& out, uint32_t cp) {
  if (cp < 0x10000) {
    AppendUnit(out, cp);
    return;
  }
  // Above U+FFFF a surrogate pair carries the remaining 20 bits: U+1F600 becomes 0xF600, giving
  // D83D and then DE00.
  cp -= 0x10000;
  AppendUnit(out, 0xD800 + (cp >> 10));
  AppendUnit(out, 0xDC00 + (cp & 0x3FF));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool Utf8ToUtf16Le(const uint8_t* p, size_t size, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < size) {
    const uint8_t b = p[i];
    uint32_t cp;
    int extra;
    uint32_t least;
    // least is the smallest code point this form may carry; anything below it is an overlong form.
    if (b < 0x80) {
      cp = b, extra = 0, least = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, extra = 1, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, extra = 2, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, extra = 3, least = 0x10000;
    } else {
      return false;
    }
    // Rejects a sequence cut short by the end of the input.
    if (size - i - 1 < size_t(extra)) return false;
    for (int k = 1; k <= extra; k++) {
      const uint8_t c = p[i + size_t(k)];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    AppendCodePoint(out, cp);
    i += size_t(extra) + 1;
  }
  return true;
}

}  // namespace

void ServiceData::FillSpec(ServiceBlockSpec& blockSpec) const {
  // An empty area yields a null pointer rather than the vector's own.
  blockSpec.data = area.empty() ? nullptr : area.data();
  // The size limit in PackServiceData keeps this cast from truncating.
  blockSpec.dataSize = uint32_t(area.size());
  blockSpec.method = method;
  blockSpec.unpVer = unpVer;
  blockSpec.unpSize = unpSize;
  blockSpec.fileCrc = fileCrc;
}

bool PackServiceData(const uint8_t* data, size_t size, int level, ServiceData& out) {
  out = ServiceData();
  // All ones in the low size field reads as "unknown", and service blocks
  // carry no high halves; encryption may add a cipher block of padding.
  if (size >= 0xFFFFFFFFu - 16) return false;
  Crc32BuildTable();
  out.unpSize = uint32_t(size);
  out.fileCrc = Crc32(data, size);
  if (level > 0 && size > 0) {
    if (level > LzEncoder::MaxLevel) level = LzEncoder::MaxLevel;
    LzEncoder encoder;
    LzMemorySource source(data, size);
    // The sink stops the encoder once the output would reach the input size.
    BoundedSink sink(out.area, size);
    if (encoder.Encode(source, sink, level) == LzResult::Done) {
      // The method records the level as an offset from MethodStored.
      out.method = uint8_t(MethodStored + level);
      return true;
    }
    // Any other outcome, including a sink that ran full, drops the partial output and stores the
    // data instead.
    out.area.clear();
  }
  if (size > 0) out.area.assign(data, data + size);
  out.method = MethodStored;
  // Empty input also ends here, stored with an empty area.
  return true;
}

CommentProblem MakeCommentText(const uint8_t* file, size_t size, CommentText& out) {
  out = CommentText();
  if (size > MaxCommentFileSize) return CommentProblem::TooLarge;
  std::vector<uint8_t> units;  // UTF-16LE
  // With a UTF-16LE byte order mark, the units after the mark are taken as they are, without
  // further checks.
  if (size >= 2 && file[0] == 0xFF && file[1] == 0xFE) {
    if (size % 2 != 0) return CommentProblem::OddUtf16;
    units.assign(file + 2, file + size);
  } else {
    // A UTF-8 byte order mark is skipped, and text with no mark at all is read as UTF-8.
    if (size >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) file += 3, size -= 3;
    if (!Utf8ToUtf16Le(file, size, units)) return CommentProblem::NotUtf8;
  }
  bool ascii = true;
  // The text counts as ASCII when every unit has a high byte of 0 and a low byte under 0x80. Empty
  // text counts as ASCII and stays narrow.
  for (size_t i = 0; i < units.size() && ascii; i += 2) ascii = units[i] < 0x80 && units[i + 1] == 0;
  if (ascii) {
    for (size_t i = 0; i < units.size(); i += 2) out.bytes.push_back(units[i]);
  } else {
    out.bytes = std::move(units);
    out.utf16 = true;
  }
  return CommentProblem::None;
}

bool MakeCommentBlock(const CommentText& text, int level, ServiceData& data, ServiceBlockSpec& blockSpec) {
  if (!PackServiceData(text.bytes.data(), text.bytes.size(), level, data)) return false;
  // The spec is reset only after packing succeeds; if packing fails, the spec is left as it was.
  blockSpec = ServiceBlockSpec();
  blockSpec.name = "CMT";
  data.FillSpec(blockSpec);
  blockSpec.subFlags = text.utf16 ? CommentUtf16 : 0;
  return true;
}

}  // namespace vok
