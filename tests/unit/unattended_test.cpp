#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/errors.hpp"
#include "sfx/command_line.hpp"
#include "sfx/settings.hpp"
#include "support/scripted_ui.hpp"
#include "ui/ui.hpp"
#include "ui/unattended.hpp"

namespace vok {
namespace {

using test::ResetRunState;
using test::ScriptedUi;

TEST(Unattended, InteractiveDesktop) {
  struct Case {
    const char* station;
    uint32_t session;
    bool interactive;
  };
  const Case cases[] = {
      {"WinSta0", 1, true},
      {"winsta0", 2, true},                 // names are not case-sensitive
      {"WinSta0", 0, false},                // session 0: services, whatever the station
      {"Service-0x0-3e7$", 1, false},       // a service's own station
      {"Service-0x0-3e7$", 0, false},       // SYSTEM in session 0
      {"WinSta0x", 1, false},
      {"", 1, true},                        // unreadable: the session decides
      {nullptr, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasInteractiveDesktop(c.station, c.session), c.interactive)
        << (c.station != nullptr ? c.station : "(null)") << " session " << c.session;
}

TEST(Unattended, WhenARunIsUnattended) {
  struct Case {
    bool unattendedSwitch, silent, desktop, unattended;
  };
  const Case cases[] = {
      {false, false, true, false}, {false, true, true, false},
      // Without a desktop a silent run has nobody to show an error to.
      {false, true, false, true},
      // Without "-s" the start dialog waits anyway: that run was never meant
      // to be unattended, and going ahead without a yes would be worse.
      {false, false, false, false},
      {true, true, true, true},    {true, true, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunsUnattended(c.unattendedSwitch, c.silent, c.desktop), c.unattended)
        << c.unattendedSwitch << c.silent << c.desktop;
}

TEST(Unattended, CommandLineSwitch) {
  struct Case {
    const char* line;
    bool unattended, silent;
  };
  const Case cases[] = {
      {"setup.exe -u", true, true},  // -u alone is silent too
      {"setup.exe /U", true, true},
      {"setup.exe -s -u", true, true},
      {"setup.exe -u -s", true, true},  // both count, in either order
      {"setup.exe /s/u", true, true},
      {"setup.exe -s", false, true},
      {"setup.exe -ux", false, false},
      {"setup.exe x-u", false, false},
      {"setup.exe \"-u\"", false, false},
      {"setup.exe -us", false, false},
  };
  for (const Case& c : cases) {
    SfxSettings settings{};
    ReadCommandLine(c.line, settings);
    EXPECT_EQ(settings.unattendedSwitch, c.unattended) << c.line;
    EXPECT_EQ(settings.silentMode == 1, c.silent) << c.line;
    EXPECT_EQ(settings.silentFromCommandLine, c.silent) << c.line;
  }
  SfxSettings settings{};
  ReadCommandLine("\"C:\\Setup Kit\\setup.exe\" -u param", settings);
  EXPECT_STREQ(settings.commandTail, " -u param");  // handed on to setup programs unchanged
}

TEST(Unattended, ExitCodeAtTheEnd) {
  struct Case {
    int recorded, errors, expected;
  };
  const Case cases[] = {
      {Success, 0, Success}, {Success, 2, Warning}, {CrcError, 1, CrcError}, {OpenError, 0, OpenError},
      {UserBreak, 0, UserBreak},
  };
  for (const Case& c : cases) EXPECT_EQ(UnattendedExitCode(c.recorded, c.errors), c.expected);
}

TEST(Unattended, LogFilePlace) {
  struct Case {
    const char* module;
    const char* folder;
    int size;
    const char* expected;  // null: does not fit
  };
  const Case cases[] = {
      {"C:\\Downloads\\setup.exe", nullptr, 260, "C:\\Downloads\\setup.log"},
      {"C:\\Downloads\\setup.exe", "", 260, "C:\\Downloads\\setup.log"},
      {"C:\\Downloads\\setup.exe", "C:\\Windows\\Temp\\", 260, "C:\\Windows\\Temp\\setup.log"},
      {"C:\\Downloads\\setup.exe", "C:\\Windows\\Temp", 260, "C:\\Windows\\Temp\\setup.log"},
      {"C:\\a.b\\my.app.exe", nullptr, 260, "C:\\a.b\\my.app.log"},  // only the last extension goes
      {"C:\\a.b\\setup", nullptr, 260, "C:\\a.b\\setup.log"},
      {"C:\\a\\.exe", nullptr, 260, "C:\\a\\.exe.log"},  // a leading dot is no extension
      {"setup.exe", nullptr, 260, "setup.log"},
      {"C:\\d\\setup.exe", nullptr, 15, "C:\\d\\setup.log"},  // 14 characters and the terminator
      {"C:\\d\\setup.exe", nullptr, 14, nullptr},
      {"C:\\d\\setup.exe", "C:\\t", 15, "C:\\t\\setup.log"},  // the separator counts
      {"C:\\d\\setup.exe", "C:\\t", 14, nullptr},
  };
  for (const Case& c : cases) {
    char out[260];
    std::memset(out, 'x', sizeof out);
    const bool fits = UnattendedLogPath(c.module, c.folder, out, c.size);
    EXPECT_EQ(fits, c.expected != nullptr) << c.module;
    if (c.expected != nullptr) {
      EXPECT_STREQ(out, c.expected) << c.module;
    }
  }
}

TEST(Unattended, ErrorLinesInHighContrast) {
  const ErrorLineStyle normal = ErrorLineStyleFor(false);
  EXPECT_TRUE(normal.bold);
  EXPECT_FALSE(normal.themeColour);
  EXPECT_EQ(normal.colour, 0x0000A0u);  // dark red: 160, 0, 0 as 0x00BBGGRR
  const ErrorLineStyle contrast = ErrorLineStyleFor(true);
  EXPECT_TRUE(contrast.bold);  // still told apart from plain lines
  EXPECT_TRUE(contrast.themeColour);
}

// The shared prompt rules: unattended, no question reaches the front end,
// each takes its default and records what the exit code must tell.
TEST(Unattended, QuestionsTakeTheirDefaults) {
  struct Case {
    const char* what;
    bool overwrite;
    char replaceAnswer;
    int volumeResult;
    int exitCode;
  };
  const Case cases[] = {
      {"keep", false, 'N', 0, Warning},
      {"overwrite", true, 'Y', 0, Success},
  };
  for (const Case& c : cases) {
    ResetRunState();
    ScriptedUi ui;
    ui.replaceAnswers = {ReplaceYes};
    g_settings.unattended = true;
    g_settings.overwriteAll = c.overwrite;
    char answer = 0;
    char name[MaxPath] = "missing-dir/a.txt";
    AskReplace(&answer, name, 10, 0);
    EXPECT_EQ(answer, c.replaceAnswer) << c.what;
    EXPECT_TRUE(ui.replaceQuestions.empty()) << c.what;
    EXPECT_EQ(g_errorState.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(g_settings.runState, Running) << c.what;
  }
  // The kept file is named in the log.
  ResetRunState();
  {
    ScriptedUi ui;
    g_settings.unattended = true;
    char answer = 0;
    char name[MaxPath] = "docs/old.txt";
    AskReplace(&answer, name, 10, 0);
    ASSERT_EQ(ui.log.size(), 1u);
    EXPECT_NE(ui.log[0].text.find("docs/old.txt"), std::string::npos);
  }

  // A missing volume is not waited for: cancelled, and recorded as a file
  // that could not be opened.
  ResetRunState();
  {
    ScriptedUi ui;
    ui.volumeNames = {"elsewhere.vok"};
    g_settings.unattended = true;
    char volume[MaxPath] = "setup.part2.vok";
    EXPECT_EQ(AskNextVolume(volume), 0);
    EXPECT_EQ(ui.volumeNames.size(), 1u);  // never asked
    EXPECT_EQ(g_errorState.exitCode, OpenError);
  }

  // A password is never asked for: the run stops, and the log says why; a
  // password typed earlier in the run would still be used.
  ResetRunState();
  {
    ScriptedUi ui;
    ui.passwords = {"typed"};
    g_settings.unattended = true;
    char out[MaxPassword];
    EXPECT_FALSE(AskPassword(1, "secret.txt", out, MaxPassword));
    EXPECT_TRUE(ui.passwordQuestions.empty());
    EXPECT_EQ(g_settings.runState, StopRequested);
    ASSERT_EQ(ui.log.size(), 1u);
    EXPECT_NE(ui.log[0].text.find("secret.txt"), std::string::npos);
  }
  ResetRunState();
  {
    ScriptedUi ui;
    g_settings.unattended = true;
    std::strcpy(g_settings.password, "known");
    char out[MaxPassword];
    EXPECT_TRUE(AskPassword(1, "secret.txt", out, MaxPassword));
    EXPECT_STREQ(out, "known");
  }
  ResetRunState();
}

TEST(Unattended, DefaultAnswers) {
  struct Case {
    UnattendedQuestion question;
    int result, exitCode;
  };
  const Case cases[] = {
      {UnattendedQuestion::Replace, ReplaceNo, Warning},   // keep the file, and say so
      {UnattendedQuestion::NextVolume, 0, OpenError},      // cancel
      {UnattendedQuestion::Password, 0, Success},          // cancel: the stop is the code
      {UnattendedQuestion::WriteRetry, 0, Success},        // no retry: the write error is the code
      {UnattendedQuestion::YesNo, 0, Success},             // No to anything that needs a yes
  };
  for (const Case& c : cases) {
    const UnattendedAnswer answer = AnswerUnattended(c.question);
    EXPECT_EQ(answer.result, c.result) << int(c.question);
    EXPECT_EQ(answer.exitCode, c.exitCode) << int(c.question);
  }
}

}  // namespace
}  // namespace vok
