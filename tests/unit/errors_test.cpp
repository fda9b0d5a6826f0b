/*
 * Tests the process-wide error record and its reporters: how successive RecordError calls combine
 * into g_errorState.exitCode, which reporters only log and count and which end the process, and
 * how PollUserBreak treats a stop request. Every test starts with ResetRunState, because the exit
 * code, the error count and the run state are globals shared by all tests. The death tests install
 * ExitWitnessUi, which writes each log line and the recorded code to stderr. The parent can then
 * match the child's output as well as its exit status.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/errors.hpp"
#include "sfx/settings.hpp"
#include "support/scripted_ui.hpp"
#include "ui/messages.hpp"

namespace vok {
namespace {

using test::ResetRunState;
using test::ScriptedUi;

// Read across the table: CrcError, CreateError, MemoryError and WriteError replace whatever was
// recorded. Warning replaces only Success. FatalError replaces only Success or Warning. UserBreak
// is not taken once any code is recorded.
TEST(ErrorsRecord, AccumulationRule) {
  struct Case {
    std::vector<int> codes;
    int expected;
  };
  const Case cases[] = {
      {{}, Success},
      {{Warning}, Warning},
      {{Warning, CrcError}, CrcError},
      {{CrcError, Warning}, CrcError},
      {{CreateError, CrcError}, CrcError},
      {{CrcError, CreateError}, CreateError},
      {{Warning, UserBreak}, Warning},
      {{UserBreak, Warning}, UserBreak},
      {{Warning, FatalError}, FatalError},
      {{CrcError, FatalError}, CrcError},
      {{UserBreak, FatalError}, UserBreak},
      {{FatalError, Warning, UserBreak}, FatalError},
      {{OpenError, MemoryError}, MemoryError},
      {{WriteError, Warning, FatalError}, WriteError},
  };
  for (const Case& c : cases) {
    // Without the reset, each case would start from the previous case's code.
    ResetRunState();
    for (int code : c.codes) RecordError(code);
    // The stream text only identifies the failing case, because the codes themselves are not
    // printable here.
    EXPECT_EQ(g_errorState.exitCode, c.expected) << "case with " << c.codes.size() << " codes";
  }
}

// Shows, from inside the exiting process, what the exit code record held.
class ExitWitnessUi final : public UiBackend {
 public:
  // Prints 1 or 0 for the highlight, so a death test's regex can tell highlighted lines apart.
  void AppendLogLine(bool highlight, const char* text) override {
    std::fprintf(stderr, "log[%d]=%s\n", highlight ? 1 : 0, text);
  }
  bool AskWriteRetry(const char*) override { return false; }
  // Reached at the end of the run, this line shows the code the record held, which can differ from
  // the exit status.
  void EndOfRunWait() override { std::fprintf(stderr, "recorded=%d\n", g_errorState.exitCode); }
  int RunPasswordPrompt(int, const char*, char*, int) override { return 0; }
  int RunNextVolumePrompt(char*) override { return 0; }
  int RunReplacePrompt(const char*, uint32_t, uint32_t) override { return ReplaceCancel; }
  int RunRenamePrompt(char*) override { return 0; }
};

TEST(ErrorsFatalDeathTest, ExitsWithTheCodePassedNotTheRecordedOne) {
  // The threadsafe style re-runs the test body in a fresh child process, so each lambda sets up
  // its own state there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](int first, int fatal) {
    ResetRunState();
    // Static, so the backend pointer stays valid for the rest of the child process, which never
    // returns from FatalExit.
    static ExitWitnessUi ui;
    SetUiBackend(&ui);
    RecordError(first);
    FatalExit(fatal);
  };
  // Warning is 1 in the record while the process exits with 255 for UserBreak: the argument of
  // FatalExit wins.
  EXPECT_EXIT(run(Warning, UserBreak), testing::ExitedWithCode(255), "recorded=1");
  // CrcError (3) stays recorded, yet the status is 2, the code passed in.
  EXPECT_EXIT(run(CrcError, FatalError), testing::ExitedWithCode(2), "recorded=3");
}

TEST(ErrorsFatalDeathTest, ReportersLogAndExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto report = [](int which) {
    ResetRunState();
    static ExitWitnessUi ui;
    SetUiBackend(&ui);
    switch (which) {
      case 0: ReportReadError("a.bin"); break;
      case 1: ReportWriteError("b.bin"); break;
      case 2: ReportCloseError("c.bin"); break;
      case 3: ReportSeekError("d.bin"); break;
      default: ReportMemoryError();
    }
  };
  // Each reporter logs one highlighted line and exits: read, close and seek failures with 2, write
  // with 5, memory with 8.
  EXPECT_EXIT(report(0), testing::ExitedWithCode(2), "log\\[1\\]=Read error in the file a.bin");
  EXPECT_EXIT(report(1), testing::ExitedWithCode(5), "log\\[1\\]=Write error in the file b.bin. Probably");
  EXPECT_EXIT(report(2), testing::ExitedWithCode(2), "log\\[1\\]=File close error");
  // A seek failure shows no text at all but still ends the run.
  EXPECT_EXIT(report(3), testing::ExitedWithCode(2), "^recorded=2\n$");
  EXPECT_EXIT(report(4), testing::ExitedWithCode(8), "log\\[1\\]=Not enough memory");
}

// Open and create failures are logged and counted but do not end the process, unlike the reporters
// above.
TEST(ErrorsReporters, OpenAndCreateOnlyLog) {
  ResetRunState();
  ScriptedUi ui;
  ReportOpenError("in.vok");
  RecordError(CreateError);
  ReportCreateError("out\\x.txt");
  ASSERT_EQ(ui.log.size(), 2u);
  EXPECT_EQ(ui.log[0].text, "Cannot open in.vok");
  EXPECT_TRUE(ui.log[0].highlight);
  EXPECT_EQ(ui.log[1].text, "Cannot create out\\x.txt");
  // Each report adds one to the error count.
  EXPECT_EQ(g_settings.errorCount, 2);
  // The code recorded explicitly before ReportCreateError is the one left at the end.
  EXPECT_EQ(g_errorState.exitCode, CreateError);
}

TEST(ErrorsReporters, NothingIsLoggedAfterTheUserStopped) {
  ResetRunState();
  ScriptedUi ui;
  // Once a stop is requested, reporters stay silent and do not count either.
  g_settings.runState = StopRequested;
  ReportOpenError("in.vok");
  EXPECT_TRUE(ui.log.empty());
  EXPECT_EQ(g_settings.errorCount, 0);
}

TEST(ErrorsReporters, AskWriteRetryShowsTheTextAndKeepsLastError) {
  ResetRunState();
  ScriptedUi ui;
  // ScriptedUi answers the two retry questions in this order.
  ui.retryAnswers = {true, false};
  SetLastOsError(1234);
  EXPECT_TRUE(AskWriteRetry("disk.img"));
  // The prompt must not disturb the OS error the caller still has to report.
  EXPECT_EQ(GetLastOsError(), 1234u);
  EXPECT_FALSE(AskWriteRetry("disk.img"));
  ASSERT_EQ(ui.retryQuestions.size(), 2u);
  // The question carries the same text as the write error line, with the file name in it.
  EXPECT_EQ(ui.retryQuestions[0], "Write error in the file disk.img. Probably the disk is full");
}

TEST(ErrorsPoll, NothingHappensInTheFirst100ms) {
  ResetRunState();
  ScriptedUi ui;
  g_settings.runState = StopRequested;
  // The first call starts the poll clock; neither call pumps, and a stop request is not acted on
  // within the first 100 ms.
  PollUserBreak();
  PollUserBreak();
  EXPECT_EQ(ui.pumps, 0);
}

TEST(ErrorsPoll, PumpsWhileRunningAfter100ms) {
  ResetRunState();
  ScriptedUi ui;
  PollUserBreak();
  // Sleeps past the 100 ms quiet period, so the second poll pumps the UI exactly once.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  PollUserBreak();
  EXPECT_EQ(ui.pumps, 1);
}

TEST(ErrorsPollDeathTest, StopRequestEndsTheRunWithUserBreak) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    ResetRunState();
    static ExitWitnessUi ui;
    SetUiBackend(&ui);
    // Warning stays recorded, to show that the exit status comes from the stop and not from the
    // record.
    RecordError(Warning);
    PollUserBreak();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    g_settings.runState = StopRequested;
    // This poll must end the process with UserBreak; the lines after it run only if it returns.
    PollUserBreak();
    std::fprintf(stderr, "still running\n");
    std::fflush(stderr);
    // Exiting with 0 here would fail the expectation of 255.
    ExitProcessNow(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(255), "recorded=1");
}

}  // namespace
}  // namespace vok
