// The text corpora of the benchmarks: manual pages and documentation, gzip
// files unpacked (needs zlib); installer-like text (GatherInstallerText).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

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

// Text of the kind an installer carries, in a fixed order: licence texts
// (/usr/share/common-licenses), package copyright files, README, markdown,
// HTML and plain-text documents under /usr/share/doc (gzip ones unpacked),
// Python sources under /usr/lib/python3*, XML under /usr/share/xml and
// /usr/share/mime. Each of the five kinds first gets an equal share of size;
// what a kind cannot fill goes to the others, in the same order. Returns at
// most size bytes (fewer when the machine has less).
inline Bytes GatherInstallerText(size_t size) {
  namespace fs = std::filesystem;
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
  };
  // The name without a trailing .gz, in lower case.
  auto plainName = [&](const fs::path& file) {
    std::string name = lower(file.filename().string());
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
    return name;
  };
  auto endsWith = [](const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
  };
  std::vector<std::vector<fs::path>> kinds(5);
  kinds[0] = SortedFiles({"/usr/share/common-licenses"});
  for (const fs::path& file : SortedFiles({"/usr/share/doc"})) {
    const std::string name = plainName(file);
    if (name == "copyright") {
      kinds[1].push_back(file);
    } else if (name.rfind("readme", 0) == 0 || endsWith(name, ".md") || endsWith(name, ".markdown") ||
               endsWith(name, ".html") || endsWith(name, ".htm") || endsWith(name, ".txt")) {
      kinds[2].push_back(file);
    }
  }
  std::vector<std::string> pythonRoots;
  std::error_code error;
  for (fs::directory_iterator it("/usr/lib", error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().rfind("python3", 0) == 0) pythonRoots.push_back(it->path().string());
  std::sort(pythonRoots.begin(), pythonRoots.end());
  for (const std::string& root : pythonRoots)
    for (const fs::path& file : SortedFiles({root.c_str()}))
      if (file.extension() == ".py") kinds[3].push_back(file);
  for (const fs::path& file : SortedFiles({"/usr/share/xml", "/usr/share/mime"}))
    if (file.extension() == ".xml") kinds[4].push_back(file);

  Bytes out;
  std::vector<size_t> next(kinds.size(), 0);
  const size_t share = size / kinds.size();
  for (int pass = 0; pass < 2; pass++) {
    for (size_t k = 0; k < kinds.size(); k++) {
      const size_t limit = pass == 0 ? std::min(size, out.size() + share) : size;
      while (next[k] < kinds[k].size() && out.size() < limit) AppendText(kinds[k][next[k]++], out, limit);
    }
  }
  return out;
}

// Text with duplicated chunks, as archives of several versions of a package
// or of files that share boilerplate have: fresh text in 48 KiB pieces, each
// followed by a copy of 4..64 KiB from up to 2 MiB back (about a third of the
// result is such copies). Fixed pseudo-random choices; size bytes unless the
// text runs out first.
inline Bytes DuplicatedChunks(const Bytes& text, size_t size) {
  Bytes out;
  out.reserve(size);
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  size_t pos = 0;
  while (out.size() < size && pos < text.size()) {
    const size_t fresh = std::min({size_t(48) << 10, text.size() - pos, size - out.size()});
    out.insert(out.end(), text.begin() + long(pos), text.begin() + long(pos + fresh));
    pos += fresh;
    const size_t len = std::min<size_t>((4u << 10) + next() % (60u << 10), size - out.size());
    const size_t reach = std::min<size_t>(out.size(), size_t(2) << 20);
    if (len == 0 || reach <= len) continue;
    const size_t from = out.size() - len - next() % (reach - len);
    for (size_t i = 0; i < len; i++) out.push_back(out[from + i]);
  }
  return out;
}

}  // namespace vok::bench
