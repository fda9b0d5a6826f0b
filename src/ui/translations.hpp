// Translations of the texts the user sees.
//
// A translation block is plain text stored in the module file in front of the
// appended archive. Each entry gives the translated text for the CRC-32 key of
// an English source text, so the block stays valid when message numbers
// change:
//
//   ***messages***            (the first line; see kBlockMarker in the .cpp)
//   3f2a91c0="Ordner wählen"
//
// Lookups need no window: the dialog code asks for texts, the scale and the
// direction here and applies them to its windows itself.
#pragma once

#include "platform/base.hpp"

namespace vok {

// The loaded block: the text after unescaping, NUL-terminated, lines turned
// into runs of the byte 0x0C. Empty (data null) until a block is loaded, and
// then every lookup returns the source text.
struct MessageCatalog {
  char* data;
  int size;
  // Dialogs are laid out right to left.
  bool rightToLeft;
};

// The process-wide catalog: filled once at start-up, used by LoadMessage.
extern MessageCatalog g_messageCatalog;

// The key prefix: 's' for string-table messages, '$' for dialog texts (the
// caption and control texts, the dialog scale and the layout direction).
enum TranslationKind : int { MessageText = 0, DialogText = 1 };

// Limits of the block and of its search in the module file.
constexpr int TranslationBlockLimit = 65536;
constexpr int TranslationSearchRead = 8192;
constexpr int TranslationSearchOverlap = 16;
constexpr int TranslationSearchRounds = 64;
// A scale beyond this many percent is taken as this many: no dialog is ever
// that large, and the dialog arithmetic must not overflow.
constexpr int MaxDialogScale = 10000;

// Finds the block in fileName (a name without a path separator names a file
// beside modulePath) and loads it into catalog, replacing what it held. Then
// settles the direction, also when no block was found: right to left when the
// module has an "RTL" dialog resource (the caller knows) or when the block
// translates the direction text "LTR" as "RTL". Returns true when a block was
// loaded. Nothing is reported: a module without a block shows its own texts.
// imageEnds, when given, tells where the module's own image ends (the archive
// signature: a block behind it would be the archive's data); the search stops
// there. It is called with at least six readable bytes.
using ImageEndCheck = bool (*)(const uint8_t* p);
bool LoadTranslations(MessageCatalog& catalog, const char* fileName, const char* modulePath, bool moduleHasRtlDialog,
                      ImageEndCheck imageEnds = nullptr);
// The same over the bytes of a whole file held in memory.
bool LoadTranslationsFromMemory(MessageCatalog& catalog, const void* bytes, size_t size, bool moduleHasRtlDialog,
                                ImageEndCheck imageEnds = nullptr);
// Releases the block; the catalog is empty afterwards.
void FreeTranslations(MessageCatalog& catalog);

// Writes the translation of sourceText into out (outSize bytes, terminator
// included; always terminated when outSize > 0), or copies sourceText there
// when the block has none. out may be sourceText itself: then an untranslated
// text stays as it is. context (null for none) is the dialog's resource name
// for dialog texts.
void Translate(const MessageCatalog& catalog, const char* sourceText, char* out, int outSize, const char* context,
               TranslationKind kind);

// The key of a text as the block writes it: eight lower-case hex digits and a
// terminator. Tools that write blocks use the same function.
void TranslationKey(const char* sourceText, const char* context, TranslationKind kind, char key[9]);

// The dialog's scale in percent from its "X*Y" entry (the translation of the
// empty dialog text). Without one, or without a '*' in it, both are 100.
// Returns true unless both are 100.
bool GetDialogScale(const MessageCatalog& catalog, const char* dialogName, int* x, int* y);

// The arithmetic of rescaling a dialog, apart from the window calls. Rectangles
// are as the OS reports them: window rectangles in screen coordinates, the
// client rectangle from (0, 0).
struct DialogRect {
  int left, top, right, bottom;
};
struct DialogPlacement {
  int left, top, width, height;
};
struct DialogFrame {
  int width, height;
};
// What the window adds around its client area.
DialogFrame MeasureDialogFrame(const DialogRect& window, const DialogRect& client);
// The dialog's new outer size (left and top 0: it is resized, not moved).
DialogPlacement ScaleDialogSize(const DialogRect& client, const DialogFrame& frame, int x, int y);
// A child's new place relative to the dialog, and its new size. frame.height
// must already be reduced by the system's dialog-frame height.
DialogPlacement ScaleChildPlacement(const DialogRect& child, const DialogRect& window, const DialogFrame& frame, int x,
                                    int y);

}  // namespace vok
