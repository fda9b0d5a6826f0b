/*
 * Pure string rules for the self-extractor's actions: each function takes system-read values and
 * script text from its caller and writes into buffers bounded by a size argument or MaxPath.
 * DestinationFromPath, DeleteMaskFor, DeleteAllowedIn and ShortcutLinkPath turn script values into
 * full paths or verdicts. SplitRunCommand, RunPauseMs and ClassifyStartFailure cover starting
 * programs. BuildRelaunchTail and TakeRelaunchSwitch are a pair: the second accepts exactly what
 * the first writes. CheckSharedDestination takes as one input what AclLetsOthersChange reads from
 * a raw access list.
 */
#include "sfx/action_rules.hpp"

#include <algorithm>
#include <cstring>

#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "sfx/settings.hpp"

namespace vok {

bool DestinationFromPath(const char* value, const char* programFiles, const char* moduleFolder, char* destination,
                         int destinationSize) {
  // A leading quote is skipped here and a trailing one dropped at the end, so "\"C:\\My App\""
  // gives C:\My App.
  const char* p = value[0] == '"' ? value + 1 : value;
  if (std::strlen(p) >= size_t(MaxPath)) return false;
  if (p[0] == '.' && p[1] == '\\') {
    // Beside the module, wherever it was started from; without its folder,
    // relative to the current directory at the time of Install.
    CopyString(destination, moduleFolder, destinationSize);
    // moduleFolder "D:\Setup" and value ".\Data" give "D:\Setup\Data"; the separator is added only
    // when missing.
    if (destination[0] != 0 && *LastCharOf(destination) != '\\') AppendString(destination, "\\", destinationSize);
    if (std::strlen(destination) + std::strlen(p + 2) >= size_t(MaxPath)) return false;
    AppendString(destination, p + 2, destinationSize);
  } else if (p[0] == '\\' || (p[0] != 0 && p[1] == ':')) {
    CopyString(destination, p, destinationSize);
  } else if (programFiles[0] != 0) {
    // A bare name such as "MyApp" goes below Program Files, giving "<Program Files>\MyApp".
    CopyString(destination, programFiles, destinationSize);
    if (*LastCharOf(destination) != '\\') AppendString(destination, "\\", destinationSize);
    if (std::strlen(destination) + std::strlen(p) < size_t(MaxPath - 1)) AppendString(destination, p, destinationSize);
  } else {
    CopyString(destination, p, destinationSize);
  }
  size_t length = std::strlen(destination);
  if (length > 0 && destination[length - 1] == '"') destination[length - 1] = 0;
  return true;
}

// "C:\Apps\a.vok" becomes "C%%Apps%a.vok": each ':', '\' and '/' is replaced one for one, so the
// length stays the same.
void SavedPathValueName(const char* scriptPath, char* out, int outSize) {
  CopyString(out, scriptPath, outSize);
  // Stepping whole characters: a '\' can be the second byte of a double-byte one.
  for (char* p = out; *p != 0; p = StepChar(p))
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}

bool TempFolderPath(const WideChar* tempBase, const uint8_t (&random)[TempFolderRandomBytes], WideChar* out,
                    int outSize) {
  static const char hex[] = "0123456789abcdef";
  int length = 0;
  // Refuses a character once only the terminator's slot is left, so out always has room for the
  // final 0.
  auto put = [&](WideChar c) {
    if (length >= outSize - 1) return false;
    out[length++] = c;
    return true;
  };
  if (outSize <= 0) return false;
  out[0] = 0;
  if (tempBase[0] == 0) return false;
  for (const WideChar* p = tempBase; *p != 0; p++)
    if (!put(*p)) return false;
  // length is at least 1 here because tempBase was not empty and each of its characters was put.
  if (out[length - 1] != u'\\' && !put(u'\\')) return false;
  for (const char* p = TempFolderPrefix; *p != 0; p++)
    if (!put(WideChar(*p))) return false;
  // Each byte gives two lowercase hex digits, high nibble first: 0x3F gives "3f". The 8 bytes give
  // 16 digits after the prefix.
  for (uint8_t byte : random)
    if (!put(WideChar(hex[byte >> 4])) || !put(WideChar(hex[byte & 15]))) return false;
  out[length] = 0;
  return true;
}

// Ask or Refuse only when all three conditions hold: elevated, the folder existed before, and
// others can change it.
SharedDestination CheckSharedDestination(bool elevated, bool existedBefore, bool othersCanChange, bool unattended) {
  if (!elevated || !existedBefore || !othersCanChange) return SharedDestination::Proceed;
  return unattended ? SharedDestination::Refuse : SharedDestination::Ask;
}

namespace {

// S-1-1-0, S-1-5-11, S-1-5-4, S-1-5-32-545, S-1-5-32-546.
bool IsOrdinaryUsersSid(const uint8_t* sid, uint32_t room) {
  // SID layout: a revision byte (1), a sub-authority count, a 6-byte big-endian authority, then
  // count 4-byte little-endian sub-authorities.
  if (room < 8 || sid[0] != 1) return false;
  const uint32_t count = sid[1];
  // Keeps every sub-authority read below within room, the bytes the ACE has left.
  if (8 + 4 * count > room) return false;
  for (int i = 2; i < 7; i++)
    if (sid[i] != 0) return false;
  // The first five authority bytes must be zero, so the last byte alone names the authority.
  const uint8_t authority = sid[7];
  if (authority == 1) return count == 1 && GetLe32(sid + 8) == 0;
  if (authority != 5) return false;
  if (count == 1) {
    const uint32_t rid = GetLe32(sid + 8);
    return rid == 11 || rid == 4;
  }
  if (count == 2 && GetLe32(sid + 8) == 32) {
    const uint32_t rid = GetLe32(sid + 12);
    return rid == 545 || rid == 546;
  }
  return false;
}

}  // namespace

// The ACL header is 8 bytes: its size at offset 2 and its entry count at offset 4. Each entry is a
// type byte, a flags byte, a 16-bit size, a 32-bit mask and then the SID.
bool AclLetsOthersChange(const uint8_t* acl, int32_t size) {
  if (acl == nullptr) return true;
  if (size < 8) return false;
  // Add file or write data, add folder or append, delete a child, delete,
  // change the list, change the owner, generic write, generic all.
  constexpr uint32_t ChangeRights = 0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000;
  constexpr uint8_t InheritOnly = 0x08;
  // The smaller of the declared and the given size bounds every read, so a header claiming more
  // bytes than were passed reads nothing beyond them.
  const uint32_t aclSize = std::min<uint32_t>(GetLe16(acl + 2), uint32_t(size));
  const uint32_t count = GetLe16(acl + 4);
  uint32_t pos = 8;
  for (uint32_t i = 0; i < count && pos + 8 <= aclSize; i++) {
    const uint8_t* ace = acl + pos;
    const uint32_t aceSize = GetLe16(ace + 2);
    // A size below the fixed 8-byte part, or one running past the list, ends the walk; the entries
    // seen so far decide.
    if (aceSize < 8 || pos + aceSize > aclSize) break;
    // Type 0 is an access-allowed entry; only those count.
    if (ace[0] == 0 && (ace[1] & InheritOnly) == 0 && (GetLe32(ace + 4) & ChangeRights) != 0 &&
        IsOrdinaryUsersSid(ace + 8, aceSize - 8))
      return true;
    pos += aceSize;
  }
  return false;
}

bool AppendCommandTail(char* command, const char* tail) {
  // The check is against MaxRunCommand before anything is appended, while the appends are bounded
  // by the buffer size MaxScriptText.
  if (std::strlen(command) >= size_t(MaxRunCommand)) return false;
  if (tail[0] != 0) {
    if (tail[0] != ' ') AppendString(command, " ", MaxScriptText);
    AppendString(command, tail, MaxScriptText);
  }
  return true;
}

// "\"C:\\My App\\setup.exe\" /s": file is C:\My App\setup.exe; the closing quote becomes a blank,
// then the terminator, and parameters is " /s".
void SplitRunCommand(char* command, char** file, char** parameters) {
  *file = command[0] == '"' ? command + 1 : command;
  *parameters = nullptr;
  char* p = command;
  while (*p != 0) {
    if (*p == '"') {
      // A quoted part holds blanks; its closing quote ends it like a blank.
      char* close = const_cast<char*>(FindCharDbcs(p + 1, '"'));
      // With no closing quote, file runs from after the opening quote to the end and parameters
      // stays null.
      if (close == nullptr) return;
      p = close;
      *p = ' ';
    }
    if (*p == ' ') {
      *p = 0;
      *parameters = p + 1;
      return;
    }
    char* next = StepChar(p);
    // "setup.exe/s" gives parameters "/s" while file still reads "setup.exe/s": nothing is cut
    // there.
    if (*next == '/') {
      *parameters = next;
      return;
    }
    p = next;
  }
}

// Programs give 0; documents get 7000 in temporary mode outside Presetup, 200 in Presetup and 1000
// otherwise.
int RunPauseMs(const char* file, bool tempMode, bool isPresetup) {
  if (HasExtension(file, "exe")) return 0;
  if (tempMode && !isPresetup) return 7000;  // before the temporary folder goes
  return isPresetup ? 200 : 1000;
}

// currentDir "C:\App" and value "logs\*.txt" give "C:\App\logs\*.txt"; "..\x", "\x" and "D:x" give
// false.
bool DeleteMaskFor(const char* currentDir, const char* value, char* mask, int maskSize) {
  if (value[0] == 0 || IsPathSeparator(value[0]) || (value[0] != 0 && IsDriveColon(value[1]))) return false;
  // No ".." part: the command removes things below the destination only.
  for (const char* part = value; *part != 0;) {
    const char* end = part;
    while (*end != 0 && !IsPathSeparator(*end)) end = StepChar(end);
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
    part = *end != 0 ? end + 1 : end;
  }
  // The 1 counts a separator that may be added, so the mask always fits with its terminator.
  if (std::strlen(currentDir) + 1 + std::strlen(value) >= size_t(maskSize)) return false;
  CopyString(mask, currentDir, maskSize);
  if (mask[0] != 0 && *LastCharOf(mask) != '\\') AppendString(mask, "\\", maskSize);
  AppendString(mask, value, maskSize);
  return true;
}

namespace {

// `path` with '/' as '\' and without trailing separators ("C:\" gives
// "C:"); false when it does not fit.
bool ComparablePath(const char* path, char* out, int outSize) {
  if (std::strlen(path) >= size_t(outSize)) return false;
  CopyString(out, path, outSize);
  for (char* p = out; *p != 0; p = StepChar(p))
    if (*p == '/') *p = '\\';
  // Stripping every trailing separator makes "C:\" and "C:" equal; a path of only separators
  // becomes "".
  size_t length = std::strlen(out);
  while (length > 0 && out[length - 1] == '\\') out[--length] = 0;
  return true;
}

// An empty comparable form never matches, so "\" is never the same as another "\".
bool SamePath(const char* a, const char* b) {
  char left[MaxPath], right[MaxPath];
  return ComparablePath(a, left, MaxPath) && ComparablePath(b, right, MaxPath) && left[0] != 0 &&
         CompareNoCase(left, right) == 0;
}

// A relative Path (".\Data" gives "Data") names a folder below wherever the
// module started: it matches when it is the destination's last part(s).
bool EndsWithParts(const char* destination, const char* relative) {
  char whole[MaxPath], tail[MaxPath];
  if (!ComparablePath(destination, whole, MaxPath) || !ComparablePath(relative, tail, MaxPath) || tail[0] == 0)
    return false;
  const size_t wholeLength = std::strlen(whole), tailLength = std::strlen(tail);
  // An equal or longer tail cannot be a proper suffix; this also keeps start[-1] inside whole.
  if (tailLength >= wholeLength) return false;
  const char* start = whole + wholeLength - tailLength;
  // destination "C:\MyGames\Data" and relative "Games\Data": start[-1] is 'y', not '\', so a part
  // is never matched halfway.
  return start[-1] == '\\' && CompareNoCase(start, tail) == 0;
}

bool IsAbsolutePath(const char* path) {
  return IsPathSeparator(path[0]) || (path[0] != 0 && IsDriveColon(path[1]));
}

bool HasDotDotPart(const char* path) {
  for (const char* part = path; *part != 0;) {
    const char* end = part;
    while (*end != 0 && !IsPathSeparator(*end)) end = StepChar(end);
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return true;
    part = *end != 0 ? end + 1 : end;
  }
  return false;
}

}  // namespace

// The refusals come first: a root or a known folder is refused even when this run created it.
DeleteVerdict DeleteAllowedIn(const char* destination, const char* scriptPath, bool createdThisRun,
                              const char* const* knownFolders, int knownCount) {
  if (IsRootFolder(destination)) return DeleteVerdict::RootFolder;
  for (int i = 0; i < knownCount; i++)
    if (knownFolders[i] != nullptr && SamePath(destination, knownFolders[i])) return DeleteVerdict::KnownFolder;
  if (createdThisRun) return DeleteVerdict::Allowed;
  if (scriptPath[0] == 0) return DeleteVerdict::NotScriptDestination;
  // An absolute script path must equal the destination; a relative one must be its last whole
  // parts and hold no "..".
  if (IsAbsolutePath(scriptPath)) {
    if (SamePath(destination, scriptPath)) return DeleteVerdict::Allowed;
  } else if (!HasDotDotPart(scriptPath) && EndsWithParts(destination, scriptPath)) {
    return DeleteVerdict::Allowed;
  }
  return DeleteVerdict::NotScriptDestination;
}

bool IsRootFolder(const char* dir) {
  size_t length = std::strlen(dir);
  // Anything shorter than 4 characters, such as "C:\", "C:" or "", counts as a root.
  if (length < 4) return true;
  char root[MaxPath];
  GetPathRoot(dir, root, MaxPath);
  // dir is a root when its root from GetPathRoot is no shorter than dir itself.
  return root[0] != 0 && length <= std::strlen(root);
}

// name "data.bin" and n 3 give "data.bin.3.tmp".
void LockedFileName(const char* name, int n, char* out, int outSize) { FormatString(out, outSize, "%s.%d.tmp", name, n); }

bool IsLockedFileName(const char* name) {
  size_t length = std::strlen(name);
  if (length < 7 || CompareNoCase(name + length - 4, ".tmp") != 0) return false;
  size_t p = length - 4;
  size_t digits = 0;
  while (p > 0 && IsDigit(name[p - 1])) p--, digits++;
  // "a.1.tmp": p walks back from 3 to 2 over one digit; name[1] is '.', so true. 7 characters is
  // the shortest such name.
  return digits > 0 && p > 1 && name[p - 1] == '.';
}

// Only the first character decides; an empty or unknown type gives Desktop.
ShortcutPlace ShortcutPlaceOf(const char* type) {
  switch (type[0]) {
    case 'P':
    case 'p':
      return ShortcutPlace::Programs;
    case 'S':
    case 's':
      return ShortcutPlace::StartMenu;
    case 'T':
    case 't':
      return ShortcutPlace::Startup;
    default:
      return ShortcutPlace::Desktop;
  }
}

void SplitShortcutTarget(const char* target, char* file, char* arguments, FileExistsFn exists, void* context) {
  arguments[0] = 0;
  // A quoted target: file is the text up to the closing quote, arguments everything after it, with
  // any leading blank kept.
  if (target[0] == '"') {
    CopyString(file, target + 1, MaxPath);
    char* close = const_cast<char*>(FindCharDbcs(file, '"'));
    if (close != nullptr) {
      CopyString(arguments, close + 1, MaxPath);
      *close = 0;
    }
    return;
  }
  CopyString(file, target, MaxPath);
  // An unquoted target that exists as a whole has no arguments.
  if (exists(file, context)) return;
  // The longest leading part that names a file is the program; what follows
  // it (blanks skipped, or from a '/') are its arguments.
  int cut = -1;
  char prefix[MaxPath];
  // Later matches overwrite earlier ones, so the longest existing prefix wins: "run me.exe -x"
  // cuts after "run me.exe" when that file exists.
  for (const char* p = file; *p != 0; p = StepChar(p)) {
    if (*p != ' ' && *p != '/') continue;
    int at = int(p - file);
    CopyString(prefix, file, at + 1);
    // The candidate prefix is the text before the blank or '/'.
    if (!exists(prefix, context)) continue;
    cut = at;
    const char* rest = p;
    // Leading blanks are skipped, but a '/' stays as the first character of the arguments.
    if (*rest == ' ')
      while (*rest == ' ') rest++;
    CopyString(arguments, rest, MaxPath);
  }
  // With no existing prefix, file stays the whole target and arguments stays empty.
  if (cut >= 0) file[cut] = 0;
}

bool ShortcutLinkPath(const char* specialFolder, const char* folder, const char* name, const char* targetField,
                      char* linkPath, char* linkFolder) {
  linkPath[0] = linkFolder[0] = 0;
  // Without the special folder the link would land in the root of the drive.
  if (specialFolder[0] == 0) return false;
  CopyString(linkPath, specialFolder, MaxPath);
  if (*LastCharOf(linkPath) != '\\') AppendString(linkPath, "\\", MaxPath);
  if (folder[0] != 0) {
    AppendString(linkPath, folder, MaxPath);
    // IsPathSeparator also accepts a folder ending in '/', so no second separator is added.
    if (!IsPathSeparator(*LastCharOf(linkPath))) AppendString(linkPath, "\\", MaxPath);
  }
  CopyString(linkFolder, linkPath, MaxPath);
  // folder "Tools", no name and target "run.exe" give "<special>\Tools\run.exe.lnk"; linkFolder
  // stops at "Tools\".
  AppendString(linkPath, name[0] != 0 ? name : NamePartOf(targetField), MaxPath);
  if (!HasExtension(linkPath, "lnk")) AppendString(linkPath, ".lnk", MaxPath);
  return true;
}

}  // namespace vok

namespace vok {

// True only when the destination is not writable and every other flag is false.
bool NeedsElevatedRelaunch(bool destinationWritable, bool elevated, bool relaunched, bool tempMode, bool unattended) {
  return !destinationWritable && !elevated && !relaunched && !tempMode && !unattended;
}

namespace {

// The length of the switch without its terminator.
constexpr size_t RelaunchSwitchLength = sizeof RelaunchSwitch - 1;

// A destination the relaunch carries: what a user could have typed into the
// destination box and Install would accept as a full path. No quotes (they
// would end the switch's value) and no control characters.
bool CarriableDestination(const char* destination) {
  if (destination[0] == 0) return false;
  // destination[2] is read only after [1] is ':', so a one-character string is never read past its
  // end.
  const bool drive = destination[1] == ':' && destination[2] == '\\';
  const bool share = destination[0] == '\\' && destination[1] == '\\';
  if (!drive && !share) return false;
  for (const char* p = destination; *p != 0; p++)
    if (*p == '"' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

}  // namespace

bool BuildRelaunchTail(const char* tail, const char* destination, char* out, int outSize) {
  if (outSize <= 0) return false;
  out[0] = 0;
  if (!CarriableDestination(destination)) return false;
  // The tail, a blank, the switch, two quotes and the destination; >= leaves room for the
  // terminator. Tail "/s" and "C:\App" give /s --voksfx-elevated="C:\App".
  const size_t needed = std::strlen(tail) + 1 + RelaunchSwitchLength + 2 + std::strlen(destination);
  if (needed >= size_t(outSize)) return false;
  CopyString(out, tail, outSize);
  AppendString(out, " ", outSize);
  AppendString(out, RelaunchSwitch, outSize);
  AppendString(out, "\"", outSize);
  AppendString(out, destination, outSize);
  AppendString(out, "\"", outSize);
  return true;
}

bool TakeRelaunchSwitch(char* tail, char* destination, int destinationSize) {
  if (destinationSize <= 0) return false;
  destination[0] = 0;
  // The value is the text between the last two quotes of the tail, which
  // must be its end; the switch right before the first of them.
  const size_t length = std::strlen(tail);
  // The minimum is the switch plus a blank and two quotes.
  if (length < RelaunchSwitchLength + 3 || tail[length - 1] != '"') return false;
  // open walks back from the closing quote to the character after the previous quote.
  size_t open = length - 1;
  while (open > 0 && tail[open - 1] != '"') open--;
  if (open == 0) return false;
  open--;  // the opening quote
  // There must be room for the switch and the blank before it.
  if (open < RelaunchSwitchLength + 1) return false;
  const size_t switchStart = open - RelaunchSwitchLength;
  if (std::strncmp(tail + switchStart, RelaunchSwitch, RelaunchSwitchLength) != 0 || tail[switchStart - 1] != ' ')
    return false;
  // Outside quotes: an even number of them before the switch.
  int quotes = 0;
  // An odd count means the switch sits inside a quoted argument, which is left alone.
  for (size_t i = 0; i < switchStart; i++)
    if (tail[i] == '"') quotes++;
  if (quotes % 2 != 0) return false;
  // The characters strictly between the two quotes.
  const size_t valueLength = length - 1 - (open + 1);
  if (valueLength + 1 > size_t(destinationSize)) return false;
  std::memcpy(destination, tail + open + 1, valueLength);
  destination[valueLength] = 0;
  // A rejected value clears destination and leaves tail untouched.
  if (!CarriableDestination(destination)) {
    destination[0] = 0;
    return false;
  }
  // The blanks before the switch go too: "/s  --voksfx-elevated=..." leaves "/s", and a tail of
  // blanks only leaves "".
  size_t end = switchStart - 1;
  while (end > 0 && tail[end - 1] == ' ') end--;
  tail[end] = 0;
  return true;
}

StartFailure ClassifyStartFailure(uint32_t osError) {
  switch (osError) {
    case 2:     // ERROR_FILE_NOT_FOUND
    case 3:     // ERROR_PATH_NOT_FOUND
    case 123:   // ERROR_INVALID_NAME
    case 161:   // ERROR_BAD_PATHNAME
    case 1155:  // ERROR_NO_ASSOCIATION
      return StartFailure::NotFound;
    case 1223:  // ERROR_CANCELLED: the consent prompt was answered No
      return StartFailure::Declined;
    default:
      return StartFailure::Other;
  }
}

// Only NotFound is retried; Declined and Other are not.
bool RetryStartWithSystemUi(StartFailure failure) { return failure == StartFailure::NotFound; }

void ModuleFolder(const char* modulePath, char* out, int outSize) {
  CopyString(out, modulePath, outSize);
  RemoveNamePart(out);
  // A drive's root keeps its separator ("C:\"); any other folder goes without.
  size_t length = std::strlen(out);
  // "C:\Apps\setup.exe" gives "C:\Apps"; a result of 3 characters or fewer, such as "C:\", keeps
  // its trailing separator.
  if (length > 3 && out[length - 1] == '\\') out[length - 1] = 0;
}

}  // namespace vok
