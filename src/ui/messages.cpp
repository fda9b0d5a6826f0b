/*
 * Maps message ids to English texts through a table built from the message definitions, and hands
 * out translated copies in a ring of eight static buffers, so up to eight loaded texts can be held
 * at once.
 */
#include "ui/messages.hpp"

#include "platform/base.hpp"
#include "platform/paths.hpp"
#include "ui/translations.hpp"

namespace vok {

namespace {

struct MessageEntry {
  int id;
  const char* text;
};

constexpr MessageEntry kStringTable[] = {
#define VOK_MESSAGE(id, name, text) {id, text},
#include "ui/messages.def"
#undef VOK_MESSAGE
};

constexpr int kRingSize = 8;
char g_ring[kRingSize][MaxMessage];
int g_ringIndex = 0;

}  // namespace

const char* StringTableText(int id) {
  for (const MessageEntry& entry : kStringTable)
    if (entry.id == id) return entry.text;
  return "";
}

const char* LoadMessage(int id) {
  g_ringIndex = (g_ringIndex + 1) % kRingSize;
  char* buffer = g_ring[g_ringIndex];
  CopyString(buffer, StringTableText(id), MaxMessage);
  // Translates in place, so an untranslated text stays as just copied.
  Translate(g_messageCatalog, buffer, buffer, MaxMessage, nullptr, MessageText);
  return buffer;
}

}  // namespace vok
