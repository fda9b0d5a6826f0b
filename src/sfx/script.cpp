/*
 * Runs the setup script without storing it, walking the whole text again on every call to
 * RunScript. Each line is split at its first '=', its keyword is looked up in the table, and it
 * runs only when the table's phase mask holds the current phase. Values have their %NAME%
 * references expanded through the host first. Text and License bodies are collected by ReadBlock
 * from the position after the command's line. Text commands accumulate in the heap buffer
 * settings.startText through a StartTextWriter, so that text carries over between runs.
 */
#include "sfx/script.hpp"

#include <cstring>

#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok {

// Each entry must sit at the index equal to its command, because CommandActsIn indexes this table
// by command. ExtSign has an empty mask and never runs. TempMode acts in two phases and does
// something different in each.
const ScriptKeyword ScriptKeywords[ScriptKeywordCount] = {
    {"Delete", CmdDelete, PhaseBit(DeletePhase)},
    {"Text", CmdText, PhaseBit(DialogPhase)},
    {"Title", CmdTitle, PhaseBit(DialogPhase)},
    {"Path", CmdPath, PhaseBit(DialogPhase)},
    {"Silent", CmdSilent, EveryPhase},
    {"Overwrite", CmdOverwrite, EveryPhase},
    {"Setup", CmdSetup, PhaseBit(SetupPhase)},
    {"TempMode", CmdTempMode, PhaseBit(EarlyPhase) | PhaseBit(TempPhase)},
    {"License", CmdLicense, PhaseBit(LicensePhase)},
    {"Presetup", CmdPresetup, PhaseBit(PresetupPhase)},
    {"ExtSign", CmdExtSign, 0},
    {"Shortcut", CmdShortcut, PhaseBit(ShortcutPhase)},
    {"SavePath", CmdSavePath, PhaseBit(EarlyPhase)},
};

// The whole keyword is compared, so "Pathx" or "Path " gives CmdNone.
ScriptCommand FindScriptKeyword(const char* keyword) {
  if (keyword == nullptr) return CmdNone;
  for (const ScriptKeyword& entry : ScriptKeywords)
    if (CompareNoCase(keyword, entry.name) == 0) return entry.command;
  return CmdNone;
}

// Out-of-range commands, CmdNone (-1) among them, and out-of-range phases are rejected before
// indexing. For example, TempMode (7) in TempPhase (1) tests bit 0x2 against its mask 0x82 and
// acts.
bool CommandActsIn(ScriptCommand command, ScriptPhase phase) {
  if (command < 0 || command >= ScriptKeywordCount) return false;
  if (phase < 0 || phase >= ScriptPhaseCount) return false;
  return (ScriptKeywords[command].phases & PhaseBit(phase)) != 0;
}

bool ExpandVariables(const char* text, char* out, int outSize, ScriptVariables* variables) {
  if (out == nullptr || outSize <= 0) return false;
  out[0] = 0;
  if (text == nullptr) return true;
  const int room = outSize - 1;
  int length = 0;
  bool cut = false;
  // Copies only what fits in the room left and sets cut once anything is dropped; the loop then
  // ends at its next check.
  auto put = [&](const char* s, size_t count) {
    if (count > size_t(room - length)) {
      count = size_t(room - length);
      cut = true;
    }
    std::memcpy(out + length, s, count);
    length += int(count);
  };
  char name[MaxScriptText];
  char value[MaxScriptText];
  const char* p = text;
  while (*p != 0 && !cut) {
    // Without variables every '%' is plain text. Examples: "50%" keeps its unpaired '%', and "%%"
    // is an empty name that stays as "%%".
    if (*p != '%' || variables == nullptr) {
      put(p, 1);
      ++p;
      continue;
    }
    const char* close = std::strchr(p + 1, '%');
    if (close == nullptr) {
      put(p, std::strlen(p));  // an unpaired '%' and all after it stay as written
      p += std::strlen(p);
      break;
    }
    // An undefined or empty name stays as written, both '%' included, and the
    // walk goes on after the closing one.
    const ptrdiff_t nameLength = close - (p + 1);
    bool found = false;
    // A name of MaxScriptText characters or more is treated like an undefined one and left as
    // written.
    if (nameLength > 0 && nameLength < MaxScriptText) {
      std::memcpy(name, p + 1, size_t(nameLength));
      name[nameLength] = 0;
      value[0] = 0;
      found = variables->GetVariable(name, value, MaxScriptText);
      value[MaxScriptText - 1] = 0;  // a careless host must not make us read past the buffer
    }
    if (found)
      put(value, std::strlen(value));
    else
      put(p, size_t(close - p) + 1);
    p = close + 1;
  }
  // Text left unread also counts as a cut result.
  if (*p != 0) cut = true;
  out[length] = 0;
  return !cut;
}

const char* NextScriptLine(const char* text, char* keywordOut, char* valueOut, int capacity, bool* truncated,
                           bool* hasValue, ScriptVariables* variables) {
  // Null out-parameters are pointed at locals, so the body can write them without checks.
  bool ignoredTruncated = false;
  bool ignoredHasValue = false;
  if (truncated == nullptr) truncated = &ignoredTruncated;
  if (hasValue == nullptr) hasValue = &ignoredHasValue;
  *truncated = false;
  *hasValue = false;
  if (keywordOut != nullptr && capacity > 0) keywordOut[0] = 0;
  if (valueOut != nullptr && capacity > 0) valueOut[0] = 0;
  if (text == nullptr || *text == 0) return nullptr;
  // With room for no character at all a line could never be consumed.
  if (keywordOut == nullptr || capacity < 2) return nullptr;

  const char* p = text;
  int length = 0;
  int equalsAt = -1;
  // At most capacity - 1 characters are stored, the '=' turned into NUL included. For example,
  // with capacity 8, "Title=abcdef" stores "Title", NUL, "a"; the value is "a" and "bcdef" comes
  // back as the next line.
  while (*p != 0 && *p != '\r' && *p != '\n' && length < capacity - 1) {
    const char c = *p++;
    if (c == '=' && valueOut != nullptr && equalsAt < 0) {
      // The first '=' keeps its place as the keyword's end; the value follows it.
      equalsAt = length;
      // The NUL ends the keyword while the value's text stays after it in the same buffer. Any
      // later '=' is kept as part of the value.
      keywordOut[length++] = 0;
      continue;
    }
    keywordOut[length++] = c;
  }
  keywordOut[length] = 0;

  if (*p == '\r') {
    ++p;
    if (*p != 0) ++p;  // the LF of a CR LF pair (whatever stands there); never the terminator
  } else if (*p == '\n') {
    ++p;
  } else if (*p != 0) {
    *truncated = true;  // the rest of the line is read as the next line
  }

  // The value is copied out of keywordOut, after the NUL that replaced the '='. A cut expansion is
  // used as it came out.
  if (valueOut != nullptr && equalsAt >= 0) {
    *hasValue = true;
    const char* rawValue = keywordOut + equalsAt + 1;
    if (variables != nullptr)
      ExpandVariables(rawValue, valueOut, capacity, variables);
    else
      CopyString(valueOut, rawValue, capacity);
  }
  return p;
}

const char* NextField(const char* text, char* fieldOut, int fieldSize) {
  if (fieldOut != nullptr && fieldSize > 0) fieldOut[0] = 0;
  if (text == nullptr || *text == 0) return nullptr;
  int length = 0;
  auto put = [&](char c) {
    if (fieldOut != nullptr && length < fieldSize - 1) fieldOut[length++] = c;
  };
  auto finish = [&]() {
    if (fieldOut != nullptr && fieldSize > 0) fieldOut[length] = 0;
  };

  // Quotes are not kept in the field: they only switch comma handling off and on. For example,
  // "\"a,b\",c" gives the field a,b and returns at c.
  bool inQuotes = false;
  const char* p = text;
  while (*p != 0) {
    const char c = *p;
    if (c == '"') {
      // Outside the empty-field case, a doubled quote yields one literal quote, so a""b gives a"b.
      if (p[1] == '"') {
        // A pair that makes up the whole field is an empty quoted section.
        if (!inQuotes && p == text && (p[2] == ',' || p[2] == 0)) {
          p += 2;
          continue;
        }
        put('"');
        p += 2;
        continue;
      }
      if (inQuotes) {
        inQuotes = false;
        ++p;
        continue;
      }
      // A quote opens a quoted section only when another quote follows somewhere later in the
      // text, even past the next comma.
      if (std::strchr(p + 1, '"') != nullptr) {
        inQuotes = true;
        ++p;
        continue;
      }
      put(c);  // a lone quote is an ordinary character
      ++p;
      continue;
    }
    if (c == ',' && !inQuotes) {
      finish();
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      return p;
    }
    put(c);
    ++p;
  }
  // The last field ends at the terminator. The position returned points at that NUL, so the next
  // call returns null.
  finish();
  return p;
}

char* ReadBlock(const char* text) {
  char* result = static_cast<char*>(Alloc(ScriptBlockSize));
  if (result == nullptr) return nullptr;
  result[0] = 0;
  char line[MaxScriptText];
  size_t used = 0;     // the result's real length
  size_t running = 0;  // the length without the trailing blanks and the final CR LF
  const char* p = text;
  while (p != nullptr) {
    bool cut = false;
    // No value buffer is passed, so an '=' in a block line stays ordinary text.
    const char* next = NextScriptLine(p, line, nullptr, MaxScriptText, &cut, nullptr);
    if (next == nullptr) break;
    p = next;
    // A '{' line is skipped only while nothing has been stored. A later '{' line is kept as text.
    if (used == 0 && line[0] == '{') continue;
    // The closing line is not stored; the text then ends with the CR LF of the last line kept.
    if (line[0] == '}') break;
    const size_t length = std::strlen(line);
    if (length + running > size_t(ScriptBlockLimit)) break;
    // The blanks a cut line keeps are not counted above; never pass the buffer.
    if (used + length + 2 > size_t(ScriptBlockSize) - 1) break;
    std::memcpy(result + used, line, length);
    used += length;
    size_t end = used;
    while (end > 0 && result[end - 1] == ' ') --end;
    if (!cut) {
      // A cut line runs straight on into its continuation, blanks and all.
      result[end] = '\r';
      result[end + 1] = '\n';
      used = end + 2;
    }
    result[used] = 0;
    running = end;
  }
  return result;
}

void SplitTempQuestion(const char* value, char* question, char* title) {
  char raw[MaxScriptText];
  raw[0] = 0;
  title[0] = 0;
  // Without a comma, an '@' splits the value into question and title, as in "Extract now?@Setup".
  // With a comma, or when the title came out empty, the value is read as CSV fields instead, so
  // "Extract now?,Setup" gives the same pair.
  if (std::strchr(value, ',') == nullptr) {
    const char* at = FindCharDbcs(value, '@');
    if (at != nullptr) {
      const ptrdiff_t count = at - value;
      std::memcpy(raw, value, size_t(count));  // value comes from a MaxScriptText buffer
      raw[count] = 0;
      CopyString(title, at + 1, MaxScriptText);
    } else {
      CopyString(raw, value, MaxScriptText);
    }
  }
  if (title[0] == 0) {
    const char* next = NextField(value, raw, MaxScriptText);
    NextField(next, title, MaxScriptText);
  }
  // "\\" and "\n" are the only escapes; every other backslash stays.
  int length = 0;
  const char* p = raw;
  // The escapes are checked first. Each StepChar step is then copied whole or not at all, so the
  // question never ends partway through one.
  while (*p != 0 && length < TempQuestionLimit) {
    if (p[0] == '\\' && p[1] == '\\') {
      question[length++] = '\\';
      p += 2;
    } else if (p[0] == '\\' && p[1] == 'n') {
      question[length++] = '\n';
      p += 2;
    } else {
      const char* nextChar = StepChar(p);
      const ptrdiff_t count = nextChar - p;
      if (length + count > TempQuestionLimit) break;
      std::memcpy(question + length, p, size_t(count));
      length += int(count);
      p = nextChar;
    }
  }
  question[length] = 0;
}

namespace {

// The buffers of one script run.
struct ScriptBuffers {
  char keyword[MaxScriptText];
  char value[MaxScriptText];
  // One buffer per Shortcut field, filled by SplitFields.
  char fields[ScriptFieldCount][MaxScriptText];
  char command[MaxScriptText];
  // SplitTempQuestion writes at most TempQuestionLimit characters and then the terminator.
  char question[TempQuestionLimit + 1];
  char title[MaxScriptText];
};

// Joins Text commands into settings.startText with "<br>" between them. The
// length is remembered for the whole run so that many commands cost no more
// than one pass over the text.
class StartTextWriter {
 public:
  // The writer holds a reference to the settings pointer, so settings.startText sees every Alloc
  // or Realloc at once.
  explicit StartTextWriter(char*& text) : text_(text) {}

  // True once not even a "<br>" separator would fit. With no text yet, it is never full.
  bool Full() {
    Load();
    return text_ != nullptr && length_ + 4 >= size_t(StartTextLimit);
  }

  void Append(const char* add) {
    Load();
    const size_t addLength = std::strlen(add);
    // The first text gets no separator. Its buffer has four spare bytes beyond the terminator,
    // room for a later "<br>".
    if (text_ == nullptr) {
      if (addLength > size_t(StartTextLimit)) return;
      char* created = static_cast<char*>(Alloc(addLength + 5));
      if (created == nullptr) return;
      std::memcpy(created, add, addLength + 1);
      text_ = created;
      length_ = addLength;
      capacity_ = addLength + 5;
      return;
    }
    if (length_ + 4 + addLength > size_t(StartTextLimit)) return;
    // needed covers the current text, the separator, the added text and the terminator. For
    // example, 10 stored characters plus a 6-character add need 21 bytes.
    const size_t needed = length_ + addLength + 5;
    if (needed > capacity_) {
      // Growing by half again keeps the number of reallocations small over many Text commands; for
      // example, a capacity of 21 grows to 31 unless more is needed.
      size_t grown = capacity_ + capacity_ / 2;
      if (grown < needed) grown = needed;
      char* moved = static_cast<char*>(Realloc(text_, grown));
      // On failure text_ keeps its old pointer and this add is dropped.
      if (moved == nullptr) return;
      text_ = moved;
      capacity_ = grown;
    }
    std::memcpy(text_ + length_, "<br>", 4);
    std::memcpy(text_ + length_ + 4, add, addLength + 1);
    length_ += 4 + addLength;
  }

 private:
  // Runs once per writer. From then on length_ tracks the text, so each Append costs only the
  // length of its own text.
  void Load() {
    if (loaded_) return;
    loaded_ = true;
    if (text_ != nullptr) {
      length_ = std::strlen(text_);
      capacity_ = length_ + 1;  // all that is known about a buffer from an earlier run
    }
  }

  char*& text_;
  bool loaded_ = false;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

// For example, "1,app.exe,,Tool" gives "1", "app.exe", "", "Tool", "", "".
void SplitFields(const char* value, char (*fields)[MaxScriptText]) {
  const char* p = value;
  for (int i = 0; i < ScriptFieldCount; ++i) {
    // Past the last field NextField yields "" for a null position.
    p = NextField(p, fields[i], MaxScriptText);
  }
}

void ApplySilent(SfxSettings& settings, const char* value) {
  if (settings.silentMode == 1) return;  // the command-line switch wins
  // A digit sets the mode to its number ('0' gives 0, '3' gives 3). Any other first character, or
  // an empty value, gives 2.
  settings.silentMode = IsDigit(static_cast<unsigned char>(value[0])) ? value[0] - '0' : 2;
}

void ApplyOverwrite(SfxSettings& settings, const char* value) {
  // Only the first character is read, so "10" means '1'. An empty value counts as '1'. Any other
  // character leaves both flags as they were.
  switch (value[0]) {
    case 0:
    case '1':
      settings.overwriteAll = true;
      settings.skipExisting = false;
      break;
    case '0':
      settings.overwriteAll = false;
      settings.skipExisting = false;
      break;
    case '2':
      settings.skipExisting = true;
      settings.overwriteAll = false;
      break;
    default:
      break;
  }
}

void AskTempQuestion(ScriptHost& host, SfxSettings& settings, ScriptBuffers& b) {
  // The folder is chosen even when no question is asked. An empty value or the command-line silent
  // switch skips the question.
  host.ChooseTempFolder();
  if (b.value[0] == 0 || settings.silentFromCommandLine) return;
  SplitTempQuestion(b.value, b.question, b.title);
  if (host.AskTempMode(b.question, b.title)) return;
  // A No answer marks the folder to be kept, asks the run to stop and ends the start dialog with
  // 1.
  settings.keepTempFolder = true;
  settings.runState = StopRequested;
  host.EndStartDialog(1);
}

}  // namespace

void RunScript(ScriptHost& host, SfxSettings& settings, const char* scriptText, ScriptPhase phase) {
  if (scriptText == nullptr) return;
  // One heap block holds all scratch text of this run. Without it, the run does nothing.
  ScriptBuffers* buffers = static_cast<ScriptBuffers*>(Alloc(sizeof(ScriptBuffers)));
  if (buffers == nullptr) return;
  ScriptBuffers& b = *buffers;
  StartTextWriter startText(settings.startText);

  const char* p = scriptText;
  for (;;) {
    bool hasValue = false;
    // The host serves as the variable source, so values arrive with their %NAME% references
    // expanded.
    const char* next = NextScriptLine(p, b.keyword, b.value, MaxScriptText, nullptr, &hasValue, &host);
    if (next == nullptr) break;
    const ScriptCommand command = FindScriptKeyword(b.keyword);
    if (command != CmdNone && CommandActsIn(command, phase)) {
      switch (command) {
        case CmdDelete:
          host.DeleteMatching(b.value);
          break;
        case CmdText:
          // "Text=..." appends its value. A bare "Text" line is followed by a block, which is not
          // read once the text is full.
          if (hasValue) {
            startText.Append(b.value);
          } else if (!startText.Full()) {
            // The block's lines are not skipped: the walk reads them as lines too.
            char* block = ReadBlock(next);
            if (block != nullptr) {
              startText.Append(block);
              Free(block);
            }
          }
          break;
        case CmdTitle:
          host.SetStartTitle(b.value);
          break;
        case CmdPath:
          host.ResolvePath(b.value);
          break;
        case CmdSilent:
          ApplySilent(settings, b.value);
          break;
        case CmdOverwrite:
          ApplyOverwrite(settings, b.value);
          break;
        case CmdSetup:
        case CmdPresetup:
          // RunCommand may rewrite its buffer, which must hold MaxScriptText characters; b.command
          // is that buffer.
          CopyString(b.command, b.value, MaxScriptText);
          host.RunCommand(b.command, command == CmdPresetup);
          break;
        case CmdTempMode:
          if (phase == EarlyPhase) {
            settings.tempMode = true;
            // The early run only marks the run as temporary and makes it silent at level 2 when no
            // mode was set. The question is asked in TempPhase.
            if (settings.silentMode == 0) settings.silentMode = 2;
          } else {
            AskTempQuestion(host, settings, b);
          }
          break;
        case CmdLicense: {
          if (b.value[0] != 0) host.SetLicenseTitle(b.value);
          // The block replaces any earlier license text, even when ReadBlock returns null. As with
          // Text, its lines are walked as commands afterwards.
          char* block = ReadBlock(next);
          Free(settings.licenseText);
          settings.licenseText = block;
          break;
        }
        case CmdShortcut: {
          SplitFields(b.value, b.fields);
          const char* fields[ScriptFieldCount];
          // The host takes an array of pointers, so one pointer to each field buffer is passed.
          for (int i = 0; i < ScriptFieldCount; ++i) fields[i] = b.fields[i];
          host.MakeShortcut(fields);
          break;
        }
        case CmdSavePath:
          settings.savePath = true;
          break;
        case CmdExtSign:
        case CmdNone:
          break;
      }
    }
    p = next;
  }
  Free(buffers);
}

}  // namespace vok
