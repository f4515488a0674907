// The high-resolution graph.
#pragma once

#include <cstdint>

// The record of par_<mode>_hg, in file order: ints, then floats.
struct HgParRecord {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t mode_dumb;
  int32_t mode_clever;
  int32_t timf2_display;
  int32_t timf2_display_lines;
  int32_t timf2_display_hold;
  int32_t spek_avgnum;
  int32_t limit_dumb;
  int32_t limit_clever;
  int32_t spek_gain;
  int32_t spek_zero;
  int32_t map65_gain;
  int32_t map65_strong;
  int32_t sellim_par1;
  int32_t sellim_par2;
  int32_t sellim_par3;
  int32_t sellim_par4;
  int32_t sellim_par5;
  int32_t sellim_par6;
  int32_t sellim_par7;
  int32_t sellim_par8;
  int32_t check;
  float factor_dumb;
  float factor_clever;
  float sellim_fft1_sn;
  float sellim_fft2_sn;
  float timf2_display_gain_wk;
  float timf2_display_gain_st;
};
static_assert(sizeof(HgParRecord) == 31 * 4);

extern HgParRecord hg_par;

void pick_hg_mouse_handler();
