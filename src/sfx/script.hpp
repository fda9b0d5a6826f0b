// The setup script carried in the archive comment.
//
// The script is a list of lines such as 'Path=...' or 'Setup=...'. It is never
// parsed into a command list: RunScript walks the whole text from the top each
// time the run reaches one of the phases below, and every command acts only in
// its own phase(s). Everything a command does outside SfxSettings (dialogs, the
// file system, processes, the registry) goes through ScriptHost, which the
// Windows module implements; tests implement it with a recording fake.
#pragma once

#include "platform/base.hpp"
#include "sfx/settings.hpp"

namespace vok {

// The points of a run at which the script is walked. The values are fixed;
// the order in which a full run reaches them is Early, Dialog, License, Temp,
// Presetup, Delete, Shortcut, Setup.
enum ScriptPhase : int {
  DialogPhase = 0,    // start dialog set-up, after EarlyPhase and the default text
  TempPhase = 1,      // start dialog set-up, after the license was accepted
  DeletePhase = 2,    // Install, after PresetupPhase, before extraction
  LicensePhase = 3,   // license dialog set-up
  SetupPhase = 4,     // after the start dialog ended, only for a clean run
  PresetupPhase = 5,  // Install, once the destination is the current directory
  ShortcutPhase = 6,  // Install, after extraction
  EarlyPhase = 7,     // start dialog set-up, right after the comment was read
};
constexpr int ScriptPhaseCount = 8;

// Commands by their index in the keyword table.
enum ScriptCommand : int {
  CmdDelete = 0,
  CmdText = 1,
  CmdTitle = 2,
  CmdPath = 3,
  CmdSilent = 4,
  CmdOverwrite = 5,
  CmdSetup = 6,
  CmdTempMode = 7,
  CmdLicense = 8,
  CmdPresetup = 9,
  CmdExtSign = 10,
  CmdShortcut = 11,
  CmdSavePath = 12,
  CmdNone = -1,
};
constexpr int ScriptKeywordCount = 13;

constexpr uint32_t PhaseBit(ScriptPhase phase) { return 1u << unsigned(phase); }
constexpr uint32_t EveryPhase = (1u << ScriptPhaseCount) - 1;

struct ScriptKeyword {
  const char* name;
  ScriptCommand command;
  uint32_t phases;  // PhaseBit()s of the phases in which the command acts; 0: never
};
// In table order; a keyword is looked up by walking the table from the top.
extern const ScriptKeyword ScriptKeywords[ScriptKeywordCount];

// The command whose keyword equals `keyword` as a whole, case ignored; CmdNone
// for anything else (blanks around a keyword make it unknown).
ScriptCommand FindScriptKeyword(const char* keyword);
bool CommandActsIn(ScriptCommand command, ScriptPhase phase);

// Limits of one script run.
constexpr int ScriptFieldCount = 6;
// Room for the result of ReadBlock, terminator included.
constexpr int ScriptBlockSize = 65536;
// A block stops growing once its text (without the final line break) would pass this.
constexpr int ScriptBlockLimit = 65531;
// The TempMode question is cut to this many characters.
constexpr int TempQuestionLimit = 2048;
// startText never grows past this many characters: it is what the start
// dialog's text area can hold. Text commands that would pass it are dropped.
constexpr int StartTextLimit = 4194304;

// Where %NAME% references in script values are looked up (the process
// environment on Windows).
class ScriptVariables {
 public:
  virtual ~ScriptVariables() = default;
  // Writes the value of `name` into out (at most outSize - 1 characters, always
  // terminated) and returns true, or returns false when `name` is not defined.
  virtual bool GetVariable(const char* name, char* out, int outSize) = 0;
};

// Everything a script command starts outside SfxSettings.
class ScriptHost : public ScriptVariables {
 public:
  // Title (DialogPhase): the start dialog's caption; "" gives an empty caption.
  virtual void SetStartTitle(const char* caption) = 0;
  // License (LicensePhase), only with a non-empty value: the license dialog's caption.
  virtual void SetLicenseTitle(const char* caption) = 0;
  // Path (DialogPhase): computes the default destination from the value and
  // puts it into the destination box; sets scriptPath.
  virtual void ResolvePath(const char* value) = 0;
  // TempMode (TempPhase): picks a free temporary folder and puts it into the
  // destination box.
  virtual void ChooseTempFolder() = 0;
  // TempMode (TempPhase): Yes/No question box owned by the start dialog; true for Yes.
  virtual bool AskTempMode(const char* question, const char* title) = 0;
  // Ends the start dialog with `result` (TempMode answered No: 1).
  virtual void EndStartDialog(int result) = 0;
  // Setup (isPresetup false, SetupPhase) and Presetup (true, PresetupPhase).
  // `command` is a buffer of MaxScriptText characters that the host may change.
  virtual void RunCommand(char* command, bool isPresetup) = 0;
  // Delete (DeletePhase): removes what matches `mask` below the current directory.
  virtual void DeleteMatching(const char* mask) = 0;
  // Shortcut (ShortcutPhase): type, target, folder, description, name, icon.
  virtual void MakeShortcut(const char* const fields[ScriptFieldCount]) = 0;
};

// Reads one line of `text` into `keywordOut` (capacity characters, terminator
// included). With `valueOut` (also of `capacity`), the line is split at its
// first '=': `keywordOut` gets what stands before it, `valueOut` the rest with
// %NAME% references expanded through `variables` (none: copied as written),
// and `hasValue` is set. Lines end at LF or at CR; a CR takes the character
// after it along (the LF of a CR LF pair, or whatever stands there). A line
// longer than capacity - 1 characters (its '=' counted) is cut, `truncated` is
// set and the rest comes back as the next line. Returns the position after
// the line, or null at the end of the text (and when capacity < 2).
const char* NextScriptLine(const char* text, char* keywordOut, char* valueOut, int capacity, bool* truncated,
                           bool* hasValue, ScriptVariables* variables = nullptr);

// Expands %NAME% references of `text` into `out` (outSize characters,
// terminator included). A reference to an undefined or empty name stays as
// written and the walk goes on after its closing '%'; an unpaired '%' stays
// too; substituted values are not expanded again. Returns false when the
// result had to be cut.
bool ExpandVariables(const char* text, char* out, int outSize, ScriptVariables* variables);

// Cuts the next comma-separated field off `text` into `fieldOut` (fieldSize
// characters, terminator included; longer fields are cut). Double quotes group
// text that holds commas; a doubled quote is a literal quote. Returns where the
// following field starts, or null when `text` is null or empty.
const char* NextField(const char* text, char* fieldOut, int fieldSize = MaxScriptText);

// Collects the brace-delimited block that follows a command line, starting at
// `text` (the position after that line): the lines up to one that begins with
// '}', each ended by CR LF with its trailing blanks removed. Returns a buffer
// of ScriptBlockSize bytes from Alloc (the caller frees it with Free), or null
// when it cannot be allocated.
char* ReadBlock(const char* text);

// Runs every command of `phase` found in `scriptText`, top to bottom, on
// `settings` and through `host`. Does nothing when scriptText is null.
void RunScript(ScriptHost& host, SfxSettings& settings, const char* scriptText, ScriptPhase phase);

// The TempMode question and title from the command's value (the value must not
// be empty). `question` holds TempQuestionLimit + 1 characters, `title` MaxScriptText.
void SplitTempQuestion(const char* value, char* question, char* title);

}  // namespace vok
