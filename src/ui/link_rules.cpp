#include "ui/link_rules.hpp"

namespace vok {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The length of `prefix` when `text` starts with it (ASCII letters in any
// case), else 0.
size_t StartsWith(const char* text, const char* prefix) {
  size_t n = 0;
  for (; prefix[n] != 0; n++)
    if (Lower(text[n]) != prefix[n]) return 0;
  return n;
}

bool SafeLinkChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  switch (c) {
    case '"':
    case '\\':
    case '<':
    case '>':
    case '`':
    case '{':
    case '}':
    case '|':
    case '^':
      return false;
    default:
      return true;
  }
}

}  // namespace

bool IsExternalLink(const char* url) {
  if (url == nullptr) return false;
  size_t length = 0;
  for (; url[length] != 0; length++) {
    if (length >= MaxExternalLink || !SafeLinkChar(url[length])) return false;
  }
  size_t rest = StartsWith(url, "http://");
  if (rest == 0) rest = StartsWith(url, "https://");
  if (rest != 0) {
    // A host must follow: not empty, not straight into a path, query or anchor.
    const char c = url[rest];
    return c != 0 && c != '/' && c != '?' && c != '#' && c != '@' && c != ':';
  }
  rest = StartsWith(url, "mailto:");
  return rest != 0 && url[rest] != 0;
}

NavigationAction DecideNavigation(const NavigationRequest& request) {
  const char* url = request.url != nullptr ? request.url : "";
  const size_t blank = StartsWith(url, "about:blank");
  if (blank != 0) {
    if (url[blank] == '#') return NavigationAction::Allow;
    if (url[blank] == 0 && request.ownLoad && request.topLevel) return NavigationAction::Allow;
    return NavigationAction::Refuse;
  }
  // A frame of the page or an automatic redirect must never start anything;
  // only a person's click in the shown page does.
  if (!request.topLevel || request.ownLoad || !request.pageShown) return NavigationAction::Refuse;
  return IsExternalLink(url) ? NavigationAction::OpenExternal : NavigationAction::Refuse;
}

bool BrowserMayHandleKey(unsigned key, bool ctrl, bool alt) {
  constexpr unsigned kTab = 0x09, kSpace = 0x20, kPageUp = 0x21, kDown = 0x28, kInsert = 0x2D, kMenu = 0x5D;
  if (alt) return false;  // Alt+arrows go back and forth, Alt+Home goes home
  if (ctrl) return key == 'C' || key == 'A' || key == kInsert || key == kTab || (key >= kPageUp && key <= kDown);
  // PageUp, PageDown, End, Home and the four arrows lie between 0x21 and 0x28.
  // The menu key opens the host's own short context menu.
  return key == kTab || key == kSpace || key == kMenu || (key >= kPageUp && key <= kDown);
}

}  // namespace vok
