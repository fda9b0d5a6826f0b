/*
 * Implements the terminal UI backend: log lines, a progress bar on standard error and the prompts.
 * Each prompt first calls EndProgress to clear a drawn bar, then writes its question to stderr and
 * reads answers from stdin through ReadAnswerLine, where end of input counts as Cancel or false.
 * Names given in the ANSI code page pass through ConsoleText, which on Windows goes by way of
 * UTF-16 to UTF-8 for the console InstallConsoleUi switches to UTF-8. ReportProgress and
 * EndProgress share progressShown_ and lastPercent_.
 */
#include "ui/console/console_ui.hpp"

#include <cstdio>
#include <cstring>

#include "platform/base.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define VOK_ISATTY _isatty
#define VOK_FILENO _fileno
#else
#include <unistd.h>
#define VOK_ISATTY isatty
#define VOK_FILENO fileno
#endif

namespace vok {

bool StderrIsTerminal() { return VOK_ISATTY(VOK_FILENO(stderr)) != 0; }

namespace {

// Archived names and the paths made from them keep '\' between folder
// names; a POSIX terminal shows the '/' that the disk has.
const char* ShowPosixSeparators(char* text) {
#ifndef _WIN32
  for (char* p = text; *p != 0; p++)
    if (*p == '\\') *p = '/';
#endif
  return text;
}

}  // namespace

const char* ConsoleText(const char* ansi, char* buffer, int bufferSize) {
#ifdef _WIN32
  WideChar wide[4 * MaxPath];
  // When this conversion reports failure, the text is copied unchanged below instead.
  if (NarrowToWide(ansi, wide, 4 * MaxPath)) return ConsoleTextW(wide, buffer, bufferSize);
#endif
  CopyString(buffer, ansi, bufferSize);
  return ShowPosixSeparators(buffer);
}

const char* ConsoleTextW(const WideChar* wide, char* buffer, int bufferSize) {
  WideToUtf8(wide, buffer, bufferSize);
  return ShowPosixSeparators(buffer);
}

bool ReadAnswerLine(const char* prompt, char* answer, int answerSize) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  // At end of input or on a read error the answer is emptied and a newline is printed, so later
  // output starts on a fresh line.
  if (std::fgets(answer, answerSize, stdin) == nullptr) {
    answer[0] = 0;
    std::fputc('\n', stderr);
    return false;
  }
  // Trailing LF and CR are cut off; a line longer than answerSize - 1 leaves its rest in stdin for
  // the next read.
  size_t length = std::strlen(answer);
  while (length > 0 && (answer[length - 1] == '\n' || answer[length - 1] == '\r')) answer[--length] = 0;
  return true;
}

void ConsoleUi::EndProgress() {
  if (!progressShown_) return;
  // The carriage return and the erase-to-end-of-line escape wipe the bar drawn on this line.
  std::fputs("\r\x1b[K", stderr);
  progressShown_ = false;
  // Reset so the next ReportProgress draws again even at the same percent.
  lastPercent_ = -1;
}

void ConsoleUi::AppendLogLine(bool highlight, const char* ansiText) {
  EndProgress();
  char text[4 * MaxPath];
  ConsoleText(ansiText, text, sizeof text);
  if (highlight) {
    // Highlighted lines go to stderr and show even when quiet.
    std::fprintf(stderr, "vok: %s\n", text);
  } else if (!quiet) {
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
  }
}

bool ConsoleUi::AskWriteRetry(const char* message) {
  EndProgress();
  std::fprintf(stderr, "vok: %s\n", message);
  char answer[16];
  // An unrecognised answer asks again; end of input falls out as Cancel.
  while (ReadAnswerLine("[R]etry or [C]ancel? ", answer, sizeof answer)) {
    if (answer[0] == 'r' || answer[0] == 'R') return true;
    if (answer[0] == 'c' || answer[0] == 'C') return false;
  }
  return false;
}

void ConsoleUi::ReportProgress(uint64_t total, uint64_t done) {
  if (quiet || !StderrIsTerminal()) return;
  // The casts keep only the low 32 bits, so totals above that range are recomputed in 64 bits
  // below.
  int percent = int(Percent(uint32_t(done), uint32_t(total)));
  if (total > 0xFFFFFFFFu) percent = int(done * 100 / total);
  // The bar is redrawn only when the whole percent changes.
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  constexpr int kWidth = 40;
  char bar[kWidth + 1];
  // At 37 percent, 37 * 40 / 100 gives 14 '#' marks and 26 dots.
  int filled = percent * kWidth / 100;
  for (int i = 0; i < kWidth; i++) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = 0;
  std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
  std::fflush(stderr);
  progressShown_ = true;
}

int ConsoleUi::RunPasswordPrompt(int kind, const char* ansiName, char* password, int passwordSize) {
  EndProgress();
  char fileName[4 * MaxPath];
  ConsoleText(ansiName, fileName, sizeof fileName);
  std::fprintf(stderr, "%s %s\n", kind == 2 ? "Password for the archive" : "Password for", fileName);
  // Typed without echo where standard input is a terminal.
  KeepSecretsOutOfDumps();
  if (!ReadSecretLine("Password (empty line to cancel): ", password, passwordSize, nullptr)) {
    password[0] = 0;
    return 0;
  }
  // 1 only for a non-empty password; an empty line means cancel (0).
  return password[0] != 0 ? 1 : 0;
}

int ConsoleUi::RunNextVolumePrompt(char* nameBuffer) {
  EndProgress();
  std::fprintf(stderr, "vok: next volume needed: %s\n", nameBuffer);
  char answer[MaxPath];
  if (!ReadAnswerLine("Name of the next volume (empty line: try again, q: cancel): ", answer, sizeof answer)) return 0;
  if (answer[0] == 'q' && answer[1] == 0) return 0;
  // An empty line keeps the shown name and returns 1, so the same volume is tried again.
  if (answer[0] != 0) CopyString(nameBuffer, answer, MaxPath);
  return 1;
}

int ConsoleUi::RunReplacePrompt(const char* ansiName, uint32_t newSize, uint32_t newDosTime) {
  EndProgress();
  char fileName[4 * MaxPath];
  ConsoleText(ansiName, fileName, sizeof fileName);
  (void)newDosTime;
  std::fprintf(stderr, "%s already exists (the archived file has %u bytes). Replace it?\n", fileName, newSize);
  char answer[16];
  while (ReadAnswerLine("[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [C]ancel: ", answer, sizeof answer)) {
    switch (answer[0]) {
      case 'y': case 'Y': return ReplaceYes;
      case 'n': case 'N': return ReplaceNo;
      case 'a': case 'A': return ReplaceYesToAll;
      case 'e': case 'E': return ReplaceNoToAll;
      case 'r': case 'R': return ReplaceRename;
      case 'c': case 'C': return ReplaceCancel;
      default: break;
    }
  }
  return ReplaceCancel;
}

int ConsoleUi::RunRenamePrompt(char* nameBuffer) {
  char answer[MaxPath];
  // An empty line or end of input cancels; at most MaxRenameLength characters are kept.
  if (!ReadAnswerLine("New name: ", answer, sizeof answer) || answer[0] == 0) return 0;
  CopyString(nameBuffer, answer, MaxRenameLength);
  return 1;
}

ConsoleUi& InstallConsoleUi() {
  // A function-local static: every call installs the same object.
  static ConsoleUi ui;
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  SetUiBackend(&ui);
  return ui;
}

}  // namespace vok
