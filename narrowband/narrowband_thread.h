// The narrowband DSP thread.
#pragma once

#include <atomic>
#include <cstdint>

void run_narrowband_dsp_thread();

// Bumped when the baseband filter settings change; the thread then rebuilds
// the filter and saves the baseband graph's settings.
extern std::atomic<int32_t> bg_filter_change_count;
