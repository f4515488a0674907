#include "wideband/rx_sizing.h"

int32_t fft1mode;
int32_t floats_per_bin;
int32_t fft1_n;
int32_t fft1_size;
int32_t interleave_points;
int32_t fft1_transform_floats;
int32_t fft1_transforms_per_call;
int32_t timf1_blockbytes;
int32_t fft1_yield;
