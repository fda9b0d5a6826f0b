// vok: creates, lists, tests and extracts Vok archives.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"
#include "ui/console/console_ui.hpp"

namespace {

int Run(int argc, const char* const* narrowArgs, const vok::WideChar* const* wideArgs) {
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
  if (!vok::cli::ParseCommandLine(argc, narrowArgs, wideArgs, options)) {
    std::fputs("Try 'vok --help'.\n", stderr);
    return vok::FatalError;
  }
  vok::ConsoleUi& ui = vok::InstallConsoleUi();
  ui.quiet = options.quiet;
  switch (options.command) {
    case 'a': return vok::cli::RunAdd(options);
    case 'x':
    case 't': return vok::cli::RunExtract(options);
    case 'l': return vok::cli::RunList(options);
    default: return vok::FatalError;
  }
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
  return Run(argc, narrow, reinterpret_cast<const vok::WideChar* const*>(wargv));
}
#else
int main(int argc, char** argv) { return Run(argc, argv, nullptr); }
#endif
