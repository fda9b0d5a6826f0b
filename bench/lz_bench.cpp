// Compression benchmark: our format-29 decoder and compressor beside zlib,
// libdeflate and liblzma, on a text corpus and a binary corpus made from what
// the machine has installed, plus the peak memory of `vok a` and `vok x`.
//
//   lz_bench [--size-mib N] [--rounds N] [--dir PATH] [--levels 1,3,5] [--skip-memory]
//
// The corpora are built once into --dir (default $TMPDIR/vok-bench-corpus) and
// reused while their size matches. Prints markdown tables; timings of the
// decoders are medians of --rounds runs.
#include <libdeflate.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "crypt/crc32.hpp"
#include "extract/packed_stream.hpp"
#include "pack/lz_encoder.hpp"
#include "unpack/lz_decoder.hpp"
#include "text_files.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using vok::bench::Clock;
using vok::bench::Median;
using vok::bench::Seconds;
using vok::bench::AppendText;
using vok::bench::Bytes;
using vok::bench::MemorySource;
using vok::bench::ReadFile;
using vok::bench::SortedFiles;

namespace {

// Prints the message under the tool's name on standard error and ends the whole process with
// status 1. Every failure in the benchmark goes through here, so no further tables follow a failed
// step.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "lz_bench: %s\n", what.c_str());
  std::exit(1);
}

// MB here is 10^6 bytes, while corpus sizes are printed in MiB. For example, 64 MiB (67108864
// bytes) in 0.5 s gives about 134.2 MB/s.
double MBps(uint64_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }
// Share of whole as a percentage. For example, 20 MiB packed out of 64 MiB input gives 31.25.
double Percent(uint64_t part, uint64_t whole) { return 100.0 * double(part) / double(whole); }

// ---------------------------------------------------------------------------
// Corpora

struct Corpus {
  // Label used in the tables and progress lines, "TEXT" or "BINARY".
  std::string name;
  // One-line account of which files went in, written by BuildCorpus or read back from the .info
  // file next to the corpus.
  std::string how;
  // The cached corpus file; its packed copies and .info file take their names from this path.
  fs::path path;
  // The whole corpus in memory, which is the input to every compressor.
  Bytes data;
};

// Binary: ELF files (executables and shared objects) as they are.
bool AppendElf(const fs::path& file, Bytes& out, size_t limit) {
  // Reads the whole file and keeps it only if it starts with the 4-byte ELF magic. Unreadable or
  // shorter files return false, so the caller does not count them as used.
  Bytes raw;
  if (!ReadFile(file, raw) || raw.size() < 4 || std::memcmp(raw.data(), "\x7F" "ELF", 4) != 0) return false;
  // Copies at most what is left up to limit, so the last file is cut. With limit 64 MiB and 63.5
  // MiB already held, only the first 0.5 MiB of a 2 MiB library goes in. BuildCorpus stops before
  // out reaches limit, so the subtraction stays positive.
  out.insert(out.end(), raw.begin(), raw.begin() + std::min(raw.size(), limit - out.size()));
  return true;
}

// Fills corpus.data with exactly size bytes. It takes them from the cached file at corpus.path, or
// else from files under roots, passed in sorted order to append until the size is reached. append
// must return true only for files it used and must not grow data past its limit.
void BuildCorpus(Corpus& corpus, const std::vector<const char*>& roots, bool (*append)(const fs::path&, Bytes&, size_t),
                 size_t size) {
  const fs::path info = corpus.path.string() + ".info";
  std::error_code error;
  // The cache is used only when the file's size equals the requested size exactly, so a corpus
  // built for --size-mib 64 is rebuilt for 32. The error_code overloads turn a missing file into a
  // miss instead of an exception.
  if (fs::exists(corpus.path, error) && fs::file_size(corpus.path, error) == size && ReadFile(corpus.path, corpus.data)) {
    Bytes how;
    // A missing .info file leaves how empty; the cached data is still used.
    if (ReadFile(info, how)) corpus.how.assign(how.begin(), how.end());
    return;
  }
  std::fprintf(stderr, "building the %s corpus in %s ...\n", corpus.name.c_str(), corpus.path.c_str());
  // Starts from empty, whatever the cache check above left in data.
  corpus.data.clear();
  corpus.data.reserve(size);
  size_t used = 0, seen = 0;
  for (const fs::path& file : SortedFiles(roots)) {
    // Stops at the first file after the corpus is full, so seen counts only the files examined.
    if (corpus.data.size() >= size) break;
    seen++;
    if (append(file, corpus.data, size)) used++;
  }
  // Too few matching files on the machine ends the run; the message rounds the amount found down
  // to whole MiB.
  if (corpus.data.size() < size)
    Die(corpus.name + " corpus: the machine has only " + std::to_string(corpus.data.size() >> 20) + " MiB of such files");
  char how[512];
  // Produces, for example, "812 of the first 1040 files (sorted paths) below /usr/bin and
  // /usr/lib/x86_64-linux-gnu". The second root is named only when there are two.
  std::snprintf(how, sizeof how, "%zu of the first %zu files (sorted paths) below %s%s%s", used, seen, roots[0],
                roots.size() > 1 ? " and " : "", roots.size() > 1 ? roots[1] : "");
  corpus.how = how;
  // Both the corpus and its .info description are written; failure of either ends the run.
  if (!vok::bench::WriteFile(corpus.path, corpus.data) ||
      !vok::bench::WriteFile(info, Bytes(corpus.how.begin(), corpus.how.end())))
    Die("cannot write " + corpus.path.string());
}

// ---------------------------------------------------------------------------
// Our compressor and decoder

class MemorySink final : public vok::LzSink {
 public:
  // Appends every chunk the encoder hands over to out and always reports success, so the encoder
  // never sees a full or failing sink.
  bool Write(const uint8_t* data, uint32_t count) override {
    out.insert(out.end(), data, data + count);
    return true;
  }
  Bytes out;
};

// Encodes the in-memory input at level into a MemorySink. seconds covers Encode alone, not the
// setup of source and sink, and any result other than Done ends the run.
Bytes OurCompress(const Bytes& input, int level, double& seconds) {
  vok::LzEncoder encoder;
  MemorySource source(input);
  MemorySink sink;
  // Reserves half the input size up front; out grows beyond that when the data packs worse.
  sink.out.reserve(input.size() / 2);
  Clock::time_point start = Clock::now();
  if (encoder.Encode(source, sink, level) != vok::LzResult::Done) Die("our compressor failed");
  seconds = Seconds(start);
  return std::move(sink.out);
}

// The decoder as the extractor drives it: the packed data comes from a file
// through a PackedStream, the unpacked bytes go to memory and through the
// CRC32 of the stream. Returns the seconds of Decompress alone.
double OurDecode(vok::LzDecoder& decoder, vok::ArchiveReader& reader, vok::PackedStream& stream,
                 const fs::path& packedFile, uint64_t packedSize, Bytes& output) {
  // Reopens the packed file for every round, so each decode reads the file from its start. The
  // same reader and stream serve all rounds, levels and both corpora.
  if (reader.IsOpen()) reader.Close();
  if (!reader.Open(packedFile.c_str(), nullptr)) Die("cannot open " + packedFile.string());
  // Reset comes before Attach so no state from the previous round carries over. Both packed
  // counters are set to the file size, since the file written by RunCorpus holds nothing but the
  // encoder output.
  stream.Reset();
  stream.Attach(&reader, nullptr);
  stream.progress = false;
  stream.remainingPacked = int64_t(packedSize);
  stream.volumeLength = int64_t(packedSize);
  // Unpacked bytes go straight into output, whose size is the original input's, and the decoder is
  // told to expect exactly that many.
  stream.SetMemoryOutput(output.data(), int64_t(output.size()));
  decoder.expectedSize = int64_t(output.size());
  Clock::time_point start = Clock::now();
  // Only the Decompress call is timed; opening and closing the file fall outside the interval.
  decoder.Decompress(29, false);
  double seconds = Seconds(start);
  reader.Close();
  // Decompress gives no result here, so success is judged by unpWritten matching the expected
  // length. The caller compares the contents on the first round.
  if (uint64_t(stream.unpWritten) != output.size()) Die("our decoder produced the wrong size");
  return seconds;
}

// ---------------------------------------------------------------------------
// Peers

Bytes ZlibCompress(const Bytes& input, int level, double& seconds) {
  // compressBound gives the worst-case size, so compress2 cannot run out of room. size goes in as
  // the capacity and comes back as the actual length, which trims out.
  Bytes out(compressBound(uLong(input.size())));
  uLongf size = uLongf(out.size());
  Clock::time_point start = Clock::now();
  if (compress2(out.data(), &size, input.data(), uLong(input.size()), level) != Z_OK) Die("zlib compress failed");
  seconds = Seconds(start);
  out.resize(size);
  return out;
}

// Decodes into output, which has the original input's size. The length must come back equal, so a
// short result counts as failure. Only the uncompress call is timed.
double ZlibInflate(const Bytes& packed, Bytes& output) {
  uLongf size = uLongf(output.size());
  Clock::time_point start = Clock::now();
  if (uncompress(output.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != output.size())
    Die("zlib inflate failed");
  return Seconds(start);
}

// Not timed; only the size is reported. The compressor is freed before the result is checked, and
// a zero result means the compressed data did not fit.
Bytes DeflateCompress(const Bytes& input, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (c == nullptr) Die("libdeflate_alloc_compressor failed");
  Bytes out(libdeflate_zlib_compress_bound(c, input.size()));
  size_t size = libdeflate_zlib_compress(c, input.data(), input.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  if (size == 0) Die("libdeflate compress failed");
  out.resize(size);
  return out;
}

// Allocating and freeing the decompressor fall outside the timed interval. The byte count reported
// in got must equal the output size.
double DeflateDecompress(const Bytes& packed, Bytes& output) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t got = 0;
  Clock::time_point start = Clock::now();
  libdeflate_result rc = libdeflate_zlib_decompress(d, packed.data(), packed.size(), output.data(), output.size(), &got);
  double seconds = Seconds(start);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS || got != output.size()) Die("libdeflate decompress failed");
  return seconds;
}

// One-shot xz stream with a CRC64 check. It returns only the number of bytes written (pos); the
// packed buffer is dropped, and seconds covers the encode alone.
uint64_t XzSize(const Bytes& input, int preset, double& seconds) {
  Bytes out(lzma_stream_buffer_bound(input.size()));
  size_t pos = 0;
  Clock::time_point start = Clock::now();
  if (lzma_easy_buffer_encode(uint32_t(preset), LZMA_CHECK_CRC64, nullptr, input.data(), input.size(), out.data(), &pos,
                              out.size()) != LZMA_OK)
    Die("liblzma encode failed");
  seconds = Seconds(start);
  return pos;
}

// xz -9 with its dictionary cut to the 4 MiB window of our format: what the
// stronger entropy coder alone is worth.
uint64_t XzWindowSize(const Bytes& input) {
  lzma_options_lzma options;
  // Starts from the preset 9 settings; lzma_lzma_preset returns true when the preset cannot be
  // filled.
  if (lzma_lzma_preset(&options, 9)) Die("liblzma preset 9 unavailable");
  // 4u << 20 is 4194304 bytes.
  options.dict_size = 4u << 20;
  // A chain of one LZMA2 filter, ended by the LZMA_VLI_UNKNOWN entry as liblzma requires.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(lzma_stream_buffer_bound(input.size()));
  size_t pos = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr, input.data(), input.size(), out.data(), &pos,
                                out.size()) != LZMA_OK)
    Die("liblzma encode failed");
  return pos;
}

// ---------------------------------------------------------------------------
// Child processes

struct ChildResult {
  // Wall-clock seconds from before fork until wait4 returns, so process creation and exec are
  // included.
  double seconds = 0;
  // ru_maxrss of the child, which Linux reports in KiB.
  long maxRssKib = 0;
  // Raw wait status, decoded with WIFEXITED and WEXITSTATUS by RunChild.
  int status = 0;
};

// fork, exec in folder with standard output to /dev/null, wait4.
ChildResult Spawn(const std::vector<std::string>& args, const std::string& folder) {
  // argv points into the strings of args, so args must live until execv. The trailing null is the
  // terminator execv needs.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    // Exit codes 126 (chdir failed) and 127 (exec failed) are both nonzero, so RunChild reports
    // the command as failed.
    if (chdir(folder.c_str()) != 0) _exit(126);
    // Only standard output is discarded; standard error stays shared, so the child's error
    // messages remain visible.
    FILE* sink = std::freopen("/dev/null", "w", stdout);
    (void)sink;
    // execv does not search PATH, so args[0] must be a path to the program.
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildResult result;
  rusage usage{};
  // wait4 both reaps the child and fills usage with that child's own resource figures.
  if (wait4(pid, &result.status, 0, &usage) != pid) Die("wait4 failed");
  result.seconds = Seconds(start);
  result.maxRssKib = usage.ru_maxrss;
  return result;
}

// The peak a child reports includes the pages of the process it was forked
// from, before its exec. So the children are started by a launcher forked at
// the start of main, while this process is still small, and it reports each
// child's figures back over a pipe.
struct Launcher {
  // -1 means no launcher is running, which StopLauncher checks.
  pid_t pid = -1;
  // Write end of the request pipe, kept by this process.
  int toLauncher = -1;
  // Read end of the reply pipe, kept by this process.
  int fromLauncher = -1;
} g_launcher;

// Loops because read may return fewer bytes than asked. End of file, an error or an interrupted
// call all give false, which the launcher treats as the signal to quit.
bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Loops over partial writes; any write that returns zero or an error gives false.
bool WriteAll(int fd, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// A request is a length and the folder and the arguments, each ended by NUL;
// length 0 ends the launcher.
void StartLauncher() {
  // request carries lengths and texts from this process to the launcher; reply carries ChildResult
  // records back.
  int request[2], reply[2];
  if (pipe(request) != 0 || pipe(reply) != 0) Die("pipe failed");
  // Flushes before fork, so text already buffered is not printed a second time by a process that
  // inherits the buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  g_launcher.pid = fork();
  if (g_launcher.pid < 0) Die("fork failed");
  // The launcher serves requests until it reads length 0 or end of file. It leaves with _exit, so
  // the copied stdio buffers and exit handlers of this process do not run twice.
  if (g_launcher.pid == 0) {
    close(request[1]);
    close(reply[0]);
    for (;;) {
      uint32_t size = 0;
      if (!ReadAll(request[0], &size, sizeof size) || size == 0) _exit(0);
      std::string text(size, '\0');
      if (!ReadAll(request[0], text.data(), size)) _exit(1);
      std::vector<std::string> parts;
      // Splits the NUL-terminated fields. Since every field ends with NUL, no empty trailing part
      // appears: "dir\0vok\0a\0" gives {"dir", "vok", "a"}.
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
      }
      // The first field is the working folder; the rest form the argument vector.
      const std::string folder = parts.front();
      parts.erase(parts.begin());
      ChildResult result = Spawn(parts, folder);
      // The reply is the raw bytes of ChildResult, which both ends read the same way because the
      // launcher is a fork of this program.
      if (!WriteAll(reply[1], &result, sizeof result)) _exit(1);
    }
  }
  // Closing the unused ends lets each side see end of file once the other closes its end.
  close(request[0]);
  close(reply[1]);
  g_launcher.toLauncher = request[1];
  g_launcher.fromLauncher = reply[0];
}

// Returns at once when no launcher was started, as with --skip-memory. Otherwise it sends length
// 0, closes both pipes and waits for the launcher to exit.
void StopLauncher() {
  if (g_launcher.pid < 0) return;
  uint32_t zero = 0;
  WriteAll(g_launcher.toLauncher, &zero, sizeof zero);
  close(g_launcher.toLauncher);
  close(g_launcher.fromLauncher);
  int status;
  waitpid(g_launcher.pid, &status, 0);
  g_launcher.pid = -1;
}

// Sends a uint32 length, then the folder and each argument ended by NUL, then blocks for the
// reply. StartLauncher must have run first; with the descriptors still -1 the writes fail and the
// run ends.
ChildResult RunChild(const std::vector<std::string>& args, const fs::path& folder) {
  std::string text = folder.string() + '\0';
  for (const std::string& a : args) text += a + '\0';
  const uint32_t size = uint32_t(text.size());
  ChildResult result;
  if (!WriteAll(g_launcher.toLauncher, &size, sizeof size) || !WriteAll(g_launcher.toLauncher, text.data(), size) ||
      !ReadAll(g_launcher.fromLauncher, &result, sizeof result))
    Die("the launcher failed");
  // A child killed by a signal, or one exiting nonzero (including 126 or 127 from Spawn), ends the
  // benchmark with the command line in the message.
  if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    Die("failed: " + line);
  }
  return result;
}

// ---------------------------------------------------------------------------

struct Options {
  // Defaults are 64 MiB corpora, 5 decode rounds and levels 1, 3 and 5; ParseOptions fills dir.
  uint64_t sizeMib = 64;
  int rounds = 5;
  fs::path dir;
  std::vector<int> levels = {1, 3, 5};
  bool skipMemory = false;
};

[[noreturn]] void Usage() {
  Die("usage: lz_bench [--size-mib N (>= 50)] [--rounds N] [--dir PATH] [--levels 1,3,5] [--skip-memory]");
}

// --skip-memory is the only flag without a value. Every other option takes the next argument, and
// a missing value or an unknown option prints the usage and exits.
Options ParseOptions(int argc, char** argv) {
  Options o;
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  o.dir = fs::path(tmp != nullptr && *tmp ? tmp : "/tmp") / "vok-bench-corpus";
  for (int i = 1; i < argc; i++) {
    std::string option = argv[i];
    if (option == "--skip-memory") {
      o.skipMemory = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (option == "--size-mib") {
      // Non-numeric text parses as 0 and is rejected.
      o.sizeMib = std::strtoull(value, nullptr, 10);
      if (o.sizeMib < 1) Usage();
    } else if (option == "--rounds") {
      // A count below 1, or text that parses as 0, becomes 1.
      o.rounds = std::max(1, std::atoi(value));
    } else if (option == "--dir") {
      o.dir = value;
    } else if (option == "--levels") {
      // --levels replaces the default list instead of adding to it.
      o.levels.clear();
      for (const char* p = value; *p;) {
        char* end;
        // Parses a comma-separated list, so "1,3,5" gives 1, 3, 5, and each level must lie within
        // the encoder's MinLevel..MaxLevel. "1,,3" fails on the empty field, and "1;3" fails at
        // the ';'.
        long level = std::strtol(p, &end, 10);
        if (end == p || level < vok::LzEncoder::MinLevel || level > vok::LzEncoder::MaxLevel) Usage();
        o.levels.push_back(int(level));
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != 0) Usage();
      }
      if (o.levels.empty()) Usage();
    } else {
      Usage();
    }
  }
  return o;
}

// One row per level: the packed size, the time of a single compression, and the median decode
// time.
struct LevelResult {
  int level;
  uint64_t size;
  double compressSeconds;
  double decodeSeconds;
};

// Sizes are in bytes and times in seconds; the inflate and libdeflate times are medians over the
// rounds.
struct CorpusResult {
  std::vector<LevelResult> ours;
  uint64_t zlib9Size = 0, zlib6Size = 0, deflate12Size = 0, xz9Size = 0, xzWindowSize = 0;
  double zlib6Seconds = 0, zlib9Seconds = 0, xz9Seconds = 0;
  double inflateSeconds = 0, libdeflateSeconds = 0;
};

// For each level it compresses, writes the packed data next to the corpus, decodes it from that
// file rounds times, keeps the median and deletes the file. Then it runs the peers on the same
// input, and all decoders share one output buffer.
CorpusResult RunCorpus(const Corpus& corpus, const Options& o, vok::LzDecoder& decoder, vok::ArchiveReader& reader,
                       vok::PackedStream& stream) {
  CorpusResult r;
  const Bytes& input = corpus.data;
  Bytes output(input.size());

  for (int level : o.levels) {
    std::fprintf(stderr, "%s: our -m%d ...\n", corpus.name.c_str(), level);
    LevelResult lr{level, 0, 0, 0};
    Bytes packed = OurCompress(input, level, lr.compressSeconds);
    lr.size = packed.size();
    const fs::path file = corpus.path.string() + ".m" + std::to_string(level) + ".lz";
    if (!vok::bench::WriteFile(file, packed)) Die("cannot write " + file.string());
    std::vector<double> times;
    for (int round = 0; round < o.rounds; round++) {
      // Zeroing before each round keeps bytes from an earlier decode from passing the comparison
      // below.
      std::memset(output.data(), 0, output.size());
      times.push_back(OurDecode(decoder, reader, stream, file, packed.size(), output));
      // The contents are checked against the input only after the first round.
      if (round == 0 && output != input) Die("our decoder did not give back the input at -m" + std::to_string(level));
    }
    lr.decodeSeconds = Median(times);
    fs::remove(file);
    r.ours.push_back(lr);
  }

  std::fprintf(stderr, "%s: zlib, libdeflate, liblzma ...\n", corpus.name.c_str());
  r.zlib6Size = ZlibCompress(input, 6, r.zlib6Seconds).size();
  // The level 9 output is kept because it is decoded below; for level 6 only the size and time are
  // kept.
  Bytes zlib9 = ZlibCompress(input, 9, r.zlib9Seconds);
  r.zlib9Size = zlib9.size();
  Bytes deflate12 = DeflateCompress(input, 12);
  r.deflate12Size = deflate12.size();
  std::vector<double> inflateTimes, deflateTimes;
  // zlib and libdeflate decodes alternate within each round, both writing into output.
  for (int round = 0; round < o.rounds; round++) {
    inflateTimes.push_back(ZlibInflate(zlib9, output));
    if (round == 0 && output != input) Die("zlib did not give back the input");
    deflateTimes.push_back(DeflateDecompress(deflate12, output));
    if (round == 0 && output != input) Die("libdeflate did not give back the input");
  }
  r.inflateSeconds = Median(inflateTimes);
  r.libdeflateSeconds = Median(deflateTimes);
  // xz results give only sizes and one compression time; nothing is decoded.
  r.xz9Size = XzSize(input, 9, r.xz9Seconds);
  r.xzWindowSize = XzWindowSize(input);
  return r;
}

// Prints three markdown tables per corpus: decode speeds relative to zlib inflate, compressed
// sizes, and compression speeds.
void PrintCorpus(const Corpus& corpus, const CorpusResult& r, const Options& o) {
  const uint64_t n = corpus.data.size();
  std::printf("\n## %s corpus: %.1f MiB\n\n", corpus.name.c_str(), double(n) / 1048576.0);

  std::printf("### Decompression (MB/s of unpacked data, median of %d)\n\n", o.rounds);
  std::printf("| decoder | data | MB/s | vs zlib inflate |\n|---|---|---:|---:|\n");
  // Every decoder's speed is divided by this, so 900 MB/s against 300 MB/s for inflate prints
  // 3.00.
  const double inflate = MBps(n, r.inflateSeconds);
  for (const LevelResult& lr : r.ours) {
    const double speed = MBps(n, lr.decodeSeconds);
    std::printf("| ours (`LzDecoder`, to memory, CRC32) | our -m%d | %.0f | **%.2f** |\n", lr.level, speed,
                speed / inflate);
  }
  std::printf("| zlib `uncompress` | zlib level 9 | %.0f | 1.00 |\n", inflate);
  const double libdeflate = MBps(n, r.libdeflateSeconds);
  std::printf("| libdeflate `zlib_decompress` | libdeflate level 12 | %.0f | %.2f |\n", libdeflate,
              libdeflate / inflate);

  std::printf("\n### Compressed size (%% of input)\n\n");
  std::printf("| compressor | bytes | %% |\n|---|---:|---:|\n");
  // Picks the highest level run, not the smallest output, for the summary line.
  const LevelResult* strongest = nullptr;
  for (const LevelResult& lr : r.ours) {
    std::printf("| ours -m%d | %" PRIu64 " | %.2f |\n", lr.level, lr.size, Percent(lr.size, n));
    if (strongest == nullptr || lr.level > strongest->level) strongest = &lr;
  }
  std::printf("| gzip -9 (zlib level 9, in process) | %" PRIu64 " | %.2f |\n", r.zlib9Size, Percent(r.zlib9Size, n));
  std::printf("| libdeflate level 12 | %" PRIu64 " | %.2f |\n", r.deflate12Size, Percent(r.deflate12Size, n));
  std::printf("| xz -9 (liblzma preset 9, in process) | %" PRIu64 " | %.2f |\n", r.xz9Size, Percent(r.xz9Size, n));
  std::printf("| xz -9 with a 4 MiB dictionary (our window) | %" PRIu64 " | %.2f |\n", r.xzWindowSize,
              Percent(r.xzWindowSize, n));
  if (strongest != nullptr) {
    // A ratio below 1 means ours is smaller; 0.800 means 80% of the other's size.
    std::printf("\nours -m%d vs gzip -9: **%.3f** of its size; vs xz -9: **%.3f** of its size; vs xz -9 with our "
                "window: %.3f\n",
                strongest->level, double(strongest->size) / double(r.zlib9Size),
                double(strongest->size) / double(r.xz9Size), double(strongest->size) / double(r.xzWindowSize));
  }

  std::printf("\n### Compression speed (MB/s of input, one run each)\n\n");
  std::printf("| compressor | MB/s |\n|---|---:|\n");
  for (const LevelResult& lr : r.ours) std::printf("| ours -m%d | %.1f |\n", lr.level, MBps(n, lr.compressSeconds));
  std::printf("| gzip -6 (zlib level 6, in process) | %.1f |\n", MBps(n, r.zlib6Seconds));
  std::printf("| gzip -9 (zlib level 9, in process) | %.1f |\n", MBps(n, r.zlib9Seconds));
  std::printf("| xz -9 (liblzma preset 9, in process) | %.1f |\n", MBps(n, r.xz9Seconds));
}

#ifdef VOK_TOOL_PATH
// Peak resident memory of `vok a -mN` of the corpus file at each level and of
// `vok x` of the -m3 archive, as whole processes.
void MeasureMemory(const Corpus& corpus, const Options& o) {
  // The work folder is named by process id, so runs sharing one --dir do not collide; it is
  // removed at the end.
  const fs::path work = o.dir / ("memory-" + std::to_string(getpid()));
  fs::create_directories(work / "out");
  std::printf("\n### Peak memory of `vok` on the %s corpus (ru_maxrss of the child process, started by a small "
              "launcher process)\n\n",
              corpus.name.c_str());
  std::printf("| command | peak MiB | seconds |\n|---|---:|---:|\n");
  std::vector<int> levels = o.levels;
  // Level 3 is always added because `vok x` is measured on the -m3 archive. Sorting prints the
  // rows in ascending order.
  if (std::find(levels.begin(), levels.end(), 3) == levels.end()) levels.push_back(3);
  std::sort(levels.begin(), levels.end());
  fs::path m3;
  for (int level : levels) {
    std::fprintf(stderr, "memory: vok a -m%d ...\n", level);
    char method[16], name[16];
    std::snprintf(method, sizeof method, "-m%d", level);
    std::snprintf(name, sizeof name, "m%d.vok", level);
    const fs::path archive = work / name;
    // Runs in the corpus folder with the bare file name, so the extracted file is looked for
    // directly under out.
    ChildResult c = RunChild({VOK_TOOL_PATH, "a", "-q", method, archive.string(),
                              corpus.path.filename().string()},
                             corpus.path.parent_path());
    std::printf("| `vok a -m%d` | %.1f | %.2f |\n", level, double(c.maxRssKib) / 1024.0, c.seconds);
    // Only the -m3 archive is kept for extraction; the others are deleted at once.
    if (level == 3) m3 = archive;
    else fs::remove(archive);
  }
  std::fprintf(stderr, "memory: vok x ...\n");
  ChildResult x = RunChild({VOK_TOOL_PATH, "x", "-q", "-o+", m3.string(), (work / "out").string() + "/"}, work);
  const fs::path extracted = work / "out" / corpus.path.filename();
  std::error_code error;
  // Only the size is checked. A missing file makes file_size fail, which also counts as the wrong
  // size.
  if (fs::file_size(extracted, error) != corpus.data.size()) Die("vok x gave a file of the wrong size");
  std::printf("| `vok x` of the -m3 archive (to disk) | %.1f | %.2f |\n", double(x.maxRssKib) / 1024.0, x.seconds);
  std::printf("\n`vok x` peak: **%.1f MiB** (target < 12 MiB)\n", double(x.maxRssKib) / 1024.0);
  // The error_code overload keeps a failed cleanup from throwing.
  fs::remove_all(work, error);
}
#endif

}  // namespace

// StartLauncher runs before the corpora are read, while this process is still small.
int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  if (!o.skipMemory) StartLauncher();
  fs::create_directories(o.dir);
  // MiB to bytes: 64 << 20 = 67108864.
  const size_t size = size_t(o.sizeMib) << 20;

  Corpus text{"TEXT", "", o.dir / "text.bin", {}};
  BuildCorpus(text, {vok::bench::TextRoots[0], vok::bench::TextRoots[1]}, AppendText, size);
  Corpus binary{"BINARY", "", o.dir / "binary.bin", {}};
  BuildCorpus(binary, {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}, AppendElf, size);

  std::printf("# Compression benchmark\n\n");
  std::printf("Corpora (in %s, cut at %" PRIu64 " MiB, reused while their size matches):\n\n", o.dir.c_str(),
              o.sizeMib);
  std::printf("- TEXT, %zu bytes: manual pages and documentation, `.gz` files unpacked, other files kept when their "
              "first 4 KiB have no NUL byte; %s\n",
              text.data.size(), text.how.c_str());
  std::printf("- BINARY, %zu bytes: ELF executables and libraries as they are; %s\n", binary.data.size(),
              binary.how.c_str());

  vok::ArchiveReader reader;
  vok::PackedStream stream;
  // One decoder bound to the shared stream, with its window prepared once, serves every level of
  // both corpora.
  vok::LzDecoder decoder(stream);
  decoder.PrepareWindow();

  // Text first, then binary; flushing after each prints its tables as soon as they are done.
  for (Corpus* corpus : {&text, &binary}) {
    CorpusResult r = RunCorpus(*corpus, o, decoder, reader, stream);
    PrintCorpus(*corpus, r, o);
    std::fflush(stdout);
  }

#ifdef VOK_TOOL_PATH
  // Memory is measured on the text corpus only.
  if (!o.skipMemory) MeasureMemory(text, o);
#endif
  // Returns at once when the launcher was never started.
  StopLauncher();
  return 0;
}
