// Settings files and the per-mode parameter files of the graph windows.
#pragma once

#include <cstdint>

// Window parameter files, named after the mode's file (or the replay's
// alternative parameter file), "_" and the window's code.
enum WindowParKind : int32_t {
  WINPAR_AG = 0,
  WINPAR_WG = 1,
  WINPAR_BG = 2,
  WINPAR_HG = 3,
  WINPAR_PG = 4,
  WINPAR_CG = 5,
  WINPAR_EG = 6,
  WINPAR_FG = 7,
  WINPAR_MG = 8,
  WINPAR_TG = 9,
  WINPAR_RG = 10,
  WINPAR_XG = 11,
  WINPAR_GPU = 12,
};

// The records of the window files: the integer keys in file order, then the
// real keys, without padding.
struct BgParRecord {
  int32_t ytop, ybottom, xleft, xright, yborder;
  int32_t fft3_avgnum, pixels_per_point, coh_factor, delay_points;
  int32_t agc_flag, agc_attack, agc_release, agc_hang;
  int32_t waterfall_avgnum, mouse_wheel_step, oscill_on, arrow_mode;
  int32_t filter_fir_fft, filter_shift, fm_mode, fm_subtract, fm_factor, ch2_phase;
  int32_t squelch_level, squelch_time, squelch_point, check;
  float filter_flat, filter_curved, yzero, yrange, db_per_pixel, yfac_pwr, yfac_log;
  float bandwidth, first_freq, bfo_freq, output_gain, waterfall_gain, waterfall_zero;
  float oscill_gain;
};

struct PgParRecord {
  int32_t ytop, ybottom, xleft, xright;
  int32_t adapt, avg, startpol, enable_phasing, check;
  float angle, c1, c2, c3, ch2_amp, ch2_phase;
};

extern BgParRecord bg_par;

// Writes the kind's record and the trailer.
void save_window_pars(int32_t kind);
