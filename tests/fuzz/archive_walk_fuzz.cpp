// Feeds arbitrary bytes to the header walk and to extraction (test and
// extract modes) as the archive file. Nothing may read or write out of
// bounds, hang, or create anything outside the extraction folder.
//
// A damaged archive may end the run the regular way (a seek far beyond any
// file size is a fatal seek error): the fatal exit closes and deletes what it
// must and then waits for the user, which is where this harness jumps back to
// the next input instead of letting the process end. Objects on the stack
// between are not destroyed then, so run.sh turns leak detection off; the
// sanitizer build of the unit tests checks for leaks.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_reader.hpp"
#include "extract/extractor.hpp"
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

void Setup() {
  vok::InitDbcsTable();
  vok::SetUiBackend(&g_ui);
  char pattern[] = "/tmp/vok-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_work = pattern;
}

void ResetRun() {
  std::memset(&vok::g_settings, 0, sizeof vok::g_settings);
  vok::g_settings.overwriteAll = true;
  vok::ResetErrorState();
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

  // Test mode and real extraction below a fresh folder.
  const std::string out = g_work + "/out/";
  for (char command : {'T', 'X'}) {
    ResetRun();
    mkdir(out.c_str(), 0700);
    if (setjmp(g_fatalEnd) == 0) {
      vok::ExtractionSettings settings;
      settings.command[0] = command;
      settings.fileMasks.AddText("*");
      settings.archiveNames.AddText(archive.c_str());
      char dest[vok::MaxPath];
      vok::CopyString(dest, out.c_str(), sizeof dest);
      vok::SlashesToBackslashes(dest, nullptr, 0);
      vok::CopyString(settings.destFolder, dest, sizeof settings.destFolder);
      g_extractor = new vok::Extractor;
      g_extractor->ExtractAll(settings);
    }
    // Also after a fatal end: the extractor holds the 4 MiB window.
    delete g_extractor;
    g_extractor = nullptr;
  }
  RemoveTree(g_work + "/out");
  return 0;
}
