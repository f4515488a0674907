// Sizes of the receive chain, set once per mode start.
#pragma once

#include <cstdint>

// Row of the fft1 version lists: 0 real one channel, 1 real two channels,
// 2 I/Q one channel, 3 I/Q two channels.
extern int32_t fft1mode;
// Floats of one complex value per RF channel: 2 x RF channels.
extern int32_t floats_per_bin;
extern int32_t fft1_n;
extern int32_t fft1_size;
// Points shared by consecutive fft1 transforms (even).
extern int32_t interleave_points;
// Floats of one fft1 transform: fft1_size x floats_per_bin.
extern int32_t fft1_transform_floats;
// Transforms made by one call of the chosen fft1 implementation.
extern int32_t fft1_transforms_per_call;
// timf1 bytes consumed by one such call.
extern int32_t timf1_blockbytes;
// Non-zero when the fft1 kernels give up the processor between passes.
extern int32_t fft1_yield;
