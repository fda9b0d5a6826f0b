// The formatted text viewer: shows the start and license texts, HTML or
// plain, in the system's web-browser control placed over a dialog's text
// control; where no browser can be hosted the text goes, as plain text,
// into that text control itself.
#pragma once

#include <windows.h>

struct IWebBrowser2;

namespace vok {

class BrowserSite;

class HtmlView {
 public:
  HtmlView() = default;
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Shows `text` over `textControl`, replacing what this view showed before.
  // The caller keeps `text` and may free it afterwards.
  void ShowText(HINSTANCE instance, HWND textControl, const char* text);
  // Takes the viewer window away (with the hosted browser), uncovering the
  // text control. Nothing happens when there is none.
  void DestroyViewWindow();

  // For the viewer window's procedure.
  HINSTANCE instance = nullptr;
  HWND window = nullptr;           // the viewer window, null when none
  BrowserSite* site = nullptr;     // the hosted browser's container
  IWebBrowser2* browser = nullptr;
  const char* text = nullptr;      // the text being shown, only during ShowText
  bool oleStarted = false;         // this view initialised OLE
  bool loaded = false;             // the last page made it into the browser
};

// The start dialog's text area and the license dialog's text.
extern HtmlView g_startView;
extern HtmlView g_licenseView;

}  // namespace vok
