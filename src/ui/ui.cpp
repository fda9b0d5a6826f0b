/*
 * Carries every exchange between the engine and the user through the installed UiBackend, which
 * defaults to a stderr-only one that cancels each question. The rules shared by all front ends
 * stay here: the stop state in g_settings.runState, the error count, the remembered password, the
 * to-all replace choices, and unattended answers in place of prompts. Backends only show text and
 * return button codes, which these functions turn into setting changes and answers.
 */
#include "ui/ui.hpp"

#include <cstdio>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "sfx/settings.hpp"
#include "ui/messages.hpp"
#include "ui/unattended.hpp"

namespace vok {

namespace {

// Until a front end installs itself: errors to stderr, Cancel for questions.
class PlainUi final : public UiBackend {
 public:
  void AppendLogLine(bool highlight, const char* text) override {
    if (highlight) std::fprintf(stderr, "%s\n", text);
  }
  bool AskWriteRetry(const char* message) override {
    std::fprintf(stderr, "%s\n", message);
    return false;
  }
  // 0 is Cancel, so AskPassword then requests a stop.
  int RunPasswordPrompt(int, const char*, char*, int) override { return 0; }
  int RunNextVolumePrompt(char*) override { return 0; }
  int RunReplacePrompt(const char*, uint32_t, uint32_t) override { return ReplaceCancel; }
  int RunRenamePrompt(char*) override { return 0; }
};

PlainUi g_plainUi;
UiBackend* g_backend = &g_plainUi;

}  // namespace

// Null puts the stderr fallback back in place.
void SetUiBackend(UiBackend* backend) { g_backend = backend != nullptr ? backend : &g_plainUi; }
UiBackend& Ui() { return *g_backend; }

void PumpOneMessage() { g_backend->PumpOneMessage(); }

namespace {
bool g_pollStarted = false;
uint32_t g_pollStart = 0;
}  // namespace

void PollUserBreak() {
  uint32_t now = TickCountMs();
  if (!g_pollStarted) {
    g_pollStarted = true;
    g_pollStart = now;
  }
  // Unsigned subtraction survives the tick counter wrapping: a start of 0xFFFFFFF0 and a now of
  // 0x10 give 32 ms. The start never moves, so after the first 100 ms each call checks and pumps.
  if (now - g_pollStart <= 100) return;
  if (g_settings.runState != Running) {
    RecordError(UserBreak);
    FatalExit(UserBreak);
  }
  PumpOneMessage();
}

void ResetPollClockForTests() { g_pollStarted = false; }
void EndOfRunWait() { g_backend->EndOfRunWait(); }

void ReportProgress(uint64_t total, uint64_t done) { g_backend->ReportProgress(total, done); }

// Above 1000000 both drop eight bits so that done * 100 stays within 32 bits; done 2000000 of
// 4000000 becomes 7812 of 15625 and gives 49.
uint32_t Percent(uint32_t done, uint32_t total) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return done * 100 / total;
}

bool AskPassword(int kind, const char* fileName, char* out, int outSize) {
  if (g_settings.password[0] != 0) {
    CopyString(out, g_settings.password, outSize);
  } else {
    int result;
    if (g_settings.unattended) {
      result = AnswerUnattended(UnattendedQuestion::Password).result;
      LogError(LoadMessage(MsgPasswordNotAsked), fileName);
    } else {
      // The prompt writes straight into g_settings.password, so the typed text is what later calls
      // reuse.
      result = g_backend->RunPasswordPrompt(kind, fileName, g_settings.password, MaxPassword);
    }
    // -1 from an unshown prompt is not 0, so it copies the possibly empty saved password and
    // returns false without stopping the run.
    if (result == 0) {
      out[0] = 0;
      g_settings.runState = StopRequested;
    } else {
      // OK, or a prompt that could not be shown (which behaves as OK with nothing typed).
      CopyString(out, g_settings.password, outSize);
    }
  }
  return out[0] != 0;
}

int AskNextVolume(char* nameBuffer) {
  if (g_settings.unattended) {
    const UnattendedAnswer answer = AnswerUnattended(UnattendedQuestion::NextVolume);
    // The exit code is recorded, but the answer's result is still returned.
    if (answer.exitCode != Success) RecordError(answer.exitCode);
    return answer.result;
  }
  return g_backend->RunNextVolumePrompt(nameBuffer);
}

namespace {

int AnswerReplaceUnattended(const char* fileName) {
  const UnattendedAnswer answer = AnswerUnattended(UnattendedQuestion::Replace);
  if (answer.exitCode != Success) RecordError(answer.exitCode);
  LogFormatted(LoadMessage(MsgKeptExisting), fileName);
  return answer.result;
}

}  // namespace

void AskReplace(char* answer, char* fileName, uint32_t newSize, uint32_t newDosTime) {
  for (;;) {
    int result;
    // Remembered to-all choices win over the unattended answer, which wins over the prompt.
    if (g_settings.overwriteAll)
      result = ReplaceYes;
    else if (g_settings.skipExisting)
      result = ReplaceNo;
    else if (g_settings.unattended)
      result = AnswerReplaceUnattended(fileName);
    else
      result = g_backend->RunReplacePrompt(fileName, newSize, newDosTime);
    switch (result) {
      case ReplaceYesToAll:
        g_settings.overwriteAll = true;
        [[fallthrough]];
      case ReplaceYes:
        *answer = 'Y';
        // A read-only file must be replaceable.
        ClearAttributes(fileName, nullptr);
        return;
      case ReplaceNoToAll:
        g_settings.skipExisting = true;
        [[fallthrough]];
      case ReplaceNo:
        *answer = 'N';
        return;
      case ReplaceRename: {
        char newName[MaxPath];
        CopyString(newName, fileName, MaxPath);
        if (g_backend->RunRenamePrompt(newName) == 1) {
          // The name is cut to MaxRenameLength - 1 characters whatever the backend wrote.
          newName[MaxRenameLength - 1] = 0;
          CopyString(fileName, newName, MaxPath);
          *answer = 'R';
          return;
        }
        continue;  // Cancel in the rename prompt asks the whole question again.
      }
      case ReplaceCancel:
        g_settings.runState = StopRequested;
        *answer = 'C';
        return;
      default:
        return;  // not shown: the answer stays as it was
    }
  }
}

// Pumping lets a Stop click arrive before the caller decides whether to go on.
bool ReportFileStart(const char* name, bool skipping) {
  LogFormatted(LoadMessage(skipping ? MsgSkipping : MsgExtracting), name);
  PumpOneMessage();
  return g_settings.runState == Running;
}

void ReportError(const char* /*context*/, const char* format, ...) {
  // Nothing is logged or counted once a stop is requested, or for an empty format.
  if (g_settings.runState != Running || format == nullptr || *format == 0) return;
  // The OS error is saved first because logging may overwrite it; a zero one is not restored.
  uint32_t lastError = GetLastOsError();
  char text[MaxScriptText];
  va_list args;
  va_start(args, format);
  FormatStringV(text, sizeof text, format, args);
  va_end(args);
  // Passed through "%s" so that percent signs in the formatted text are printed, not reformatted;
  // LogError then cuts it to its MaxPath buffer.
  LogError("%s", text);
  if (lastError != 0) SetLastOsError(lastError);
}

void LogText(const char* text) { g_backend->AppendLogLine(false, text); }

void LogFormatted(const char* format, ...) {
  char text[MaxPath];
  va_list args;
  va_start(args, format);
  FormatStringV(text, sizeof text, format, args);
  va_end(args);
  g_backend->AppendLogLine(false, text);
}

void LogError(const char* format, ...) {
  if (format == nullptr) {
    g_settings.errorCount++;
    return;
  }
  if (*format == 0) return;
  char text[MaxPath];
  va_list args;
  va_start(args, format);
  FormatStringV(text, sizeof text, format, args);
  va_end(args);
  g_backend->AppendLogLine(true, text);
  g_settings.errorCount++;
}

}  // namespace vok
