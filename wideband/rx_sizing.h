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

// Seconds of input and Hz per bin of one fft1 transform; the fft1 bandwidth.
extern float fft1_seconds;
extern float fft1_hz_per_bin;
extern float fft1_bandwidth;
// Bytes of one transform; floats written by one call of the implementation.
extern int32_t fft1_blockbytes;
extern int32_t fft1_call_floats;
// The fft1 ring: slots, slot mask, float mask, bytes.
extern int32_t fft1_stored_transforms;
extern int32_t fft1_slot_mask;
extern int32_t fft1_mask;
extern int32_t fft1_bytes;
// The power-spectrum ring: floats and float mask.
extern int32_t fft1_power_floats;
extern int32_t fft1_power_mask;
extern int32_t fft1_worker_count;
// Bytes of one fft1 work buffer.
extern int32_t fft1_work_size;
// Above 0 while AFC and spurs work on fft1 (second FFT off).
extern int32_t fft1_afc_spur;
extern int32_t timf1_bytes;
// New timf1 bytes after which the wideband thread is woken.
extern int32_t timf1_wake_bytes;
extern int32_t fft2_size;
extern int32_t fft2_stored_transforms;
// The timf2 ring in values, and the values added per fft1 transform.
extern int32_t timf2_values;
extern int32_t timf2_mask;
extern int32_t timf2_step;
extern float timf3_sampling_speed;
extern int32_t timf3_size;
// Segments of the strong-signal search.
extern int32_t strong_seg_count;
extern int32_t strong_seg_width;
// Bytes per sample and channels of the RX output.
extern int32_t rx_daout_bytes;
extern int32_t rx_daout_channels;
