// The main menu: the program's control loop on its own thread, and the
// operating modes it runs.
#pragma once

#include <cstdint>

#include "frame/run_state.h"

// The slot of the current input thread.
extern int32_t rx_input_thread;
// Set by the RX output opener when the output could not run at its speed.
extern int32_t rx_output_failed;
// 0 before the first pass, 1 after any key, or a key the next pass acts on.
extern int32_t menu_next_key;

// What the main menu runs for each mode letter A..K; tests put runners of
// their own here.
using ModeRunner = void (*)();
extern ModeRunner mode_runners[MODE_COUNT];

void run_main_menu();
void apply_replay_channels();
void show_gpu_parms();
