// Sizes of the module's pictures for a screen resolution: which icon image to
// load and where the side picture goes in its slot. Pure arithmetic, tested
// everywhere; the dialogs call it with the DPI of their monitor.
#pragma once

namespace vok {

constexpr int BaseDpi = 96;

// The images in the module's icon, smallest first.
constexpr int IconImageSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

enum class IconKind { Small, Big };

// The size in pixels the system wants for a small (16 at 96 DPI) or big (32
// at 96 DPI) icon at `dpi`, rounded to the nearest pixel. A DPI of 0 or less
// counts as 96.
int IconPixelsForDpi(int dpi, IconKind kind);

// The stored image the icon of `pixels` is drawn from: the smallest image at
// least that large (shrinking keeps the drawing sharp, enlarging blurs it), or
// the largest one.
int IconImageFor(int pixels);

struct PictureRect {
  int left, top, width, height;
};

// Where a picture of imageWidth x imageHeight pixels goes in a slot of
// slotWidth x slotHeight pixels: as large as fits without changing its shape,
// centred across, at the top. Empty (all 0) when either size is not positive.
PictureRect FitPicture(int slotWidth, int slotHeight, int imageWidth, int imageHeight);

// `value` (pixels at 96 DPI) at `dpi`, rounded to the nearest pixel.
int ScaleForDpi(int value, int dpi);

// The scale a dialog is laid out in: its DPI and the pixels of 4 horizontal
// and 8 vertical dialog units in its font.
struct LayoutScale {
  int dpi;
  int unitX;
  int unitY;
};

struct LayoutBox {
  int left, top, right, bottom;
};

// Where a control the code placed at `from` goes at `to`: the way the
// template controls go, which the dialog manager lays out again in the
// dialog units of the new font (a font does not grow exactly with the DPI,
// so neither does the dialog). Should the units not have changed, or be
// unknown, in proportion to the DPI.
LayoutBox RescaleBox(const LayoutBox& box, const LayoutScale& from, const LayoutScale& to);

}  // namespace vok
