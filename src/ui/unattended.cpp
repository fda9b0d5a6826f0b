#include "ui/unattended.hpp"

#include <cstring>

#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "ui/ui.hpp"

namespace vok {

bool HasInteractiveDesktop(const char* windowStation, uint32_t sessionId) {
  if (sessionId == 0) return false;
  if (windowStation == nullptr || windowStation[0] == 0) return true;
  return CompareNoCase(windowStation, "WinSta0") == 0;
}

bool RunsUnattended(bool unattendedSwitch, bool silentFromCommandLine, bool interactiveDesktop) {
  return unattendedSwitch || (silentFromCommandLine && !interactiveDesktop);
}

UnattendedAnswer AnswerUnattended(UnattendedQuestion question) {
  switch (question) {
    // An existing file stays unless the script said Overwrite; the run goes
    // on, and the warning tells that what is installed may not be all new.
    case UnattendedQuestion::Replace: return {ReplaceNo, Warning};
    // No one can bring the volume: what it holds is missing.
    case UnattendedQuestion::NextVolume: return {0, OpenError};
    // A password is never taken from anywhere but a person: the run stops.
    case UnattendedQuestion::Password: return {0, Success};
    // No retry: the write error ends the run with its own code.
    case UnattendedQuestion::WriteRetry: return {0, Success};
    // Every yes/no question of the module asks whether to go ahead with
    // something the user must agree to.
    case UnattendedQuestion::YesNo: return {0, Success};
  }
  return {0, Success};
}

int UnattendedExitCode(int recorded, int errorCount) {
  if (recorded != Success) return recorded;
  return errorCount > 0 ? Warning : Success;
}

bool UnattendedLogPath(const char* modulePath, const char* folder, char* out, int outSize) {
  if (outSize <= 0) return false;
  out[0] = 0;
  const char* name = NamePartOf(modulePath);
  // The folder part, with a separator at its end when it has one at all.
  const char* base = folder != nullptr && folder[0] != 0 ? folder : modulePath;
  size_t baseLength = base == folder ? std::strlen(folder) : size_t(name - modulePath);
  const bool addSeparator = base == folder && !IsPathSeparator(folder[baseLength - 1]);
  const char* dot = FindLastChar(name, '.');
  const size_t stem = dot != nullptr && dot != name ? size_t(dot - name) : std::strlen(name);
  const size_t total = baseLength + (addSeparator ? 1 : 0) + stem + 4;
  if (stem == 0 || total >= size_t(outSize)) return false;
  std::memcpy(out, base, baseLength);
  if (addSeparator) out[baseLength++] = '\\';
  std::memcpy(out + baseLength, name, stem);
  std::memcpy(out + baseLength + stem, ".log", 5);
  return true;
}

ErrorLineStyle ErrorLineStyleFor(bool highContrast) {
  if (highContrast) return {true, true, 0};
  return {true, false, 0x0000A0u};  // RGB(160, 0, 0)
}

}  // namespace vok
