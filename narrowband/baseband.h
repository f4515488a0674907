// The baseband stage: each new fft3 transform of the listening channel
// becomes new points of decimated complex baseband (filtered, carrier and
// wide band), with levels, AGC and the detector output, all at
// baseb_write_index.
#pragma once

#include <cstdint>

// Needs one unread fft3 slot and more than four back transforms of room in
// the baseband rings.
void compute_baseband();
// The polarization-combined pair of the bins a, b of two RF channels.
void rotate_polarization(const float* a, const float* b, float* x, float* y);
