// Feeds arbitrary bytes to the translation-block loader as the module file,
// then looks texts up through the loaded block into buffers of several sizes,
// each allocated to its exact size so that a write past its end is caught.
// Nothing may read or write out of bounds, and every result must be
// terminated inside its buffer.
#include <cstdlib>
#include <cstring>

#include "archive/blocks.hpp"
#include "platform/base.hpp"
#include "ui/messages.hpp"
#include "ui/translations.hpp"

namespace {

// Texts whose keys the seeds carry, so that entries are found, not only missed.
const char* const kTexts[] = {"Close", "Error", "", "Install", "LTR", "Cancel"};
const char* const kContexts[] = {nullptr, "STARTDLG", "LTR"};
const int kSizes[] = {1, 2, 9, 256, 512, 1024};

void Check(bool condition) {
  if (!condition) std::abort();
}

void LookUp(const char* text, const char* context, vok::TranslationKind kind) {
  for (int size : kSizes) {
    char* out = static_cast<char*>(std::malloc(size_t(size)));
    vok::Translate(vok::g_messageCatalog, text, out, size, context, kind);
    Check(std::memchr(out, 0, size_t(size)) != nullptr);
    std::free(out);
  }
  // In place, as LoadMessage and the dialogs translate.
  char* buffer = static_cast<char*>(std::malloc(vok::MaxMessage));
  std::strncpy(buffer, text, vok::MaxMessage - 1);
  buffer[vok::MaxMessage - 1] = 0;
  vok::Translate(vok::g_messageCatalog, buffer, buffer, vok::MaxMessage, context, kind);
  Check(std::memchr(buffer, 0, vok::MaxMessage) != nullptr);
  std::free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the module searches its own file: the archive signature ends the search.
  vok::LoadTranslationsFromMemory(vok::g_messageCatalog, data, size, false, vok::IsArchiveSignatureAt);
  if (vok::g_messageCatalog.data != nullptr) {
    Check(vok::g_messageCatalog.size >= 0 && vok::g_messageCatalog.size <= vok::TranslationBlockLimit);
    Check(std::strlen(vok::g_messageCatalog.data) == size_t(vok::g_messageCatalog.size));
  }
  for (const char* context : kContexts)
    for (const char* text : kTexts) {
      LookUp(text, context, vok::DialogText);
      if (context == nullptr) LookUp(text, nullptr, vok::MessageText);
    }
  for (int id = 99; id <= 156; ++id) Check(std::strlen(vok::LoadMessage(id)) < size_t(vok::MaxMessage));

  int x = 0, y = 0;
  vok::GetDialogScale(vok::g_messageCatalog, "STARTDLG", &x, &y);
  Check(x >= 0 && x <= vok::MaxDialogScale && y >= 0 && y <= vok::MaxDialogScale);
  const vok::DialogRect window{-32000, -32000, 32000, 32000};
  const vok::DialogRect client{0, 0, 63990, 63970};
  const vok::DialogFrame frame = vok::MeasureDialogFrame(window, client);
  vok::ScaleDialogSize(client, frame, x, y);
  vok::ScaleChildPlacement(window, window, frame, x, y);

  vok::FreeTranslations(vok::g_messageCatalog);
  return 0;
}
