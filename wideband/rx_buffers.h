// The rings and tables of the receive chain, allocated once per mode start.
#pragma once

#include <cstdint>

struct SinCos;

// The memory block "fft1,fft2" of the receive chain; null while no mode's
// buffers are allocated.
extern void* fft1_block;

// The raw input ring: bytes, a power of two long; positions are byte offsets
// reduced by timf1_mask.
extern uint8_t* timf1_buf;
extern int32_t timf1_mask;

// The fft1 tables: window (layout by the implementation's table kind),
// sine/cosine and bit-reverse tables.
extern float* fft1_window;
extern SinCos* fft1_sincos;
extern uint16_t* fft1_bitrev;

// One complex I/Q correction factor per bin and RF channel.
extern float* fft1_iq_corr;
