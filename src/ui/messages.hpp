// Message texts by string-table id.
#pragma once

namespace vok {

enum MessageId : int {
#define VOK_MESSAGE(id, name, text) name = id,
#include "ui/messages.def"
#undef VOK_MESSAGE
  // Ids the code loads that have no text: reporting them shows nothing.
  MsgSeekError = 516,
  MsgNoText523 = 523,
  MsgServiceHeaderCrc = 1135,
  MsgNoText1136 = 1136,
  MsgNoText1137 = 1137,
};

// The English text of a string-table entry, or "" when the id has none.
const char* StringTableText(int id);

// Loads message id into the next of eight ring buffers (MaxMessage bytes each),
// translated through g_messageCatalog when it has a translation, and returns
// it; the text stays valid until eight further loads. An id without a text
// gives "" (or the translation of the empty text, when there is one).
const char* LoadMessage(int id);

}  // namespace vok
