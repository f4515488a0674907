// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/command_thread.h"
#include "frame/genparm.h"
#include "frame/main_menu.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"

void run_command_thread() { thread_body_idle(current_thread_number()); }
void run_sys_thread() { thread_body_idle(current_thread_number()); }

void apply_replay_channels() {}
void update_snd_counts(int32_t) {}

int32_t rx_mode = MODE_WCW;
std::atomic<int32_t> mode_exit_code{0};

// State of parts not written yet, defined here until their code is.
std::atomic<int32_t> rx_restart_count;
const char* const mode_names[MODE_COUNT] = {
    "Weak signal CW", "Normal CW", "Meteor scatter CW", "SSB", "FM", "AM",
    "QRSS CW", "TX TEST", "SOUNDCARD TEST MODE", "ANALOG HARDWARE TUNE", "RADAR"};
std::atomic<int32_t> mode_threads_started;
int32_t startup_mode_pass;
