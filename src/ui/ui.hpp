// The calls through which the engine reaches the user. The formatting and the
// bookkeeping (errorCount, the stop rule) are the same for every front end and
// live here; a UiBackend shows the result: the Windows dialogs in the module,
// the terminal in the command-line tools, a script in the tests.
#pragma once

#include <cstdarg>

#include "platform/base.hpp"

namespace vok {

class UiBackend {
 public:
  // Adds one line to the message log; highlighted lines are errors.
  virtual void AppendLogLine(bool highlight, const char* text) = 0;
  // Takes and dispatches one waiting window message, if any; never blocks.
  virtual void PumpOneMessage() {}
  // Runs before a fatal exit ends the process: lets the user see what happened.
  virtual void EndOfRunWait() {}
  // Shows the write-error text with Retry and Cancel; true for Retry.
  virtual bool AskWriteRetry(const char* message) = 0;
  // Progress of the whole run in bytes.
  virtual void ReportProgress(uint64_t total, uint64_t done) { (void)total, (void)done; }

  // The password prompt: kind 1 for a file, 2 for the archive's headers. On OK
  // the typed text goes into password (passwordSize bytes) and the result is
  // 1; Cancel gives 0; a prompt that cannot be shown gives -1.
  virtual int RunPasswordPrompt(int kind, const char* fileName, char* password, int passwordSize) = 0;
  // The next-volume prompt: nameBuffer (MaxPath) holds the expected name and
  // receives the name to try. 1 try again, 0 cancelled, -1 not shown.
  virtual int RunNextVolumePrompt(char* nameBuffer) = 0;
  // The replace prompt for an existing file: returns the button, see ReplaceResult.
  virtual int RunReplacePrompt(const char* fileName, uint32_t newSize, uint32_t newDosTime) = 0;
  // The rename prompt: nameBuffer (MaxPath) receives the new name, at most
  // MaxRenameLength - 1 characters. 1 OK, 0 Cancel.
  virtual int RunRenamePrompt(char* nameBuffer) = 0;

 protected:
  ~UiBackend() = default;
};

// Buttons of the replace prompt.
enum ReplaceResult : int {
  ReplaceYes = 1,
  ReplaceNo = 2,
  ReplaceYesToAll = 3,
  ReplaceRename = 4,
  ReplaceCancel = 5,
  ReplaceNoToAll = 6,
};
constexpr int MaxRenameLength = 80;

// The backend in use; until one is installed, a plain one writes to stderr and
// answers Cancel.
void SetUiBackend(UiBackend* backend);
UiBackend& Ui();

void PumpOneMessage();
// Called often during long work: after the first 100 ms, ends the run with
// UserBreak once the user asked for a stop, and lets the window answer.
void PollUserBreak();
// Starts PollUserBreak's clock afresh (for tests).
void ResetPollClockForTests();
void EndOfRunWait();
void ReportProgress(uint64_t total, uint64_t done);
// done * 100 / total with the module's unsigned 32-bit rules.
uint32_t Percent(uint32_t done, uint32_t total);

// Prompts (shared rules; the backend only shows and reads).
// True when out holds a non-empty password; the first one typed is kept in
// SfxSettings and reused. Cancel sets runState to StopRequested.
bool AskPassword(int kind, const char* fileName, char* out, int outSize);
// 1 try again with the name now in nameBuffer, 0 cancelled, -1 prompt not shown.
int AskNextVolume(char* nameBuffer);
// Writes 'Y' replace, 'N' keep, 'R' renamed (fileName rewritten), 'C' stop into
// answer, or leaves it unchanged when the prompt was not shown. fileName has
// MaxPath bytes of room.
void AskReplace(char* answer, char* fileName, uint32_t newSize, uint32_t newDosTime);
// Logs "Extracting %s" or "Skipping %s", pumps one message; false once the user stopped.
bool ReportFileStart(const char* name, bool skipping);

// Message log writers. The context argument of ReportError is not used.
void ReportError(const char* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogText(const char* text);
void LogFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Null format: only counts an error. Empty format: nothing happens.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vok
