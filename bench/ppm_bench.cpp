// PPM block coding: compression and decompression throughput and packed size
// of the context model at orders 6 and 8 with a 64 MiB arena, beside liblzma
// at preset 9 (what `xz -9` does, in process) and libbz2 at level 9 when it
// is there.
//
//   ppm_bench [--size-mib N] [--rounds N] [--dir PATH]
//
// The text corpus is the one lz_bench builds (DIR/text.bin, default
// $TMPDIR/vok-bench-corpus); without it, manual pages and documentation are
// gathered the same way into DIR/ppm-text.bin. Timings are medians of
// --rounds runs; prints a markdown table, then one of packed sizes on that
// corpus, on installer-like text and on the corpus with duplicated chunks,
// with and without the long-match and run escape codes.
#include <lzma.h>
#ifdef VOK_HAVE_BZIP2
#include <bzlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/ppm_encoder.hpp"
#include "text_files.hpp"
#include "timing.hpp"
#include "unpack/ppm_model.hpp"

namespace {

namespace fs = std::filesystem;
using vok::bench::Bytes;
using vok::bench::ReadFile;
using vok::bench::Clock;
using vok::bench::Median;
using vok::bench::Seconds;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "ppm_bench: %s\n", message.c_str());
  std::exit(1);
}

// Manual pages and documentation, gzip files unpacked, other files taken when
// their first 4 KiB hold no NUL byte.
Bytes GatherText(size_t size) {
  Bytes out;
  for (const fs::path& file : vok::bench::SortedFiles({vok::bench::TextRoots[0], vok::bench::TextRoots[1]})) {
    if (out.size() >= size) break;
    vok::bench::AppendText(file, out, size);
  }
  if (out.size() < size) Die("the machine has only " + std::to_string(out.size() >> 20) + " MiB of text");
  return out;
}

class BufferSource final : public vok::PpmByteSource {
 public:
  explicit BufferSource(const Bytes& data) : data_(data) {}
  uint32_t NextByte() override { return pos_ < data_.size() ? data_[pos_++] : 0; }

 private:
  const Bytes& data_;
  size_t pos_ = 0;
};

Bytes PpmCompress(const Bytes& input, int order, int mib) {
  vok::PpmEncoder encoder;
  Bytes out;
  out.reserve(input.size() / 3);
  encoder.StartBlock(out, true, order, mib, -1);
  for (uint8_t c : input) encoder.EncodeByte(c, out);
  encoder.EndBlock(out);
  if (!encoder.Ok()) Die("the PPM encoder failed");
  return out;
}

// The same through EncodeBytes: long repeats and runs as escape codes (or,
// with escapes false, every byte a literal), closed by the end-of-file code.
Bytes PpmCompressBytes(const Bytes& input, int order, int mib, bool escapes) {
  vok::PpmEncoder encoder;
  encoder.useEscapes = escapes;
  Bytes out;
  out.reserve(input.size() / 3);
  encoder.StartBlock(out, true, order, mib, -1);
  encoder.EncodeBytes(input.data(), 0, input.size(), out);
  encoder.EndFile(out);
  if (!encoder.Ok()) Die("the PPM encoder failed");
  return out;
}

// Decodes what PpmCompressBytes wrote, with the escape codes as the LZ
// decoder takes them (the escape byte is 2: the header sets none).
Bytes PpmDecompressBytes(const Bytes& packed, size_t size) {
  vok::PpmModel model;
  BufferSource source(packed);
  uint32_t escape = 2;
  if (!model.InitFromStream(source, escape)) Die("bad PPM header");
  Bytes out;
  out.reserve(size);
  for (;;) {
    const int c = model.DecodeByte();
    if (c < 0) Die("the PPM decoder failed");
    if (uint32_t(c) != escape) {
      out.push_back(uint8_t(c));
      continue;
    }
    const int n = model.DecodeByte();
    if (n == 2) break;
    if (n == 4 || n == 5) {
      size_t dist = 1, len;
      if (n == 4) {
        int b[4];
        for (int& v : b)
          if ((v = model.DecodeByte()) < 0) Die("the PPM decoder failed");
        dist = size_t(b[0]) * 65536 + size_t(b[1]) * 256 + size_t(b[2]) + 2;
        len = size_t(b[3]) + 32;
      } else {
        const int b = model.DecodeByte();
        if (b < 0) Die("the PPM decoder failed");
        len = size_t(b) + 4;
      }
      if (dist > out.size() || out.size() + len > size) Die("a PPM match out of range");
      for (size_t i = 0; i < len; i++) out.push_back(out[out.size() - dist]);
    } else if (n == 0 || n == 3 || n < 0) {
      Die("an unexpected PPM escape code");
    } else {
      out.push_back(uint8_t(escape));
    }
    if (out.size() > size) Die("the PPM stream runs past the input's size");
  }
  return out;
}

Bytes PpmDecompress(const Bytes& packed, size_t size) {
  vok::PpmModel model;
  BufferSource source(packed);
  uint32_t escape = 2;
  if (!model.InitFromStream(source, escape)) Die("bad PPM header");
  Bytes out(size);
  for (size_t i = 0; i < size; i++) {
    const int c = model.DecodeByte();
    if (c < 0) Die("the PPM decoder failed");
    out[i] = uint8_t(c);
  }
  return out;
}

Bytes XzCompress(const Bytes& input) {
  Bytes out(lzma_stream_buffer_bound(input.size()));
  size_t pos = 0;
  if (lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, input.data(), input.size(), out.data(), &pos,
                              out.size()) != LZMA_OK)
    Die("liblzma failed");
  out.resize(pos);
  return out;
}

Bytes XzDecompress(const Bytes& packed, size_t size) {
  Bytes out(size);
  uint64_t memlimit = UINT64_MAX;
  size_t inPos = 0, outPos = 0;
  if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &inPos, packed.size(), out.data(), &outPos,
                                out.size()) != LZMA_OK)
    Die("liblzma decoding failed");
  return out;
}

#ifdef VOK_HAVE_BZIP2
Bytes Bzip2Compress(const Bytes& input) {
  unsigned int size = unsigned(input.size() + input.size() / 100 + 1024);
  Bytes out(size);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                               const_cast<char*>(reinterpret_cast<const char*>(input.data())), unsigned(input.size()), 9,
                               0, 0) != BZ_OK)
    Die("libbz2 failed");
  out.resize(size);
  return out;
}

Bytes Bzip2Decompress(const Bytes& packed, size_t size) {
  Bytes out(size);
  unsigned int outSize = unsigned(size);
  if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outSize,
                                 const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                 unsigned(packed.size()), 0, 0) != BZ_OK)
    Die("libbz2 decoding failed");
  return out;
}
#endif

struct Row {
  std::string name;
  size_t packed = 0;
  double packSeconds = 0, unpackSeconds = 0;
  double unpackMiB = 0;  // the decoder's memory: peak resident growth less its output
};

// A "Vm...:" figure of /proc/self/status in KiB (0 where there is none).
size_t StatusKiB(const char* field) {
  size_t kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, field, n) == 0) kib = size_t(std::strtoull(line + n, nullptr, 10));
    std::fclose(f);
  }
  return kib;
}

// Sets VmHWM back to the current resident size.
void ResetPeakRss() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

template <typename Pack, typename Unpack>
Row Measure(const std::string& name, const Bytes& input, int rounds, Pack pack, Unpack unpack) {
  std::fprintf(stderr, "%s ...\n", name.c_str());
  Row row;
  row.name = name;
  std::vector<double> packTimes, unpackTimes;
  Bytes packed;
  for (int r = 0; r < rounds; r++) {
    Clock::time_point start = Clock::now();
    packed = pack(input);
    packTimes.push_back(Seconds(start));
    const size_t residentKiB = StatusKiB("VmRSS:");
    ResetPeakRss();
    start = Clock::now();
    const Bytes output = unpack(packed, input.size());
    unpackTimes.push_back(Seconds(start));
    const double grownMiB = (double(StatusKiB("VmHWM:")) - double(residentKiB)) / 1024.0 - double(input.size()) / 1048576.0;
    row.unpackMiB = std::max(row.unpackMiB, grownMiB);
    if (output != input) Die(name + ": the round trip differs");
  }
  row.packed = packed.size();
  row.packSeconds = Median(packTimes);
  row.unpackSeconds = Median(unpackTimes);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  size_t sizeMib = 16;
  int rounds = 3;
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp != nullptr && *tmp ? tmp : "/tmp") / "vok-bench-corpus";
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--size-mib" && i + 1 < argc)
      sizeMib = size_t(std::atoi(argv[++i]));
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else
      Die("usage: ppm_bench [--size-mib N] [--rounds N] [--dir PATH]");
  }
  const size_t size = sizeMib << 20;
  Bytes input;
  std::string how;
  if (ReadFile(dir / "text.bin", input, size) && input.size() == size) {
    how = "the first " + std::to_string(sizeMib) + " MiB of " + (dir / "text.bin").string() + " (lz_bench's text corpus)";
  } else if (ReadFile(dir / "ppm-text.bin", input, size) && input.size() == size) {
    how = (dir / "ppm-text.bin").string() + ": manual pages and documentation";
  } else {
    std::fprintf(stderr, "gathering %zu MiB of text ...\n", sizeMib);
    input = GatherText(size);
    std::error_code error;
    fs::create_directories(dir, error);
    vok::bench::WriteFile(dir / "ppm-text.bin", input);
    how = (dir / "ppm-text.bin").string() + ": manual pages and documentation";
  }

  std::vector<Row> rows;
  for (int order : {6, 8}) {
    rows.push_back(Measure(
        "PPM order " + std::to_string(order) + ", 64 MiB", input, rounds,
        [order](const Bytes& in) { return PpmCompress(in, order, 64); }, PpmDecompress));
  }
  for (int order : {6, 8}) {
    rows.push_back(Measure(
        "PPM order " + std::to_string(order) + ", 64 MiB, escapes", input, rounds,
        [order](const Bytes& in) { return PpmCompressBytes(in, order, 64, true); }, PpmDecompressBytes));
  }
  rows.push_back(Measure("xz -9 (liblzma)", input, rounds, XzCompress, XzDecompress));
#ifdef VOK_HAVE_BZIP2
  rows.push_back(Measure("bzip2 -9 (libbz2)", input, rounds, Bzip2Compress, Bzip2Decompress));
#endif

  std::printf("## PPM on a text corpus: %.1f MiB\n\n%s; median of %d runs.\n\n", double(size) / 1048576.0,
              how.c_str(), rounds);
  // Decompression speed as a fraction of xz -d's in the same run, and the
  // decoder's memory (peak resident growth during one decompression, less the
  // output buffer; for PPM that is the arena it touched plus the model).
  double xzUnpackSeconds = 0;
  for (const Row& r : rows)
    if (r.name.rfind("xz", 0) == 0) xzUnpackSeconds = r.unpackSeconds;
  std::printf("| coder | packed bytes | ratio | compress MB/s | decompress MB/s | decompress / xz -d | decoder MiB |\n");
  std::printf("| --- | ---: | ---: | ---: | ---: | ---: | ---: |\n");
  for (const Row& r : rows) {
    std::printf("| %s | %zu | %.2f%% | %.2f | %.2f | %.3fx | %.1f |\n", r.name.c_str(), r.packed,
                100.0 * double(r.packed) / double(size), double(size) / 1e6 / r.packSeconds,
                double(size) / 1e6 / r.unpackSeconds, xzUnpackSeconds / r.unpackSeconds, r.unpackMiB);
  }

#ifndef VOK_HAVE_BZIP2
  std::printf("\n(libbz2 was not found at build time: no bzip2 row.)\n");
#endif

  // Packed sizes on three corpora: the one above, installer-like text, and
  // the one above with duplicated chunks. The rows of the table above give
  // the first; the others are packed once (escape streams are checked).
  struct Sizes {
    std::string name;
    size_t bytes = 0;
    size_t ppm[2][2] = {};  // [order 6, 8][without, with escapes]
    size_t xz = 0, bzip2 = 0;
  };
  std::vector<Sizes> corpora(3);
  corpora[0].name = "manual pages and docs";
  corpora[0].bytes = size;
  for (int o = 0; o < 2; o++)
    for (int e = 0; e < 2; e++) corpora[0].ppm[o][e] = rows[size_t(2 * e + o)].packed;
  corpora[0].xz = rows[4].packed;
#ifdef VOK_HAVE_BZIP2
  corpora[0].bzip2 = rows[5].packed;
#endif
  std::fprintf(stderr, "gathering installer text ...\n");
  const Bytes installer = vok::bench::GatherInstallerText(size);
  const Bytes dedup = vok::bench::DuplicatedChunks(input, size);
  corpora[1].name = "installer text";
  corpora[2].name = "with duplicated chunks";
  const Bytes* corpusData[3] = {&input, &installer, &dedup};
  for (size_t k = 1; k < corpora.size(); k++) {
    Sizes& c = corpora[k];
    const Bytes& data = *corpusData[k];
    c.bytes = data.size();
    std::fprintf(stderr, "%s ...\n", c.name.c_str());
    for (int o = 0; o < 2; o++) {
      c.ppm[o][0] = PpmCompress(data, 6 + 2 * o, 64).size();
      const Bytes packed = PpmCompressBytes(data, 6 + 2 * o, 64, true);
      if (PpmDecompressBytes(packed, data.size()) != data) Die(c.name + ": the round trip with escapes differs");
      c.ppm[o][1] = packed.size();
    }
    c.xz = XzCompress(data).size();
#ifdef VOK_HAVE_BZIP2
    c.bzip2 = Bzip2Compress(data).size();
#endif
  }
  std::printf("\n## Packed size by corpus (%% of the input; escapes: long repeats and runs as escape codes)\n\n");
  std::printf("| corpus | MiB | PPM o6 | PPM o6 escapes | PPM o8 | PPM o8 escapes | xz -9 | bzip2 -9 | o8 / xz | o8 escapes / xz |\n");
  std::printf("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
  for (const Sizes& c : corpora) {
    const double n = double(c.bytes);
    auto pct = [n](size_t v) { return 100.0 * double(v) / n; };
    std::printf("| %s | %.1f | %.2f%% | %.2f%% | %.2f%% | %.2f%% | %.2f%% | ", c.name.c_str(), n / 1048576.0,
                pct(c.ppm[0][0]), pct(c.ppm[0][1]), pct(c.ppm[1][0]), pct(c.ppm[1][1]), pct(c.xz));
    if (c.bzip2 != 0)
      std::printf("%.2f%% | ", pct(c.bzip2));
    else
      std::printf("- | ");
    std::printf("%.3f | %.3f |\n", double(c.ppm[1][0]) / double(c.xz), double(c.ppm[1][1]) / double(c.xz));
  }
  return 0;
}
