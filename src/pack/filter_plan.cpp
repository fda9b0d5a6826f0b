#include "pack/filter_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace vok {
namespace {

using Blocks = std::vector<FilterBlock>;

struct Range {
  uint64_t start;
  uint64_t end;
};

// Ranges of code shorter than this are not worth a filter definition.
constexpr uint64_t MinCodeRange = 64;
// Statistics are gathered per segment of this size.
constexpr size_t SegmentSize = 0x10000;

// The part of [offset, offset + length) that lies inside the file, or an
// empty range; immune to offsets and lengths near the top of 64 bits.
Range Clip(uint64_t offset, uint64_t length, size_t size) {
  if (offset >= size) return {0, 0};
  return {offset, offset + std::min<uint64_t>(length, size - offset)};
}

bool Fits(uint64_t offset, uint64_t length, size_t size) { return offset <= size && length <= size - offset; }

// Cuts [start, end) into blocks of at most chunk bytes; chunk is a multiple of
// the unit the filter works in (pixel rows, sample frames, channels).
void AddChunked(Blocks& out, StandardFilter kind, uint64_t start, uint64_t end, uint32_t chunk, uint32_t reg0 = 0,
                uint32_t reg1 = 0) {
  while (start < end) {
    uint32_t length = uint32_t(std::min<uint64_t>(chunk, end - start));
    out.push_back({kind, start, length, reg0, reg1});
    start += length;
  }
}

// Sorts and joins overlapping or touching code ranges, then cuts them into
// blocks: sections of one executable often follow each other directly.
void AddCodeRanges(Blocks& out, StandardFilter kind, std::vector<Range>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  size_t i = 0;
  while (i < ranges.size()) {
    Range joined = ranges[i++];
    while (i < ranges.size() && ranges[i].start <= joined.end) joined.end = std::max(joined.end, ranges[i++].end);
    if (joined.end - joined.start >= MinCodeRange) AddChunked(out, kind, joined.start, joined.end, PlanCodeChunk);
  }
}

StandardFilter CodeFilterForPe(uint16_t machine) {
  if (machine == 0x14C || machine == 0x8664) return StandardFilter::E8E9;
  if (machine == 0x200) return StandardFilter::Itanium;
  return StandardFilter::None;
}

StandardFilter CodeFilterForElf(uint16_t machine) {
  if (machine == 3 || machine == 62) return StandardFilter::E8E9;
  if (machine == 50) return StandardFilter::Itanium;
  return StandardFilter::None;
}

// True when the file is a PE image; its code sections become blocks.
bool PlanPe(const uint8_t* data, size_t size, Blocks& out) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  uint64_t header = GetLe32(data + 0x3C);
  if (!Fits(header, 24, size) || memcmp(data + header, "PE\0\0", 4) != 0) return false;
  StandardFilter kind = CodeFilterForPe(GetLe16(data + header + 4));
  uint32_t sectionCount = GetLe16(data + header + 6);
  uint64_t table = header + 24 + GetLe16(data + header + 20);
  if (kind == StandardFilter::None) return true;
  std::vector<Range> ranges;
  for (uint32_t i = 0; i < sectionCount; i++) {
    uint64_t entry = table + uint64_t(i) * 40;
    if (!Fits(entry, 40, size)) break;
    const uint8_t* section = data + entry;
    uint32_t characteristics = GetLe32(section + 36);
    const uint32_t codeOrExecute = 0x00000020 | 0x20000000;
    if ((characteristics & codeOrExecute) == 0) continue;
    Range r = Clip(GetLe32(section + 20), GetLe32(section + 16), size);
    if (r.end > r.start) ranges.push_back(r);
  }
  AddCodeRanges(out, kind, ranges);
  return true;
}

struct ElfLayout {
  bool is64;
  uint64_t programOffset, sectionOffset;
  uint32_t programEntry, programCount, sectionEntry, sectionCount;
};

// True when the file is a little-endian ELF object; executable sections (or,
// without a section table, executable segments) become blocks.
bool PlanElf(const uint8_t* data, size_t size, Blocks& out) {
  if (size < 52 || memcmp(data, "\x7F" "ELF", 4) != 0 || data[5] != 1) return false;
  ElfLayout l;
  if (data[4] == 2) {
    if (size < 64) return false;
    l = {true, GetLe64(data + 32), GetLe64(data + 40), GetLe16(data + 54), GetLe16(data + 56), GetLe16(data + 58),
         GetLe16(data + 60)};
  } else if (data[4] == 1) {
    l = {false, GetLe32(data + 28), GetLe32(data + 32), GetLe16(data + 42), GetLe16(data + 44), GetLe16(data + 46),
         GetLe16(data + 48)};
  } else {
    return false;
  }
  StandardFilter kind = CodeFilterForElf(GetLe16(data + 18));
  if (kind == StandardFilter::None) return true;

  std::vector<Range> ranges;
  const uint32_t minSection = l.is64 ? 64 : 40;
  if (l.sectionEntry >= minSection) {
    for (uint32_t i = 0; i < l.sectionCount; i++) {
      uint64_t entry = l.sectionOffset + uint64_t(i) * l.sectionEntry;
      if (entry < l.sectionOffset || !Fits(entry, minSection, size)) break;
      const uint8_t* s = data + entry;
      const uint32_t noBits = 8;
      const uint64_t execInstr = 4;
      uint64_t flags = l.is64 ? GetLe64(s + 8) : GetLe32(s + 8);
      if (GetLe32(s + 4) == noBits || (flags & execInstr) == 0) continue;
      Range r = l.is64 ? Clip(GetLe64(s + 24), GetLe64(s + 32), size) : Clip(GetLe32(s + 16), GetLe32(s + 20), size);
      if (r.end > r.start) ranges.push_back(r);
    }
  }
  const uint32_t minProgram = l.is64 ? 56 : 32;
  if (ranges.empty() && l.programEntry >= minProgram) {
    for (uint32_t i = 0; i < l.programCount; i++) {
      uint64_t entry = l.programOffset + uint64_t(i) * l.programEntry;
      if (entry < l.programOffset || !Fits(entry, minProgram, size)) break;
      const uint8_t* p = data + entry;
      const uint32_t load = 1, executable = 1;
      uint32_t flags = GetLe32(p + (l.is64 ? 4 : 24));
      if (GetLe32(p) != load || (flags & executable) == 0) continue;
      Range r = l.is64 ? Clip(GetLe64(p + 8), GetLe64(p + 32), size) : Clip(GetLe32(p + 4), GetLe32(p + 16), size);
      if (r.end > r.start) ranges.push_back(r);
    }
  }
  AddCodeRanges(out, kind, ranges);
  return true;
}

// True when the file is an uncompressed 24- or 32-bit BMP.
//
// The rgb filter predicts byte i from the byte 3 before it (left), and from
// the bytes at i - (reg0 - 3) (up) and 3 before that (up-left); so with reg0 =
// bytes per row + 3 the predictor sees the pixel above and the one above left.
// Its colour step adds the byte at reg1 + 1 of every triple to the bytes at
// reg1 and reg1 + 2; green sits in the middle of a stored B, G, R pixel, so
// reg1 = 0 (with 2 it would mix bytes of neighbouring pixels).
//
// Both steps work on triples counted from the block start, so rows must
// keep the triples in step: a row of a multiple of 3 bytes (padding 0, or 3
// bytes of padding that simply form one more pixel). Other rows shift the
// triples by 1 or 2 bytes per row; they get a 3-channel delta instead.
bool PlanBmp(const uint8_t* data, size_t size, Blocks& out) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
  uint32_t pixelOffset = GetLe32(data + 10);
  uint32_t infoSize = GetLe32(data + 14);
  if (infoSize < 40) return false;
  int64_t width = int32_t(GetLe32(data + 18));
  int64_t height = int32_t(GetLe32(data + 22));
  uint32_t bits = GetLe16(data + 28);
  uint32_t compression = GetLe32(data + 30);
  if (width <= 0 || height == 0) return false;
  if (height < 0) height = -height;  // top-down rows filter the same way
  const uint32_t plainRgb = 0, bitFields = 3;
  if (!(bits == 24 && compression == plainRgb) && !(bits == 32 && (compression == plainRgb || compression == bitFields)))
    return false;
  uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
  if (pixelOffset >= size) return false;
  uint64_t rows = std::min<uint64_t>(uint64_t(height), (size - pixelOffset) / rowBytes);
  uint64_t start = pixelOffset, end = start + rows * rowBytes;
  if (rows == 0) return true;
  if (bits == 32) {
    AddChunked(out, StandardFilter::Delta, start, end, PlanDataChunk, 4);
  } else if (rowBytes % 3 == 0 && rowBytes <= PlanDataChunk && rows > 1) {
    uint32_t chunk = uint32_t(PlanDataChunk / rowBytes * rowBytes);
    AddChunked(out, StandardFilter::Rgb, start, end, chunk, uint32_t(rowBytes + 3), 0);
  } else {
    uint32_t chunk = rowBytes <= PlanDataChunk ? uint32_t(PlanDataChunk / rowBytes * rowBytes) : PlanDataChunk / 3 * 3;
    AddChunked(out, StandardFilter::Delta, start, end, chunk, 3);
  }
  return true;
}

// True when the file is a RIFF/WAVE file with a PCM (or float) data chunk.
bool PlanWav(const uint8_t* data, size_t size, Blocks& out) {
  if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) return false;
  uint32_t format = 0, blockAlign = 0, bits = 0;
  bool haveFormat = false;
  Range samples = {0, 0};
  bool haveData = false;
  uint64_t pos = 12;
  while (pos + 8 <= size && !(haveFormat && haveData)) {
    uint64_t length = GetLe32(data + pos + 4);
    uint64_t body = pos + 8;
    if (memcmp(data + pos, "fmt ", 4) == 0 && !haveFormat && Fits(body, 16, size) && length >= 16) {
      format = GetLe16(data + body);
      blockAlign = GetLe16(data + body + 12);
      bits = GetLe16(data + body + 14);
      const uint32_t extensible = 0xFFFE;
      if (format == extensible) format = length >= 40 && Fits(body, 40, size) ? GetLe16(data + body + 24) : 0;
      haveFormat = true;
    } else if (memcmp(data + pos, "data", 4) == 0 && !haveData) {
      samples = Clip(body, length, size);
      haveData = true;
    }
    pos = body + length + (length & 1);
  }
  if (!haveFormat || !haveData) return false;
  const uint32_t pcm = 1, ieeeFloat = 3;
  if ((format != pcm && format != ieeeFloat) || blockAlign == 0 || blockAlign > 64) return true;
  uint64_t end = samples.start + (samples.end - samples.start) / blockAlign * blockAlign;
  uint32_t chunk = PlanDataChunk / blockAlign * blockAlign;
  bool audio = format == pcm && (bits == 8 || bits == 16);
  AddChunked(out, audio ? StandardFilter::Audio : StandardFilter::Delta, samples.start, end, chunk, blockAlign);
  return true;
}

// ---- Statistics for files of no known layout ----

enum class SegmentClass : uint8_t { None, Code, Text, Delta };

struct SegmentVerdict {
  SegmentClass cls = SegmentClass::None;
  uint32_t channels = 0;
  bool operator==(const SegmentVerdict&) const = default;
};

struct Hints {
  bool code = false;
  bool text = false;
};

bool ExtensionIn(std::string_view name, std::initializer_list<std::string_view> list) {
  size_t dot = name.find_last_of('.');
  size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string_view ext = name.substr(dot + 1);
  for (std::string_view candidate : list) {
    if (candidate.size() != ext.size()) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size() && same; i++) same = (ext[i] | 0x20) == candidate[i];
    if (same) return true;
  }
  return false;
}

Hints HintsFromName(std::string_view name) {
  Hints h;
  h.code = ExtensionIn(name, {"exe", "dll", "sys", "ocx", "drv", "cpl", "scr", "com", "obj", "o", "so", "a", "lib", "bin"});
  h.text = ExtensionIn(name, {"txt", "htm", "html", "xml", "csv", "ini", "log", "md", "rtf", "json", "c", "h", "cpp",
                              "hpp", "cs", "java", "py", "js", "css", "sql", "tex", "srt", "nfo", "diz", "inf"});
  return h;
}

// x86 code is full of calls (E8) whose 32-bit relative target is small, so its
// high byte is 00 or FF; in other data only 2 of 256 E8 bytes look like that.
bool LooksLikeCode(const uint8_t* p, size_t n, const Hints& hints) {
  if (n < 1024) return false;
  size_t calls = 0, marks = 0;
  const uint8_t* at = p;
  const uint8_t* last = p + n - 4;
  while (at < last) {
    const uint8_t* hit = static_cast<const uint8_t*>(memchr(at, 0xE8, size_t(last - at)));
    if (hit == nullptr) break;
    marks++;
    if (hit[4] == 0x00 || hit[4] == 0xFF) {
      calls++;
      at = hit + 5;
    } else {
      at = hit + 1;
    }
  }
  size_t need = hints.code ? n / 1024 : n / 512;
  return calls >= need && calls * 2 >= marks;
}

// Sum over the histogram of c * log2(c), from a table: entropy in bits of a
// sample of n bytes is n * log2(n) - this.
class EntropyTable {
 public:
  static constexpr uint32_t Max = 4096;
  EntropyTable() {
    table_[0] = 0;
    for (uint32_t i = 1; i <= Max; i++) table_[i] = float(i * std::log2(double(i)));
  }
  double Bits(const uint32_t* histogram, uint32_t n) const {
    double sum = 0;
    for (int i = 0; i < 256; i++) sum += table_[histogram[i]];
    return double(table_[n]) - sum;
  }

 private:
  float table_[Max + 1];
};

const EntropyTable& Entropy() {
  static const EntropyTable table;
  return table;
}

// Fixed-size records and interleaved channels: the bytes k apart are alike.
// Order-0 entropy of the raw sample against that of the k-byte differences,
// k = 1..32; proposes only a clear gain, and of all channel counts that gain
// about equally (multiples of the record size) the smallest.
uint32_t DeltaChannels(const uint8_t* p, size_t n) {
  constexpr uint32_t MaxChannels = 32;
  constexpr uint32_t Sample = 512;
  if (n < Sample + MaxChannels) return 0;
  // From the middle, with the 32 bytes before it inside the segment.
  const uint8_t* s = p + MaxChannels + (n - Sample - MaxChannels) / 2;
  uint32_t raw[256] = {};
  for (uint32_t i = 0; i < Sample; i++) raw[s[i]]++;
  double rawBits = Entropy().Bits(raw, Sample) / Sample;
  if (rawBits < 1.0) return 0;
  double best[MaxChannels + 1];
  double bestBits = 8.0;
  for (uint32_t k = 1; k <= MaxChannels; k++) {
    uint32_t histogram[256] = {};
    for (uint32_t i = 0; i < Sample; i++) histogram[uint8_t(s[i] - s[int64_t(i) - k])]++;
    best[k] = Entropy().Bits(histogram, Sample) / Sample;
    bestBits = std::min(bestBits, best[k]);
  }
  if (rawBits - bestBits < 0.75 || bestBits > rawBits * 0.85) return 0;
  for (uint32_t k = 1; k <= MaxChannels; k++)
    if (best[k] <= bestBits + 0.1) return k;
  return 0;
}

// Counts the bytes of a sample that are printable ASCII or in valid UTF-8
// sequences, and the capitals; text when almost everything is printable.
struct TextStats {
  size_t bytes = 0, bad = 0, upper = 0, capitalised = 0;
  size_t badLimit = 0;  // past this many the sample is not text: stop counting
};

void AddTextStats(const uint8_t* p, size_t n, TextStats& t) {
  size_t i = 0;
  while (i < n && (p[i] & 0xC0) == 0x80) i++;  // the sample may start inside a sequence
  t.bytes += n - i;
  while (i < n && t.bad <= t.badLimit) {
    uint8_t b = p[i];
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') t.bad++;
      if (b == 0x7F) t.bad++;
      if (b >= 'A' && b <= 'Z') {
        t.upper++;
        if (i + 1 < n && p[i + 1] >= 'a' && p[i + 1] <= 'z') t.capitalised++;
      }
      i++;
      continue;
    }
    size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (b >= 0xF5) len = 0;
    if (len == 0) {
      t.bad++;
      i++;
      continue;
    }
    if (i + len > n) break;  // cut by the sample's end
    size_t k = 1;
    while (k < len && (p[i + k] & 0xC0) == 0x80) k++;
    if (k < len) {
      t.bad++;
      i++;
      continue;
    }
    i += len;
  }
}

SegmentVerdict Classify(const uint8_t* p, size_t n, const Hints& hints) {
  if (LooksLikeCode(p, n, hints)) return {SegmentClass::Code, 0};
  TextStats t;
  constexpr size_t Piece = 2048;
  t.badLimit = std::min(n, 2 * Piece) / (hints.text ? 32 : 100);
  if (n <= 2 * Piece) {
    AddTextStats(p, n, t);
  } else {
    AddTextStats(p, Piece, t);
    AddTextStats(p + n / 2, Piece, t);
  }
  if (t.bytes >= 64 && t.bad <= t.badLimit) {
    // Capitals mostly at the start of words: escaping them lets the same
    // lower-case words match; runs of capitals would only grow.
    if (t.upper * 100 >= t.bytes && t.capitalised * 2 >= t.upper) return {SegmentClass::Text, 0};
    return {};
  }
  if (uint32_t k = DeltaChannels(p, n)) return {SegmentClass::Delta, k};
  return {};
}

uint32_t CountEscapes(const uint8_t* p, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; i++) count += uint32_t(uint8_t(p[i] - 'A') < 26) | uint32_t(p[i] == 2);
  return count;
}

// Upper-case blocks are limited in their escaped form: every capital (and
// every byte 2, the escape itself) takes two bytes. A block too long with its
// escapes is cut back to the limit less its escapes, which then always fits.
void AddTextBlocks(Blocks& out, const uint8_t* data, uint64_t start, uint64_t end) {
  while (start < end) {
    uint32_t length = uint32_t(std::min<uint64_t>(end - start, PlanDataChunk));
    for (;;) {
      uint32_t escapes = CountEscapes(data + start, length);
      if (length + escapes <= PlanDataChunk) break;
      length = PlanDataChunk - escapes;
    }
    out.push_back({StandardFilter::UpperCase, start, length});
    start += length;
  }
}

void PlanBySegments(std::string_view name, const uint8_t* data, size_t size, Blocks& out) {
  Hints hints = HintsFromName(name);
  uint64_t runStart = 0;
  SegmentVerdict run;
  auto flush = [&](uint64_t end) {
    switch (run.cls) {
      case SegmentClass::Code: AddChunked(out, StandardFilter::E8E9, runStart, end, PlanCodeChunk); break;
      case SegmentClass::Text: AddTextBlocks(out, data, runStart, end); break;
      case SegmentClass::Delta:
        AddChunked(out, StandardFilter::Delta, runStart, end, PlanDataChunk / run.channels * run.channels,
                   run.channels);
        break;
      case SegmentClass::None: break;
    }
  };
  for (uint64_t pos = 0; pos < size; pos += SegmentSize) {
    size_t n = size_t(std::min<uint64_t>(SegmentSize, size - pos));
    // A short tail joins the verdict of the segment before it.
    SegmentVerdict v = pos > 0 && n < SegmentSize / 4 ? run : Classify(data + pos, n, hints);
    if (!(v == run)) {
      flush(pos);
      run = v;
      runStart = pos;
    }
  }
  flush(size);
}

}  // namespace

std::vector<FilterBlock> PlanFilters(std::string_view name, const uint8_t* data, size_t size) {
  Blocks out;
  if (data == nullptr || size == 0) return out;
  if (PlanPe(data, size, out) || PlanElf(data, size, out) || PlanBmp(data, size, out) || PlanWav(data, size, out))
    return out;
  PlanBySegments(name, data, size, out);
  return out;
}

}  // namespace vok
