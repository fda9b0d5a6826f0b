/*
 * Answers each prompt from its deque in call order. The prompt records what was asked, pops the
 * front answer and copies any text into the caller's buffer with snprintf, which truncates to fit;
 * an empty deque gives the cancel result. Construction installs this object as the UI backend, and
 * destruction clears it.
 */
#include "support/scripted_ui.hpp"

#include <cstdio>
#include <cstring>

#include "platform/errors.hpp"
#include "sfx/settings.hpp"

namespace vok::test {

ScriptedUi::ScriptedUi() { SetUiBackend(this); }
ScriptedUi::~ScriptedUi() { SetUiBackend(nullptr); }

void ScriptedUi::AppendLogLine(bool highlight, const char* text) { log.push_back({highlight, text}); }

bool ScriptedUi::AskWriteRetry(const char* message) {
  retryQuestions.push_back(message);
  if (retryAnswers.empty()) return false;
  bool answer = retryAnswers.front();
  retryAnswers.pop_front();
  return answer;
}

void ScriptedUi::ReportProgress(uint64_t total, uint64_t done) {
  lastTotal = total;
  lastDone = done;
}

int ScriptedUi::RunPasswordPrompt(int kind, const char* fileName, char* password, int passwordSize) {
  passwordQuestions.push_back(std::to_string(kind) + ":" + fileName);
  // A kCancel entry is consumed and cancels, just as an empty queue does.
  if (passwords.empty() || passwords.front() == kCancel) {
    if (!passwords.empty()) passwords.pop_front();
    return 0;
  }
  std::string typed = passwords.front();
  passwords.pop_front();
  // A password longer than passwordSize - 1 characters is cut to fit.
  std::snprintf(password, size_t(passwordSize), "%s", typed.c_str());
  return 1;
}

int ScriptedUi::RunNextVolumePrompt(char* nameBuffer) {
  if (volumeNames.empty()) return 0;
  std::snprintf(nameBuffer, MaxPath, "%s", volumeNames.front().c_str());
  volumeNames.pop_front();
  return 1;
}

int ScriptedUi::RunReplacePrompt(const char* fileName, uint32_t, uint32_t) {
  replaceQuestions.push_back(fileName);
  if (replaceAnswers.empty()) return ReplaceCancel;
  int answer = replaceAnswers.front();
  replaceAnswers.pop_front();
  return answer;
}

int ScriptedUi::RunRenamePrompt(char* nameBuffer) {
  if (renames.empty()) return 0;
  std::string name = renames.front();
  renames.pop_front();
  // An empty name is consumed and counts as Cancel.
  if (name.empty()) return 0;
  std::snprintf(nameBuffer, MaxRenameLength, "%s", name.c_str());
  return 1;
}

void ResetRunState() {
  // Zeroes every byte of g_settings, sets both error codes to Success and resets the poll clock.
  std::memset(&g_settings, 0, sizeof g_settings);
  g_errorState.exitCode = Success;
  g_errorState.fatalCode = Success;
  ResetPollClockForTests();
}

}  // namespace vok::test
