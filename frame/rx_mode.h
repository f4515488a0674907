// The receive-mode runner.
#pragma once

#include <atomic>
#include <cstdint>

// Runs one receive mode (main-menu letters A to G) until it ends.
void run_rx_mode();

// 0 while a receive mode shows its graph windows.
extern int32_t mode_screen_state;

// The load figures of a running mode, recomputed by its runner about once a
// second: the count of recomputations, the whole process's load in percent
// (0 or less unknown) and each thread slot's.
constexpr int32_t LOAD_SLOTS = 53;
extern std::atomic<int32_t> load_update_count;
extern std::atomic<float> total_cpu_load;
extern std::atomic<float> thread_load[LOAD_SLOTS];
