// The keyboard command thread of a running mode.
#pragma once

#include <atomic>
#include <cstdint>

void run_command_thread();

// Bumped when averages must restart (keys Z, A, T); readers keep a copy.
extern std::atomic<int32_t> rx_restart_count;
