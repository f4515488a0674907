// The receive-mode runner.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/threads.h"

// Runs one receive mode (main-menu letters A to G) on the calling thread
// until it has ended and everything it set up is undone; how it ended is
// left in `mode_exit_code`.
void run_rx_mode();

// At mode start: has the main thread load and start the selected ExtIO
// library (nothing while a recording is replayed or ExtIO is not in use);
// `mode_exit_code` 4 when the library failed.
void open_extio_for_mode();
// At mode end: has the main thread stop and unload it.
void close_extio_for_mode();


// "No input %d" at the column of the last text line.
void show_no_input(int32_t column, int32_t number);

// The number of the "No input %d" message on the screen; 0 while none is.
extern std::atomic<int32_t> no_input_shown;
// The round of the watchdog that numbers those messages: it begins a round
// about once a second of input and looks for blocks at the round's end.
extern std::atomic<int32_t> watchdog_round;
