// The rings and tables of the receive chain, allocated once per mode start.
#pragma once

#include <atomic>
#include <cstdint>

struct SinCos;

// The raw input ring: bytes, a power of two long; positions are byte offsets
// reduced by timf1_mask.
extern uint8_t* timf1_buf;
extern int32_t timf1_mask;
// The next input block, and the next fft1 input.
extern std::atomic<int32_t> timf1_wr;
extern std::atomic<int32_t> timf1_fft1_rd;

// The fft1 tables: window (layout by the implementation's table kind),
// sine/cosine and bit-reverse tables.
extern float* fft1_window;
extern SinCos* fft1_sincos;
extern uint16_t* fft1_bitrev;

// One complex I/Q correction factor per bin and RF channel.
extern float* fft1_iq_corr;

// The fft1 ring and the work buffers of the fft1 threads.
extern float* fft1_buf;
extern float* fft1_work_buf;
// Read positions of the back transform (or, without the second FFT, the
// mixer): float offset and slot.
extern std::atomic<int32_t> fft1_back_rd;
extern std::atomic<int32_t> fft1_back_index;
// Power rows of fft1_size floats, and the running sum per bin.
extern float* fft1_power;
extern float* fft1_power_sum;
// Per fft1 slot: one power row (one channel), or four values per bin.
extern float* fft1_stored_power;
extern float* fft1_stored_power2;
// Two-channel cross products: a ring parallel to fft1_power, their running
// sum and their sum since the last reset.
extern float* fft1_cross;
extern float* fft1_cross_sum;
extern double* fft1_cross_acc;
// "Enable correlation spectrum" with two RF channels.
extern int32_t correlation_on;
// The waterfall accumulator, one float per bin.
extern float* wg_waterfall_acc;
// Strong-signal marks (two halves: current and previous) and hold counts.
extern float* fft1_strong_mark;
extern uint8_t* fft1_strong_hold;
extern float* strong_floor;
extern float* strong_power_fft1;
extern float* strong_power_fft2;
extern float* strong_seg_level;
extern float* strong_seg_min;
extern float* strong_seg_ratio;
extern int32_t* strong_seg_first;
extern int32_t* strong_seg_len;
// timf2 in float form (else int16), and its writer and fft2 reader.
extern int32_t timf2_is_float;
extern std::atomic<int32_t> timf2_wr;
extern std::atomic<int32_t> timf2_fft2_rd;
// The fft2 and backward fft1 implementations in use are MMX ones.
extern int32_t fft2_is_mmx;
extern int32_t back_fft_is_mmx;
// Toggled by key F3: the checks of the real-time flow are off.
extern std::atomic<int32_t> realtime_checks_off;
