// Entry point and run sequence of the self-extractor module: settings from
// the command line, the libraries the dialogs need, the start dialog (inside
// which the script runs and the archive is extracted), the Setup phase and
// the cleanup. The process ends with the exit code the run recorded.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>

#include "archive/blocks.hpp"
#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"
#include "sfx/command_line.hpp"
#include "sfx/script.hpp"
#include "sfx/settings.hpp"
#include "sfx/win32/actions.hpp"
#include "sfx/win32/elevation.hpp"
#include "sfx/win32/module_folder.hpp"
#include "ui/translations.hpp"
#include "ui/unattended.hpp"
#include "ui/win32/html_view.hpp"
#include "ui/win32/resource_ids.h"
#include "ui/win32/win32_ui.hpp"

namespace vok {

namespace {

// Every library the module loads by name is taken from the system folder
// only. A self-extractor is typically started from a downloads folder, where
// a planted "riched20.dll" or "comctl32.dll" beside the .exe would otherwise
// be loaded by the ordinary search order and run with the user's rights.
HMODULE LoadSystemLibrary(const char* name) { return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

// Restricts the process's library search to the system folder before any
// library is loaded, so that also the libraries the system loads on our
// behalf (shell extensions, the rich-edit helpers) never come from the
// folder of the .exe or the current directory. Looked up by name because
// older systems lack the call; there, the flag above still applies.
void RestrictLibrarySearch() {
  using SetDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  auto setDefault = reinterpret_cast<SetDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The current directory leaves the search even where the call above is missing.
  SetDllDirectoryA("");
}

// The rich-edit libraries and the common controls the dialogs need, and the
// shell's allocator, for the life of the start dialog.
class UiSupport {
 public:
  UiSupport() {
    // Either may be missing; the text area then stays a plain edit control.
    richEdit1_ = LoadSystemLibrary("riched32.dll");
    richEdit2_ = LoadSystemLibrary("riched20.dll");
    // The import of InitCommonControls binds the common controls the
    // manifest names (version 6), which registers the progress bar class.
    InitCommonControls();
    HMODULE controls = LoadSystemLibrary("COMCTL32.DLL");
    if (controls != nullptr) {
      using InitExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
      auto initEx = reinterpret_cast<InitExFunction>(
          reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
      if (initEx != nullptr) {
        INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX), 0x7FF};
        initEx(&classes);
      }
      FreeLibrary(controls);
    }
    // The folder picker's resizable style, shell links and hosted controls
    // need a single-threaded apartment on this thread.
    oleReady_ = SUCCEEDED(OleInitialize(nullptr));
    if (SHGetMalloc(&allocator_) != S_OK) allocator_ = nullptr;
  }
  ~UiSupport() {
    if (allocator_ != nullptr) allocator_->Release();
    if (oleReady_) OleUninitialize();
    if (richEdit1_ != nullptr) FreeLibrary(richEdit1_);
    if (richEdit2_ != nullptr) FreeLibrary(richEdit2_);
  }
  UiSupport(const UiSupport&) = delete;
  UiSupport& operator=(const UiSupport&) = delete;

 private:
  HMODULE richEdit1_ = nullptr;
  HMODULE richEdit2_ = nullptr;
  IMalloc* allocator_ = nullptr;
  bool oleReady_ = false;
};

Win32Ui g_win32Ui;
Win32ScriptHost g_scriptHost;

}  // namespace

[[noreturn]] void SfxMain() {
  RestrictLibrarySearch();
  InitDbcsTable();
  ReadCommandLine(GetCommandLineA(), g_settings);
  TakeRelaunchRequest();
  ReadModulePath();
  // Started programs inherit it; script values can name it as %sfxname%.
  SetEnvironmentVariableA("sfxname", g_settings.modulePath);
  // Nobody to answer: no question may wait, and the log goes to a file.
  g_settings.unattended =
      RunsUnattended(g_settings.unattendedSwitch, g_settings.silentFromCommandLine, InteractiveDesktopPresent());
  if (g_settings.unattended) OpenRunLog(g_settings.modulePath);

  g_instance = GetModuleHandleA(nullptr);
  g_settings.appIcon = LoadIconA(g_instance, MAKEINTRESOURCEA(IDI_APP));
  g_settings.appBitmap = LoadBitmapA(g_instance, MAKEINTRESOURCEA(IDB_APP));
  SetUiBackend(&g_win32Ui);
  SetStartDialogScriptHost(&g_scriptHost);
  {
    UiSupport support;
    LoadTranslations(g_messageCatalog, g_settings.modulePath, g_settings.modulePath,
                     FindResourceA(g_instance, "RTL", MAKEINTRESOURCEA(5) /* RT_DIALOG */) != nullptr,
                     IsArchiveSignatureAt);
    RunDialog("STARTDLG", nullptr, StartDialogProc, 0);
    g_settings.mainWindow = nullptr;
    // The browsers go while OLE is still there, not at static destruction.
    ShutdownViews();
    if (g_settings.runState == Running && g_settings.errorCount == 0)
      RunScript(g_scriptHost, g_settings, g_settings.commentText, SetupPhase);
  }
  if (g_settings.tempMode) RemoveTempFolder();
  SecureZero(g_settings.password, sizeof g_settings.password);
  if (g_settings.commentLength > 0) {
    Free(g_settings.commentText);
    g_settings.commentText = nullptr;
  }
  if (g_settings.appIcon != nullptr) DestroyIcon(static_cast<HICON>(g_settings.appIcon));
  if (g_settings.appBitmap != nullptr) DeleteObject(static_cast<HBITMAP>(g_settings.appBitmap));
  if (g_errorState.exitCode == Success && g_settings.runState != Running) RecordError(UserBreak);
  g_settings.runState = Closed;
  if (g_settings.unattended) {
    g_errorState.exitCode = UnattendedExitCode(g_errorState.exitCode, g_settings.errorCount);
    CloseRunLog(g_errorState.exitCode);
  }
  ExitProcessNow(g_errorState.exitCode);
}

}  // namespace vok

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { vok::SfxMain(); }
