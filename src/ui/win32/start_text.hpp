// The start and license texts as plain text, until the formatted viewer
// takes them over.
#pragma once

#include <windows.h>

namespace vok {

// Writes `text` with its markup turned into plain text into out (outSize
// characters, terminator included): tags vanish, <br>, <p> and list items
// start new lines (items with a bullet), and the common character entities
// become their characters. Line breaks in the source count as blanks, as
// they do in formatted text. Returns the length written.
int FormattedToPlain(const char* text, char* out, int outSize);

// Shows `text` in the text control `id` of `dialog`, converted as above.
void ShowStartText(HWND dialog, int id, const char* text);

}  // namespace vok
