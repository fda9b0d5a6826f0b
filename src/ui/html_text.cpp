#include "ui/html_text.hpp"

#include <cstdint>
#include <cstring>

#include "platform/memory.hpp"

namespace vok {

namespace {

constexpr char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr char kNbsp[] = "&nbsp;";
constexpr char kBreak[] = "<br>";
constexpr char kHtmlTag[] = "<html>";
constexpr char kHtmlEnd[] = "</html>";
constexpr char kHeadStart[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
constexpr char kHeadEnd[] = "utf-8\"></head>";
constexpr size_t kMarkupRoom = 256;

constexpr size_t Length(const char* s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

// Everything a page adds around the text, the style block of a plain text
// included, stays within the room HtmlBufferSize reserves.
static_assert(Length(kStyle) + Length(kHtmlTag) + Length(kHeadStart) + Length(kHeadEnd) + Length(kHtmlEnd) + 1 <=
              kMarkupRoom);

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// True when `text` begins with `prefix` (lower case), letters compared
// without case. Stops at the text's terminator.
bool StartsNoCase(const char* text, const char* prefix) {
  for (; *prefix != 0; text++, prefix++)
    if (Lower(*text) != *prefix) return false;
  return true;
}

bool IsPairRun(const char* p) { return p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n'; }

// One step of PlainToHtml over the text at `p`: a run of CR LF pairs, or one
// character. Sets *consumed to the characters taken and returns the length
// of what they become.
size_t PlainStep(const char* p, bool afterBlank, size_t* consumed) {
  if (IsPairRun(p)) {
    size_t pairs = 2;
    while (p[pairs * 2] == '\r' && p[pairs * 2 + 1] == '\n') pairs++;
    *consumed = pairs * 2;
    return (pairs - 1) * 4;
  }
  *consumed = 1;
  return *p == ' ' && afterBlank ? 6 : 1;
}

}  // namespace

bool ContainsClosingTag(const char* text) {
  for (const char* p = text; *p != 0; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    // Positions 2 to 19 after the '<', never past the terminator.
    for (int i = 2; i <= 19 && p[i] != 0; i++)
      if (p[i] == '>') return true;
  }
  return false;
}

size_t HtmlBufferSize(size_t length) {
  if (length > (SIZE_MAX - kMarkupRoom) / 6) return 0;
  return length * 6 + kMarkupRoom;
}

bool PlainToHtml(char* buffer, size_t bufferSize) {
  // First the size of the result, so that nothing is written that does not fit.
  const size_t styleLength = Length(kStyle);
  size_t textLength = 0;
  size_t outLength = styleLength;
  for (const char* p = buffer; *p != 0;) {
    size_t consumed;
    outLength += PlainStep(p, p != buffer && p[-1] == ' ', &consumed);
    p += consumed;
    textLength += consumed;
  }
  if (outLength >= bufferSize) return false;
  // Then in place: the text moves to the end of the buffer and the result
  // grows from the front. Every step writes at least as much as it reads, so
  // with the whole result fitting, the writing never overtakes the reading.
  char* text = buffer + bufferSize - textLength - 1;
  std::memmove(text, buffer, textLength + 1);
  char* out = buffer;
  std::memcpy(out, kStyle, styleLength);
  out += styleLength;
  bool afterBlank = false;
  for (const char* p = text; *p != 0;) {
    // The unit is read whole before its output is written: that output may
    // reach up to the unit's last character, never past it.
    const char c = *p;
    size_t consumed;
    const size_t n = PlainStep(p, afterBlank, &consumed);
    p += consumed;
    afterBlank = c == ' ';
    if (consumed > 1) {
      for (size_t i = 0; i < n; i += 4) std::memcpy(out + i, kBreak, 4);
    } else if (n == 6) {
      std::memcpy(out, kNbsp, 6);
    } else {
      *out = c;
    }
    out += n;
  }
  *out = 0;
  return true;
}

long AssemblePage(const char* text, bool declareCharset, char* page, size_t pageSize, long* charsetAt) {
  *charsetAt = -1;
  if (pageSize == 0) return -1;
  page[0] = 0;
  const size_t textLength = std::strlen(text);
  if (HtmlBufferSize(textLength) == 0 || pageSize < HtmlBufferSize(textLength)) return -1;
  const bool isHtml = ContainsClosingTag(text);
  size_t length = 0;
  auto append = [&](const char* s, size_t n) {
    std::memcpy(page + length, s, n);
    length += n;
  };
  append(kHtmlTag, Length(kHtmlTag));
  if (declareCharset) {
    append(kHeadStart, Length(kHeadStart));
    *charsetAt = long(length);
    append(kHeadEnd, Length(kHeadEnd));
  }
  const char* body = text;
  while (*body == ' ' || *body == '\t' || *body == '\r' || *body == '\n') body++;
  if (StartsNoCase(body, kHtmlTag)) {
    // The text is a page of its own: its closing tag ends ours.
    body += Length(kHtmlTag);
    append(body, std::strlen(body));
  } else {
    append(text, textLength);
    append(kHtmlEnd, Length(kHtmlEnd));
  }
  page[length] = 0;
  if (!isHtml) {
    if (!PlainToHtml(page, pageSize)) {
      page[0] = 0;
      *charsetAt = -1;
      return -1;
    }
    // The style block goes in front of everything, the head included.
    if (*charsetAt >= 0) *charsetAt += long(Length(kStyle));
    length = std::strlen(page);
  }
  return long(length);
}

char* HtmlToPlain(const char* text) {
  const size_t length = std::strlen(text);
  // Nothing here makes the text longer: a break is never longer than its tag.
  char* out = static_cast<char*>(Alloc(length + 1));
  if (out == nullptr) return nullptr;
  const bool isHtml = ContainsClosingTag(text);
  size_t n = 0;
  auto endsInBlank = [&] { return n > 0 && out[n - 1] == ' '; };
  const char* p = text;
  while (*p != 0) {
    if (*p != '<') {
      char c = *p;
      if (isHtml && (c == '\r' || c == '\n')) {
        if (n > 0 && !endsInBlank()) out[n++] = ' ';
        p++;
        continue;
      }
      if (isHtml && c == '&') {
        const char* semicolon = nullptr;
        for (int i = 1; i <= 20 && p[i] != 0; i++)
          if (p[i] == ';') {
            semicolon = p + i;
            break;
          }
        if (semicolon != nullptr) {
          p = semicolon + 1;
          continue;
        }
      }
      if (c == ' ' && endsInBlank()) {
        p++;
        continue;
      }
      out[n++] = c;
      p++;
      continue;
    }
    if (StartsNoCase(p, "</p>")) {
      std::memcpy(out + n, "\r\n\r\n", 4);
      n += 4;
    } else if (StartsNoCase(p, "<br>")) {
      std::memcpy(out + n, "\r\n", 2);
      n += 2;
    }
    if (StartsNoCase(p, "<style>")) {
      // The style sheet is no text; an unclosed one hides the rest.
      const char* q = p + 7;
      while (*q != 0 && !StartsNoCase(q, "</style>")) q++;
      p = *q != 0 ? q + 8 : q;
    } else {
      const char* q = p + 1;
      while (*q != 0 && *q != '>') q++;
      p = *q != 0 ? q + 1 : q;
    }
  }
  out[n] = 0;
  return out;
}

}  // namespace vok
