#include "ui/dpi_rules.hpp"

namespace vok {

int ScaleForDpi(int value, int dpi) {
  if (dpi <= 0) dpi = BaseDpi;
  const long long scaled = static_cast<long long>(value) * dpi;
  // Rounds half away from zero, as the system's MulDiv does.
  const long long rounded = scaled >= 0 ? (scaled + BaseDpi / 2) / BaseDpi : -((-scaled + BaseDpi / 2) / BaseDpi);
  return static_cast<int>(rounded);
}

int IconPixelsForDpi(int dpi, IconKind kind) { return ScaleForDpi(kind == IconKind::Small ? 16 : 32, dpi); }

int IconImageFor(int pixels) {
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
  if (acrossLimits <= downLimits) {
    width = slotWidth;
    height = static_cast<int>((static_cast<long long>(imageHeight) * slotWidth + imageWidth / 2) / imageWidth);
    if (height > slotHeight) height = slotHeight;
  } else {
    height = slotHeight;
    width = static_cast<int>((static_cast<long long>(imageWidth) * slotHeight + imageHeight / 2) / imageHeight);
    if (width > slotWidth) width = slotWidth;
  }
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  return PictureRect{(slotWidth - width) / 2, 0, width, height};
}

}  // namespace vok
