// What the formatted text viewer lets its browser do: which navigations stay
// inside the view, which links go to the user's own browser, and which keys
// the browser may act on. Pure decisions, so that they are tested everywhere;
// the Windows viewer only acts on them.
#pragma once

#include <cstddef>

namespace vok {

enum class NavigationAction {
  Allow,         // the page's own: let the browser go on
  OpenExternal,  // cancel, and hand the address to the user's browser
  Refuse,        // cancel, and do nothing else
};

// The facts a navigation request comes with.
struct NavigationRequest {
  const char* url;    // the address, as UTF-8 (null counts as empty)
  bool topLevel;      // for the view's own page, not for a frame inside it
  bool ownLoad;       // the view is loading its page (its own "about:blank")
  bool pageShown;     // the page is on the screen, so a person can have clicked
};

// The one rule for every navigation of the view:
// - "about:blank" is the page's own while the view loads it; a jump to an
//   anchor of the page ("about:blank#name") is always its own;
// - a link a person clicked in the shown page that IsExternalLink accepts
//   opens in the user's browser;
// - everything else (frames, automatic redirects, file:, script: and other
//   schemes, anything before the page is shown) is refused.
NavigationAction DecideNavigation(const NavigationRequest& request);

// True for the addresses handed to the user's browser: "http://" or
// "https://" with a host, or "mailto:" with an address; the scheme in any
// case. At most MaxExternalLink characters, printable ASCII only, and none of
// the characters that could break out of a quoted command line (quote,
// backslash, angle brackets, back quote, braces, bar, caret).
bool IsExternalLink(const char* url);
constexpr size_t MaxExternalLink = 2048;

// Keys that reach the browser while it has the focus. Returns true when the
// browser may act on the key: moving around (Tab, arrows, page keys, Home,
// End, Space, the menu key), Ctrl+C, Ctrl+Insert and Ctrl+A. Everything else that the
// browser would treat as a command (F5 reloads, Ctrl+N opens a window, Ctrl+P
// prints, Ctrl+O opens a file, Alt+Left goes back, ...) is swallowed.
// `key` is the virtual-key code; letters are their capitals ('A', 'C').
bool BrowserMayHandleKey(unsigned key, bool ctrl, bool alt);

}  // namespace vok
