// fft3 size and the baseband filter design.
#pragma once

// Width of the baseband filter in Hz.
extern float baseb_filter_hz;

// Designs the baseband filter from the baseband graph's settings.
void make_baseband_filter();
// Hz per fft3 bin.
extern float fft3_bin_hz;
