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
  // Nothing is torn down here: a view outliving the dialogs is taken down by
  // ShutdownViews while OLE is still there, not at static destruction.
  ~HtmlView() = default;
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Shows `text` over `textControl`, replacing what this view showed before.
  // The caller keeps `text` and may free it afterwards. A view keeps its one
  // browser while it stays over the same control.
  void ShowText(HINSTANCE instance, HWND textControl, const char* text);
  // Takes the viewer window away (with the hosted browser), uncovering the
  // text control. Nothing happens when there is none.
  void DestroyViewWindow();
  // Puts the viewer window back over its text control after the dialog has
  // moved or resized it (a DPI change).
  void FollowTextControl();
  // Destroys the window and the browser and ends this view's use of OLE.
  void Shutdown();

  // For the viewer window's procedure and the browser's container.
  HINSTANCE instance = nullptr;
  HWND window = nullptr;           // the viewer window, null when none
  HWND textControl = nullptr;      // the control the window covers
  BrowserSite* site = nullptr;     // the hosted browser's container
  IWebBrowser2* browser = nullptr;
  const char* text = nullptr;      // the text being shown, only during ShowText
  bool oleStarted = false;         // this view initialised OLE
  bool loaded = false;             // the last page made it into the browser
  bool ownLoad = false;            // the view is putting its page into the browser
  bool pageShown = false;          // the page is on the screen for a person to use
  bool blankDone = false;          // the browser has finished going to its blank page
};

// The start dialog's text area and the license dialog's text.
extern HtmlView g_startView;
extern HtmlView g_licenseView;

// Takes both views down; called once the dialogs are gone, before OLE ends.
void ShutdownViews();

}  // namespace vok
