// Completion of every input block and the internal test signal.
#pragma once

#include <atomic>
#include <cstdint>

// Input blocks until the input side next wakes the screen thread, and the
// value the countdown is reloaded with.
extern std::atomic<int32_t> screen_wake_countdown;
extern std::atomic<int32_t> screen_wake_blocks;
extern int32_t realtime_checks_off;
