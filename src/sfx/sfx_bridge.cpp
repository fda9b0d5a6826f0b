/*
 * Connects the self-extractor to the archive engine. One function opens the running module as an
 * archive and copies its comment; the other extracts the whole archive into the current directory.
 * Both reset the shared error state before they start.
 */
#include "sfx/sfx_bridge.hpp"

#include <cstring>
#include <new>

#include "archive/archive_reader.hpp"
#include "crypt/key_derivation.hpp"
#include "extract/extractor.hpp"
#include "platform/errors.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "sfx/settings.hpp"

namespace vok {

bool ReadSfxComment(const char* modulePath, char** text, int* length) {
  ResetErrorState();
  ArchiveReader archive;
  bool read = false;
  if (archive.OpenArchive(modulePath, nullptr)) {
    DynArray<char> comment;
    if (archive.ReadComment(comment, nullptr)) {
      read = true;
      // The reader's comment array ends with a NUL. One less than its count is the text length,
      // and copying count + 1 bytes brings the terminator along.
      const int32_t count = comment.Count() - 1;
      *length = count;
      char* copy = static_cast<char*>(Alloc(size_t(count) + 1));
      if (copy != nullptr) {
        std::memcpy(copy, comment.Items(), size_t(count) + 1);
        *text = copy;
      }
    }
    archive.Close();
  }
  return read;
}

void RunExtraction(const char* modulePath) {
  ResetErrorState();
  ExtractionSettings* settings = new (std::nothrow) ExtractionSettings;
  if (settings == nullptr) ReportMemoryError();
  // The command "X", the mask "*" and the module as the only archive name together select every
  // file of this archive.
  CopyString(settings->command, "X", sizeof settings->command);
  settings->fileMasks.AddText("*");
  settings->archiveNames.AddText(modulePath);
  // With this set, the stored security descriptors are applied to the extracted files.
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
