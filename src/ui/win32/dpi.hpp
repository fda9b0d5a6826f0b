// The dialogs at any screen resolution. Controls from the dialog templates
// scale with the dialog font by themselves; this keeps up the rest: the icon
// images for the window's DPI, the side picture drawn to its slot, and the
// controls the code creates at run time, which follow a DPI change of their
// monitor (the module declares itself per-monitor aware, v2).
#pragma once

#include <windows.h>

namespace vok {

// The DPI the window is shown at (96 where the system cannot tell).
int WindowDpi(HWND window);

// Gives `dialog` the module's icon, big and small, in the images for its DPI.
void SetDialogIcons(HWND dialog);

// Draws the module's side picture into the picture control `id` of
// `dialog`, scaled to the control's slot, and keeps it so at a DPI change.
void PlaceSidePicture(HWND dialog, int id);

// Keeps the control `id` that the code created at run time in `dialog` in
// its place and font at a DPI change.
void KeepRuntimeControl(HWND dialog, int id);

// A dialog's handling of WM_DPICHANGED: once the system has scaled the
// dialog and its template controls, moves and re-fonts the pieces above and
// loads the icon for the new DPI. Returns true for the follow-up this posts
// to itself, which the dialog procedure then answers with TRUE; the DPI
// change itself is left to the dialog manager.
bool HandleDpiMessage(HWND dialog, UINT message);

// Lets go of what a dialog kept here; called as it is destroyed.
void ForgetDialogLayout(HWND dialog);

}  // namespace vok
