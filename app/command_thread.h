// The keyboard command thread Cmds of a running mode: every key of the mode
// reaches the program through it.
#pragma once

#include <atomic>
#include <cstdint>

// Which thread's keys Cmds serves. The thread that sets up the mode writes
// it before Cmds starts; any other value leaves only X, Z and Alt+Z.
enum CmdsKeyMode : int32_t {
  CMDS_KEYS_RX = 0,              // receive modes and radar
  CMDS_KEYS_TXTEST = 1,          // TX test, first phase
  CMDS_KEYS_OSCILLOSCOPE = 2,    // TX test, second phase: thread PowT
  CMDS_KEYS_ADTEST = 3,          // sound-card test: thread ADte
  CMDS_KEYS_IQ_CALIBRATION = 4,  // thread C_IQ
  CMDS_KEYS_PULSE_ADJUST = 5,    // thread C_in
  CMDS_KEYS_FILTER_CALIBRATION = 6,  // thread C_fi; set by Cmds on Enter in set 5
  CMDS_KEYS_TUNE = 7,            // the Orvel tune screen, thread Tune
};
extern std::atomic<int32_t> cmds_key_mode;

// The body of slot Cmds. It ends (status 12) on X, on the keys that end a
// key set, when its command word is no longer 2 (also while it waits for a
// key) and at the stop of everything.
void run_command_thread();
