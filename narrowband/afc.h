// AFC tracking: its per-channel rings, 8 rows of one entry per stored
// transform of the mixer's source.
#pragma once

#include <cstdint>

extern float* afc_freq_ring;
extern float* afc_mid_ring;
extern float* afc_step_ring;
extern float* afc_adjust_ring;
extern int16_t* afc_navg_ring;
extern float* afc_sig_ring;
extern float* afc_noise_ring;
extern float* afc_peak_ring;
extern float* afc_fit_ring;
