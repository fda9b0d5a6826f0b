// What the setup script's commands do outside the settings record: the
// destination, the temporary folder, the programs it starts, deletions and
// shortcuts. Win32ScriptHost hands the script's requests to these functions.
#pragma once

#include <windows.h>

#include "sfx/script.hpp"

namespace vok {

// Path: the default destination from the command's value, into the start
// dialog's destination box; sets scriptPath.
void ResolvePath(HWND startDialog, const char* value);
// SavePath: the destination remembered for scriptPath, and remembering the one used.
void ReadSavedPath(char* path);
void WriteSavedPath(const char* destination);
// TempMode: a new "VokSFX<random hex>" folder below the system's temporary
// folder that only this user, SYSTEM and Administrators may enter, into the
// destination box; that folder (and no other) is removed at the end of the run.
void ChooseTempFolder(HWND startDialog);
void RemoveTempFolder();
// Waits until `process` has ended. Meanwhile the thread's windows are painted
// and kept alive, but input and commands meant for them are dropped.
void WaitKeepingWindowsAlive(HANDLE process);
// Whether this process runs with administrator rights (elevated).
bool ProcessIsElevated();
// Whether users other than administrators may change what is in `folder`
// (its access list as AclLetsOthersChange reads it); false when it cannot
// be read.
bool FolderOthersCanChange(const char* folder);
// Setup / Presetup: starts `command` (a MaxScriptText buffer that is changed).
void RunCommand(char* command, bool isPresetup);
// Delete: removes what matches `mask` below the current directory.
void DeleteMatching(const char* mask);
// Shortcut: type, target, folder, description, name, icon.
void MakeShortcut(const char* const fields[ScriptFieldCount]);
// Saves a shell link at linkPath to target; description, arguments and icon
// may be null. True when the link was saved.
bool CreateShortcut(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* icon);
// The file-system path of a shell special folder (CSIDL_...) into out
// (MaxPath); "" when the system cannot locate it.
void SpecialFolderPath(char* out, int folderId);

// The ScriptHost of the module: the start dialog's window and the actions above.
class Win32ScriptHost final : public ScriptHost {
 public:
  bool GetVariable(const char* name, char* out, int outSize) override;
  void SetStartTitle(const char* caption) override;
  void SetLicenseTitle(const char* caption) override;
  void ResolvePath(const char* value) override;
  void ChooseTempFolder() override;
  bool AskTempMode(const char* question, const char* title) override;
  void EndStartDialog(int result) override;
  void RunCommand(char* command, bool isPresetup) override;
  void DeleteMatching(const char* mask) override;
  void MakeShortcut(const char* const fields[ScriptFieldCount]) override;
};

}  // namespace vok
