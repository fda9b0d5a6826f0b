#include "extract/extractor.hpp"

#include <cstdio>
#include <cstring>

#include "extract/metadata.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"

namespace vok {

namespace {

// Message ids the extraction reports that carry no text: only the exit code
// that comes with them takes effect.
constexpr int MsgNothingExtracted = 835;
constexpr int MsgDeviceName = 1030;
constexpr int MsgInvalidName = 1110;

constexpr uint32_t AllOnes = 0xFFFFFFFFu;

// Stored sizes are unsigned; the preallocation rule compares them as signed
// 64-bit numbers, wrapping as the archive's own arithmetic does.
int64_t AsSigned(uint64_t value) { return static_cast<int64_t>(value); }

bool IsDecodedVersion(int unpVer) { return unpVer == 29 || unpVer == 36; }

// Renames by narrow names, the way the 8.3 alias trick needs it.
bool MoveByNarrowNames(const char* from, const char* to) {
#ifdef _WIN32
  return std::rename(from, to) == 0;
#else
  char nativeFrom[MaxPath], nativeTo[MaxPath];
  CopyString(nativeFrom, from, MaxPath);
  CopyString(nativeTo, to, MaxPath);
  for (char* p = nativeFrom; *p != 0; p++)
    if (*p == '\\') *p = '/';
  for (char* p = nativeTo; *p != 0; p++)
    if (*p == '\\') *p = '/';
  return std::rename(nativeFrom, nativeTo) == 0;
#endif
}

// Replaces the name part of path (MaxPath bytes of room) with part.
void ReplaceNamePart(char* path, const char* part) {
  char* namePart = NamePartOf(path);
  CopyString(namePart, part, MaxPath - int(namePart - path));
}

}  // namespace

Extractor::Extractor() : decoder(stream) {
  stream.Reset();
  decoder.PrepareWindow();
}

Extractor::~Extractor() {
  SecureZero(filePassword, sizeof filePassword);
}

void Extractor::ExtractAll(ExtractionSettings& settings) {
  settings_ = &settings;
  passwordCancelled = false;
  stream.commandChar = settings.command[0];
  testOnly_ = settings.command[0] == 'T';

  settings.archiveNames.Rewind();
  const char* name = nullptr;
  const WideChar* wideName = nullptr;
  while (settings.archiveNames.NextText(&name, &wideName)) {
    // An archive may ask for its own header password; the next archive starts
    // from the one the caller gave.
    char savedPassword[MaxPassword];
    CopyString(savedPassword, settings.password, MaxPassword);
    ExtractOneArchive(settings, name, wideName);
    CopyString(settings.password, savedPassword, MaxPassword);
    SecureZero(savedPassword, sizeof savedPassword);
  }

  // A cancelled password is the user's stop, not a warning of its own.
  if (extractedCount == 0 && !passwordCancelled) {
    ReportError(nullptr, LoadMessage(MsgNothingExtracted), "");
    RecordError(Warning);
  }
  settings_ = nullptr;
}

void Extractor::ExtractOneArchive(ExtractionSettings& settings, const char* archiveName,
                                  const WideChar* wideArchiveName) {
  settings_ = &settings;
  ArchiveReader archive(&settings);
  if (!archive.OpenOrReport(archiveName, wideArchiveName)) {
    RecordError(OpenError);
    return;
  }
  if (!archive.ReadArchiveStart(true)) {
    if (HasExtension(archiveName, "vok")) RecordError(Warning);
    return;
  }
  // An encrypted header that failed during the start has closed the file.
  if (!archive.IsOpen()) return;

  archive_ = &archive;
  stream.Attach(&archive, nullptr);
  stream.volumeLength = archive.FileSize();
  if (settings.password[0] != 0) CopyString(filePassword, settings.password, MaxPassword);
  stream.split = false;
  lastEntryExtracted = false;
  authSeen = false;

  for (;;) {
    int headerSize = archive.ReadBlockHeader();
    if (!ExtractCurrentBlock(headerSize)) break;
  }

  // The reader lives on this frame only.
  stream.archive = nullptr;
  stream.outFile = nullptr;
  archive_ = nullptr;
}

bool Extractor::ExtractCurrentBlock(int headerSize) {
  ArchiveReader& archive = *archive_;
  ExtractionSettings& settings = *settings_;

  if (headerSize == 0) {
    if (!stream.split) return false;
    // The last entry goes on in the next volume; the switch reads its next part.
    if (!archive.SwitchToNextVolume(nullptr, stream.commandChar)) {
      RecordError(Warning);
      return false;
    }
    authSeen = false;
  }

  switch (archive.lastBlockType) {
    case FileBlockType:
      break;
    case AuthBlockType:
    case AuthBlockType2:
      authSeen = true;
      archive.SkipToNextBlock();
      return true;
    case ServiceBlockType:
      if (StrEqual(archive.serviceBlock.name, "AV") == 0) authSeen = true;
      // Security descriptors and streams belong to the entry just written.
      if (lastEntryExtracted && !testOnly_)
        ApplyServiceBlock(settings, archive, destName, wideDestName[0] != 0 ? wideDestName : nullptr);
      archive.SkipToNextBlock();
      return true;
    case EndBlockType:
      if ((archive.endBlock.flags & EndNextVolume) == 0) return false;
      if (!archive.SwitchToNextVolume(nullptr, stream.commandChar)) {
        RecordError(Warning);
        return false;
      }
      authSeen = false;
      // The loop reads the new volume's first block itself.
      archive.SeekChecked(SeekFromStart, archive.currentBlockPos);
      return true;
    default:
      archive.SkipToNextBlock();
      return true;
  }

  FileBlock& entry = archive.fileBlock;
  lastEntryExtracted = false;
  // Nothing after an authenticity block in the same volume is trusted.
  if (authSeen) return false;

  // Names.
  OemToAnsi(entry.name, entry.name, MaxPath);
  char entryName[MaxPath];
  CopyString(entryName, entry.name, MaxPath);

  bool selected = false;
  if (int(std::strlen(entry.name)) < MaxPath && WideLength(entry.wideName) < MaxPath) {
    settings.fileMasks.Rewind();
    while (const char* mask = settings.fileMasks.NextString()) {
      if (MatchName(mask, entry.name)) {
        selected = true;
        break;
      }
    }
  }

  WideChar entryWideName[MaxPath];
  entryWideName[0] = 0;
  if ((entry.flags & FileUnicodeName) != 0) {
    SafeRelativeNameW(entry.wideName, entryWideName, MaxPath);
    char converted[MaxPath];
    if (WideToNarrow(entryWideName, converted, MaxPath) && IsValidName(converted))
      CopyString(entryName, converted, MaxPath);
  }
  {
    char safe[MaxPath];
    SafeRelativeName(entryName, safe, MaxPath);
    CopyString(entryName, safe, MaxPath);
  }
  // A name Windows would turn into a device, a stream or a shorter name is
  // given a safe one before anything is created (reported once the entry is
  // known to be written).
  char archivedName[MaxPath];
  CopyString(archivedName, entryName, MaxPath);
  bool renamed = false;
  if (NamesFollowWindowsRules) {
    renamed = FixWindowsSpecialNames(entryName, MaxPath);
    if (entryWideName[0] != 0) renamed = FixWindowsSpecialNamesW(entryWideName, MaxPath) || renamed;
  }

  if (archive.IsVolumeLabel()) {
    archive.SkipToNextBlock();
    return true;
  }
  if ((entry.flags & FileVersion) != 0) selected = false;
  // A name that reduces to nothing (empty, "..", a bare drive or share) would
  // name the destination folder itself: such an entry is never written. (A
  // wide name that reduces to nothing leaves the narrow name in charge.)
  if (entryName[0] == 0) selected = false;

  archive.NormalizeAttributes();
  stream.split = (entry.flags & FileSplitAfter) != 0;
  stream.switchFailed = false;
  archive.SeekChecked(SeekFromStart, archive.nextBlockPos - AsSigned(entry.packSize));

  bool skipMode = false;
  if (!selected) {
    if (!archive.solid) {
      archive.SkipToNextBlock();
      return true;
    }
    // A solid archive's decoder must see every entry's data, in order.
    skipMode = true;
  }

  if (!ReportFileStart(entryName, skipMode)) return false;
  if (renamed && !skipMode && !testOnly_) {
    // A warning the user must see, in quiet runs too.
    ReportError(nullptr, LoadMessage(MsgRenamedSpecial), archivedName, entryName);
    RecordError(Warning);
  }

  if ((entry.flags & FileEncrypted) != 0 && filePassword[0] == 0) {
    if (!AskPassword(1, entryName, filePassword, MaxPassword)) {
      LogError(nullptr);
      LogError(LoadMessage(MsgWrongPassword), entryName);
      passwordCancelled = true;
      return false;
    }
  }

  CopyString(destName, settings.destFolder, MaxPath);
  AppendString(destName, entryName, MaxPath);
  wideDestName[0] = 0;
  if (entryWideName[0] != 0) {
    bool prefixReady = true;
    if (settings.wideDestFolder[0] != 0)
      CopyWide(wideDestName, settings.wideDestFolder, MaxPath);
    else
      prefixReady = NarrowToWide(settings.destFolder, wideDestName, MaxPath);
    // Without its prefix the wide name would land below the current
    // directory instead of the destination: then the narrow name serves.
    wideDestPrefix_ = prefixReady ? WideLength(wideDestName) : 0;
    if (prefixReady)
      AppendWide(wideDestName, entryWideName, MaxPath);
    else
      wideDestName[0] = 0;
  }

  // A part continuing from an earlier volume is never written on its own.
  bool extract = !skipMode && (entry.flags & FileSplitBefore) == 0;

  if (!IsDecodedVersion(entry.unpVer) && entry.method != MethodStored) {
    ReportError(nullptr, LoadMessage(MsgUnknownMethod), entryName);
    extract = false;
    RecordError(Warning);
  }

  if (archive.IsDirectory()) return ExtractFolder(extract);
  return ExtractFile(extract, skipMode, entryName);
}

bool Extractor::ExtractFolder(bool extract) {
  if (!extract) return true;
  // Checking an archive creates nothing.
  if (testOnly_) {
    extractedCount++;
    return true;
  }
  if (LinkInTheWay()) {
    ReportError(nullptr, LoadMessage(MsgBehindLink), destName);
    RecordError(Warning);
    return true;
  }
  extractedCount++;

  FileBlock& entry = archive_->fileBlock;
  bool done = CreateDir(destName, wideDestName, entry.attributes) == 0;
  if (!done) {
    bool existed = FileExists(destName, wideDestName);
    if (existed && !IsDirAttributes(GetAttributes(destName, wideDestName))) {
      // A file stands where the folder goes: the replace prompt decides.
      bool skipped = false;
      CreateOutputFile(nullptr, destName, wideDestName, entry.dosTime, AsSigned(entry.unpSize), &skipped);
      existed = false;
    }
    CreateFolderChain(destName, wideDestName, true);
    if (CreateDir(destName, wideDestName, entry.attributes) == 0) {
      done = true;
    } else if (existed) {
      SetAttributes(destName, wideDestName, entry.attributes);
      done = true;
    } else {
      ReportError(nullptr, LoadMessage(MsgCannotCreateFolder), destName);
      RecordError(CreateError);
    }
  }
  if (done) {
    lastEntryExtracted = true;
    SetTimesByName(destName, ModeTime(settings_->mtimeMode, entry.mtime), ModeTime(settings_->ctimeMode, entry.ctime),
                   ModeTime(settings_->atimeMode, entry.atime));
  }
  return true;
}

bool Extractor::ExtractFile(bool extract, bool skipMode, const char* entryName) {
  ArchiveReader& archive = *archive_;
  FileBlock& entry = archive.fileBlock;
  const int64_t unpSize = AsSigned(entry.unpSize);
  const int64_t packSize = AsSigned(entry.packSize);
  DiskFile outFile;

  if (extract && !testOnly_ && LinkInTheWay()) {
    ReportError(nullptr, LoadMessage(MsgBehindLink), destName);
    RecordError(Warning);
    extract = false;
  }
  if (extract && !testOnly_) {
    bool skipped = false;
    if (!CreateOutputFile(&outFile, destName, wideDestName, entry.dosTime, unpSize, &skipped)) {
      extract = false;
      if (!skipped) {
        RecordError(CreateError);
        ReportCreateError(destName);
        // Only the entry's own part is made valid: the destination prefix is
        // the caller's and stays as given.
        char* ownPart = destName;
        size_t folderLength = std::strlen(settings_->destFolder);
        if (std::strncmp(destName, settings_->destFolder, folderLength) == 0) ownPart += folderLength;
        if (!IsValidName(ownPart)) {
          ReportError(nullptr, LoadMessage(MsgInvalidName), "");
          FixName(ownPart);
          // The wide name still holds the bad characters; the fixed narrow
          // name is the entry's name from here on.
          wideDestName[0] = 0;
          CreateFolderChain(destName, nullptr, true);
          if (CreateOutputFile(&outFile, destName, nullptr, entry.dosTime, unpSize, &skipped))
            extract = true;
          else
            ReportCreateError(destName);
        }
      }
    }
  }

  // A name that still opened a device (one the renaming does not know) is
  // left alone: this entry is not written, the run goes on.
  if (extract && !testOnly_ && outFile.IsCharDevice()) {
    ReportError(nullptr, LoadMessage(MsgDeviceName), "");
    ReportCreateError(destName);
    RecordError(Warning);
    outFile.Close();
    extract = false;
  }

  // In a solid archive an entry that is not written is still decoded.
  if (!extract && archive.solid) {
    skipMode = true;
    extract = true;
  }

  if (extract) {
    if (!skipMode) {
      extractedCount++;
    }

    stream.volumeReadBytes = 0;
    stream.unpWritten = 0;
    stream.unpCrc = AllOnes;
    stream.packedCrc = AllOnes;
    stream.SetKey((entry.flags & FileEncrypted) != 0 ? entry.unpVer : 0, filePassword, entry.unpVer >= 36,
                  (entry.flags & FileSalt) != 0 ? entry.salt : nullptr);
    stream.remainingPacked = packSize;
    stream.Attach(&archive, nullptr);
    // Set directly: an entry that writes nothing must not reach an earlier
    // entry's file.
    stream.outFile = testOnly_ ? nullptr : &outFile;
    stream.entryRecord = nullptr;
    stream.skipMode = skipMode;
    stream.discardOutput = testOnly_;

    if (!skipMode && !testOnly_ && !archive.brokenHeader) {
      // No room is reserved for sizes the packed data cannot plausibly produce.
      int64_t ratioLimit = static_cast<int64_t>(entry.packSize * 2048u);
      if (ratioLimit > unpSize && (unpSize < 100000000 || archive.FileSize() > packSize)) outFile.ReserveSize(unpSize);
    }

    if ((entry.flags & FileSplitBefore) == 0) {
      if (entry.method == MethodStored) {
        stream.CopyStored(unpSize);
      } else {
        decoder.expectedSize = unpSize;
        decoder.Decompress(entry.unpVer, (entry.flags & FileSolid) != 0);
      }
    }

    if (archive.IsOpen()) archive.SkipToNextBlock();

    if (!skipMode && stream.switchFailed) {
      // The rest of the entry is in a volume nobody could supply: what was
      // written is incomplete, and a CRC report would blame the wrong thing.
      if (outFile.IsOpen()) outFile.CloseAndDelete();
      RecordError(Warning);
    } else if (!skipMode) {
      if ((stream.unpCrc ^ AllOnes) != entry.fileCrc) {
        ReportError(nullptr, LoadMessage((entry.flags & FileEncrypted) != 0 ? MsgEncryptedCrcFailed : MsgCrcFailed),
                    entryName);
        RecordError(CrcError);
        // Damaged output is not left behind.
        if (outFile.IsOpen()) outFile.CloseAndDelete();
      } else if (!testOnly_) {
        outFile.SetTimes(ModeTime(settings_->mtimeMode, entry.mtime), ModeTime(settings_->ctimeMode, entry.ctime),
                         ModeTime(settings_->atimeMode, entry.atime));
        outFile.Close();
        outFile.SetAttributesByOwnName(entry.attributes);
        lastEntryExtracted = true;
      }
    }
  }

  // outFile goes out of scope below; anything still open is abandoned (and,
  // being created here, deleted).
  stream.outFile = nullptr;
  if (stream.switchFailed || !archive.IsOpen()) return false;
  if (!extract) archive.SkipToNextBlock();
  return true;
}

bool Extractor::CreateOutputFile(DiskFile* outFile, char* name, WideChar* wideName, uint32_t dosTime, int64_t unpSize,
                                 bool* skipped) {
  if (skipped != nullptr) *skipped = false;
  bool shortNameTried = false;
  while (FileExists(name, wideName)) {
    if (!shortNameTried) {
      shortNameTried = true;
      if (FreeShortName(name, wideName)) continue;
    }
    char answer = 0;
    char newName[MaxPath];
    CopyString(newName, name, MaxPath);
    AskReplace(&answer, newName, uint32_t(uint64_t(unpSize)), dosTime);
    if (answer == 'Y') break;
    if (answer == 'N') {
      if (skipped != nullptr) *skipped = true;
      return false;
    }
    if (answer == 'R') {
      // A bare name keeps the entry in its folder.
      if (NamePartOf(newName) == newName)
        ReplaceNamePart(name, newName);
      else
        CopyString(name, newName, MaxPath);
      if (wideName != nullptr) wideName[0] = 0;
      continue;
    }
    // 'C', or a prompt that could not be shown, which would only ask again.
    FatalExit(UserBreak);
  }

  if (outFile != nullptr && outFile->Create(name, wideName)) return true;
  // Missing folders, or a read-only file in the way.
  ClearAttributes(name, wideName);
  CreateFolderChain(name, wideName, true);
  if (outFile != nullptr) return outFile->Create(name, wideName);
  return DeleteFileByName(name, wideName);
}

bool Extractor::FreeShortName(const char* name, const WideChar* wideName) {
  DirEntry found;
  if (!FindOne(name, wideName, found)) return false;
  if (found.name[0] == 0 || found.shortName[0] == 0) return false;
  // Only a name that is nothing but another file's short alias is freed.
  if (CompareNoCase(NamePartOf(found.name), found.shortName) == 0) return false;
  if (CompareNoCase(NamePartOf(name), found.shortName) != 0) return false;

  char temporary[MaxPath];
  char part[32];
  int n = 0;
  for (;;) {
    CopyString(temporary, name, MaxPath);
    FormatString(part, sizeof part, "rtmp%d", n);
    ReplaceNamePart(temporary, part);
    if (!FileExists(temporary, nullptr) || n >= 10000) break;
    n += 123;
  }
  if (FileExists(temporary, nullptr)) return false;

  char longName[MaxPath];
  CopyString(longName, name, MaxPath);
  ReplaceNamePart(longName, NamePartOf(found.name));
  if (!MoveByNarrowNames(longName, temporary)) return false;

  // Holding the name while the other file comes back makes the system give
  // that file a different alias.
  DiskFile placeholder;
  bool placed = false;
  if (!FileExists(name, wideName)) placed = placeholder.Create(name, nullptr);
  bool back = MoveByNarrowNames(temporary, longName);
  if (placed) placeholder.CloseAndDelete();
  // The user's file must not stay under the temporary name: again without
  // the placeholder in the way (a scanner may hold the file for a moment).
  for (int attempt = 0; !back && attempt < 3; attempt++) back = MoveByNarrowNames(temporary, longName);
  if (!back) {
    ReportError(nullptr, LoadMessage(MsgNameNotGivenBack), longName, temporary);
    RecordError(Warning);
    return false;
  }
  return true;
}

namespace {

// Whether path[0, prefix) followed by any of the components after it, up to
// and including the last, is a link.
template <typename Char, typename Check>
bool AnyComponentIsLink(const Char* path, int prefix, Check isLink) {
  Char part[MaxPath];
  int length = 0;
  while (path[length] != 0) length++;
  if (length >= MaxPath || prefix > length) return false;
  for (int i = 0; i <= length; i++) part[i] = path[i];
  for (int i = prefix + 1; i <= length; i++) {
    if (i < length && part[i] != Char('\\') && part[i] != Char('/')) continue;
    if (part[i - 1] == Char('\\') || part[i - 1] == Char('/')) continue;
    const Char kept = part[i];
    part[i] = 0;
    const bool link = isLink(part);
    part[i] = kept;
    if (link) return true;
  }
  return false;
}

}  // namespace

bool Extractor::LinkInTheWay() const {
  // Both names are looked at: the file is made by whichever the system takes.
  if (wideDestName[0] != 0 &&
      AnyComponentIsLink(wideDestName, wideDestPrefix_,
                         [](const WideChar* path) { return IsLinkOrReparsePoint(nullptr, path); }))
    return true;
  const size_t prefix = std::strlen(settings_->destFolder);
  // A name that does not start with the destination (renamed by the user to
  // a path of its own) is checked whole.
  const bool below = std::strncmp(destName, settings_->destFolder, prefix) == 0;
  return AnyComponentIsLink(destName, below ? int(prefix) : 0,
                            [](const char* path) { return IsLinkOrReparsePoint(path, nullptr); });
}

const TimeRecord* Extractor::ModeTime(int mode, const TimeRecord& time) { return mode != 0 ? &time : nullptr; }

}  // namespace vok
