// The baseband graph: the listening channel's control panel.
#pragma once

#include <cstdint>

// The window's settings, in the key order of par_<mode>_bg.
struct BgParRecord {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t yborder;
  int32_t fft3_avgnum;
  int32_t pixels_per_point;
  int32_t coh_factor;
  int32_t delay_points;
  int32_t agc_flag;
  int32_t agc_attack;
  int32_t agc_release;
  int32_t agc_hang;
  int32_t waterfall_avgnum;
  int32_t mouse_wheel_step;  // -30..30: the wheel moves 2^step / 256 bins
  int32_t oscill_on;
  int32_t arrow_mode;
  int32_t filter_fir_fft;
  int32_t filter_shift;
  int32_t fm_mode;
  int32_t fm_subtract;
  int32_t fm_factor;
  int32_t ch2_phase;
  int32_t squelch_level;
  int32_t squelch_time;
  int32_t squelch_point;
  int32_t check;
  float filter_flat;
  float filter_curved;
  float yzero;
  float yrange;
  float db_per_pixel;
  float yfac_pwr;
  float yfac_log;
  float bandwidth;
  float first_freq;
  float bfo_freq;
  float output_gain;
  float waterfall_gain;
  float waterfall_zero;
  float oscill_gain;
};
static_assert(sizeof(BgParRecord) == 41 * 4);

extern BgParRecord bg_par;

// Pick routine of the baseband graph: installs the mouse routine for the press.
void pick_bg_mouse_handler();
