// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "graphs/adtest.h"
#include "graphs/eme_database.h"
#include "graphs/oscilloscope.h"
#include "graphs/polarization.h"
#include "graphs/radar.h"
#include "graphs/screen_thread.h"
#include "frame/threads.h"

void show_adtest_screen() { thread_body_idle(current_thread_number()); }
void run_oscilloscope_screen() { thread_body_idle(current_thread_number()); }
void run_radar() { thread_body_idle(current_thread_number()); }
void run_screen_thread() { thread_body_idle(current_thread_number()); }

void reset_status_line_timer() {}

int32_t eme_state;
void read_own_info() { eme_state = 0; }
void setup_eme_database() {}
void setup_polarization() {}

// State of parts not written yet, defined here until their code is.
std::atomic<int32_t> screen_request[SCREEN_REQUEST_COUNT];
std::atomic<int32_t> screen_done[SCREEN_REQUEST_COUNT];
