// The baseband stage: each new fft3 transform of the listening channel
// becomes new points of decimated complex baseband (filtered, carrier and
// wide band), with levels, AGC and the detector output, all at
// baseb_write_index.
#pragma once

#include <cstdint>

#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"

// Needs one unread fft3 slot and more than four back transforms of room in
// the baseband rings.
void compute_baseband();
// The polarization-combined pair of the bins a, b of two RF channels.
void rotate_polarization(const float* a, const float* b, float* x, float* y);

// The bin of the fft3 slot for work point i: frequency bins 0 .. h-1 go to
// points 0 .. h-1, bins -1 .. -h to points bt-1 .. bt-h.
inline int32_t fft3_index_of(int32_t i) {
  const int32_t bt = baseb_fft_size;
  return i < bt / 2 ? fft3_size / 2 + i : fft3_size / 2 - bt + i;
}
