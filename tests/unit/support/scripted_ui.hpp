// A user interface for tests: records the message log and answers questions
// from a script. Constructing one installs it; destroying it restores the
// plain default.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/ui.hpp"

namespace vok::test {

struct LogLine {
  bool highlight;
  std::string text;
};

class ScriptedUi final : public UiBackend {
 public:
  ScriptedUi();
  ~ScriptedUi();

  void AppendLogLine(bool highlight, const char* text) override;
  void PumpOneMessage() override { pumps++; }
  void EndOfRunWait() override { endOfRunWaits++; }
  bool AskWriteRetry(const char* message) override;
  void ReportProgress(uint64_t total, uint64_t done) override;
  int RunPasswordPrompt(int kind, const char* fileName, char* password, int passwordSize) override;
  int RunNextVolumePrompt(char* nameBuffer) override;
  int RunReplacePrompt(const char* fileName, uint32_t newSize, uint32_t newDosTime) override;
  int RunRenamePrompt(char* nameBuffer) override;

  // Answers for AskWriteRetry in order; when empty, Cancel.
  std::deque<bool> retryAnswers;
  std::vector<std::string> retryQuestions;
  std::vector<LogLine> log;
  // Typed passwords in order; an empty optional-like "\x18" entry means Cancel.
  // When empty, the prompt is cancelled.
  std::deque<std::string> passwords;
  std::vector<std::string> passwordQuestions;
  // Names to try for the next-volume prompt; when empty, Cancel.
  std::deque<std::string> volumeNames;
  // Buttons of the replace prompt; when empty, Cancel.
  std::deque<int> replaceAnswers;
  std::vector<std::string> replaceQuestions;
  // New names typed in the rename prompt; "" means Cancel; when empty, Cancel.
  std::deque<std::string> renames;
  int pumps = 0;
  int endOfRunWaits = 0;
  uint64_t lastTotal = 0, lastDone = 0;
};

// The passwords entry that stands for pressing Cancel.
constexpr const char kCancel[] = "\x18";

// Puts SfxSettings and ErrorState back to their process-start state.
void ResetRunState();

}  // namespace vok::test
