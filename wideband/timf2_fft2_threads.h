// The timf2 and fft2 threads: Tf2 corrects each new fft1 transform, turns
// it back into timf2 and runs the selective limiter; fft2 runs the second
// FFT step machine over the limited timf2 and announces new fft2 data.
#pragma once

#include <atomic>
#include <cstdint>

void run_fft2_thread();
void run_timf2_thread();

// The S-meter's timf2 block-power ring: the entry written next, and the
// summation's own read offset in timf2 values.
extern std::atomic<int32_t> timf2_block_wr;
extern int32_t timf2_block_rd;
// Sums the weak power of every complete block of `timf2_block_floats`
// values behind `timf2_limited` into `timf2_block_power`.
void sum_timf2_block_power();

// Tf2's work, also done by the wideband thread on one processor: corrects
// and back-transforms the waiting fft1 transforms while timf2 has room for
// each block, runs the limiter and wakes fft2. True when a transform still
// waits for room.
bool process_timf2_batch();
// Values of limited timf2 that fft2 has not read.
int32_t timf2_unread_values();
