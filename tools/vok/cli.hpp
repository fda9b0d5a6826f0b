// The command line of the vok tool.
#pragma once

#include <string>
#include <vector>

#include "pack/pe_resources.hpp"
#include "pack/service_data.hpp"
#include "platform/base.hpp"

namespace vok::cli {

// A path from the command line in both forms the engine takes: narrow text of
// the ANSI code page (UTF-8 on Linux) and a UTF-16 twin (empty when the narrow
// form is plain ASCII). Separators are backslashes, as in archived names.
struct CliPath {
  char narrow[MaxPath] = {};
  WideChar wide[MaxPath] = {};
  bool tooLong = false;
};

// A password held in a fixed buffer that is overwritten when it goes away,
// copies included.
struct SecretText {
  char text[MaxPassword] = {};
  SecretText() = default;
  SecretText(const SecretText& other) { *this = other; }
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(const char* value);
  ~SecretText() { Wipe(); }
  void Wipe();
  const char* c_str() const { return text; }
  bool empty() const { return text[0] == 0; }
};

// The processor a self-extractor module is built for. The 64-bit module is
// the default: a 32-bit installer on 64-bit Windows runs redirected, so it
// sees "Program Files (x86)" as the program folder (also the one our
// destination defaults read from the registry), the 32-bit System32 and the
// 32-bit view of the registry, and puts a 64-bit product in the wrong place.
// The 32-bit module is for the machines that cannot start the other one:
// 32-bit Windows 10 and older.
enum class SfxArch { X64, X86 };

struct Options {
  char command = 0;
  int method = 3;         // -m0 .. -m5
  bool methodGiven = false;
  int overwrite = 0;      // 0 ask, 1 replace all (-o+), 2 skip existing (-o-)
  bool quiet = false;     // -q
  bool solid = false;     // -s
  bool filters = true;    // -f- turns the standard filters off
  int ppm = 0;            // 0 auto (text that gains enough, at -m3 and up), 1 --ppm (always),
                          // 2 --ppm=size (wherever smaller), -1 --ppm- (never)
  int ppmOrder = 0;       // --ppm-order=N, 0: by level
  int ppmMemory = 0;      // --ppm-mem=N MiB, 0: by level
  std::string vmProgramArg;         // --vm-program=FILE
  std::vector<uint8_t> vmProgram;   // its assembled bytes
  bool havePassword = false;
  SecretText password;    // -pPASSWORD / -hpPASSWORD
  bool askPassword = false;     // -p / -hp without a value
  bool encryptHeaders = false;  // -hp (a): the headers too
  uint64_t volumeSize = 0;      // -v<size>: split into volumes of that many bytes
  bool volumeExtScheme = false; // --vol-ext: name the volumes .vok, .v00, .v01 ...
  bool haveComment = false;     // -z<FILE>: the comment (setup script) from FILE
  std::string commentFile;
  bool sfx = false;             // -sfx[MODULE]: a self-extractor
  std::string sfxModule;        // empty: the module of sfxArch beside the vok executable
  SfxArch sfxArch = SfxArch::X64;  // --sfx-arch=x86|x64
  bool sfxArchGiven = false;
  // Branding of a self-extractor (sfx_branding.cpp).
  std::string iconFile;         // --icon=FILE.ico
  bool haveVersionInfo = false; // --version-info[=KEY=VALUE,...]
  std::vector<std::pair<std::u16string, std::u16string>> versionInfo;  // the keys given, by their resource names
  ExecutionLevel executionLevel = ExecutionLevel::Keep;  // --execution-level=LEVEL
  bool saveStreams = false;     // -os: alternate data streams
  bool saveSecurity = false;    // -ow: security descriptors
  bool selfTest = false;        // -t (a): test the new archive, remove it if a file fails
  CliPath archive;
  std::vector<CliPath> paths;  // a: what to pack; x: [DEST]
  std::string archiveArg;      // the archive as typed, for messages
  std::vector<std::string> pathArgs;
};

// Parses argv (both forms; wideArgs may be null). On a usage error prints the
// reason and returns false.
bool ParseCommandLine(int argc, const char* const* narrowArgs, const WideChar* const* wideArgs, Options& options);
bool MakeCliPath(const char* narrow, const WideChar* wide, CliPath& path);
// a with -p or -hp and no value: reads the new password (twice from a
// terminal, without echo). False with the reason printed on a mismatch, an
// empty password or the end of input.
bool ReadNewPassword(Options& options);

int RunAdd(const Options& options);
int RunExtract(const Options& options);  // x and t
// a -t: tests the archive just written (the first volume's narrow name, or
// the archive of options) as t does, quietly; the exit code of that test.
int TestNewArchive(const Options& options, const char* firstVolume);
int RunList(const Options& options);
int RunComment(const Options& options);  // c

// --version-info[=KEY=VALUE,...] (narrow and, where there is one, the wide
// form of the argument) into options; false after saying why.
bool ParseVersionInfoOption(const char* narrow, const WideChar* wide, Options& options);
// -sfx with --icon, --version-info or --execution-level: replaces module by
// its branded copy. False after saying why; nothing has been written then.
bool BrandSfxModule(const Options& options, std::vector<uint8_t>& module);

// Reads and converts the -z file; false after saying why on stderr.
bool LoadCommentFile(const Options& options, CommentText& text);

// The name of the module a self-extractor is made with (-sfx without a value
// looks for it beside the vok executable).
constexpr const char* kDefaultSfxModule = "voksfx.exe";
constexpr const char* kDefaultSfxModule32 = "voksfx32.exe";
constexpr const char* DefaultSfxModule(SfxArch arch) {
  return arch == SfxArch::X86 ? kDefaultSfxModule32 : kDefaultSfxModule;
}
// The largest comment file -z takes, as --help says it.
constexpr const char* kMaxCommentText = "256 KiB";

extern const char kUsage[];

}  // namespace vok::cli
