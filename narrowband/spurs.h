// Spur detection, tracking and removal.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

// Builds the tone template and clears the detection spectrum (fatal 1103
// without its work memory).
void make_spur_template();

// The averaging length in transforms and the constants derived from it.
extern int32_t spur_navg;
extern int32_t spur_smooth_len;
extern float spur_max_pstep;
extern float spur_min_snr;
extern float spur_keep;
extern float spur_gain;
extern float spur_sumsq;

// Entries of the spur table; the spur strip reads it without the lock.
extern std::atomic<int32_t> spur_count;
// Ring index of the newest transform and the count of transforms made, set
// by the producing step before the cancellation or the search.
extern int32_t spur_newest;
extern int32_t spur_tcount;
// Transforms in the detection sum being built, the sums (one channel: one
// float per bin; two channels: four) and the spectrum handed to the
// detection.
extern int32_t spur_avg_count;
extern float* spur_avg_sum;
extern float* spur_avg_sum2;
extern float* spur_detect;
extern double spur_threshold;
// Bins of the detection range, both ends included.
extern int32_t spur_search_lo;
extern int32_t spur_search_hi;

// The spur table, parallel arrays by spur (at most "Max no of spurs to
// cancel" entries), sorted by position, no two bins within 3 of each other.
// `spur_state`: 0 locked, else transforms since learning began.
extern int32_t* spur_state;
// First bin of each spur's 7-bin window.
extern int32_t* spur_bin;
extern float* spur_phase;
extern float* spur_pstep;
extern float* spur_pacc;
extern float* spur_pacc_avg;
extern float* spur_amp;
extern float* spur_noise;
extern float* spur_pol;  // 3 per spur
extern float* spur_pos;
// Per spur and stored transform: the raw window (7 points of both
// channels, 16-bit with 16-bit bins), the measured complex amplitudes and
// the template index used.
extern float* spur_store_float;
extern int16_t* spur_store_int16;
extern float* spur_camp;
extern int32_t* spur_tmpl;
// 256 rows of 8 points: a windowed tone at 3 + r/256 bins, real, unit energy.
extern float spur_templates[256 * 8];

// Held around each cancellation pass, each detection and each change of
// the table by the search.
extern platform::CriticalSection spur_table_lock;
// Held by a reader of one stored transform of the narrowband side and by
// the spur code while it corrects one that is already published.
extern platform::CriticalSection stored_transform_lock;

// Screens `spur_detect` after each complete sum; returns the scan position.
int32_t detect_spurs();
// One bounded step of the automatic spur search.
void run_spur_search();
// Cancels every spur of the table in the transform at `spur_newest`.
void remove_spurs();
// Where the automatic search looks next, and the requests of key C and of
// the wide graph's spur button.
extern int32_t spur_scan_pos;
extern std::atomic<int32_t> spur_clear_request;
// The request of key E: one more spur searched for and added.
extern std::atomic<int32_t> spur_add_request;

// The spur being processed by the routines below, the working shape of its
// window (normalised power, and per point the sums |X1|^2, |X2|^2,
// Im X1 X2*, Re X1 X2*) and the current polarization c1, c2, c3.
extern int32_t spur_cur;
extern float spur_shape[7];
extern float spur_shape_matrix[7][4];
extern float spur_cur_pol[3];

// Tries to add one spur (at the mouse with "Enable AFC/SPUR/DECODE" 1, at
// the scan position with 2). Call with the table lock held.
void add_spur();
// Fills the windows, shape, polarization and position of spur `spur_cur`
// from the n transforms before the newest; -1 when the peak is at an edge.
int32_t collect_spur_windows(int32_t first_bin);
// The power shape (and, with two RF channels, the polarization) of spur
// `spur_cur` from its stored windows of the transforms first_back ..
// last_back before the newest, normalised.
void sum_spur_shape(int32_t first_back, int32_t last_back);
void normalise_spur_shape();
void spur_polarization_from_shape();
// -1 when the shape's maximum is at point 0 or 6.
int32_t locate_spur_peak();
void swap_spurs(int32_t a, int32_t b);
// Copies the last spur (index `spur_count`, lowered by the caller) into a.
void remove_spur_slot(int32_t a);

// 1 when the learning spur `spur_cur` was fitted, locked and cancelled.
int32_t relearn_spur();
// 0 when a first model fits the windows of transforms end-n .. end-1.
int32_t estimate_new_spur(int32_t end);
int32_t fit_spur_model();
// Corrections from the de-rotated amplitudes: sets `spur_fit_dphi`,
// `spur_fit_domega`, `spur_fit_dalpha`, and the amplitude and noise.
void fit_spur_phase();
void refit_spur_phase();
// 1 when the polarization moved noticeably.
int32_t update_spur_polarization();
void cancel_new_spur();
void shift_spur_window(int32_t direction);
extern float spur_fit_dphi;
extern float spur_fit_domega;
extern float spur_fit_dalpha;
// The de-rotated amplitudes of a fit, oldest first (n complex values).
extern float* spur_fit_amp;

// (mean of the upper half - mean of the lower half) / half length.
float spur_slope(const float* v, int32_t length);
void unwrap_phases(float* v, int32_t count);
// Running mean over complex pairs; fatal 1105 for a width below 1.
void running_mean_pairs(const float* src, float* dst, int32_t width, int32_t count);

// The stored transforms the spur routines work on (the fft2 ring with the
// second FFT, else the corrected fft1 ring), loaded at each entry.
struct SpurSource {
  bool fft2;
  bool int16;         // 16-bit bins
  int32_t size;       // S bins
  int32_t slots;      // N transforms, a power of two
  int32_t values;     // V: 2 or 4 values a bin
  int64_t slot_stride;
  float* bins_float;
  int16_t* bins_int16;
  float* power;       // per transform: 1 (one channel) or 4 values a bin
  int32_t power_values;
};
extern SpurSource spur_src;
void load_spur_source();
inline int32_t spur_slot(int32_t index) { return index & (spur_src.slots - 1); }
// Value c of a bin of a stored transform, and its store (16-bit bins
// truncated toward zero).
float spur_bin_value(int32_t slot, int32_t bin, int32_t c);
void set_spur_bin_value(int32_t slot, int32_t bin, int32_t c, float v);
// Value c of point l of spur s's stored window of a transform.
float spur_store_value(int32_t s, int32_t slot, int32_t l, int32_t c);
void set_spur_store_value(int32_t s, int32_t slot, int32_t l, int32_t c, float v);
// The raw window of spur s at `spur_bin` into its store for a transform.
void store_spur_window(int32_t s, int32_t slot);
// The per-transform power of the window's bins after a change.
void update_spur_window_power(int32_t slot, int32_t first_bin);
