// The timf2 and fft2 threads.
#pragma once

void run_fft2_thread();
void run_timf2_thread();

#include <atomic>
#include <cstdint>

// The S-meter's timf2 block-power ring: the entry written next, and the
// summation's own read offset in timf2 values.
extern std::atomic<int32_t> timf2_block_wr;
extern int32_t timf2_block_rd;
