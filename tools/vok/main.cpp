// vok: creates, lists, tests and extracts Vok archives.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.hpp"
#include "crypt/key_derivation.hpp"
#include "platform/errors.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"
#include "sfx/settings.hpp"
#include "ui/console/console_ui.hpp"

namespace {

// Passwords typed on the command line are overwritten in the arguments once
// they are parsed, so that they do not stay readable in the process's memory
// (nor, where the system shows it, in its command line).
void WipePasswordArguments(int argc, char** narrowArgs, vok::WideChar** wideArgs) {
  for (int i = 2; i < argc; i++) {
    char* arg = narrowArgs[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (arg[0] != '-') continue;
    int skip = 0;
    if (arg[1] == 'p') skip = 2;
    if (arg[1] == 'h' && arg[2] == 'p') skip = 3;
    if (skip == 0) continue;
    for (char* p = arg + skip; *p != 0; p++) *p = '*';
    if (wideArgs != nullptr && wideArgs[i] != nullptr) {
      vok::WideChar* w = wideArgs[i];
      int n = 0;
      while (n < skip && w[n] != 0) n++;
      for (w += n; *w != 0; w++) *w = u'*';
    }
  }
}

// The password and every key derived from it go before the process does.
void ForgetSecrets() {
  vok::SecureZero(vok::g_settings.password, sizeof vok::g_settings.password);
  vok::WipeKeyCache();
}

int Dispatch(const vok::cli::Options& options) {
  switch (options.command) {
    case 'a': return vok::cli::RunAdd(options);
    case 'x':
    case 't': return vok::cli::RunExtract(options);
    case 'l': return vok::cli::RunList(options);
    case 'c': return vok::cli::RunComment(options);
    default: return vok::FatalError;
  }
}

int Run(int argc, char** narrowArgs, vok::WideChar** wideArgs) {
  vok::InitDbcsTable();
  vok::ResetErrorState();
  vok::cli::Options options;
  if (argc >= 2) {
    const char* first = narrowArgs[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 || std::strcmp(first, "-?") == 0 ||
        std::strcmp(first, "help") == 0) {
      std::fputs(vok::cli::kUsage, stdout);
      return vok::Success;
    }
  }
  const bool parsed = vok::cli::ParseCommandLine(argc, narrowArgs, wideArgs, options);
  WipePasswordArguments(argc, narrowArgs, wideArgs);
  if (!parsed) {
    std::fputs("Try 'vok --help'.\n", stderr);
    return vok::FatalError;
  }
  // No core dump may carry a password this process holds.
  if (options.havePassword || options.askPassword) vok::KeepSecretsOutOfDumps();
  vok::ConsoleUi& ui = vok::InstallConsoleUi();
  ui.quiet = options.quiet;
  if (options.command == 'a' && options.askPassword && !vok::cli::ReadNewPassword(options)) return vok::FatalError;
  const int code = Dispatch(options);
  ForgetSecrets();
  return code;
}

}  // namespace

#ifdef _WIN32
// Arguments come in as UTF-16 whatever the code page; the engine gets the
// ANSI form and the UTF-16 twin.
int wmain(int argc, wchar_t** wargv) {
  char** narrow = static_cast<char**>(std::calloc(size_t(argc) + 1, sizeof(char*)));
  if (narrow == nullptr) return vok::MemoryError;
  for (int i = 0; i < argc; i++) {
    const vok::WideChar* w = reinterpret_cast<const vok::WideChar*>(wargv[i]);
    int units = 0;
    while (w[units] != 0) units++;
    int size = units * 4 + 1;
    narrow[i] = static_cast<char*>(std::malloc(size_t(size)));
    if (narrow[i] == nullptr) return vok::MemoryError;
    if (!vok::WideToNarrow(w, narrow[i], size)) narrow[i][0] = 0;
  }
  const int code = Run(argc, narrow, reinterpret_cast<vok::WideChar**>(wargv));
  for (int i = 0; i < argc; i++) {
    vok::SecureZero(narrow[i], std::strlen(narrow[i]));
    std::free(narrow[i]);
  }
  std::free(narrow);
  return code;
}
#else
int main(int argc, char** argv) { return Run(argc, argv, nullptr); }
#endif
