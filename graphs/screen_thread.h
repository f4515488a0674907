// The screen thread and its request counters.
#pragma once

#include <atomic>
#include <cstdint>

void run_screen_thread();
// The status line is redrawn at once and then every 0.25 s.
void reset_status_line_timer();

constexpr int SCREEN_REQUEST_COUNT = 34;
// A producer adds 1 to a request; the screen thread serves it while the
// pair differs.
extern std::atomic<int32_t> screen_request[SCREEN_REQUEST_COUNT];
extern std::atomic<int32_t> screen_done[SCREEN_REQUEST_COUNT];
