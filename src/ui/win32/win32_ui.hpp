// The Windows front end of the self-extractor: the start dialog, the prompts,
// the license dialog and the message log, all from the module's resources.
#pragma once

#include <windows.h>

#include "ui/ui.hpp"

namespace vok {

class ScriptHost;

// Shows the engine's questions and reports in the module's dialogs. The
// shared rules (password reuse, Yes to All, the stop flag) stay in ui.cpp;
// this class only shows dialogs and reads what the user chose.
class Win32Ui final : public UiBackend {
 public:
  void AppendLogLine(bool highlight, const char* text) override;
  void PumpOneMessage() override;
  void EndOfRunWait() override;
  bool AskWriteRetry(const char* message) override;
  void ReportProgress(uint64_t total, uint64_t done) override;
  int RunPasswordPrompt(int kind, const char* fileName, char* password, int passwordSize) override;
  int RunNextVolumePrompt(char* nameBuffer) override;
  int RunReplacePrompt(const char* fileName, uint32_t newSize, uint32_t newDosTime) override;
  int RunRenamePrompt(char* nameBuffer) override;
};

// The process's instance handle, set once at start-up.
extern HINSTANCE g_instance;

// Start dialog ("STARTDLG"). The script host carries out what script
// commands do outside the settings record; it must be set before the dialog runs.
void SetStartDialogScriptHost(ScriptHost* host);
ScriptHost* StartDialogScriptHost();
INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The license dialog, owned by `owner`: 1 accepted (or nothing to accept), 0 declined.
int RunLicenseDialog(HWND owner);
// The license dialog while it is being set up (for the License command's caption), else null.
HWND LicenseDialogWindow();

// Shared window helpers.
// The shell's folder picker; the chosen folder's path (wide) into `path`.
bool BrowseForFolder(HWND owner, const char* title, WideChar* path, int pathSize);
bool ChooseFile(HWND owner, const char* title, char* path, const char* pattern);
void EnableControl(HWND dialog, int id, bool enable);
void EnableAutoComplete(HWND control);
// Shows `text` as plain text in the text control `id` of `dialog`: the start
// and license texts until a formatted viewer replaces this.
void ShowPlainText(HWND dialog, int id, const char* text);

// Called first by every dialog procedure with the dialog's resource name:
// mirrors the dialog for right-to-left languages and translates and rescales
// it when it is created.
void DialogHook(HWND window, UINT message, const char* dialogName);
void TranslateDialog(HWND window, const char* dialogName);

// Unattended runs (ui/unattended.hpp): whether a person can see the module's
// windows; the log file beside the module (or in the temporary folder),
// which gets every message-log line and the exit code; and message boxes
// that, unattended, go to that log and answer with the safe default.
bool InteractiveDesktopPresent();
bool OpenRunLog(const char* modulePath);
void WriteRunLog(bool error, const char* text);
void CloseRunLog(int exitCode);
int MessageBoxOrLog(HWND owner, const char* text, const char* caption, UINT type);

// Keyboard and screen readers.
bool HighContrastOn();
// Names a control for screen readers that has no label before it.
void SetAccessibleName(HWND control, const char* name);
void GiveTaskbarButtonIfOwnerHidden(HWND dialog);

// Runs dialog `name` modally, owned by `owner`, with `parameter` for its WM_INITDIALOG.
INT_PTR RunDialog(const char* name, HWND owner, DLGPROC procedure, LPARAM parameter);

}  // namespace vok
