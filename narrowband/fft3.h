// fft3 and the squelch.
#pragma once

#include <cstdint>

// The fft3 ring: float offsets of the next transform written and of the
// next one taken by the baseband stage.
extern int32_t fft3_wr;
extern int32_t fft3_baseb_rd;
extern int32_t fft3_ring_floats;
extern int32_t fft3_mask;
// Floats of one ring slot, and the new timf3 points per transform.
extern int32_t fft3_block;
extern int32_t fft3_new_points;
