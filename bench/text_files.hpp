// The text corpus of the benchmarks: manual pages and documentation, gzip
// files unpacked (needs zlib).
#pragma once

#include <zlib.h>

#include "bench_files.hpp"

namespace vok::bench {

// A gzip file's content, or false when it is not one.
inline bool Gunzip(const Bytes& in, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  out.clear();
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  uint8_t chunk[1 << 16];
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// Appends a text file, up to limit bytes in out: a gzip file unpacked, any
// other file only when its first 4 KiB hold no NUL byte.
inline bool AppendText(const std::filesystem::path& file, Bytes& out, size_t limit) {
  Bytes raw;
  if (!ReadFile(file, raw) || raw.empty()) return false;
  if (file.extension() == ".gz") {
    Bytes plain;
    if (!Gunzip(raw, plain)) return false;
    raw.swap(plain);
  } else if (std::memchr(raw.data(), 0, std::min<size_t>(raw.size(), 4096)) != nullptr) {
    return false;
  }
  out.insert(out.end(), raw.begin(), raw.begin() + std::min(raw.size(), limit - out.size()));
  return true;
}

constexpr const char* TextRoots[] = {"/usr/share/man", "/usr/share/doc"};

}  // namespace vok::bench
