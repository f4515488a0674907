// Baseband levels and coherent detection: per-point power, carrier level
// and phase, the coherent signal, decaying peaks for the AGC, the coherent
// graph's picture, block levels, the keying spectrum and the S-meter
// readings of one baseband call.
#pragma once

#include <cstdint>

// Index of the per-transform level entry written next.
extern int32_t baseb_block_index;

// Measures points w .. w + count - 1; false when the call must end without
// its position updates (Morse decoding before any fft3 average).
bool measure_baseband_levels(int32_t w, int32_t count);

// Strong bins reach the 16-bit back transform multiplied by their mark: the
// factor that takes the listening channel's power back to its level (1
// without the mark).
double strong_mark_factor();
