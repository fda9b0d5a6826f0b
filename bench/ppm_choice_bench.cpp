// What the automatic PPM choice buys and what it costs: packed size against
// decoding time, for the share of LZ's size that PPM must save on a run of
// text before the packer takes it (PackSettings::ppmMinGainPercent).
//
//   ppm_choice_bench [--mb N] [--rounds N] [--level L] [--gains 30,20,15,10,5,0]
//
// Four corpora of text files as installers carry them, each up to --mb MiB
// (default 3) in sorted path order: manual pages and documentation (gzip
// ones unpacked), C headers (/usr/include), Python sources and Perl modules.
// Each is packed file by file as `vok a -mL` does (default -m5, with that
// level's model: order 8, 64 MiB at -m5, order 6, 16 MiB at -m3), once per
// file and once solid, with LZ alone, with each minimum gain of --gains and
// with --ppm=size; then every file is decoded in memory by one LzDecoder,
// as the extractor reuses one, and compared with its input. Prints per
// corpus and mode the packed size and its ratio to LZ alone, the share of
// the input PPM took, the decoding throughput (median of --rounds) and its
// ratio to LZ alone, and the decoding time each saved KiB costs against LZ
// alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/stream_packer.hpp"
#include "text_files.hpp"
#include "timing.hpp"
#include "unpack/lz_decoder.hpp"

namespace {

namespace fs = std::filesystem;
using vok::bench::Bytes;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "ppm_choice_bench: %s\n", message.c_str());
  std::exit(1);
}

struct File {
  std::string name;
  Bytes data;
};

struct Corpus {
  const char* name;
  std::vector<File> files;
  size_t bytes = 0;
};

// Text files below the roots whose names end in one of the suffixes (all
// when none is given), up to limit bytes in all.
Corpus Gather(const char* name, std::vector<const char*> roots, std::vector<std::string> suffixes, size_t limit) {
  Corpus corpus{name, {}, 0};
  for (const fs::path& path : vok::bench::SortedFiles(roots)) {
    if (corpus.bytes >= limit) break;
    const std::string s = path.string();
    bool wanted = suffixes.empty();
    for (const std::string& suffix : suffixes)
      wanted = wanted || (s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0);
    if (!wanted) continue;
    File file{s, {}};
    if (!vok::bench::AppendText(path, file.data, limit - corpus.bytes) || file.data.empty()) continue;
    corpus.bytes += file.data.size();
    corpus.files.push_back(std::move(file));
  }
  return corpus;
}

class MemorySink final : public vok::LzSink {
 public:
  bool Write(const uint8_t* data, uint32_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  Bytes bytes;
};

// One file's packed bytes in, its unpacked bytes out into a buffer of its size.
class MemoryPath final : public vok::DecoderDataPath {
 public:
  void Start(const Bytes& packed, uint8_t* out, size_t size) {
    packed_ = &packed;
    read_ = 0;
    out_ = out;
    room_ = size;
    written_ = 0;
  }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    const size_t n = std::min(size_t(count), packed_->size() - read_);
    std::memcpy(buffer, packed_->data() + read_, n);
    read_ += n;
    return int32_t(n);
  }
  void Write(const uint8_t* buffer, int32_t count) override {
    const size_t n = std::min(size_t(count), room_ - written_);
    std::memcpy(out_ + written_, buffer, n);
    written_ += n;
  }
  size_t written() const { return written_; }

 private:
  const Bytes* packed_ = nullptr;
  size_t read_ = 0;
  uint8_t* out_ = nullptr;
  size_t room_ = 0, written_ = 0;
};

struct Packed {
  std::vector<Bytes> files;
  std::vector<bool> solid;
  uint64_t bytes = 0;
  uint64_t ppmInput = 0;
};

Packed Pack(const Corpus& corpus, const vok::PackSettings& settings, bool solid) {
  vok::StreamPacker packer;
  Packed out;
  for (size_t i = 0; i < corpus.files.size(); i++) {
    const File& file = corpus.files[i];
    vok::LzStream stream = vok::LzStream::Alone;
    if (solid) stream = i > 0 && packer.CanContinue() ? vok::LzStream::SolidNext : vok::LzStream::SolidStart;
    const auto plan = packer.Plan(file.name, file.data.data(), file.data.size(), settings, stream);
    for (const vok::PackStretch& part : plan)
      if (part.ppm) out.ppmInput += part.end - part.start;
    MemorySink sink;
    if (packer.PackFile(file.name, file.data.data(), file.data.size(), plan, settings, stream, sink) !=
        vok::LzResult::Done)
      Die("packing " + file.name + " failed");
    out.bytes += sink.bytes.size();
    out.files.push_back(std::move(sink.bytes));
    out.solid.push_back(stream == vok::LzStream::SolidNext);
  }
  return out;
}

// Seconds to decode every file once; checks the output.
double Decode(const Corpus& corpus, const Packed& packed, Bytes& scratch) {
  MemoryPath path;
  vok::LzDecoder decoder(path);
  const auto start = vok::bench::Clock::now();
  for (size_t i = 0; i < corpus.files.size(); i++) {
    const Bytes& data = corpus.files[i].data;
    if (scratch.size() < data.size()) scratch.resize(data.size());
    path.Start(packed.files[i], scratch.data(), data.size());
    decoder.expectedSize = int64_t(data.size());
    decoder.Decompress(29, packed.solid[i]);
    if (path.written() != data.size() || std::memcmp(scratch.data(), data.data(), data.size()) != 0)
      Die("decoding " + corpus.files[i].name + " gave other bytes");
  }
  return vok::bench::Seconds(start);
}

std::vector<int> ParseList(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p != 0;) {
    char* end;
    out.push_back(int(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p != 0) Die(std::string("bad list: ") + text);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 3;
  int rounds = 5, level = 5;
  std::vector<int> gains = {30, 20, 15, 10, 5, 0};
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--mb" && i + 1 < argc) mib = size_t(std::atoi(argv[++i]));
    else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--level" && i + 1 < argc) level = std::clamp(std::atoi(argv[++i]), 3, 5);
    else if (arg == "--gains" && i + 1 < argc) gains = ParseList(argv[++i]);
    else Die("usage: ppm_choice_bench [--mb N] [--rounds N] [--level 3..5] [--gains 30,20,15,10,5,0]");
  }
  const size_t limit = mib << 20;
  std::vector<Corpus> corpora;
  corpora.push_back(Gather("manual text", {"/usr/share/man", "/usr/share/doc"}, {}, limit));
  corpora.push_back(Gather("C headers", {"/usr/include"}, {".h"}, limit));
  corpora.push_back(Gather("Python", {"/usr/lib/python3"}, {".py"}, limit));
  corpora.push_back(Gather("Perl", {"/usr/share/perl", "/usr/share/perl5"}, {".pm"}, limit));

  vok::PackSettings base;
  base.level = level;
  base.ppmOrder = level >= 4 ? 8 : 6;
  base.ppmMemoryMiB = level == 5 ? 64 : level == 4 ? 32 : 16;

  struct Choice {
    std::string name;
    int ppm;
    int gain;
  };
  std::vector<Choice> choices = {{"LZ alone (--ppm-)", -1, 0}};
  for (int g : gains) choices.push_back({"gain >= " + std::to_string(g) + " %", 0, g});
  choices.push_back({"--ppm=size", 2, 0});

  std::printf("Level -m%d (PPM order %d, %d MiB); decoding: median of %d runs, one LzDecoder, in memory.\n",
              level, base.ppmOrder, base.ppmMemoryMiB, rounds);
  Bytes scratch;
  for (const Corpus& corpus : corpora) {
    if (corpus.files.empty()) continue;
    for (int solid = 0; solid < 2; solid++) {
      std::printf("\n### %s, %zu files, %zu bytes, %s\n\n", corpus.name, corpus.files.size(), corpus.bytes,
                  solid ? "solid" : "file by file");
      std::printf("| choice | packed bytes | size / LZ | input in PPM | decode MB/s | time / LZ | ms per KiB saved |\n");
      std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
      double lzSeconds = 0;
      uint64_t lzBytes = 0;
      for (const Choice& choice : choices) {
        vok::PackSettings settings = base;
        settings.ppm = choice.ppm;
        settings.ppmMinGainPercent = choice.gain;
        const Packed packed = Pack(corpus, settings, solid != 0);
        std::vector<double> times;
        for (int r = 0; r < rounds; r++) times.push_back(Decode(corpus, packed, scratch));
        const double seconds = vok::bench::Median(times);
        if (choice.ppm < 0) {
          lzSeconds = seconds;
          lzBytes = packed.bytes;
        }
        const double savedKiB = (double(lzBytes) - double(packed.bytes)) / 1024.0;
        char perKiB[32] = "-";
        if (choice.ppm >= 0 && savedKiB > 0.5)
          std::snprintf(perKiB, sizeof perKiB, "%.2f", (seconds - lzSeconds) * 1000.0 / savedKiB);
        std::printf("| %s | %llu | %.4f | %.1f %% | %.1f | %.2f | %s |\n", choice.name.c_str(),
                    (unsigned long long)packed.bytes, double(packed.bytes) / double(lzBytes),
                    100.0 * double(packed.ppmInput) / double(corpus.bytes), double(corpus.bytes) / seconds / 1e6,
                    seconds / lzSeconds, perKiB);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
