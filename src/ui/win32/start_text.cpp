/*
 * Turns lightly marked-up text into plain text with CRLF breaks and shows it in a dialog control.
 * FormattedToPlain scans the input once: it drops tags, except br, p, ul, ol and li, which become
 * breaks or "- " items, decodes six entities, and collapses whitespace through PlainWriter.
 * PlainWriter never writes past its buffer and drops leading and repeated blanks. ShowStartText
 * allocates three bytes per input character, converts into that buffer and sets the control's
 * text.
 */
#include "ui/win32/start_text.hpp"

#include <cstring>

#include "platform/memory.hpp"
#include "platform/paths.hpp"

namespace vok {

namespace {

// length stays below size, leaving room for the terminator FormattedToPlain writes.
struct PlainWriter {
  char* out;
  int size;
  int length = 0;
  bool lastBlank = true;  // no blank at the start of a line

  // Once the buffer is full, further characters are dropped, which truncates the output.
  void Put(char c) {
    if (length + 1 < size) out[length++] = c;
  }
  // Collapses runs of blanks, so "a  b" becomes "a b".
  void Text(char c) {
    if (c == ' ') {
      if (lastBlank) return;
      lastBlank = true;
    } else {
      lastBlank = false;
    }
    Put(c);
  }
  void LineBreak() {
    // A blank before the break is of no use.
    if (length > 0 && out[length - 1] == ' ') length--;
    Put('\r');
    Put('\n');
    lastBlank = true;
  }
};

// Matches name case-insensitively only at a word end. "BR" and "br/" match, but "bra" does not.
bool TagIs(const char* tag, int tagLength, const char* name) {
  int n = int(std::strlen(name));
  if (tagLength < n) return false;
  if (CompareNoCaseN(tag, name, n) != 0) return false;
  return tagLength == n || tag[n] == ' ' || tag[n] == '/' || tag[n] == '\t';
}

struct Entity {
  const char* name;
  char value;
};
// Other entities stay literal. nbsp becomes an ordinary blank and collapses like one.
constexpr Entity kEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"nbsp", ' '}, {"#39", '\''}};

}  // namespace

// Returns the length written. With outSize at or below zero, nothing is written.
int FormattedToPlain(const char* text, char* out, int outSize) {
  if (outSize <= 0) return 0;
  PlainWriter w{out, outSize};
  for (const char* p = text; *p != 0;) {
    if (*p == '<') {
      const char* end = FindChar(p, '>');
      if (end == nullptr) break;  // an unclosed tag hides the rest, as a browser would
      const char* tag = p + 1;
      bool closing = *tag == '/';
      if (closing) tag++;
      int tagLength = int(end - tag);
      if (TagIs(tag, tagLength, "br")) {
        w.LineBreak();
      } else if (TagIs(tag, tagLength, "p") || TagIs(tag, tagLength, "ul") || TagIs(tag, tagLength, "ol")) {
        // Adds a break unless the output is empty or already ends a line. For example,
        // "<p>a</p><p>b" becomes "a\r\nb".
        if (w.length > 0 && !(w.length >= 2 && out[w.length - 1] == '\n')) w.LineBreak();
      } else if (TagIs(tag, tagLength, "li") && !closing) {
        if (w.length > 0 && out[w.length - 1] != '\n') w.LineBreak();
        w.Put('-');
        w.Put(' ');
        // A blank right after the item mark is dropped.
        w.lastBlank = true;
      }
      p = end + 1;
      continue;
    }
    if (*p == '&') {
      bool matched = false;
      for (const Entity& e : kEntities) {
        int n = int(std::strlen(e.name));
        // The name must be followed by ';'. An '&' that matches no entity is copied as it is.
        if (StrEqualN(p + 1, e.name, n) == 0 && p[1 + n] == ';') {
          w.Text(e.value);
          p += n + 2;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    char c = *p++;
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    w.Text(c);
  }
  while (w.length > 0 && (out[w.length - 1] == ' ')) w.length--;
  out[w.length] = 0;
  return w.length;
}

void ShowStartText(HWND dialog, int id, const char* text) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return;
  // Every character may become at most three (a break: CR LF; an item: "- ").
  size_t size = std::strlen(text) * 3 + 1;
  char* plain = static_cast<char*>(Alloc(size));
  if (plain == nullptr) return;
  // The size is clamped to the int range that FormattedToPlain takes.
  FormattedToPlain(text, plain, int(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
  SetWindowTextA(control, plain);
  Free(plain);
}

}  // namespace vok
