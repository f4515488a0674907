// The Morse decoder: the keying-speed estimate and the run lengths.
#pragma once

#include <cstdint>

// Where the decoder's region starts; the baseband stage adds keying spectra
// only while the newest window starts less than 7/8 of the ring after it.
extern int32_t cw_region_start;
// Keying spectra averaged since the last estimate, and the averaging factor
// the baseband stage applies.
extern int32_t cw_spectrum_count;
extern float cw_spectrum_decay;
// Keying spectra between two estimates.
extern int32_t cw_estimate_interval;
// Length of one Morse element in baseband points.
extern float cwbit_pts;
// Where the next run update starts, and the point set at the reset that the
// update never walks back beyond.
extern int32_t cw_runs_pos;
extern int32_t cw_oldest_pos;

// Every `cw_estimate_interval` keying spectra: a new element length and the
// runs up to the final threshold.
void run_cw_decoder();
// The main peak of the keying spectrum as a real bin number.
float estimate_keying_speed();
// Extends `cw_runs` up to `agc_rd` and moves `cw_runs_pos` back to the
// last long key-up run, from where the next update recomputes them.
void update_cw_runs();
// The decoder back to its start, with the baseband readers it keeps in line.
void reset_cw_decoder();
