// vok l: one line per entry.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/archive_reader.hpp"
#include "cli.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "ui/console/console_ui.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"

namespace vok::cli {

namespace {

void AttributeText(const FileBlock& entry, bool isDirectory, char* out) {
  // D R H S A in fixed places, '.' where a bit is clear.
  const uint32_t a = entry.attributes;
  out[0] = isDirectory || (a & AttrDirectory) ? 'D' : '.';
  out[1] = a & AttrReadOnly ? 'R' : '.';
  out[2] = a & AttrHidden ? 'H' : '.';
  out[3] = a & AttrSystem ? 'S' : '.';
  out[4] = a & AttrArchive ? 'A' : '.';
  out[5] = 0;
}

void FlagText(const FileBlock& entry, bool solidArchive, char* out) {
  int n = 0;
  if (entry.flags & FileEncrypted) out[n++] = 'E';
  if (solidArchive && (entry.flags & FileSolid)) out[n++] = 'S';
  if (entry.flags & FileSplitBefore) out[n++] = '<';
  if (entry.flags & FileSplitAfter) out[n++] = '>';
  if (entry.flags & FileVersion) out[n++] = 'V';
  if (n == 0) out[n++] = '-';
  out[n] = 0;
}

void RatioText(uint64_t packed, uint64_t size, char* out) {
  // An unknown size (the top bits set) has no meaningful ratio either.
  if (size == 0 || size >= 0x7FFFFFFF00000000ull)
    std::snprintf(out, 8, "  -  ");
  else
    std::snprintf(out, 8, "%4u%%", unsigned(packed >= size * 10 ? 999 : packed * 100 / size));
}

void DisplayName(const FileBlock& entry, char* out, int outSize) {
  if (entry.wideName[0] != 0) {
    ConsoleTextW(entry.wideName, out, outSize);
    return;
  }
  char ansi[MaxPath];
  OemToAnsi(entry.name, ansi, MaxPath);
  ConsoleText(ansi, out, outSize);
}

// The comment before the listing, in the console's encoding (UTF-8), byte
// for byte otherwise: a setup script's backslashes stay as they are.
void PrintComment(ArchiveReader& reader) {
  DynArray<char> text;
  DynArray<WideChar> wide;
  if (!reader.ReadComment(text, &wide)) {
    std::printf("Comment: cannot be read\n\n");
    return;
  }
  const int32_t units = wide.Count() > 0 ? wide.Count() - 1 : 0;
  std::vector<char> utf8(size_t(units) * 3 + 1);
  WideToUtf8(wide.Items(), utf8.data(), int(utf8.size()));
  // Lines end in "\n" on the way out: standard output turns that into the
  // system's line end, and a "\r\n" of the text would come out doubled.
  size_t length = 0;
  for (const char* p = utf8.data(); *p != 0; p++)
    if (!(p[0] == '\r' && p[1] == '\n')) utf8[length++] = *p;
  utf8[length] = 0;
  std::printf("Comment:\n");
  std::fwrite(utf8.data(), 1, length, stdout);
  if (length == 0 || utf8[length - 1] != '\n') std::fputc('\n', stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int RunList(const Options& options) {
  ExtractionSettings settings;
  if (options.havePassword) CopyString(settings.password, options.password.c_str(), MaxPassword);
  ArchiveReader reader(&settings);
  if (!reader.OpenOrReport(options.archive.narrow, options.archive.wide)) {
    RecordError(OpenError);
    return g_errorState.exitCode;
  }
  if (!reader.ReadArchiveStart(true)) {
    ReportError(nullptr, "%s", LoadMessage(MsgUnknownFormat));
    RecordError(Warning);
    return g_errorState.exitCode;
  }
  // Encrypted headers that did not decrypt (a wrong password) have closed it.
  if (!reader.IsOpen()) return g_errorState.exitCode;

  std::printf("Archive: %s%s%s\n\n", options.archiveArg.c_str(), reader.solid ? " (solid)" : "",
              reader.hasComment ? " (with comment)" : "");
  if (reader.hasComment) PrintComment(reader);
  std::printf("        Size       Packed Ratio Modified            Attr   CRC32    Meth Flags Name\n");
  std::printf("------------ ------------ ----- ------------------- ----- -------- ---- ----- ----\n");
  uint64_t totalSize = 0, totalPacked = 0;
  int files = 0, folders = 0;
  while (reader.ReadBlockHeader() > 0) {
    if (reader.lastBlockType == EndBlockType) break;
    if (reader.lastBlockType == FileBlockType) {
      const FileBlock& entry = reader.fileBlock;
      bool isDirectory = reader.IsDirectory();
      char attributes[8], flags[8], name[4 * MaxPath];
      AttributeText(entry, isDirectory, attributes);
      FlagText(entry, reader.solid, flags);
      DisplayName(entry, name, sizeof name);
      const TimeRecord& t = entry.mtime;
      char ratio[8];
      RatioText(isDirectory ? 0 : entry.packSize, isDirectory ? 0 : entry.unpSize, ratio);
      std::printf("%12" PRIu64 " %12" PRIu64 " %s %04d-%02d-%02d %02d:%02d:%02d %s %08X m%c   %-5s %s\n",
                  entry.unpSize, entry.packSize, ratio, t.year, t.month, t.day, t.hour, t.minute, t.second,
                  attributes, entry.fileCrc, entry.method >= '0' && entry.method <= '5' ? entry.method : '?', flags,
                  name);
      if (isDirectory) {
        folders++;
      } else {
        files++;
        totalSize += entry.unpSize;
        totalPacked += entry.packSize;
      }
    }
    reader.SkipToNextBlock();
  }
  std::printf("------------ ------------ -----\n");
  char ratio[8];
  RatioText(totalPacked, totalSize, ratio);
  std::printf("%12" PRIu64 " %12" PRIu64 " %s %d file%s, %d folder%s\n", totalSize, totalPacked, ratio, files,
              files == 1 ? "" : "s", folders, folders == 1 ? "" : "s");
  return g_errorState.exitCode;
}

}  // namespace vok::cli
