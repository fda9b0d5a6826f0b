/*
 * Integer arithmetic for scaling sizes with the screen DPI. Rescale multiplies in 64 bits and
 * rounds half away from zero; ScaleForDpi, IconPixelsForDpi and RescaleBox build on it, while
 * IconImageFor and FitPicture choose an icon image and fit a picture.
 */
#include "ui/dpi_rules.hpp"

namespace vok {

namespace {

// value * to / from, rounded half away from zero as the system's MulDiv does.
int Rescale(int value, int to, int from) {
  const long long scaled = static_cast<long long>(value) * to;
  // Rescale(5, 3, 2): 15 + 1 = 16, / 2 gives 8, so 7.5 becomes 8, and -5 gives -8.
  const long long rounded = scaled >= 0 ? (scaled + from / 2) / from : -((-scaled + from / 2) / from);
  return static_cast<int>(rounded);
}

}  // namespace

// At 120 DPI, 16 becomes (1920 + 48) / 96 = 20; a DPI of 0 or less leaves the value as it is.
int ScaleForDpi(int value, int dpi) { return Rescale(value, dpi > 0 ? dpi : BaseDpi, BaseDpi); }

LayoutBox RescaleBox(const LayoutBox& box, const LayoutScale& from, const LayoutScale& to) {
  int fromX = from.unitX, toX = to.unitX, fromY = from.unitY, toY = to.unitY;
  const bool unitsKnown = fromX > 0 && fromY > 0 && toX > 0 && toY > 0;
  // Dialog units are used only when all four are known and they changed; otherwise the DPI ratio,
  // and with either DPI unknown the box is returned unchanged.
  if (!unitsKnown || (fromX == toX && fromY == toY)) {
    if (from.dpi <= 0 || to.dpi <= 0) return box;
    fromX = fromY = from.dpi;
    toX = toY = to.dpi;
  }
  return LayoutBox{Rescale(box.left, toX, fromX), Rescale(box.top, toY, fromY), Rescale(box.right, toX, fromX),
                   Rescale(box.bottom, toY, fromY)};
}

int IconPixelsForDpi(int dpi, IconKind kind) { return ScaleForDpi(kind == IconKind::Small ? 16 : 32, dpi); }

int IconImageFor(int pixels) {
  // 20 pixels take the 20 image, 30 take 32, and 300 fall back to 256.
  for (int size : IconImageSizes)
    if (size >= pixels) return size;
  return IconImageSizes[sizeof IconImageSizes / sizeof IconImageSizes[0] - 1];
}

PictureRect FitPicture(int slotWidth, int slotHeight, int imageWidth, int imageHeight) {
  if (slotWidth <= 0 || slotHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return PictureRect{0, 0, 0, 0};
  // Compare the two scales as fractions, so that nothing is lost to rounding
  // before the side that limits is known.
  const long long acrossLimits = static_cast<long long>(slotWidth) * imageHeight;
  const long long downLimits = static_cast<long long>(slotHeight) * imageWidth;
  int width, height;
  // The cross products compare slotWidth / imageWidth with slotHeight / imageHeight: a 200 x 100
  // image in a 100 x 100 slot gives 10000 against 20000, so width limits, and the height is (10000
  // + 100) / 200 = 50.
  if (acrossLimits <= downLimits) {
    width = slotWidth;
    height = static_cast<int>((static_cast<long long>(imageHeight) * slotWidth + imageWidth / 2) / imageWidth);
    if (height > slotHeight) height = slotHeight;
  } else {
    height = slotHeight;
    width = static_cast<int>((static_cast<long long>(imageWidth) * slotHeight + imageHeight / 2) / imageHeight);
    if (width > slotWidth) width = slotWidth;
  }
  // A very thin image still gets at least one pixel each way.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  return PictureRect{(slotWidth - width) / 2, 0, width, height};
}

}  // namespace vok
