/*
 * Turns the vok command line into an Options record and holds the helpers around it: the usage
 * text, SecretText (a password buffer that zeroes itself), interactive reading of a new password,
 * and conversion of path arguments into CliPath. ParseCommandLine reads the one-letter command and
 * then walks the remaining arguments. Options go to ParseOption, or to ParseVersionInfoOption for
 * --version-info. Everything else goes through MakeCliPath: the first such argument becomes the
 * archive and the rest become paths. After the walk it rejects option combinations that do not fit
 * the command. Every refusal is printed by Fail, which returns false so that callers can return
 * its result directly.
 */
#include "cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypt/key_derivation.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"

namespace vok::cli {

// ParseCommandLine prints this to stderr when no command is given. The ranges it states (-m0..-m5,
// --ppm-order 2 to 64, --ppm-mem 1 to 256, -v at least 64k, 127 UTF-16 units) are the ones
// ParseOption enforces.
const char kUsage[] =
    "Usage: vok <command> [options] ARCHIVE [PATHS...]\n"
    "\n"
    "Commands:\n"
    "  a ARCHIVE PATHS...  create ARCHIVE from PATHS; folders are packed with\n"
    "                      everything below them, under their relative paths\n"
    "  x ARCHIVE [DEST]    extract with full paths into DEST (default: the\n"
    "                      current folder); nothing is written outside DEST\n"
    "  t ARCHIVE           test: decode every file and check its CRC, write nothing\n"
    "  l ARCHIVE           list the entries (and the comment first)\n"
    "  c ARCHIVE -zFILE    replace the comment of ARCHIVE with FILE (an empty\n"
    "                      FILE removes it); the archive is rewritten beside\n"
    "                      itself and replaced only when that succeeded. Of a\n"
    "                      set of volumes, give the first: only it carries the\n"
    "                      comment. With encrypted headers the password (-p)\n"
    "                      is needed; -m sets how the comment is compressed\n"
    "\n"
    "Options (anywhere after the command; '--' ends them):\n"
    "  -m0 .. -m5   compression: -m0 stores, -m1 is the fastest, -m5 the\n"
    "               strongest; the default is -m3. A file that does not get\n"
    "               smaller is stored\n"
    "  -s           solid (a): one compression stream over all the files, so\n"
    "               that each file finds matches in the files before it; many\n"
    "               small or similar files pack much better, but extracting\n"
    "               one file decodes every file before it. The files of a\n"
    "               folder go in by type, then name; a large file much like\n"
    "               an earlier one goes in right after it\n"
    "  -f-          no filters (a): by default executables, 24-bit BMP images,\n"
    "               WAV sound, tables and text are passed through a filter\n"
    "               that makes them pack smaller, where a trial shows it does\n"
    "  --ppm        (a) pack every file with the PPM model, which suits text\n"
    "               but extracts some 20 to 40 times slower than LZ. By\n"
    "               default it is used at -m3 and up for the parts of a file\n"
    "               that look like text, and only where it packs a sample of\n"
    "               them at least 25 % smaller than LZ does (in a solid\n"
    "               archive, LZ with the files before it); elsewhere LZ\n"
    "               keeps extraction fast. --ppm=size uses it wherever it is\n"
    "               smaller at all (and, in solid archives, goes on with the\n"
    "               model from file to file): the smallest archive, the\n"
    "               slowest extraction. --ppm- never\n"
    "  --ppm-order=N  (a) PPM model order, 2 to 64 (default 6 at -m3, 8 at -m5)\n"
    "  --ppm-mem=N  (a) PPM model memory in MiB, 1 to 256 (default 16 at -m3,\n"
    "               64 at -m5); extraction needs the same amount\n"
    "  --vm-program=FILE\n"
    "               (a) attach the filter program written in FILE (text for the\n"
    "               filter machine) to every file, in blocks of 64 KiB: the\n"
    "               archive holds the files as the program turns them out on\n"
    "               extraction; for testing extractors\n"
    "  -o+          replace existing files without asking\n"
    "  -o-          keep existing files without asking\n"
    "  -p[PASSWORD] a: encrypt the data of every file (AES-128) with PASSWORD;\n"
    "               x, t, l: the password of an encrypted archive. Without a\n"
    "               value it is asked for: typed twice without echo for a, once\n"
    "               when needed for x, t, l (a line of standard input when that\n"
    "               is not a terminal). A password on the command line may be\n"
    "               seen by other users of the machine. At most 127 characters\n"
    "               (UTF-16 units: a character beyond the BMP counts two)\n"
    "  -hp[PASSWORD] a: encrypt the headers too, so that names, sizes and times\n"
    "               cannot be listed without the password; x, t, l: as -p\n"
    "               A wrong password shows as a CRC error (exit code 3) and\n"
    "               leaves no file behind\n"
    "  -v<SIZE>[k|m|g]\n"
    "               (a) split the archive into volumes of at most SIZE bytes\n"
    "               (k = 1024, m = 1024k, g = 1024m; at least 64k): NAME.part1.vok,\n"
    "               NAME.part2.vok ... (NAME.part01.vok ... from ten volumes on);\n"
    "               x, t and l are given the first volume and find the others\n"
    "  --vol-ext    (a, with -v) name the volumes NAME.vok, NAME.v00, NAME.v01 ...\n"
    "  -z<FILE>     (a, c) the archive comment, which a self-extractor runs as\n"
    "               its setup script, from FILE: UTF-8 (a BOM is dropped) or\n"
    "               UTF-16LE with its BOM; at most 256 KiB. Plain ASCII is\n"
    "               stored as it is, other text as UTF-16 so that it reads the\n"
    "               same on every code page. It is compressed like the files\n"
    "               (when that makes it smaller) and, with -hp, encrypted, so\n"
    "               that it cannot be read without the password. With -v it\n"
    "               must fit into the first volume\n"
    "  -sfx[MODULE] (a) make a self-extractor: the archive is written after\n"
    "               the bytes of MODULE (default: the module --sfx-arch chooses,\n"
    "               beside vok) into NAME.exe, the archive name's extension\n"
    "               replaced. With -v the first volume is NAME.part1.exe\n"
    "               (NAME.exe with --vol-ext) and the others .vok (.v00 ...);\n"
    "               the size limit counts the archive's bytes, so the first\n"
    "               volume is larger by the module. A module that holds an\n"
    "               archive signature, or is so large (over 524272 bytes) that\n"
    "               the archive after it would not be found, is refused before\n"
    "               anything is written\n"
    "  --sfx-arch=x64|x86\n"
    "               (a, with -sfx) the module beside vok: x64 (the default)\n"
    "               takes voksfx.exe, a 64-bit installer; x86 takes voksfx32.exe,\n"
    "               a 32-bit one. A 32-bit installer starts on every Windows, a\n"
    "               64-bit one only on 64-bit Windows (all of Windows 11, most of\n"
    "               10). But on 64-bit Windows a 32-bit installer is redirected:\n"
    "               its program folder is \"Program Files (x86)\", System32 and\n"
    "               the registry are the 32-bit ones, which is wrong for a 64-bit\n"
    "               product. So x64 is the default; choose x86 for a 32-bit\n"
    "               product that must also reach 32-bit Windows 10\n"
    "  --icon=FILE.ico\n"
    "               (a, with -sfx) the installer's icon, in Explorer and on its\n"
    "               dialogs: every image of FILE.ico (PNG-compressed 256 px\n"
    "               ones too; at most 64 images, 256 KiB) replaces the\n"
    "               module's icon\n"
    "  --version-info[=KEY=VALUE,...]\n"
    "               (a, with -sfx) the installer's version information. Keys:\n"
    "               ProductName, ProductVersion, FileVersion, CompanyName,\n"
    "               FileDescription, LegalCopyright (also LegalTrademarks,\n"
    "               Comments, InternalName, OriginalFilename); '\\,' is a comma\n"
    "               in a value. Versions are one to four numbers (1.2.3.4);\n"
    "               texts have at most 256 characters. Missing ones come from\n"
    "               the archive's name NAME: ProductName NAME, FileDescription\n"
    "               \"NAME setup\", version 1.0.0.0 (or the one version given)\n"
    "  --execution-level=asInvoker|highestAvailable|requireAdministrator\n"
    "               (a, with -sfx) the level the installer's manifest asks\n"
    "               Windows for (default: asInvoker, as the module is built).\n"
    "               requireAdministrator: the installer always starts elevated\n"
    "               (a UAC prompt first), for setups that must write where\n"
    "               only administrators may. With asInvoker the installer\n"
    "               starts unelevated and asks for elevation only when the\n"
    "               destination cannot be written otherwise; highestAvailable\n"
    "               elevates for administrators and not for other users.\n"
    "               Branding rebuilds a copy of the module's resources and\n"
    "               leaves the module file alone; a signed module is refused\n"
    "               (sign the installer after making it)\n"
    "  -os          (a) store the alternate data streams of each file\n"
    "  -ow          (a) store the security descriptor (owner, group, access\n"
    "               list) of each file. -os and -ow work on Windows (NTFS);\n"
    "               elsewhere files have neither, and they are ignored with a\n"
    "               note. Both are encrypted with -p or -hp; the reader\n"
    "               decrypts them with the archive password, so a\n"
    "               self-extractor, which asks only for file passwords\n"
    "               when the headers are plain, restores them with -hp only\n"
    "  -t           (a) test the new archive once it is written, as t does;\n"
    "               if any file fails, the archive (every volume) is removed\n"
    "               and vok exits with 3. Recommended for archives you ship\n"
    "  -q           quiet: no per-file lines, no progress bar\n"
    "  --help       show this text\n"
    "\n"
    "Without -o+ or -o-, x asks before replacing a file: Yes, No, All (replace\n"
    "all), nEver (keep all), Rename, Cancel; answers are read from standard\n"
    "input, and at its end every question is answered Cancel.\n"
    "\n"
    "Exit codes: 0 success, 1 warning (the run went on after a problem),\n"
    "2 fatal error or wrong command line, 3 CRC error, 5 write error,\n"
    "6 the archive cannot be opened, 8 out of memory, 9 a file or folder\n"
    "cannot be created, 255 stopped by the user.\n";

// The copy goes through the const char* overload, so the target is wiped before the new text
// lands. The self-assignment check matters: without it, Wipe would clear the source before it is
// copied, leaving the password empty. The copy constructor also comes here.
SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) *this = other.text;
  return *this;
}

// Zeroing the whole buffer first means no bytes of a longer earlier password survive past the new
// terminator. CopyString is bounded by MaxPassword.
SecretText& SecretText::operator=(const char* value) {
  Wipe();
  CopyString(text, value, MaxPassword);
  return *this;
}

// Clears the full buffer, not just up to the terminator. The destructor calls this, so every
// SecretText, copies included, is zeroed when it goes away.
void SecretText::Wipe() { SecureZero(text, sizeof text); }

// Reads straight into options.password. The checks run in order: input present, length in UTF-16
// units, not empty. Only then, and only when ReadSecretLine reported a terminal, is a confirmation
// read. The helper 'again' is a SecretText, so the confirmation copy is zeroed on every return
// path.
bool ReadNewPassword(Options& options) {
  KeepSecretsOutOfDumps();
  SecretText again;
  bool terminal = false;
  // The terminal flag is filled here and decides whether to ask for the password a second time.
  if (!ReadSecretLine("Enter password: ", options.password.text, MaxPassword, &terminal)) {
    std::fprintf(stderr, "vok: no password given (at most 127 characters)\n");
    return false;
  }
  // The buffer limit counts bytes, but the rule counts UTF-16 units. For example, 100 characters
  // beyond the BMP fit the buffer yet count 200 units, so they are refused here.
  if (PasswordUnits(options.password.text) > MaxPasswordUnits) {
    options.password.Wipe();
    std::fprintf(stderr, "vok: the password is longer than 127 characters (UTF-16 units)\n");
    return false;
  }
  // An empty line counts as no password, whether it came from a terminal or a pipe.
  if (options.password.empty()) {
    std::fprintf(stderr, "vok: the password is empty\n");
    return false;
  }
  // Typed blind, it is typed twice; a line from a pipe is taken as it is.
  if (terminal) {
    // The || short-circuits, so strcmp runs only when the second read succeeded. A failed read is
    // reported as a mismatch.
    if (!ReadSecretLine("Re-enter password: ", again.text, MaxPassword, nullptr) ||
        std::strcmp(again.text, options.password.text) != 0) {
      // The first entry is zeroed on a mismatch so that no unconfirmed password stays in options.
      options.password.Wipe();
      std::fprintf(stderr, "vok: the passwords do not match\n");
      return false;
    }
  }
  // Clearing askPassword here means the caller's later logic will not prompt again.
  options.havePassword = true;
  options.askPassword = false;
  return true;
}

// Fills both forms of a path. On return the wide twin is empty whenever the narrow form is plain
// ASCII, which is the rule CliPath's comment states.
bool MakeCliPath(const char* narrow, const WideChar* wide, CliPath& path) {
  // Resets the buffers and tooLong so that nothing from an earlier use leaks into this result.
  path = CliPath();
  // The length must stay below MaxPath so the terminator fits. A path of exactly MaxPath bytes is
  // refused with tooLong set.
  if (std::strlen(narrow) >= size_t(MaxPath)) {
    path.tooLong = true;
    return false;
  }
  CopyString(path.narrow, narrow, MaxPath);
  // Turns '/' separators into backslashes, the separator of archived names.
  SlashesToBackslashes(path.narrow, nullptr, 0);
  // A wide argument from the platform is preferred over converting the narrow text.
  if (wide != nullptr) {
    if (WideLength(wide) >= MaxPath) {
      path.tooLong = true;
      return false;
    }
    CopyWide(path.wide, wide, MaxPath);
  } else if (!IsPlainAscii(narrow)) {
    // A failed conversion is not an error: the wide form is simply left empty and the narrow form
    // carries the path.
    if (!NarrowToWide(path.narrow, path.wide, MaxPath)) path.wide[0] = 0;
  }
  // The wide form gets the same separator rule as the narrow one.
  for (WideChar* w = path.wide; *w != 0; w++)
    if (*w == u'/') *w = u'\\';
  // Even a wide argument is dropped when the narrow form is plain ASCII, since the narrow form
  // then says everything.
  if (IsPlainAscii(path.narrow)) path.wide[0] = 0;
  return true;
}

namespace {

// Prints "vok: ", the message with its single %s argument, and a newline. Messages without a
// placeholder are passed as the argument to a "%s" format.
bool Fail(const char* format, const char* argument) {
  std::fprintf(stderr, "vok: ");
  std::fprintf(stderr, format, argument);
  std::fputc('\n', stderr);
  return false;
}

// The tests run in order, and the first one that matches wins. Exact tests such as "-s", "-os" and
// "--ppm-" come before the single-letter tests on arg[1]. Long options all have '-' at arg[1], so
// the 'v', 'z', 'p' and 'm' tests never see them. The caller guarantees at least two characters,
// so reading arg[2] hits the terminator at worst.
bool ParseOption(const char* arg, Options& options) {
  if (std::strcmp(arg, "-o+") == 0) {
    options.overwrite = 1;
  } else if (std::strcmp(arg, "-o-") == 0) {
    options.overwrite = 2;
  } else if (std::strcmp(arg, "-s") == 0) {
    options.solid = true;
  } else if (std::strcmp(arg, "--ppm") == 0) {
    options.ppm = 1;
  } else if (std::strcmp(arg, "--ppm-") == 0) {
    options.ppm = -1;
  } else if (std::strcmp(arg, "--ppm=size") == 0) {
    options.ppm = 2;
  } else if (std::strncmp(arg, "--ppm-order=", 12) == 0) {
    // atoi gives 0 for text that is not a number, and the range check then refuses it.
    const int n = std::atoi(arg + 12);
    if (n < 2 || n > 64) return Fail("--ppm-order takes 2 to 64, not '%s'", arg + 12);
    options.ppmOrder = n;
  } else if (std::strncmp(arg, "--ppm-mem=", 10) == 0) {
    const int n = std::atoi(arg + 10);
    if (n < 1 || n > 256) return Fail("--ppm-mem takes 1 to 256 (MiB), not '%s'", arg + 10);
    options.ppmMemory = n;
  } else if (std::strcmp(arg, "-f-") == 0) {
    options.filters = false;
  } else if (std::strncmp(arg, "--vm-program=", 13) == 0 && arg[13] != 0) {
    options.vmProgramArg = arg + 13;
  } else if (std::strcmp(arg, "--vol-ext") == 0) {
    options.volumeExtScheme = true;
  } else if (arg[1] == 'v' && arg[2] >= '0' && arg[2] <= '9') {
    char* end = nullptr;
    // Reads the decimal count. end then points at the optional unit letter.
    unsigned long long size = std::strtoull(arg + 2, &end, 10);
    unsigned long long unit = 1;
    if (*end == 'k' || *end == 'K') unit = 1024ull, end++;
    else if (*end == 'm' || *end == 'M') unit = 1024ull * 1024, end++;
    else if (*end == 'g' || *end == 'G') unit = 1024ull * 1024 * 1024, end++;
    // Anything after the unit is refused. The bound keeps size*unit at or below 2^50, so the
    // product cannot overflow. For example, -v2g gives 2 × 2^30 = 2147483648 bytes.
    if (*end != 0 || size > (1ull << 50) / unit) return Fail("-v takes a size such as 100k, 50m or 2g, not '%s'", arg + 2);
    // -v100 is 100 bytes and is refused. -v64k is exactly 65536 and passes.
    if (size * unit < 65536) return Fail("a volume must hold at least 64k (65536 bytes), not '%s'", arg + 2);
    options.volumeSize = size * unit;
  } else if (arg[1] == 'z') {
    // The file name must be attached, as in -zFILE. A separate argument would be taken as a path.
    if (arg[2] == 0) return Fail("%s", "-z takes the comment file at once, as in -zsetup.txt");
    options.haveComment = true;
    options.commentFile = arg + 2;
  } else if (std::strncmp(arg, "-sfx", 4) == 0) {
    options.sfx = true;
    // "-sfx" alone leaves the module empty, which means the default module for sfxArch.
    // ParseCommandLine forbids --sfx-arch together with a named module.
    options.sfxModule = arg + 4;
  } else if (std::strncmp(arg, "--sfx-arch=", 11) == 0) {
    if (std::strcmp(arg + 11, "x86") == 0) options.sfxArch = SfxArch::X86;
    else if (std::strcmp(arg + 11, "x64") == 0) options.sfxArch = SfxArch::X64;
    else return Fail("--sfx-arch takes x86 or x64, not '%s'", arg + 11);
    // Records that the user chose an architecture, so ParseCommandLine can require -sfx with it.
    options.sfxArchGiven = true;
  } else if (std::strncmp(arg, "--icon=", 7) == 0 && arg[7] != 0) {
    options.iconFile = arg + 7;
  } else if (std::strncmp(arg, "--execution-level=", 18) == 0) {
    // Keep is also the default, so here it serves as the "not recognised" result. Later, != Keep
    // is how ParseCommandLine tells that branding was asked for.
    options.executionLevel = ParseExecutionLevel(arg + 18);
    if (options.executionLevel == ExecutionLevel::Keep)
      return Fail("--execution-level takes asInvoker, highestAvailable or requireAdministrator, not '%s'", arg + 18);
  } else if (std::strcmp(arg, "-os") == 0) {
    options.saveStreams = true;
  } else if (std::strcmp(arg, "-ow") == 0) {
    options.saveSecurity = true;
  } else if (std::strcmp(arg, "-t") == 0 && options.command == 'a') {
    options.selfTest = true;
  } else if (std::strcmp(arg, "-q") == 0) {
    options.quiet = true;
  } else if (arg[1] == 'm' && arg[2] >= '0' && arg[2] <= '5' && arg[3] == 0) {
    options.method = arg[2] - '0';
    options.methodGiven = true;
  } else if (arg[1] == 'p' || (arg[1] == 'h' && arg[2] == 'p')) {
    // -p / -hp: the value follows at once; without one it is asked for.
    const bool headers = arg[1] == 'h';
    const char* value = arg + (headers ? 3 : 2);
    // The limit is counted in UTF-16 units. Fail takes a string argument, hence "127" as text.
    if (PasswordUnits(value) > MaxPasswordUnits)
      return Fail("the password is longer than %s characters (UTF-16 units)", "127");
    // -hp sets header encryption, but a later -p does not clear it.
    if (headers) options.encryptHeaders = true;
    // An empty value means the password is asked for later. A later -p or -hp replaces both the
    // flags and the stored text.
    options.havePassword = value[0] != 0;
    options.askPassword = value[0] == 0;
    options.password = value;
  } else {
    return Fail("unknown option '%s'", arg);
  }
  return true;
}

}  // namespace

// Returns false after printing the reason. On success, options holds the command, the archive, the
// paths and every option given.
bool ParseCommandLine(int argc, const char* const* narrowArgs, const WideChar* const* wideArgs, Options& options) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return false;
  }
  const char* command = narrowArgs[1];
  // The command must be exactly one character from "axtlc". A longer argument such as "add" is
  // refused.
  if (std::strlen(command) != 1 || std::strchr("axtlc", command[0]) == nullptr)
    return Fail("unknown command '%s' (commands: a, x, t, l, c)", command);
  options.command = command[0];

  bool optionsEnded = false;
  bool haveArchive = false;
  for (int i = 2; i < argc; i++) {
    const char* arg = narrowArgs[i];
    // A lone "-" is not an option, so it is taken as a path.
    if (!optionsEnded && arg[0] == '-' && arg[1] != 0) {
      // After "--", every argument is a path, even one starting with '-'.
      if (std::strcmp(arg, "--") == 0) {
        optionsEnded = true;
        continue;
      }
      // Matches only "--version-info" or "--version-info=…". Something like "--version-infox" goes
      // to ParseOption and is refused there.
      if (std::strncmp(arg, "--version-info", 14) == 0 && (arg[14] == 0 || arg[14] == '=')) {
        if (!ParseVersionInfoOption(arg, wideArgs != nullptr ? wideArgs[i] : nullptr, options)) return false;
        continue;
      }
      if (!ParseOption(arg, options)) return false;
      continue;
    }
    // The wide twin comes from the same index. wideArgs may be null.
    const WideChar* wide = wideArgs != nullptr ? wideArgs[i] : nullptr;
    CliPath path;
    if (!MakeCliPath(arg, wide, path)) return Fail("path too long: %s", arg);
    // The first non-option argument is the archive, whether options come before or after it.
    if (!haveArchive) {
      options.archive = path;
      options.archiveArg = arg;
      haveArchive = true;
    } else {
      options.paths.push_back(path);
      options.pathArgs.push_back(arg);
    }
  }
  if (!haveArchive) return Fail("%s", "no archive name given");
  // The architecture choice applies only to the default module of -sfx.
  if (options.sfxArchGiven && !options.sfx) return Fail("%s", "--sfx-arch goes with -sfx");
  if (options.sfxArchGiven && !options.sfxModule.empty())
    return Fail("%s", "--sfx-arch chooses the module beside vok; -sfxMODULE names one itself");
  // Branding options make sense only when a creates a self-extractor.
  if ((!options.iconFile.empty() || options.haveVersionInfo || options.executionLevel != ExecutionLevel::Keep) &&
      (options.command != 'a' || !options.sfx))
    return Fail("%s", "--icon, --version-info and --execution-level brand a self-extractor: they go with a -sfx");
  if (options.command != 'a') {
    if (options.sfx) return Fail("%s", "-sfx is an option of the a command");
    if (options.saveStreams || options.saveSecurity) return Fail("%s", "-os and -ow are options of the a command");
    // -z is allowed for c here. The c case below then requires it.
    if (options.haveComment && options.command != 'c') return Fail("%s", "-z is an option of the a and c commands");
  }
  switch (options.command) {
    case 'a':
      if (options.paths.empty()) return Fail("%s", "nothing to add: give the files and folders to pack");
      // -m0 stores every file, so solid packing, a VM program or forced PPM would have nothing to
      // act on.
      if (options.solid && options.method == 0) return Fail("%s", "-s needs compression: -m0 stores every file as it is");
      if (!options.vmProgramArg.empty() && options.method == 0)
        return Fail("%s", "--vm-program needs compression: -m0 stores every file as it is");
      // Only the plain --ppm value (1) is checked against -m0 and --vm-program.
      if (options.ppm == 1 && options.method == 0) return Fail("%s", "--ppm needs compression: -m0 stores every file as it is");
      if (options.ppm == 1 && !options.vmProgramArg.empty())
        return Fail("%s", "--ppm cannot be combined with --vm-program");
      break;
    case 'c':
      if (!options.haveComment) return Fail("%s", "c needs the comment file: vok c ARCHIVE -zFILE");
      // c takes the archive alone. Any further argument is reported by its text as typed.
      if (!options.paths.empty()) return Fail("unexpected argument: %s", options.pathArgs[0].c_str());
      if (options.sfx || options.saveStreams || options.saveSecurity || options.volumeSize != 0 ||
          !options.vmProgramArg.empty())
        return Fail("%s", "c takes only -z, -m, -p and -q");
      break;
    case 'x':
      if (!options.vmProgramArg.empty()) return Fail("%s", "--vm-program is an option of the a command");
      // x takes at most one path, the destination folder.
      if (options.paths.size() > 1) return Fail("too many arguments after the destination: %s", options.pathArgs[1].c_str());
      break;
    // The t and l commands: neither takes paths or a VM program.
    default:
      if (!options.vmProgramArg.empty()) return Fail("%s", "--vm-program is an option of the a command");
      if (!options.paths.empty()) return Fail("unexpected argument: %s", options.pathArgs[0].c_str());
      break;
  }
  return true;
}

}  // namespace vok::cli
