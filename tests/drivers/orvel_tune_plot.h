// What the Tune tests share: the filter calibration they measure through,
// and where unit A's plot puts each column's box.
#pragma once

#include <cstdint>

#include "screen_reading.h"

// The calibration's amplitude over each eighth of the bins; 0.05 weighs
// 0.4 after the screen's conversion and is left out. A flat first value
// (above 0.99) would read as no calibration.
constexpr double TUNE_CAL_AMPLITUDE[8] = {0.96, 0.95, 0.05, 1.05, 1, 0.9, 1.1, 0.97};

// Unit A's 14 columns per channel, 12 pixels apart; channel 1 green (10),
// channel 2 magenta (13).
inline int32_t unit_a_column_x(int32_t channel, int32_t column) {
  return (channel == 0 ? 30 : 60 + 12 * 14) + 12 * column;
}
constexpr int32_t TUNE_BOX_COLOUR[2] = {10, 13};

// The topmost row of the box in `channel`'s colour at the column, -1 for
// none.
inline int32_t tune_box_top(const ScreenPicture& p, int32_t channel, int32_t column) {
  const int32_t x = unit_a_column_x(channel, column);
  for (int32_t y = 0; y < p.height; y++)
    for (int32_t dx = 0; dx < 8; dx++)
      if (p.at(x + dx, y) == TUNE_BOX_COLOUR[channel]) return y;
  return -1;
}
