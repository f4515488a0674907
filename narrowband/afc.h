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

// The AFC's read slot of the fft1 or fft2 ring, the transforms it works
// ahead of mix1, the delay of the last narrowband restart, and 1 while the
// AFC graph shows live data.
extern int32_t afc_fft1_slot;
extern int32_t afc_fft2_slot;
extern int32_t afc_delay_transforms;
extern int32_t afc_restart_delay;
extern int32_t afc_graph_live;

// One AFC step for the transform at the AFC read slot.
void update_afc();
// The newest AFC frequency of a channel, Hz; -1 without one.
float afc_newest_freq(int32_t channel);
// Colour of the AFC marker line: 14 acquiring or holding, 10 tracking.
extern int32_t afc_marker_colour;
