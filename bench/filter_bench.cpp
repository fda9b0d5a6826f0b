// Standard filter throughput: the native x86 call filters as the decoder runs
// them (FilterVm::Run on a compiled standard program, block already in VM
// memory) and the packer's forward transform, beside memcpy of the same
// blocks in the same run.
//
//   filter_bench [--rounds N] [--blocks N] [FILE]
//
// The input is the .text section of FILE, or else of the largest ELF
// executable in /usr/bin, cut into blocks of the largest size the code
// filters take (0x3BFFF bytes). Prints a
// markdown table of the throughput over all blocks, each block timed by the
// median of --rounds runs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/filter_transforms.hpp"
#include "pack/standard_programs.hpp"
#include "bench_files.hpp"
#include "timing.hpp"
#include "unpack/filter_vm.hpp"

namespace fs = std::filesystem;
using vok::bench::Clock;
using vok::bench::Median;
using vok::bench::Seconds;
using vok::bench::Bytes;
using vok::bench::ReadFile;

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "filter_bench: %s\n", what.c_str());
  std::exit(1);
}

fs::path LargestElf(const char* dir) {
  fs::path best;
  uintmax_t bestSize = 0;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code e;
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    uintmax_t size = it->file_size(e);
    if (e || size <= bestSize) continue;
    char magic[4] = {};
    FILE* f = std::fopen(it->path().c_str(), "rb");
    if (f == nullptr) continue;
    bool elf = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0;
    std::fclose(f);
    if (elf) best = it->path(), bestSize = size;
  }
  return best;
}

// The file range of the .text section of an ELF64 file, or the whole file
// when there is none: the filters are meant for machine code.
void CodeRange(const Bytes& file, size_t& begin, size_t& end) {
  begin = 0, end = file.size();
  auto get = [&](size_t at, int bytes) -> uint64_t {
    uint64_t v = 0;
    if (at + size_t(bytes) > file.size()) return 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | file[at + size_t(i)];
    return v;
  };
  if (file.size() < 64 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0 || file[4] != 2) return;
  uint64_t shoff = get(0x28, 8), shentsize = get(0x3A, 2), shnum = get(0x3C, 2), shstrndx = get(0x3E, 2);
  if (shentsize < 64 || shstrndx >= shnum) return;
  uint64_t strings = get(size_t(shoff + shstrndx * shentsize + 0x18), 8);
  for (uint64_t i = 0; i < shnum; i++) {
    size_t header = size_t(shoff + i * shentsize);
    size_t name = size_t(strings + get(header, 4));
    if (name + 6 > file.size() || std::memcmp(file.data() + name, ".text", 6) != 0) continue;
    uint64_t offset = get(header + 0x18, 8), size = get(header + 0x20, 8);
    if (offset + size <= file.size() && size > 0) begin = size_t(offset), end = size_t(offset + size);
    return;
  }
}

struct Block {
  const uint8_t* data;
  uint32_t size;
};

class NativeRunner {
 public:
  explicit NativeRunner(vok::StandardFilter kind) {
    vm.Init();
    uint32_t length = 0;
    const uint8_t* code = vok::StandardProgramBytes(kind, length);
    vm.Compile(code, length, program);
    inv.program = &program;
    inv.globalArea.SetSize(int32_t(vok::VmFixedGlobalSize));
    std::memset(inv.globalArea.Items(), 0, vok::VmFixedGlobalSize);
  }
  void Load(const Block& b) {
    inv.blockSize = b.size;
    inv.initRegs[3] = vok::VmGlobalAddress;
    inv.initRegs[4] = b.size;
    for (int i = 0; i < 7; i++) vok::PutLe32(inv.globalArea.Items() + 4 * i, inv.initRegs[i]);
    vok::PutLe32(inv.globalArea.Items() + 0x1C, b.size);
    vm.CopyToMemory(0, b.data, b.size);
  }
  void Run(uint64_t filePos) { vm.Run(inv, filePos); }
  Bytes Output() const { return Bytes(inv.outData, inv.outData + inv.outSize); }

  vok::FilterVm vm;
  vok::FilterProgram program;
  vok::PendingFilter inv;
};

double MBps(uint64_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  size_t maxBlocks = 32;
  fs::path input;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--blocks" && i + 1 < argc)
      maxBlocks = size_t(std::max(1, std::atoi(argv[++i])));
    else if (!a.empty() && a[0] != '-')
      input = a;
    else
      Die("usage: filter_bench [--rounds N] [--blocks N] [FILE]");
  }
  if (input.empty()) input = LargestElf("/usr/bin");
  if (input.empty()) Die("no ELF file found in /usr/bin; name one");
  Bytes file;
  if (!ReadFile(input, file) || file.empty()) Die("cannot read " + input.string());

  const uint32_t blockSize = vok::StandardCodeLimit - 1;
  std::vector<Block> blocks;
  size_t begin, end;
  CodeRange(file, begin, end);
  for (size_t pos = begin; pos + blockSize <= end && blocks.size() < maxBlocks; pos += blockSize)
    blocks.push_back({file.data() + pos, blockSize});
  if (blocks.empty()) blocks.push_back({file.data() + begin, uint32_t(std::min<size_t>(end - begin, blockSize))});
  uint64_t total = 0;
  size_t calls = 0;
  for (const Block& b : blocks) {
    total += b.size;
    for (uint32_t i = 0; i < b.size; i++) calls += (b.data[i] & 0xFE) == 0xE8;
  }

  std::printf("input: %s, %zu blocks of %u bytes (%.1f MB), %.2f%% bytes 0xE8/0xE9\n\n", input.c_str(), blocks.size(),
              blocks[0].size, double(total) / 1e6, 100.0 * double(calls) / double(total));

  // The forward transform of every block, for the native runs to undo; also
  // checks that they do.
  std::vector<Bytes> forward[2];
  const vok::StandardFilter kinds[2] = {vok::StandardFilter::E8, vok::StandardFilter::E8E9};
  for (int k = 0; k < 2; k++) {
    NativeRunner runner(kinds[k]);
    for (size_t j = 0; j < blocks.size(); j++) {
      Bytes out;
      if (!vok::ForwardFilter(kinds[k], blocks[j].data, blocks[j].size, 0, 0, uint32_t(j * blockSize), out))
        Die("forward transform refused a block");
      runner.Load({out.data(), uint32_t(out.size())});
      runner.Run(j * blockSize);
      Bytes back = runner.Output();
      if (back.size() != blocks[j].size || std::memcmp(back.data(), blocks[j].data, back.size()) != 0)
        Die("round trip mismatch");
      forward[k].push_back(std::move(out));
    }
  }

  // Per block and operation, the time of each round; a block's figure is its
  // median, so a run that the scheduler interrupts does not count.
  const size_t n = blocks.size();
  std::vector<std::vector<double>> copyTimes(n), nativeTimes[2], forwardTimes[2];
  for (int k = 0; k < 2; k++) nativeTimes[k].resize(n), forwardTimes[k].resize(n);
  Bytes sink(blockSize);
  NativeRunner runners[2] = {NativeRunner(kinds[0]), NativeRunner(kinds[1])};
  Bytes out;
  out.reserve(blockSize);
  for (int r = 0; r < rounds; r++) {
    for (size_t j = 0; j < n; j++) {
      auto start = Clock::now();
      std::memcpy(sink.data(), blocks[j].data, blocks[j].size);
      copyTimes[j].push_back(Seconds(start));
      for (int k = 0; k < 2; k++) {
        runners[k].Load({forward[k][j].data(), uint32_t(forward[k][j].size())});
        start = Clock::now();
        runners[k].Run(j * blockSize);
        nativeTimes[k][j].push_back(Seconds(start));
        start = Clock::now();
        vok::ForwardFilter(kinds[k], blocks[j].data, blocks[j].size, 0, 0, uint32_t(j * blockSize), out);
        forwardTimes[k][j].push_back(Seconds(start));
      }
    }
  }
  auto rate = [&](const std::vector<std::vector<double>>& times) {
    double seconds = 0;
    for (const std::vector<double>& t : times) seconds += Median(t);
    return MBps(total, seconds);
  };

  double copy = rate(copyTimes);
  std::printf("| operation (per-block median of %d runs) | MB/s | vs memcpy |\n|---|---:|---:|\n", rounds);
  std::printf("| memcpy of the block | %.0f | 1.00 |\n", copy);
  const char* names[2] = {"E8", "E8/E9"};
  for (int k = 0; k < 2; k++) {
    double native = rate(nativeTimes[k]);
    double fwd = rate(forwardTimes[k]);
    std::printf("| native %s filter (decoder) | %.0f | %.2f |\n", names[k], native, native / copy);
    std::printf("| forward %s transform (packer) | %.0f | %.2f |\n", names[k], fwd, fwd / copy);
  }
  return 0;
}
