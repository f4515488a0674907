// Drawn, not stored: a dark blue field with a white wave through it; the
// logo adds the receiver's band marks below the wave.
#include "extio_hvx/dialog_icons.h"

#include <cmath>

namespace hvx {

namespace {

constexpr uint32_t FIELD = 0xFF1B3A6B, WAVE = 0xFFFFFFFF, MARK = 0xFFF2A33A, EDGE = 0xFF0B1A33;

}  // namespace

platform::DialogIcon PluginIcon(PluginIconId id, int32_t width, int32_t height) {
  platform::DialogIcon icon;
  icon.width = width;
  icon.height = height;
  icon.pixels.assign(static_cast<size_t>(width) * height, FIELD);
  const double centre = id == ICON_LOGO ? height * 0.4 : height * 0.5;
  const double amplitude = height * (id == ICON_LOGO ? 0.18 : 0.3);
  const double thickness = std::max(1.0, height / 20.0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t& p = icon.pixels[static_cast<size_t>(y) * width + x];
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
        p = EDGE;
        continue;
      }
      const double wave = centre - amplitude * std::sin(2.0 * M_PI * 1.5 * x / width);
      if (std::fabs(y - wave) <= thickness) p = WAVE;
      // Five band marks of rising height.
      if (id == ICON_LOGO && y > height * 0.7 && y < height - 4 && x > 4 && x < width - 4) {
        const int32_t slot = (x - 5) * 5 / (width - 9);
        const bool gap = (x - 5) % ((width - 9) / 5) < 2;
        if (!gap && y > height - 5 - (slot + 1) * height * 0.05) p = MARK;
      }
    }
  return icon;
}

}  // namespace hvx
