// Runs that nobody watches: a deployment tool starting the installer as
// SYSTEM, or "-u" on the command line. Nothing may wait for a person there,
// so every question takes its safe default, every message goes to a log
// file and the exit code tells what happened. These are the decisions; the
// Windows front end only acts on them.
#pragma once

#include "platform/base.hpp"

namespace vok {

// Whether the process can show windows to somebody: not in session 0, where
// services run and nothing they show reaches a user's screen, and not on a
// window station other than the interactive one ("WinSta0", any case). An
// empty station name (it could not be read) leaves the decision to the session.
bool HasInteractiveDesktop(const char* windowStation, uint32_t sessionId);

// The run is unattended when "-u" was given, or when "-s" was given and no
// interactive desktop is there to show what goes wrong.
bool RunsUnattended(bool unattendedSwitch, bool silentFromCommandLine, bool interactiveDesktop);

// The questions a run may ask, and what an unattended run answers in place of
// the user: the prompt's result value and the exit code to record (Success
// for none).
enum class UnattendedQuestion { Replace, NextVolume, Password, WriteRetry, YesNo };
struct UnattendedAnswer {
  int result;
  int exitCode;
};
UnattendedAnswer AnswerUnattended(UnattendedQuestion question);

// The exit code at the end of an unattended run: the one recorded, or
// Warning when errors were logged without one.
int UnattendedExitCode(int recorded, int errorCount);

// The log file of an unattended run: the module's name with ".log" in place
// of its extension, in `folder`, or beside the module when `folder` is null
// or empty. False when the result would not fit in outSize.
bool UnattendedLogPath(const char* modulePath, const char* folder, char* out, int outSize);

// How error lines of the message log look. Normally bold dark red; in a
// high-contrast theme bold in the theme's own text colour, since a fixed
// colour may be unreadable on the theme's background.
struct ErrorLineStyle {
  bool bold;
  bool themeColour;
  uint32_t colour;  // 0x00BBGGRR, when themeColour is false
};
ErrorLineStyle ErrorLineStyleFor(bool highContrast);

}  // namespace vok
