// The one process-wide record of a run.
#pragma once

#include "platform/base.hpp"

namespace vok {

enum RunState : int { Running = 0, StopRequested = 1, Closed = 2 };

struct SfxSettings {
  char modulePath[MaxPath];
  char commandTail[MaxPath];
  int silentMode;
  bool silentFromCommandLine;
  // "-u" was given; `unattended` is what the run settled on (see ui/unattended.hpp).
  bool unattendedSwitch;
  bool unattended;
  bool tempMode;
  bool keepTempFolder;
  bool savePath;
  char scriptPath[MaxPath];
  bool overwriteAll;
  bool skipExisting;
  char password[MaxPassword];
  char* commentText;
  int commentLength;
  char* startText;
  char* licenseText;
  void* mainWindow;
  RunState runState;
  int errorCount;
  bool extracting;
  bool finished;
  bool fatalStop;
  bool logShown;
  void* appIcon;
  void* appBitmap;
};

constexpr const char TempFolderPrefix[] = "VokSFX";

// Zero-initialised at process start (static storage).
extern SfxSettings g_settings;

}  // namespace vok
