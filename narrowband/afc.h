// AFC tracking: its per-channel rings, 8 rows of one entry per stored
// transform of the mixer's source.
#pragma once

#include <atomic>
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
// Colour of the AFC marker line: 14 acquiring or holding, 10 tracking;
// the screen thread reads it.
extern std::atomic<int32_t> afc_marker_colour;

// The channel being processed, and the working values the AFC routines
// share: the search width of the last acquisition (bins), the last noise
// and peak levels, the slope of the last fit (Hz per transform).
extern int32_t afc_channel;
extern float afc_search_width;
extern float afc_noise;
extern float afc_signal;
extern float afc_slope;

// Acquisition of channel `afc_channel` within the lock range.
void acquire_afc_signal();
// 1 when a signal level could be measured over the fit window; sets
// `afc_noise` and `afc_signal`.
int32_t check_afc_levels();
// The averaged peak of channel `afc_channel` at ring index `index`.
void measure_afc_peak(int32_t index);
// 1 when `afc_fit_ring` was rewritten for the fit window.
int32_t fit_afc_drift();
// One tracking step of channel `afc_channel`, feeding the AFC graph.
void track_afc_frequency();
