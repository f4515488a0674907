// Removal of the discontinuity at the centre of an I/Q receiver's filter
// correction: the correction is split into parts symmetric and
// antisymmetric about the centre, each part is fitted with a polynomial in
// the distance from the centre outside an excluded region, and the fitted
// parts are recombined.
#pragma once

#include <cstdint>

// 1: the calibration menu is shown again (no correction to work on, or the
// new one saved); 0: the menu is left.
int32_t remove_center_discontinuity();
// False (after a screen saying so) when no filter correction was read from
// a file.
bool check_filter_corr_exists();

// The fit uses the bins fit_start <= i < center_limit, below the centre,
// each with its weight `bin_weight`[i].
extern int32_t fit_start;
extern int32_t center_limit;
extern float* bin_weight;
// Per bin below the centre and RF channel (amplitude, phase): the
// antisymmetric part (amplitude ratio, half phase difference) and the
// symmetric part (geometric mean amplitude, half phase sum).
extern float* antisym_corr;
extern float* sym_corr;
// The fitted values for the bins 0 .. fft1_size/2, `floats_per_bin` floats
// a bin, RF channel c at offset 2c.
extern float* fitted_curve;

// The weighted least-squares polynomial in x = 1 - bin / ((fft1_size-1)/2)
// (even or odd powers from 2 or 1, with or without a constant) fitted to
// `values` (stride `floats_per_bin`, second RF channel 2 floats on) minus
// `offset`, with `lsq_terms` terms; fills `fitted_curve`. Fatal error 1050
// when the problem cannot be solved.
void fit_dc_response(int32_t constant, int32_t even, const float* values, float offset);
// The screen that shows a fit: 1 .. 25 the number of terms for the next
// fit; 0 keep the raw data; -2 the fit was copied into `values` from the
// border to the centre; -3 back to the limits; -1 leave.
int32_t show_dc_curve_fit(float* values, float offset, const char* title);
void draw_center_limit_line();
