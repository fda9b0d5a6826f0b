// The string rules behind the self-extractor's actions (destination, Setup and
// Presetup commands, Delete, Shortcut, the remembered destination). They hold
// no OS calls so that they can be checked on any platform; the Windows module
// feeds them what it reads from the system.
#pragma once

#include "platform/base.hpp"

namespace vok {

// Path: the destination for the command's value. `programFiles` is the Program
// Files folder as read from the system ("" when it could not be read); a
// value starting with ".\\" is below `moduleFolder` (ModuleFolder).
// Returns false when the value is too long and the command is ignored.
bool DestinationFromPath(const char* value, const char* programFiles, const char* moduleFolder, char* destination,
                         int destinationSize);

// SavePath: the registry value name under which the destination for
// `scriptPath` is remembered (':', '\' and '/' become '%').
void SavedPathValueName(const char* scriptPath, char* out, int outSize);

// TempMode: the name of a fresh temporary folder, TempFolderPrefix and the
// random bytes in hex, below `tempBase` (with a '\' added when missing). The
// name must not be guessable: under SYSTEM the temporary folder may be shared
// with users who could otherwise make the folder first and plant files in it.
constexpr int TempFolderRandomBytes = 8;
bool TempFolderPath(const WideChar* tempBase, const uint8_t (&random)[TempFolderRandomBytes], WideChar* out,
                    int outSize);

// An installer running with administrator rights that extracts into, and
// starts programs from, a folder that was there before it and that ordinary
// users may change would run whatever they put there with those rights. Such
// a destination is refused when nobody is there to answer (silent runs), and
// asked about otherwise; any other destination goes ahead.
enum class SharedDestination { Proceed, Ask, Refuse };
SharedDestination CheckSharedDestination(bool elevated, bool existedBefore, bool othersCanChange, bool unattended);
// Whether a discretionary access list (the raw bytes the system returns; null
// for a null list, which lets everybody do anything) lets ordinary users
// change a folder: an allowed entry that applies to the folder itself (not
// inherit-only) for Everyone, Authenticated Users, INTERACTIVE, Users or
// Guests with a right to add, write or delete files or folders, or to change
// the list or the owner. Denied entries are not weighed: at worst a
// destination is asked about that did not need to be.
bool AclLetsOthersChange(const uint8_t* acl, int32_t size);

// Commands at least this long are not started.
constexpr int MaxRunCommand = 1014;
// Setup/Presetup: appends the module's command tail to `command` (a buffer of
// MaxScriptText characters), with one blank unless the tail brings its own.
// Returns false when the command is too long to be started at all.
bool AppendCommandTail(char* command, const char* tail);

// Splits `command` in place into the file to start and its parameters. A
// quoted part may hold blanks; its closing quote ends the file name. A '/'
// right after a character starts the parameters without cutting the file
// name. `*file` points into command, `*parameters` into command or is null.
void SplitRunCommand(char* command, char** file, char** parameters);

// The pause after starting `file`, in milliseconds: programs (".exe") are
// waited for instead; documents get time to be opened by their program.
int RunPauseMs(const char* file, bool tempMode, bool isPresetup);

// Delete: the search mask for `value` below `currentDir`. Returns false (and
// nothing is deleted) when the value could reach outside the destination: an
// absolute path, a drive, or a ".." part.
bool DeleteMaskFor(const char* currentDir, const char* value, char* mask, int maskSize);
// Whether Delete may act in `destination` (the full path of the current
// directory). A mistyped or browsed-to destination must not be emptied: only
// the folder the script's Path named (`scriptPath`; a relative one matches
// the destination's last parts) or one this run created qualifies, and never
// a drive or share root or one of `knownFolders` (the user's and the
// system's shell folders), whatever the script says. Trailing separators, '/'
// for '\' and case do not count.
enum class DeleteVerdict { Allowed, RootFolder, KnownFolder, NotScriptDestination };
DeleteVerdict DeleteAllowedIn(const char* destination, const char* scriptPath, bool createdThisRun,
                              const char* const* knownFolders, int knownCount);
// Whether `dir` is the root of a drive or share, where folders are never
// deleted by wildcard.
bool IsRootFolder(const char* dir);
// The name a locked file is moved to before it is marked for deletion at
// restart: "<name>.<n>.tmp".
void LockedFileName(const char* name, int n, char* out, int outSize);
// Whether `name` already has that form ("<name>.<digits>.tmp"). Such a file is
// marked for deletion where it is instead of being moved again: a mask such
// as "*.tmp" would otherwise find each new name and move it once more.
bool IsLockedFileName(const char* name);

// Shortcut locations, from the first character of the type field.
enum class ShortcutPlace { Desktop, Programs, StartMenu, Startup };
ShortcutPlace ShortcutPlaceOf(const char* type);

// Splits the Shortcut command's target into the file and its arguments
// (`file` and `arguments` of MaxPath characters each). `exists` answers
// whether a file of that name exists below the current directory.
using FileExistsFn = bool (*)(const char* name, void* context);
void SplitShortcutTarget(const char* target, char* file, char* arguments, FileExistsFn exists, void* context);

// The shortcut's file: `specialFolder`, the sub-folder `folder` when given,
// then `name`, or else the name part of the target field as written; ".lnk"
// is added unless the name already ends with it. `linkFolder` gets the folder
// that holds the link. Both are MaxPath. Returns false (no link is made) when
// `specialFolder` is empty: the system could not name it.
bool ShortcutLinkPath(const char* specialFolder, const char* folder, const char* name, const char* targetField,
                      char* linkPath, char* linkFolder);

}  // namespace vok

namespace vok {

// Install into a folder this process may not write to (Program Files under
// an ordinary user, or under an administrator whose rights UAC holds back):
// the module starts itself again with administrator rights. Never from a
// process that has them already, never twice (the process started that way
// goes on and reports what fails), never for the temporary folder, which is
// the user's own, and never in an unattended run, where no one could answer
// the consent prompt: that run fails and logs it as before.
bool NeedsElevatedRelaunch(bool destinationWritable, bool elevated, bool relaunched, bool tempMode, bool unattended);

// The switch that carries the chosen destination to the module started
// again with administrator rights. It is put at the end of the command tail
// and taken off again before the tail reaches any program the script starts.
constexpr const char RelaunchSwitch[] = "--voksfx-elevated=";
// The tail for that start: `tail` (the module's own command tail), one
// blank, the switch and the destination in double quotes. False when the
// destination is empty, not an absolute path, holds a double quote or a
// control character, or the whole does not fit in `outSize`.
bool BuildRelaunchTail(const char* tail, const char* destination, char* out, int outSize);
// Takes the switch off the end of `tail` when it is there, outside quotes,
// after a blank, with a destination BuildRelaunchTail would have written;
// the destination goes into `destination` (outSize). Anything else, the
// switch elsewhere in the tail included, is left as it is and is no switch.
// A tail left with blanks only becomes "".
bool TakeRelaunchSwitch(char* tail, char* destination, int destinationSize);

// Why the shell could not start a program (or the module itself again).
enum class StartFailure { NotFound, Declined, Other };
StartFailure ClassifyStartFailure(uint32_t osError);
// A Setup or Presetup command that failed is tried once more, as a whole and
// with the system's own error messages, only when the first try did not find
// the file or found no program for it. After the user declined a consent
// prompt it is not asked again.
bool RetryStartWithSystemUi(StartFailure failure);

// The folder relative destinations are taken from: the folder of the module
// file (`modulePath`, a full path), as when it is opened from the file
// manager, whatever folder it was started from. "" when the path has no folder.
void ModuleFolder(const char* modulePath, char* out, int outSize);

}  // namespace vok
