// The narrowband DSP thread.
#pragma once

void run_narrowband_dsp_thread();

#include <atomic>
#include <cstdint>

// A change of the narrowband set-up: the thread rebuilds its chain.
extern std::atomic<int32_t> narrowband_setup_count;
