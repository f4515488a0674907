// The selective limiter: impulse noise removed from the weak part of timf2
// before the second FFT, by subtracting fitted pulses (clever) or blanking
// (dumb), with its noise floor, automatic limits, statistics and the
// display hand-off to the high-resolution graph. It publishes
// `timf2_limited`, up to which timf2 is final.
#pragma once

#include <cstdint>

// Sample positions of the next pass and of the current one.
extern int32_t sellim_pos;
extern int32_t sellim_start;
extern int32_t sellim_end;
extern int32_t sellim_floor;
extern float sellim_floor_ch[2];
extern float sellim_noise_sum[2];
extern int32_t sellim_stat_calls;
extern int32_t sellim_stat_count;
extern int32_t sellim_pulse_count;
extern int32_t sellim_blank_count;
extern int32_t sellim_sample_count;
extern int32_t sellim_pulse_percent;
extern int32_t sellim_blank_percent;
// Running average of the weak share of the fft1 bins.
extern float weak_fraction;
// What the high-resolution graph shows of the passes.
extern int32_t timf2_max_power;
extern float timf2_max_power_f;
extern int32_t timf2_max_ampl;
extern float timf2_max_ampl_f;
extern int32_t timf2_max_pos;
extern int32_t timf2_display_count;
extern int32_t timf2_display_period;
extern int32_t timf2_display_pos;
// Weights of the two channels in the pulse's polarization: the combined
// signal is pol_c1 X1 + (pol_c2_re + j pol_c2_im) X2.
extern float pol_c1;
extern float pol_c2_re;
extern float pol_c2_im;

// The limiter's positions, statistics and floors as every mode starts
// them, for `ui.rx_rf_channels` and `transforms_per_second`.
void reset_limiter_state();
// One limiter pass over the timf2 samples written since the last one.
void run_sellim();

// The clever limiter's steps at peak sample `a` with window width `b`:
// the residual power ratio (0 .. 0.5) when a pulse was removed, -1 when it
// is too weak or not pulse-shaped, -2 when the fit has no curvature, -5
// when the subtraction was undone.
float subtract_pulse_1ch(int32_t a, int32_t b);
float subtract_pulse_2ch(int32_t a, int32_t b);
// -1 when the pulse is not polarized enough, else 1 with the weights set.
int32_t estimate_pulse_polarization(int32_t a);
void combine_pulse_channels(int32_t a);
void mark_pulse_region(uint8_t value, int32_t a);
