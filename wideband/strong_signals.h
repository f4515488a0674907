// Marking of strong signals in the fft1 bins, which decides how the backward
// fft1 splits the spectrum into the weak and the strong part of timf2.
#pragma once

#include <cstdint>

// Power rows averaged so far by the fft1 search, up to "spek avgnum".
extern int32_t strong_avg_count;
// fft1 bins around the main listening frequency; empty until a frequency is
// chosen.
extern int32_t strong_protect_first;
extern int32_t strong_protect_last;
// Noise level found by the fft1 search, for the high-resolution graph.
extern float strong_noise_level;

// The three run on the wideband thread only.
void find_strong_signals_fft1();
void find_strong_signals_fft2();
void adjust_strong_marks();
