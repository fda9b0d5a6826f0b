// Feeds arbitrary bytes to the header walk and to extraction as the archive
// file. Nothing may read or write out of bounds, hang, or create anything
// outside the extraction folder (which lies two levels below the scratch
// folder, so that a name climbing out of it shows there).
//
// An input of even length is extracted in test mode, one of odd length for
// real. Both decode the same way, so running both on every input (as this
// target once did) spent twice the time for little more coverage; a
// mutation that adds or drops a byte moves an input to the other mode.
//
// A damaged archive may end the run the regular way (a seek far beyond any
// file size is a fatal seek error): the fatal exit closes and deletes what it
// must and then waits for the user, which is where this harness jumps back to
// the next input instead of letting the process end. Objects on the stack
// between are not destroyed then, so run.sh turns leak detection off; the
// sanitizer build of the unit tests checks for leaks.
//
// One extractor serves every input, as one serves every archive of an
// extraction run: a new one costs its 4 MiB window allocated and cleared,
// several times the work of a typical input. Before each run it is put back
// into the state a new one has, so that an input found here behaves the
// same when it runs alone.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archive/archive_reader.hpp"
#include "extract/extractor.hpp"
#include "extract/metadata.hpp"
#include "fuzz_support.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "sfx/settings.hpp"
#include "ui/ui.hpp"

namespace {

// Answers every question so that no prompt ends the process: a password, Yes
// to replacing, no next volume, no retry.
class FuzzUi final : public vok::UiBackend {
 public:
  void AppendLogLine(bool, const char*) override {}
  void EndOfRunWait() override;
  bool AskWriteRetry(const char*) override { return false; }
  int RunPasswordPrompt(int, const char*, char* password, int size) override {
    vok::CopyString(password, "fuzz", size);
    return 1;
  }
  int RunNextVolumePrompt(char*) override { return 0; }
  int RunReplacePrompt(const char*, uint32_t, uint32_t) override { return vok::ReplaceYes; }
  int RunRenamePrompt(char*) override { return 0; }
};

FuzzUi g_ui;
std::string g_work;
std::jmp_buf g_fatalEnd;
// On the heap, so that a fatal end (which skips destructors) does not lose it.
vok::Extractor* g_extractor = nullptr;

void FuzzUi::EndOfRunWait() { std::longjmp(g_fatalEnd, 1); }

void RemoveTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string child = path + "/" + e->d_name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        chmod(child.c_str(), 0700);
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

// Aborts when folder holds anything but the names given (null: none).
void CheckOnly(const std::string& folder, const char* name1, const char* name2) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || std::strcmp(n, name1) == 0 ||
        (name2 != nullptr && std::strcmp(n, name2) == 0))
      continue;
    std::fprintf(stderr, "created outside the extraction folder: %s/%s\n", folder.c_str(), n);
    std::abort();
  }
  closedir(dir);
}

void NewExtractor() {
  g_extractor = new vok::Extractor;
  // A PPM block asks for up to 256 MiB, which the sanitizer's allocator maps
  // and poisons afresh for every input.
  g_extractor->decoder.ppm.arenaLimitMiB = 1;
  // The seeds' filter program takes five instructions a byte over blocks of
  // a few KiB; a mutated one that loops would run the full budget of 25
  // million instructions, hundreds of times the work of a typical input.
  // The machine's own target tests the budget.
  g_extractor->decoder.vm.instructionBudget = 100000;
}

void Setup() {
  vok::InitDbcsTable();
  vok::SetUiBackend(&g_ui);
  g_work = fuzz::MakeScratchDir("vok-fuzz");
  std::atexit([] { RemoveTree(g_work); });
  mkdir((g_work + "/1").c_str(), 0700);
  mkdir((g_work + "/1/2").c_str(), 0700);
  // Streams are written here as files named "file:stream" (Linux has no
  // streams of its own), so that a stream name that climbs out of the
  // extraction folder shows up beside it.
  vok::OverrideStreamsAndSecurityForTests(1);
  NewExtractor();
}

void ResetRun() {
  std::memset(&vok::g_settings, 0, sizeof vok::g_settings);
  vok::g_settings.overwriteAll = true;
  vok::ResetErrorState();
  vok::ResetPollClockForTests();
}

// What a new extractor would be: a new stream, a decoder without tables,
// filters or PPM model over a window, input buffer and filter memory of
// zeros (a damaged file can read where it never wrote), and no password,
// counts or names from the run before.
void ResetExtractor(vok::Extractor& e) {
  std::destroy_at(&e.stream);
  std::construct_at(&e.stream);
  vok::LzDecoder& d = e.decoder;
  d.ResetState(false);
  d.blockKind = vok::LzDecoder::BlockKind::Lz;
  d.lastLowDist = d.lowDistRepeat = 0;
  fuzz::ZeroPages(d.window, vok::LzDecoder::WindowSize);
  std::memset(d.input.buffer, 0, size_t(vok::BitReader::BufferSize + vok::BitReader::Slack));
  if (d.vm.memory != nullptr) std::memset(d.vm.memory, 0, vok::VmMemorySize + vok::VmMemorySlack);
  d.ppm.FreeArena();
  std::memset(e.filePassword, 0, sizeof e.filePassword);
  e.extractedCount = 0;
  e.lastEntryExtracted = e.authSeen = e.passwordCancelled = false;
  e.destName[0] = 0;
  e.wideDestName[0] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  const std::string archive = g_work + "/input.vok";
  FILE* f = std::fopen(archive.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  // The walk as the listing does it.
  ResetRun();
  if (setjmp(g_fatalEnd) == 0) {
    vok::ArchiveReader reader;
    if (reader.OpenOrReport(archive.c_str(), nullptr) && reader.ReadArchiveStart(true)) {
      for (int blocks = 0; blocks < 100000 && reader.ReadBlockHeader() > 0; blocks++) {
        if (reader.lastBlockType == vok::EndBlockType) break;
        reader.SkipToNextBlock();
      }
    }
  }

  // Test mode or real extraction below a fresh folder.
  const std::string out = g_work + "/1/2/out/";
  mkdir(out.c_str(), 0700);
  ResetRun();
  if (setjmp(g_fatalEnd) == 0) {
    vok::ExtractionSettings settings;
    settings.command[0] = size % 2 == 0 ? 'T' : 'X';
    settings.fileMasks.AddText("*");
    settings.archiveNames.AddText(archive.c_str());
    char dest[vok::MaxPath];
    vok::CopyString(dest, out.c_str(), sizeof dest);
    vok::SlashesToBackslashes(dest, nullptr, 0);
    vok::CopyString(settings.destFolder, dest, sizeof settings.destFolder);
    ResetExtractor(*g_extractor);
    g_extractor->ExtractAll(settings);
  } else {
    // A fatal end left the extractor somewhere inside a run; a new one
    // starts clean (rare, so its cost does not matter).
    delete g_extractor;
    NewExtractor();
  }
  CheckOnly(g_work, "input.vok", "1");
  CheckOnly(g_work + "/1", "2", nullptr);
  CheckOnly(g_work + "/1/2", "out", nullptr);
  RemoveTree(out);
  return 0;
}
