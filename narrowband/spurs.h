// Spur detection, tracking and removal.
#pragma once

#include <cstdint>

// Builds the tone template and clears the spur arrays.
void make_spur_template();

// The averaging length in transforms and the constants derived from it.
extern int32_t spur_navg;
extern int32_t spur_smooth_len;
extern float spur_max_pstep;
extern float spur_min_snr;
extern float spur_keep;
extern float spur_gain;
extern float spur_sumsq;
