// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/command_thread.h"
#include "frame/genparm.h"
#include "frame/other_modes.h"
#include "frame/rx_mode.h"
#include "frame/threads.h"

void run_command_thread() { thread_body_idle(current_thread_number()); }

// State of parts not written yet, defined here until their code is.
std::atomic<int32_t> rx_restart_count;

void run_rx_mode() {}
void run_txtest_mode() {}
void run_soundcard_test_mode() {}
void run_tune_mode() {}
void run_radar_mode() {}
int32_t mode_screen_state;
std::atomic<int32_t> load_update_count;
std::atomic<float> total_cpu_load{-1};
std::atomic<float> thread_load[LOAD_SLOTS];
std::atomic<int32_t> mode_threads_started;
int32_t startup_mode_pass;
