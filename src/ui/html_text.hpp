// The text rules of the formatted text viewer: telling HTML from plain text,
// turning plain text into a page, assembling the page the browser loads,
// and the plain-text fallback shown when no browser can be hosted. Pure
// string work, so it runs and is tested everywhere.
#pragma once

#include <cstddef>

namespace vok {

// True when some '<' is directly followed by '/' and a '>' stands at the 2nd
// to 19th position after that '<'. Texts with such a closing tag are taken
// for HTML; anything else is plain text.
bool ContainsClosingTag(const char* text);

// The size of a buffer that holds a text of `length` characters after
// PlainToHtml, or the page that AssemblePage builds from it: six bytes for
// each character (a blank may become "&nbsp;") plus room for the added
// markup. 0 when that size does not fit in size_t.
size_t HtmlBufferSize(size_t length);

// Turns the plain text in `buffer` into HTML in place: a style block first,
// a run of n CR LF pairs (n >= 2) becomes n - 1 "<br>", and each blank that
// follows a blank becomes "&nbsp;". Returns false, leaving the buffer as it
// was, when the result and its terminator would not fit in bufferSize bytes
// (a buffer of HtmlBufferSize(strlen(buffer)) bytes always suffices).
bool PlainToHtml(char* buffer, size_t bufferSize);

// Builds the page for `text` in `page` (pageSize bytes, at least
// HtmlBufferSize(strlen(text))): "<html>", with `declareCharset` a head that
// declares UTF-8, the text without its own leading "<html>" tag (or the whole
// text and "</html>"), and for a plain text the PlainToHtml conversion of all
// of it. *charsetAt receives the offset of the first letter of the declared
// encoding name, or -1 when none is declared. Returns the page length, or -1
// when the page does not fit (the page is then empty).
long AssemblePage(const char* text, bool declareCharset, char* page, size_t pageSize, long* charsetAt);

// The plain-text fallback: tags vanish ("</p>" leaves a blank line, "<br>" a
// line break, style blocks go whole); in HTML, line breaks count as blanks
// and character entities are dropped; no blank follows another. Returns a
// new text to release with Free, or null when no memory could be had.
char* HtmlToPlain(const char* text);

}  // namespace vok
