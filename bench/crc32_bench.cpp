// CRC-32 throughput over one 64 MiB buffer: the dispatching entry point, the
// table-only path and zlib's crc32(), as a markdown table.
#include "crypt/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// 64 MiB is 67108864 bytes. Because this is a multiple of 8, the fill loop in main never writes
// past the end.
constexpr size_t kBufferSize = size_t(64) << 20;
// An odd count leaves a single middle element, index 4, as the median.
constexpr int kRuns = 9;

struct Result {
  const char* name;
  double gbPerSecond;  // median over kRuns
  uint32_t crc;
};

// One untimed call comes first, then kRuns timed calls. Only the last CRC is kept for the
// comparison. nth_element puts the median time at index kRuns / 2, and the rate is bytes / seconds
// / 1e9: 67108864 bytes in 0.02 s gives 3.36 GB/s.
template <typename Fn>
Result Measure(const char* name, const std::vector<uint8_t>& buf, Fn fn) {
  std::vector<double> seconds;
  uint32_t crc = 0;
  fn(buf.data(), buf.size());  // warm the caches and the lazily built tables
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    crc = fn(buf.data(), buf.size());
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(seconds.begin(), seconds.begin() + kRuns / 2, seconds.end());
  return {name, double(buf.size()) / seconds[kRuns / 2] / 1e9, crc};
}

// Returns the text after ": " on the first "model name" line, or "unknown" when there is no such
// line or the file cannot be read.
std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

}  // namespace

int main() {
  std::vector<uint8_t> buf(kBufferSize);
  std::mt19937_64 rng(12345);
  // Each 64-bit draw fills eight bytes, lowest byte first. The fixed seed gives the same buffer on
  // every run.
  for (size_t i = 0; i < buf.size(); i += 8) {
    uint64_t v = rng();
    for (int k = 0; k < 8; ++k) buf[i + k] = uint8_t(v >> (8 * k));
  }

  // The portable path is started at 0xFFFFFFFF and its result xored with 0xFFFFFFFF, so its CRC is
  // comparable with zlib's crc32 started at 0.
  const Result results[] = {
      Measure("vok::Crc32Update", buf, [](const uint8_t* p, size_t n) { return vok::Crc32(p, n); }),
      Measure("vok::Crc32UpdatePortable", buf,
              [](const uint8_t* p, size_t n) { return vok::Crc32UpdatePortable(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu; }),
      Measure("zlib crc32()", buf, [](const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); }),
  };
  // zlib is the third entry. Every other row's ratio and CRC check are taken against it.
  const Result& zlib = results[2];

  std::printf("CPU: %s; fast path %s; zlib %s; %zu MiB buffer, median of %d runs\n\n", CpuName().c_str(),
              vok::Crc32FastPathAvailable() ? "available" : "unavailable", zlibVersion(), kBufferSize >> 20, kRuns);
  std::printf("| implementation | GB/s | vs zlib | CRC-32 |\n|---|---:|---:|---|\n");
  bool agree = true;
  for (const Result& r : results) {
    std::printf("| %s | %.2f | %.2fx | %08X |\n", r.name, r.gbPerSecond, r.gbPerSecond / zlib.gbPerSecond, unsigned(r.crc));
    agree = agree && r.crc == zlib.crc;
  }
  // Any disagreement is reported after the table and makes the exit status 1.
  if (!agree) {
    std::printf("\nMISMATCH: the implementations disagree\n");
    return 1;
  }
  std::printf("\nAll three agree: %08X\n", unsigned(zlib.crc));
  return 0;
}
