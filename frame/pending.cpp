// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/command_thread.h"
#include "frame/genparm.h"
#include "frame/main_menu.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"

void run_command_thread() { thread_body_idle(current_thread_number()); }
void run_sys_thread() { thread_body_idle(current_thread_number()); }

void apply_replay_channels() {}
std::atomic<int32_t> rx_restart_count;

int32_t rx_mode = MODE_WCW;
std::atomic<int32_t> mode_exit_code{0};
const char* const mode_names[MODE_COUNT] = {
    "Weak signal CW", "Normal CW", "Meteor scatter CW", "SSB", "FM", "AM",
    "QRSS CW", "TX TEST", "SOUNDCARD TEST MODE", "ANALOG HARDWARE TUNE", "RADAR"};
int32_t bfo_in_use = 1;

int32_t rx_input_thread;
int32_t tx_in_mode;
int32_t converter_direction = 1;
double converter_frequency_mhz;
int32_t mode_screen_state;
std::atomic<int32_t> load_update_count;
std::atomic<float> total_cpu_load{-1};
std::atomic<float> thread_load[LOAD_SLOTS];
std::atomic<double> last_paint_time;
