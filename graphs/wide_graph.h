// The wide graph: parameters, layout and buttons.
#pragma once

#include <atomic>
#include <cstdint>

// The record of par_<mode>_wg, in file order: ints, then floats.
struct WgParRecord {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t yborder;
  int32_t xpoints_per_pixel;
  int32_t pixels_per_xpoint;
  int32_t first_xpoint;
  int32_t xpoints;
  int32_t avg1num;
  int32_t spek_avgnum;
  int32_t waterfall_avgnum;
  int32_t spur_inhibit;
  int32_t check;
  float yzero;
  float yrange;
  float wat_db_zero;
  float wat_db_gain;
};
static_assert(sizeof(WgParRecord) == 18 * 4);

extern WgParRecord wg_par;
// Power rows summed in the averaged spectrum.
extern int32_t wg_avg_groups;
// Waterfall weight per fft1 point.
extern float* wg_wf_weight;
// Pixel columns in use, and the rows of the waterfall memory.
extern int32_t wg_pixels;
extern int32_t wg_wf_lines;
// The waterfall memory: `wg_wf_lines` rows of `wg_pixels` values, 100 x dB,
// -32768 no data.
extern int16_t* wg_waterfall;
// The wideband stage makes waterfall rows while it is 1.
extern std::atomic<int32_t> wg_waterfall_on;

void pick_wg_mouse_handler();
