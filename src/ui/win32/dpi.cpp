#include "ui/win32/dpi.hpp"

#include "sfx/settings.hpp"
#include "ui/dpi_rules.hpp"
#include "ui/win32/html_view.hpp"
#include "ui/win32/resource_ids.h"
#include "ui/win32/win32_ui.hpp"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace vok {

namespace {

// Posted by a dialog to itself at a DPI change: by the time it arrives the
// dialog manager has scaled the dialog, its font and its template controls.
constexpr UINT kAfterDpiChange = WM_APP + 0x2E0;

// A control placed by the code, as it stood at `scale`.
struct KeptControl {
  HWND dialog;
  int id;
  bool picture;
  LayoutScale scale;
  RECT rect;       // in the dialog's client coordinates
  HBITMAP bitmap;  // the scaled side picture the control shows
};
KeptControl g_kept[8];

HICON g_icons[2];  // the dialogs' big and small icon

KeptControl* Slot(HWND dialog, int id) {
  KeptControl* free = nullptr;
  for (KeptControl& kept : g_kept) {
    if (kept.dialog == dialog && kept.id == id) return &kept;
    if (kept.dialog == nullptr && free == nullptr) free = &kept;
  }
  return free;
}

bool ControlRect(HWND dialog, int id, RECT* rect) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr || !GetWindowRect(control, rect)) return false;
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(rect), 2);
  return true;
}

// The side picture drawn into a bitmap of the slot's size on the dialog's
// colour, as large as fits without changing its shape.
HBITMAP DrawPicture(HBITMAP source, int width, int height) {
  BITMAP info;
  if (source == nullptr || width <= 0 || height <= 0 || GetObjectA(source, sizeof info, &info) == 0) return nullptr;
  const PictureRect place = FitPicture(width, height, int(info.bmWidth), int(info.bmHeight));
  HDC screen = GetDC(nullptr);
  HDC from = CreateCompatibleDC(screen);
  HDC to = CreateCompatibleDC(screen);
  // A device-dependent bitmap: a static control keeps a copy of 32-bit
  // device-independent ones, which would then never be freed.
  HBITMAP result = CreateCompatibleBitmap(screen, width, height);
  if (from != nullptr && to != nullptr && result != nullptr) {
    HGDIOBJ oldFrom = SelectObject(from, source);
    HGDIOBJ oldTo = SelectObject(to, result);
    RECT all = {0, 0, width, height};
    FillRect(to, &all, GetSysColorBrush(COLOR_BTNFACE));
    SetStretchBltMode(to, HALFTONE);
    SetBrushOrgEx(to, 0, 0, nullptr);
    StretchBlt(to, place.left, place.top, place.width, place.height, from, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
  }
  if (from != nullptr) DeleteDC(from);
  if (to != nullptr) DeleteDC(to);
  ReleaseDC(nullptr, screen);
  return result;
}

void ShowPicture(KeptControl& kept, const RECT& rect) {
  HBITMAP bitmap = DrawPicture(static_cast<HBITMAP>(g_settings.appBitmap), rect.right - rect.left,
                               rect.bottom - rect.top);
  if (bitmap == nullptr) bitmap = static_cast<HBITMAP>(g_settings.appBitmap);
  HWND control = GetDlgItem(kept.dialog, kept.id);
  SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  // The static control sizes itself to a new picture: back into the slot.
  MoveWindow(control, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  if (kept.bitmap != nullptr && kept.bitmap != g_settings.appBitmap) DeleteObject(kept.bitmap);
  kept.bitmap = bitmap;
}

LayoutScale ScaleOf(HWND dialog) {
  RECT units = {0, 0, 4, 8};
  MapDialogRect(dialog, &units);
  return LayoutScale{WindowDpi(dialog), int(units.right), int(units.bottom)};
}

RECT ScaleRect(const RECT& r, const LayoutScale& from, const LayoutScale& to) {
  const LayoutBox box = RescaleBox(LayoutBox{int(r.left), int(r.top), int(r.right), int(r.bottom)}, from, to);
  return RECT{LONG(box.left), LONG(box.top), LONG(box.right), LONG(box.bottom)};
}

void LoadIcons(HWND dialog) {
  const int dpi = WindowDpi(dialog);
  const IconKind kinds[2] = {IconKind::Big, IconKind::Small};
  const WPARAM which[2] = {ICON_BIG, ICON_SMALL};
  for (int i = 0; i < 2; i++) {
    // The stored image itself: the system shrinks it where it draws it. Asked
    // for a size in between, it may enlarge a smaller image instead.
    const int size = IconImageFor(IconPixelsForDpi(dpi, kinds[i]));
    HICON icon = static_cast<HICON>(LoadImageA(g_instance, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, size, size, 0));
    if (icon == nullptr) continue;
    SendMessageA(dialog, WM_SETICON, which[i], reinterpret_cast<LPARAM>(icon));
    if (g_icons[i] != nullptr) DestroyIcon(g_icons[i]);
    g_icons[i] = icon;
  }
}

}  // namespace

int WindowDpi(HWND window) {
  using DpiFunction = UINT(WINAPI*)(HWND);
  static DpiFunction forWindow = reinterpret_cast<DpiFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  int dpi = 0;
  if (forWindow != nullptr && window != nullptr) dpi = int(forWindow(window));
  if (dpi <= 0) {
    // Before Windows 10: one DPI for the whole system.
    HDC screen = GetDC(nullptr);
    if (screen != nullptr) {
      dpi = GetDeviceCaps(screen, LOGPIXELSY);
      ReleaseDC(nullptr, screen);
    }
  }
  return dpi > 0 ? dpi : BaseDpi;
}

void SetDialogIcons(HWND dialog) {
  if (g_settings.appIcon == nullptr) return;
  LoadIcons(dialog);
}

void PlaceSidePicture(HWND dialog, int id) {
  if (g_settings.appBitmap == nullptr) return;
  KeptControl* kept = Slot(dialog, id);
  RECT rect;
  if (kept == nullptr || !ControlRect(dialog, id, &rect)) {
    SendDlgItemMessageA(dialog, id, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(g_settings.appBitmap));
    return;
  }
  *kept = KeptControl{dialog, id, true, ScaleOf(dialog), rect, kept->dialog == dialog ? kept->bitmap : nullptr};
  ShowPicture(*kept, rect);
}

void KeepRuntimeControl(HWND dialog, int id) {
  KeptControl* kept = Slot(dialog, id);
  RECT rect;
  if (kept == nullptr || !ControlRect(dialog, id, &rect)) return;
  *kept = KeptControl{dialog, id, false, ScaleOf(dialog), rect, nullptr};
}

bool HandleDpiMessage(HWND dialog, UINT message) {
  if (message == WM_DPICHANGED) {
    // The dialog manager's own handling comes first.
    PostMessageA(dialog, kAfterDpiChange, 0, 0);
    return false;
  }
  if (message != kAfterDpiChange) return false;
  const LayoutScale scale = ScaleOf(dialog);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
  for (KeptControl& kept : g_kept) {
    if (kept.dialog != dialog || kept.scale.dpi == scale.dpi) continue;
    const RECT rect = ScaleRect(kept.rect, kept.scale, scale);
    if (kept.picture) {
      ShowPicture(kept, rect);
    } else {
      HWND control = GetDlgItem(dialog, kept.id);
      MoveWindow(control, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
      if (font != nullptr) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    kept.rect = rect;
    kept.scale = scale;
  }
  if (g_settings.appIcon != nullptr) LoadIcons(dialog);
  g_startView.FollowTextControl();
  g_licenseView.FollowTextControl();
  return true;
}

void ForgetDialogLayout(HWND dialog) {
  for (KeptControl& kept : g_kept) {
    if (kept.dialog != dialog) continue;
    if (kept.bitmap != nullptr && kept.bitmap != g_settings.appBitmap) DeleteObject(kept.bitmap);
    kept = KeptControl{};
  }
}

}  // namespace vok
