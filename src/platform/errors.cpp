#include "platform/errors.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"

namespace vok {

ErrorState g_errorState;

void ResetErrorState() { g_errorState.exitCode = Success; }

void RecordError(int code) {
  int& current = g_errorState.exitCode;
  switch (code) {
    case Warning:
    case UserBreak:
      // A warning or a stop never hides what was recorded before.
      if (current == Success) current = code;
      break;
    case FatalError:
      if (current == Success || current == Warning) current = code;
      break;
    default:
      current = code;
      break;
  }
}

void FatalExit(int code) {
  RecordError(code);
  g_errorState.fatalCode = code;
  CloseAllFiles();
  EndOfRunWait();
  // The process ends with the code of this failure, not the accumulated one.
  ExitProcessNow(code);
}

void ReportMemoryError() {
  // Logged even after a stop request: the user must learn why the run ended.
  LogError("%s", LoadMessage(MsgNotEnoughMemory));
  FatalExit(MemoryError);
}

void ReportOpenError(const char* fileName) { ReportError(nullptr, LoadMessage(MsgCannotOpen), fileName); }

void ReportCreateError(const char* fileName) { ReportError(nullptr, LoadMessage(MsgCannotCreate), fileName); }

void ReportReadError(const char* fileName) {
  ReportError(nullptr, LoadMessage(MsgReadError), fileName);
  FatalExit(FatalError);
}

void ReportWriteError(const char* fileName) {
  ReportError(nullptr, LoadMessage(MsgWriteError), fileName);
  FatalExit(WriteError);
}

void ReportCloseError(const char* fileName) {
  // The text has no place for the name.
  ReportError(nullptr, LoadMessage(MsgCloseError), fileName);
  FatalExit(FatalError);
}

void ReportSeekError(const char* fileName) {
  // 516 has no text: nothing is shown, only the exit code tells.
  ReportError(nullptr, LoadMessage(MsgSeekError), fileName);
  FatalExit(FatalError);
}

bool AskWriteRetry(const char* fileName) {
  char text[MaxPath];
  FormatString(text, sizeof text, LoadMessage(MsgWriteError), fileName);
  uint32_t lastError = GetLastOsError();
  bool retry = Ui().AskWriteRetry(text);
  SetLastOsError(lastError);
  return retry;
}

}  // namespace vok
