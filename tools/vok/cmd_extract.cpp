// vok x and vok t.
#include <cstdio>

#include "cli.hpp"
#include "extract/extractor.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "sfx/settings.hpp"
#include "ui/ui.hpp"

namespace vok::cli {

namespace {

// DEST as a prefix of every output name: with a trailing separator, and the
// folder made first so that a missing destination is not an error per file.
bool PrepareDestination(const CliPath& dest, ExtractionSettings& settings) {
  // The copy is limited to one unit below MaxPath, which leaves room for the separator appended
  // below.
  char narrow[MaxPath];
  CopyString(narrow, dest.narrow, MaxPath - 1);
  size_t length = std::char_traits<char>::length(narrow);
  // A DEST of "out" becomes "out\" so every output name can simply follow it; an empty DEST adds
  // nothing and names stay relative to the current folder.
  if (length > 0 && !IsPathSeparator(narrow[length - 1])) AppendString(narrow, "\\", MaxPath);
  CopyString(settings.destFolder, narrow, MaxPath);
  // The wide twin is filled only when the command line supplied one; its separator test accepts
  // '/' as well as '\'.
  if (dest.wide[0] != 0) {
    CopyWide(settings.wideDestFolder, dest.wide, MaxPath - 1);
    int wlength = WideLength(settings.wideDestFolder);
    if (wlength > 0 && settings.wideDestFolder[wlength - 1] != u'\\' && settings.wideDestFolder[wlength - 1] != u'/')
      AppendWide(settings.wideDestFolder, u"\\", MaxPath);
  }
  // The result of the folder creation is not what decides: the attribute test below accepts a
  // folder that already existed or was just made.
  CreateFolderChain(settings.destFolder, settings.wideDestFolder, false);
  // The test is on DEST as given, not on the name with the appended separator.
  if (!IsDirAttributes(GetAttributes(dest.narrow, dest.wide))) {
    LogError("Cannot create folder %s", dest.narrow);
    // The recorded code is what RunExtract returns to the caller.
    RecordError(CreateError);
    return false;
  }
  return true;
}

}  // namespace

int RunExtract(const Options& options) {
  ExtractionSettings settings;
  // 't' becomes 'T' and every other command 'X'.
  settings.command[0] = options.command == 't' ? 'T' : 'X';
  settings.command[1] = 0;
  // The single mask "*" selects every entry of the archive.
  settings.fileMasks.AddText("*");
  settings.archiveNames.AddText(options.archive.narrow, options.archive.wide);
  if (options.havePassword) CopyString(settings.password, options.password.c_str(), MaxPassword);
  // An overwrite value of 1 overwrites all, 2 skips existing files, and any other value leaves
  // both off.
  g_settings.overwriteAll = options.overwrite == 1;
  g_settings.skipExisting = options.overwrite == 2;
  // Only 'x' takes the first path as the destination; 't' writes nothing, so its paths are
  // ignored.
  if (options.command == 'x' && !options.paths.empty() && !PrepareDestination(options.paths[0], settings))
    return g_errorState.exitCode;

  Extractor extractor;
  extractor.ExtractAll(settings);

  // A run the user stopped without any other failure (a cancelled password
  // prompt) ends as a stop, not as a success.
  if (g_errorState.exitCode == Success && g_settings.runState != Running) RecordError(UserBreak);
  // The "nothing extracted" line appears only when the run failed without any per-file error being
  // counted, such as an archive that could not be opened at all.
  int code = g_errorState.exitCode;
  if (extractor.extractedCount == 0 && g_settings.errorCount == 0 && code != Success)
    std::fprintf(stderr, "vok: nothing was extracted from %s\n", options.archiveArg.c_str());
  else if (options.command == 't' && code == Success && !options.quiet)
    std::printf("All OK\n");
  return code;
}

// Tests an archive just written; for a volume set the caller passes the first volume's narrow
// name, otherwise the archive from the options is used.
int TestNewArchive(const Options& options, const char* firstVolume) {
  ExtractionSettings settings;
  settings.command[0] = 'T';
  settings.command[1] = 0;
  settings.fileMasks.AddText("*");
  if (firstVolume != nullptr)
    settings.archiveNames.AddText(firstVolume, nullptr);
  else
    settings.archiveNames.AddText(options.archive.narrow, options.archive.wide);
  if (options.havePassword) CopyString(settings.password, options.password.c_str(), MaxPassword);
  Extractor extractor;
  extractor.ExtractAll(settings);
  // The password copy in these settings is wiped once the test has used it.
  SecureZero(settings.password, sizeof settings.password);
  if (g_errorState.exitCode == Success && g_settings.runState != Running) RecordError(UserBreak);
  return g_errorState.exitCode;
}

}  // namespace vok::cli
