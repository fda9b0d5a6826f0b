// Archive throughput: stored extraction of one large file beside `cp` of the
// same file, and the header walk of an archive with many entries.
//
//   archive_bench [--size-mib N] [--entries N] [--rounds N] [--dir PATH]
//
// Everything is made in a temporary folder below --dir (default: $TMPDIR or
// /tmp) and removed afterwards. Prints markdown tables of medians.
#include <sys/wait.h>
#include <unistd.h>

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
#include "timing.hpp"
#include "extract/extractor.hpp"
#include "pack/archive_writer.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "sfx/settings.hpp"

namespace fs = std::filesystem;
using vok::bench::Clock;
using vok::bench::Median;
using vok::bench::Seconds;

namespace {

// Every failed step ends the whole run here with exit status 1 and a one-line message on standard
// error, so no time is ever reported for a step that went wrong.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "archive_bench: %s\n", what);
  std::exit(1);
}

// Incompressible-looking bytes, fast to make.
void FillRandom(std::vector<uint8_t>& buffer, uint64_t& state) {
  // Each pass applies three shift-and-xor steps to the 64-bit state and copies all 8 bytes of it
  // in host byte order. Only whole 8-byte words are written, so a buffer whose size is not a
  // multiple of 8 keeps its last bytes. The state is carried across calls, so each 1 MiB chunk of
  // the source differs from the one before.
  for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&buffer[i], &state, 8);
  }
}

void MakeSource(const std::string& path, uint64_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Die("cannot create the source file");
  std::vector<uint8_t> buffer(1 << 20);
  // A fixed starting state makes every run write the same bytes for a given size.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint64_t done = 0; done < size; done += buffer.size()) {
    FillRandom(buffer, state);
    // The last chunk may be short: for a size of 1.5 MiB the first write is 1 MiB and the second
    // is min(1 MiB, 0.5 MiB) = 0.5 MiB, although the whole buffer was filled.
    size_t n = size_t(std::min<uint64_t>(buffer.size(), size - done));
    if (std::fwrite(buffer.data(), 1, n, f) != n) Die("cannot write the source file");
  }
  // Buffered bytes reach the file only when it is flushed, so a failed close can still mean a
  // short file.
  if (std::fclose(f) != 0) Die("cannot write the source file");
}

// Builds an archive with one stored entry read from the source file. The entry size must equal the
// source size. The name given here is the file that TimeExtraction and the checks in main expect
// to find in the output folder.
void WriteStoredArchive(const std::string& archive, const std::string& source, const char* name, uint64_t size) {
  vok::ArchiveWriter writer;
  if (!writer.Create(archive.c_str(), nullptr)) Die(writer.ErrorMessage());
  vok::DiskFile input;
  if (!input.Open(source.c_str(), nullptr, false)) Die("cannot open the source file");
  vok::ArchiveEntry entry;
  entry.name = name;
  entry.size = size;
  entry.attributes = vok::AttrArchive;
  // Because of the short-circuit, Finish runs only after AddStoredFile has succeeded.
  if (!writer.AddStoredFile(entry, input) || !writer.Finish()) Die(writer.ErrorMessage());
}

// Every entry carries the same 16 bytes: the characters of data, without its terminating NUL.
// Entries are grouped 1000 to a folder, so i = 123456 gives "folder123\entry123456.txt". The
// second (0..59) and the fraction (i % 10000000) vary with i, so neighbouring headers differ.
void WriteManyEntries(const std::string& archive, int count) {
  vok::ArchiveWriter writer;
  if (!writer.Create(archive.c_str(), nullptr)) Die(writer.ErrorMessage());
  vok::FileBlockOptions options;
  static const char data[] = "0123456789abcdef";
  for (int i = 0; i < count; i++) {
    char name[64];
    std::snprintf(name, sizeof name, "folder%03d\\entry%06d.txt", i / 1000, i);
    vok::ArchiveEntry entry;
    entry.name = name;
    entry.size = 16;
    entry.attributes = vok::AttrArchive;
    entry.mtime.year = 2026;
    entry.mtime.month = 12;
    entry.mtime.day = 13;
    entry.mtime.hour = 1;
    entry.mtime.minute = 2;
    entry.mtime.second = i % 60;
    entry.mtime.fraction = i % 10000000;
    if (!writer.AddFileBlock(entry, options, data, 16, 0)) Die(writer.ErrorMessage());
  }
  if (!writer.Finish()) Die(writer.ErrorMessage());
}

// Runs a program with arguments, its standard output sent to /dev/null.
double TimeProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  // The time covers fork, exec, process start-up and exit, as when cp is run from a shell.
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* sink = std::freopen("/dev/null", "w", stdout);
    (void)sink;
    execvp(argv[0], argv.data());
    // This line is reached only if exec failed. _exit skips the stdio flush and exit handlers of
    // the copied process, and status 127 makes the parent stop with "failed: " and the program
    // name.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = Seconds(start);
  // Death by a signal or any non-zero exit status stops the benchmark instead of recording a time.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(("failed: " + args[0]).c_str());
  return seconds;
}

// The error state is global and is read after ExtractAll, so it is reset first; otherwise a
// failure left by an earlier call would be seen again. The overwrite-all flag is also global. A
// trailing slash is added to the destination folder. The timing covers building the Extractor and
// the whole extraction, and exactly one extracted file is required.
double TimeExtraction(const std::string& archive, const std::string& dest) {
  vok::ResetErrorState();
  vok::g_settings.overwriteAll = true;
  vok::ExtractionSettings settings;
  settings.fileMasks.AddText("*");
  settings.archiveNames.AddText(archive.c_str(), nullptr);
  vok::CopyString(settings.destFolder, (dest + "/").c_str(), vok::MaxPath);
  Clock::time_point start = Clock::now();
  vok::Extractor extractor;
  extractor.ExtractAll(settings);
  double seconds = Seconds(start);
  if (vok::g_errorState.exitCode != vok::Success || extractor.extractedCount != 1) Die("extraction failed");
  return seconds;
}

// Reads every header of the archive; returns the seconds and counts the file headers.
double TimeWalk(const std::string& archive, int& headers) {
  Clock::time_point start = Clock::now();
  vok::ExtractionSettings settings;
  vok::ArchiveReader reader(&settings);
  if (!reader.OpenArchive(archive.c_str(), nullptr)) Die("cannot open the archive");
  headers = 0;
  while (reader.ReadBlockHeader() > 0 && reader.lastBlockType != vok::EndBlockType) {
    if (reader.lastBlockType == vok::FileBlockType) headers++;
    reader.SkipToNextBlock();
  }
  return Seconds(start);
}

}  // namespace

// Options are read in pairs, so a lone trailing argument is ignored. Rounds are clamped to at
// least 1. An empty TMPDIR counts as unset.
int main(int argc, char** argv) {
  uint64_t sizeMib = 512;
  int entries = 100000;
  int rounds = 5;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--size-mib") sizeMib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (option == "--entries") entries = std::atoi(argv[i + 1]);
    else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--dir") base = argv[i + 1];
    else Die("usage: archive_bench [--size-mib N] [--entries N] [--rounds N] [--dir PATH]");
  }
  // The process id in the folder name keeps runs that happen at the same time apart.
  fs::path work = fs::path(base) / ("vok-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string source = (work / "source.bin").string();
  const std::string stored = (work / "stored.vok").string();
  const std::string many = (work / "many.vok").string();
  const std::string out = (work / "out").string();
  // MiB to bytes: the default of 512 gives 536870912.
  const uint64_t size = sizeMib << 20;

  std::fprintf(stderr, "making %" PRIu64 " MiB of data and the archives in %s ...\n", sizeMib, work.c_str());
  MakeSource(source, size);
  WriteStoredArchive(stored, source, "big.bin", size);
  WriteManyEntries(many, entries);
  fs::create_directories(out);

  // Warm the page cache for both readers, then alternate so that both see
  // the same machine state.
  TimeProgram({"cp", stored, out + "/warm.bin"});
  fs::remove(out + "/warm.bin");
  std::vector<double> copyTimes, extractTimes, toolTimes;
  // cp copies the archive itself: the same bytes, read from the same cached
  // pages as the extraction reads them (how a file was written decides how
  // its pages are cached, and that alone moves a copy by a third). Each
  // timing starts with nothing left to write back from the one before, and
  // the order alternates.
  auto copy = [&] {
    sync();
    copyTimes.push_back(TimeProgram({"cp", stored, out + "/copy.bin"}));
    fs::remove(out + "/copy.bin");
  };
  auto extract = [&] {
    sync();
    extractTimes.push_back(TimeExtraction(stored, out));
    if (fs::file_size(out + "/big.bin") != size) Die("the extracted file has the wrong size");
    fs::remove(out + "/big.bin");
  };
  auto tool = [&] {
    sync();
#ifdef VOK_TOOL_PATH
    // Without VOK_TOOL_PATH this lambda does nothing. toolTimes then stays empty and the table
    // leaves out the tool rows.
    toolTimes.push_back(TimeProgram({VOK_TOOL_PATH, "x", "-q", "-o+", stored, out}));
    if (fs::file_size(out + "/big.bin") != size) Die("the extracted file has the wrong size");
    fs::remove(out + "/big.bin");
#endif
  };
  // With an even number of rounds, cp and the tool each go first equally often. The in-process
  // extraction is always in the middle.
  for (int r = 0; r < rounds; r++) {
    if (r % 2 == 0) {
      copy();
      extract();
      tool();
    } else {
      tool();
      extract();
      copy();
    }
  }
  // Each MiB/s figure is sizeMib divided by a median time: 512 MiB in 0.4 s gives 1280.
  double copyMedian = Median(copyTimes), extractMedian = Median(extractTimes);
  double mib = double(sizeMib);
  std::printf("\n### Stored extraction of a %" PRIu64 " MiB file (median of %d)\n\n", sizeMib, rounds);
  std::printf("| what | seconds | MiB/s |\n|---|---:|---:|\n");
  std::printf("| `cp` | %.3f | %.0f |\n", copyMedian, mib / copyMedian);
  std::printf("| extraction (`Extractor::ExtractAll`, CRC checked) | %.3f | %.0f |\n", extractMedian,
              mib / extractMedian);
  if (!toolTimes.empty()) {
    double toolMedian = Median(toolTimes);
    std::printf("| `vok x`, whole process like `cp` | %.3f | %.0f |\n", toolMedian, mib / toolMedian);
    // Speeds are the inverse of times, so tool speed over cp speed is copyMedian / toolMedian. For
    // example, cp taking 0.4 s and the tool 0.5 s gives 0.80.
    std::printf("\n`vok x` speed / cp speed: **%.2f** (target >= 0.8)\n", copyMedian / toolMedian);
  }
  std::printf("in-process extraction speed / cp speed: **%.2f**\n", copyMedian / extractMedian);

  std::vector<double> walkTimes, listTimes;
  int headers = 0;
  // headers is overwritten each round, so only the last walk's count is checked against the number
  // of entries written.
  for (int r = 0; r < rounds; r++) walkTimes.push_back(TimeWalk(many, headers));
  if (headers != entries) Die("the walk found the wrong number of headers");
#ifdef VOK_TOOL_PATH
  for (int r = 0; r < rounds; r++) listTimes.push_back(TimeProgram({VOK_TOOL_PATH, "l", many}));
#endif
  std::printf("\n### Listing an archive of %d entries (median of %d)\n\n", entries, rounds);
  std::printf("| what | seconds | headers/s |\n|---|---:|---:|\n");
  double walk = Median(walkTimes);
  // 100000 entries walked in 0.2 s gives 500000 headers/s.
  std::printf("| header walk (`ReadBlockHeader` + `SkipToNextBlock`) | %.3f | %.0f |\n", walk, entries / walk);
  if (!listTimes.empty()) {
    double list = Median(listTimes);
    std::printf("| `vok l` to /dev/null, whole process | %.3f | %.0f |\n", list, entries / list);
  }
  std::printf("\ntarget: >= 500000 headers/s\n");

  // The error_code overload keeps a failed cleanup from throwing once the results are already
  // printed.
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
