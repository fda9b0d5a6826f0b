// Feeds arbitrary bytes, as the start or license text of a setup script, to
// the viewer's text rules: the page assembly (with and without a charset
// declaration) into a buffer of exactly the promised size, and the plain
// text fallback. Nothing may read or write out of bounds, the page must be
// terminated inside its buffer, and the fallback never grows the text. The
// same bytes as the address of a link in the page: what the navigation rule
// hands to the user's browser is an http, https or mailto address with no
// character that could leave a quoted command line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/memory.hpp"
#include "ui/html_text.hpp"
#include "ui/link_rules.hpp"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != 0; text++, prefix++) {
    const char c = *text >= 'A' && *text <= 'Z' ? char(*text - 'A' + 'a') : *text;
    if (c != *prefix) return false;
  }
  return true;
}

void CheckLink(const char* url, size_t length) {
  for (int facts = 0; facts < 8; facts++) {
    const vok::NavigationRequest request{url, (facts & 1) != 0, (facts & 2) != 0, (facts & 4) != 0};
    if (vok::DecideNavigation(request) != vok::NavigationAction::OpenExternal) continue;
    Check(request.topLevel && !request.ownLoad && request.pageShown);
    Check(StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://") || StartsWithNoCase(url, "mailto:"));
    Check(length <= vok::MaxExternalLink);
    for (size_t i = 0; i < length; i++) {
      const unsigned char c = static_cast<unsigned char>(url[i]);
      Check(c > 0x20 && c < 0x7F && c != '"' && c != '\\');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(std::malloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = 0;
  const size_t length = std::strlen(text);
  const size_t pageSize = vok::HtmlBufferSize(length);

  for (bool charset : {false, true}) {
    char* page = static_cast<char*>(std::malloc(pageSize));
    long charsetAt = 0;
    long pageLength = vok::AssemblePage(text, charset, page, pageSize, &charsetAt);
    Check(pageLength >= 0 && size_t(pageLength) < pageSize);
    Check(std::strlen(page) == size_t(pageLength));
    Check(charset ? charsetAt >= 0 && charsetAt < pageLength : charsetAt == -1);
    std::free(page);
  }

  // The fallback as the viewer runs it.
  char* copy = static_cast<char*>(std::malloc(pageSize));
  std::memcpy(copy, text, length + 1);
  if (!vok::ContainsClosingTag(copy)) Check(vok::PlainToHtml(copy, pageSize));
  Check(std::strlen(copy) < pageSize);
  char* plain = vok::HtmlToPlain(copy);
  Check(plain != nullptr && std::strlen(plain) <= std::strlen(copy));
  vok::Free(plain);
  std::free(copy);

  plain = vok::HtmlToPlain(text);
  Check(plain != nullptr && std::strlen(plain) <= length);
  vok::Free(plain);

  CheckLink(text, length);
  std::free(text);
  return 0;
}
