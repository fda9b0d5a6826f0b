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
// --rounds runs; prints a markdown table.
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
};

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
    start = Clock::now();
    const Bytes output = unpack(packed, input.size());
    unpackTimes.push_back(Seconds(start));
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
  rows.push_back(Measure("xz -9 (liblzma)", input, rounds, XzCompress, XzDecompress));
#ifdef VOK_HAVE_BZIP2
  rows.push_back(Measure("bzip2 -9 (libbz2)", input, rounds, Bzip2Compress, Bzip2Decompress));
#endif

  std::printf("## PPM on a text corpus: %.1f MiB\n\n%s; median of %d runs.\n\n", double(size) / 1048576.0,
              how.c_str(), rounds);
  std::printf("| coder | packed bytes | ratio | compress MB/s | decompress MB/s |\n");
  std::printf("| --- | ---: | ---: | ---: | ---: |\n");
  for (const Row& r : rows) {
    std::printf("| %s | %zu | %.2f%% | %.2f | %.2f |\n", r.name.c_str(), r.packed,
                100.0 * double(r.packed) / double(size), double(size) / 1e6 / r.packSeconds,
                double(size) / 1e6 / r.unpackSeconds);
  }
#ifndef VOK_HAVE_BZIP2
  std::printf("\n(libbz2 was not found at build time: no bzip2 row.)\n");
#endif
  return 0;
}
