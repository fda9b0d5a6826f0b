// What keyboard and screen-reader users need beyond the dialog templates:
// names for controls that have no label in front of them, the high-contrast
// check, and a taskbar button for a dialog whose owner is not on the screen.
#include <windows.h>

#include <oleacc.h>

#include "platform/base.hpp"
#include "ui/win32/win32_ui.hpp"

namespace vok {

bool HighContrastOn() {
  HIGHCONTRASTA contrast = {};
  contrast.cbSize = sizeof contrast;
  if (!SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)) return false;
  return (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

void SetAccessibleName(HWND control, const char* name) {
  if (control == nullptr || name == nullptr || name[0] == 0) return;
  WCHAR wide[MaxMessage];
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MaxMessage) <= 0) return;
  // The annotation service keeps the name for the window's whole life; a
  // system without it (or without COM on this thread) leaves the control as
  // the template made it.
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                              reinterpret_cast<void**>(&services))) ||
      services == nullptr)
    return;
  services->SetHwndPropStr(control, DWORD(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, wide);
  services->Release();
}

void GiveTaskbarButtonIfOwnerHidden(HWND dialog) {
  // An owned window has no taskbar button of its own; while its owner is
  // hidden (the license before the start dialog shows, a prompt in a silent
  // run) nothing on the taskbar would lead to it, and Alt+Tab would not either.
  HWND owner = GetWindow(dialog, GW_OWNER);
  if (owner == nullptr || IsWindowVisible(owner)) return;
  SetWindowLongPtrA(dialog, GWL_EXSTYLE, GetWindowLongPtrA(dialog, GWL_EXSTYLE) | WS_EX_APPWINDOW);
}

}  // namespace vok
