// What the standard filters are worth: packed sizes of program files, sound
// and images with and without filters, as `vok a` packs them (each file its
// own stream; filters chosen by the planner and kept where a trial wins),
// beside xz -9 and gzip -9 on the same files. Also the packing speed with and
// without filters, which shows the cost of choosing them.
//
// Usage: filter_size_bench [--mb N] [--levels 3,5]
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "media_corpus.hpp"
#include "pack/filtered_source.hpp"
#include "pack/lz_encoder.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using vok::bench::Bytes;
using vok::bench::CountingSink;
using vok::bench::MemorySource;
using vok::bench::ReadFile;
using vok::bench::Clock;
using vok::bench::MakeBmp;
using vok::bench::MakeWav;
using vok::bench::Seconds;

namespace {

struct File {
  std::string name;
  Bytes data;
};

// bytes is the sum of the sizes of the files held, and it is what the limit is checked against.
struct Corpus {
  std::string title;
  std::vector<File> files;
  uint64_t bytes = 0;
};

// Regular files under the roots whose first bytes match magic, in name
// order, until limit bytes; each at least 16 KiB and at most 8 MiB.
void AddPrograms(Corpus& corpus, const std::vector<std::string>& roots, const char* magic, size_t magicSize,
                 const char* suffix, uint64_t limit) {
  std::vector<fs::path> paths;
  for (const std::string& root : roots) {
    std::error_code error;
    // A root that is missing or is not a folder is skipped without a message.
    if (!fs::is_directory(root, error)) continue;
    for (const auto& entry : fs::directory_iterator(root, error)) {
      if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
      const std::string name = entry.path().filename().string();
      // With suffix ".dll", a name must end in those four characters. A name shorter than the
      // suffix is skipped before the compare.
      if (suffix != nullptr && (name.size() < std::strlen(suffix) ||
                                name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) != 0))
        continue;
      paths.push_back(entry.path());
    }
  }
  // Sorting picks the same files on every run for the same folders and limit.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    // The limit is checked before a file is added, so the corpus can pass it by up to one file. At
    // 15 MiB with a 16 MiB limit, a 5 MiB file still goes in and the total becomes 20 MiB.
    if (corpus.bytes >= limit) break;
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    // Only files of 16384 to 8388608 bytes are kept, judged by their size on disk before reading.
    if (error || size < 16384 || size > (8u << 20)) continue;
    File file;
    if (!ReadFile(path, file.data) || file.data.size() < magicSize ||
        std::memcmp(file.data.data(), magic, magicSize) != 0)
      continue;
    file.name = path.filename().string();
    corpus.bytes += file.data.size();
    corpus.files.push_back(std::move(file));
  }
}

struct Packed {
  uint64_t bytes = 0;
  double seconds = 0;
  uint32_t blocks = 0;
};

// The encoder and the trial encoder are reused across files. The time covers choosing filters as
// well as encoding. ChooseFilters' return value is summed into blocks, and the filtered source is
// passed to Encode both as input and as its last argument.
Packed Pack(const Corpus& corpus, int level, bool filters) {
  vok::LzEncoder encoder, trial;
  Packed result;
  for (const File& f : corpus.files) {
    CountingSink sink;
    const Clock::time_point start = Clock::now();
    if (filters) {
      vok::FilterStreamState state;
      vok::FilteredSource source(state);
      result.blocks += vok::ChooseFilters(f.name, f.data.data(), f.data.size(), trial, source);
      encoder.Encode(source, sink, level, vok::LzStream::Alone, &source);
    } else {
      MemorySource source(f.data);
      encoder.Encode(source, sink, level);
    }
    result.seconds += Seconds(start);
    // A file that does not shrink is stored, as vok a does.
    result.bytes += std::min<uint64_t>(sink.bytes, f.data.size());
  }
  return result;
}

// Each file is packed at preset 9 with a CRC-32 check into a buffer sized by
// lzma_stream_buffer_bound. Any failure makes the whole total 0, which then prints as 0%.
uint64_t XzBytes(const Corpus& corpus) {
  uint64_t total = 0;
  for (const File& f : corpus.files) {
    Bytes out(lzma_stream_buffer_bound(f.data.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(9, LZMA_CHECK_CRC32, nullptr, f.data.data(), f.data.size(), out.data(), &pos,
                                out.size()) != LZMA_OK)
      return 0;
    total += pos;
  }
  return total;
}

// zlib's compress2 at level 9 writes into a buffer sized by compressBound. Any failure makes the
// total 0.
uint64_t GzipBytes(const Corpus& corpus) {
  uint64_t total = 0;
  for (const File& f : corpus.files) {
    uLongf size = compressBound(uLong(f.data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, f.data.data(), uLong(f.data.size()), 9) != Z_OK) return 0;
    total += size;
  }
  return total;
}

// A zero whole gives 0 rather than a division by zero.
double Percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0 : 100.0 * double(part) / double(whole); }

}  // namespace

// --mb takes whole MiB through atoi. In --levels every digit 1 to 5 is kept and every other
// character skipped, so "3,5" and "35" both give {3, 5}. An empty result prints no level rows.
int main(int argc, char** argv) {
  uint64_t limit = 16u << 20;
  std::vector<int> levels = {3, 5};
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) {
      limit = uint64_t(std::atoi(argv[++i])) << 20;
    } else if (std::strcmp(argv[i], "--levels") == 0 && i + 1 < argc) {
      levels.clear();
      for (const char* p = argv[++i]; *p != 0; p++)
        if (*p >= '1' && *p <= '5') levels.push_back(*p - '0');
    } else {
      std::fprintf(stderr, "usage: filter_size_bench [--mb N] [--levels 35]\n");
      return 2;
    }
  }

  std::vector<Corpus> corpora(4);
  corpora[0].title = "x86-64 ELF programs";
  AddPrograms(corpora[0], {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}, "\x7f" "ELF", 4, nullptr, limit);
  corpora[1].title = "x86-64 PE programs";
  // The MinGW-w64 runtime libraries come with the cross compiler; Wine's own
  // DLLs hold little code each.
  AddPrograms(corpora[1],
              {"/usr/lib/gcc/x86_64-w64-mingw32/12-win32", "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/adalib",
               "/usr/x86_64-w64-mingw32/lib", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"},
              "MZ", 2, ".dll", limit);
  corpora[2].title = "WAV sound";
  const struct {
    int channels, bits;
  } sounds[] = {{2, 16}, {1, 16}, {2, 8}, {1, 8}};
  // At most four sound files are made, and the loop stops as soon as the limit is reached. Each
  // file's last argument is 11 + i, so files differ and runs repeat.
  for (uint32_t i = 0; i < 4 && corpora[2].bytes < limit; i++) {
    File f{"sound" + std::to_string(i) + ".wav", MakeWav(20, sounds[i].channels, sounds[i].bits, 11 + i)};
    corpora[2].bytes += f.data.size();
    corpora[2].files.push_back(std::move(f));
  }
  corpora[3].title = "24-bit BMP images";
  // The images use the dimensions listed, in order, and the 1023 width is odd. The loop stops at
  // five images or at the limit.
  const uint32_t sizes[][2] = {{1024, 768}, {800, 600}, {1023, 700}, {640, 480}, {1280, 960}};
  for (uint32_t i = 0; i < 5 && corpora[3].bytes < limit; i++) {
    File f{"image" + std::to_string(i) + ".bmp", MakeBmp(sizes[i][0], sizes[i][1], 21 + i)};
    corpora[3].bytes += f.data.size();
    corpora[3].files.push_back(std::move(f));
  }

  std::printf("Packed sizes, each file its own stream, as %% of the input (smaller is better)\n\n");
  std::printf("| corpus | files | MB | level | no filters | filters | filtered blocks | filters/none | xz -9 | gzip -9 |"
              " MB/s none | MB/s filters |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Corpus& c : corpora) {
    if (c.files.empty()) {
      std::printf("| %s | none found | | | | | | | | | | |\n", c.title.c_str());
      continue;
    }
    // The xz and gzip sizes do not depend on the level, so they are computed once per corpus.
    const uint64_t xz = XzBytes(c), gz = GzipBytes(c);
    for (int level : levels) {
      const Packed plain = Pack(c, level, false);
      const Packed filtered = Pack(c, level, true);
      const double mb = double(c.bytes) / 1e6;
      std::printf("| %s | %zu | %.1f | -m%d | %.2f%% | %.2f%% | %u | %.3f | %.2f%% | %.2f%% | %.1f | %.1f |\n",
                  c.title.c_str(), c.files.size(), mb, level, Percent(plain.bytes, c.bytes),
                  Percent(filtered.bytes, c.bytes), filtered.blocks, double(filtered.bytes) / double(plain.bytes),
                  Percent(xz, c.bytes), Percent(gz, c.bytes), mb / plain.seconds, mb / filtered.seconds);
      // Each row is flushed as soon as it is done, so it appears before the next, slower level is
      // packed.
      std::fflush(stdout);
    }
  }
  return 0;
}
