// Exit codes, the accumulation rule, the fatal exit and the reporters.
#pragma once

#include "platform/base.hpp"

namespace vok {

enum ExitCode : int {
  Success = 0,
  Warning = 1,
  FatalError = 2,
  CrcError = 3,
  WriteError = 5,
  OpenError = 6,
  MemoryError = 8,
  CreateError = 9,
  UserBreak = 255,
};

struct ErrorState {
  int32_t exitCode = Success;
  // During a fatal exit, the code the process ends with.
  int32_t fatalCode = Success;
};
extern ErrorState g_errorState;

// Resets the exit code and (re)builds the CRC table.
void ResetErrorState();
void RecordError(int code);
[[noreturn]] void FatalExit(int code);

[[noreturn]] void ReportMemoryError();
void ReportOpenError(const char* fileName);
void ReportCreateError(const char* fileName);
[[noreturn]] void ReportReadError(const char* fileName);
[[noreturn]] void ReportWriteError(const char* fileName);
[[noreturn]] void ReportCloseError(const char* fileName);
[[noreturn]] void ReportSeekError(const char* fileName);
bool AskWriteRetry(const char* fileName);

// OS services the reporters rest on (implemented per platform).
uint32_t TickCountMs();
uint32_t GetLastOsError();
void SetLastOsError(uint32_t value);
[[noreturn]] void ExitProcessNow(int code);

}  // namespace vok
