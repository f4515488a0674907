// The selective limiter: its pass positions, noise floor, statistics and
// the display hand-off to the high-resolution graph.
#pragma once

#include <cstdint>

extern int32_t sellim_pos;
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
extern float weak_fraction;
extern int32_t timf2_max_ampl;
extern float timf2_max_ampl_f;
extern int32_t timf2_max_pos;
extern int32_t timf2_display_count;
extern int32_t timf2_display_period;
extern int32_t timf2_display_pos;
