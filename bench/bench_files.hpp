// File and stream helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "pack/lz_encoder.hpp"

namespace vok::bench {

using Bytes = std::vector<uint8_t>;

// The file's bytes, at most limit of them.
inline bool ReadFile(const std::filesystem::path& path, Bytes& out, size_t limit = SIZE_MAX) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  uint8_t chunk[1 << 16];
  size_t n;
  while (out.size() < limit && (n = std::fread(chunk, 1, std::min(sizeof chunk, limit - out.size()), f)) > 0)
    out.insert(out.end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

inline bool WriteFile(const std::filesystem::path& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return (std::fclose(f) == 0) && written;
}

// Every regular file below the roots (symbolic links are not followed), in
// sorted path order.
inline std::vector<std::filesystem::path> SortedFiles(const std::vector<const char*>& roots) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* root : roots) {
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
    for (; !error && it != end; it.increment(error)) {
      std::error_code e;
      if (it->is_regular_file(e) && !it->is_symlink(e)) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Bytes in memory as the compressor's input.
class MemorySource final : public LzSource {
 public:
  explicit MemorySource(const Bytes& data) : data_(data) {}
  int32_t Read(uint8_t* buffer, uint32_t count) override {
    const size_t n = std::min<size_t>(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }

 private:
  const Bytes& data_;
  size_t pos_ = 0;
};

// Counts the compressor's output and keeps nothing.
class CountingSink final : public LzSink {
 public:
  bool Write(const uint8_t*, uint32_t count) override {
    bytes += count;
    return true;
  }
  uint64_t bytes = 0;
};

}  // namespace vok::bench
