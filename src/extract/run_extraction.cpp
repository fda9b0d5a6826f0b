#include <new>

#include "crypt/key_derivation.hpp"
#include "extract/extractor.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "sfx/settings.hpp"

namespace vok {

void RunExtraction(const char* modulePath) {
  ResetErrorState();
  ExtractionSettings* settings = new (std::nothrow) ExtractionSettings;
  if (settings == nullptr) ReportMemoryError();
  CopyString(settings->command, "X", sizeof settings->command);
  settings->fileMasks.AddText("*");
  settings->archiveNames.AddText(modulePath);
  settings->restoreSecurity = true;
  // The decoder's tables are large; they do not belong on the dialog's stack.
  Extractor* extractor = new (std::nothrow) Extractor;
  if (extractor == nullptr) ReportMemoryError();
  extractor->ExtractAll(*settings);
  delete extractor;
  delete settings;
  // The password and the keys of this run are not needed any more.
  SecureZero(g_settings.password, sizeof g_settings.password);
  WipeKeyCache();
}

}  // namespace vok
