// The narrowband DSP thread.
#pragma once

#include <atomic>
#include <cstdint>

void run_narrowband_dsp_thread();
// Incremented (by any thread) to make the narrowband thread redo its set-up.
extern std::atomic<int32_t> narrowband_setup_count;
// Seconds of delay the chain needs at least before the output starts.
extern float min_output_delay;
