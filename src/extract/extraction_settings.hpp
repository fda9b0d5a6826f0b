// The settings record of one extraction run.
#pragma once

#include "platform/base.hpp"
#include "platform/memory.hpp"

namespace vok {

struct ExtractionSettings {
  // 'X' extracts with full paths. The tools also use 'T': decode and check
  // every entry, write nothing.
  char command[8] = "X";
  TextList fileMasks;
  TextList archiveNames;
  char destFolder[MaxPath] = {};
  WideChar wideDestFolder[MaxPath] = {};
  char password[MaxPassword] = {};
  bool restoreSecurity = false;
  int mtimeMode = 4;
  int ctimeMode = 0;
  int atimeMode = 0;
  bool shareWrite = false;

  ExtractionSettings() = default;
  ExtractionSettings(const ExtractionSettings&) = delete;
  ExtractionSettings& operator=(const ExtractionSettings&) = delete;
  // Passwords do not outlive the run.
  ~ExtractionSettings();
};

}  // namespace vok
