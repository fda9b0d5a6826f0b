#include "sfx/command_line.hpp"

#include "platform/paths.hpp"

namespace vok {

namespace {

bool IsBlank(char c) { return c == ' '; }

}  // namespace

void ReadCommandLine(const char* commandLine, SfxSettings& settings) {
  settings.commandTail[0] = 0;
  if (commandLine == nullptr) return;

  // A quoted program name may hold blanks and slashes; the tail is looked for
  // only after its closing quote. Without one the whole line is the name.
  const char* p = commandLine;
  if (*p == '"') {
    p = FindChar(p + 1, '"');
    if (p == nullptr) return;
  }
  const char* tailStart = FindAnyChar(p, " /");
  if (tailStart == nullptr) return;
  CopyString(settings.commandTail, tailStart, MaxPath);

  const char* tail = settings.commandTail;
  int quotes = 0;
  bool sawText = false;
  for (int i = 0; tail[i] != 0; ++i) {
    const char c = tail[i];
    if (c == '"') ++quotes;
    if (!IsBlank(c)) sawText = true;
    if (quotes % 2 != 0) continue;  // inside quotes a switch is just text
    const bool startsSwitch = c == '/' || (c == '-' && (i == 0 || IsBlank(tail[i - 1])));
    if (!startsSwitch || !(tail[i + 2] == 0 || IsBlank(tail[i + 2]))) continue;
    const char letter = tail[i + 1];
    if (letter == 's' || letter == 'S') {
      settings.silentMode = 1;
      settings.silentFromCommandLine = true;
    } else if (letter == 'u' || letter == 'U') {
      // Unattended: nobody will answer, so nothing may wait for an answer;
      // that is a silent run with every question taking its safe default.
      settings.silentMode = 1;
      settings.silentFromCommandLine = true;
      settings.unattendedSwitch = true;
    }
  }
  // Blanks alone are no arguments worth handing on.
  if (!sawText) settings.commandTail[0] = 0;
}

}  // namespace vok
