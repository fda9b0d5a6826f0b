// The terminal front end of the command-line tools. Questions are read from
// standard input, one answer a line, whether or not it is a terminal, so runs
// can be scripted; at the end of input every question is answered Cancel.
#pragma once

#include "ui/ui.hpp"

namespace vok {

class ConsoleUi final : public UiBackend {
 public:
  void AppendLogLine(bool highlight, const char* text) override;
  bool AskWriteRetry(const char* message) override;
  void ReportProgress(uint64_t total, uint64_t done) override;
  int RunPasswordPrompt(int kind, const char* fileName, char* password, int passwordSize) override;
  int RunNextVolumePrompt(char* nameBuffer) override;
  int RunReplacePrompt(const char* fileName, uint32_t newSize, uint32_t newDosTime) override;
  int RunRenamePrompt(char* nameBuffer) override;

  // Plain lines (file names, volumes) are printed unless quiet.
  bool quiet = false;
  // Clears the progress line before other output.
  void EndProgress();

 private:
  bool progressShown_ = false;
  int lastPercent_ = -1;
};

// Installs one process-wide ConsoleUi and returns it.
ConsoleUi& InstallConsoleUi();

// Reads one answer line from standard input after writing prompt to stderr.
// False at the end of input.
bool ReadAnswerLine(const char* prompt, char* answer, int answerSize);
// Whether standard error is a terminal (progress bars only there).
bool StderrIsTerminal();
// Text of the ANSI code page as the console shows it: UTF-8 on Windows (the
// console is switched to it, so names the code page cannot hold still show
// when they come as UTF-16), unchanged on POSIX where ANSI is UTF-8 already
// except that '\' between folder names shows as '/'.
// Returns buffer.
const char* ConsoleText(const char* ansi, char* buffer, int bufferSize);
// A UTF-16 name in the console's encoding. Returns buffer.
const char* ConsoleTextW(const WideChar* wide, char* buffer, int bufferSize);

}  // namespace vok
