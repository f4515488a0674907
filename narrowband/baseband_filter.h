// fft3 size and the baseband filter design.
#pragma once

#include <atomic>
#include <cstdint>

// Width of the baseband filter in Hz.
extern float baseb_filter_hz;

// Half width of the flat part of the filter in fft3 points (at least 1),
// and the width of one fft3 bin in Hz.
extern std::atomic<int32_t> flat_points;
extern std::atomic<float> fft3_bin_hz;
