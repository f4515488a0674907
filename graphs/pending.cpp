// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "graphs/adtest.h"
#include "graphs/oscilloscope.h"
#include "graphs/radar.h"
#include "graphs/screen_thread.h"
#include "graphs/graph_windows.h"
#include "frame/threads.h"

void show_adtest_screen() { thread_body_idle(current_thread_number()); }
void run_oscilloscope_screen() { thread_body_idle(current_thread_number()); }
void run_radar() { thread_body_idle(current_thread_number()); }
void run_screen_thread() { thread_body_idle(current_thread_number()); }

void show_wg_help() {}
void show_hg_help() {}
void show_fg_help() {}
void show_rg_help() {}
void show_bg_help() {}
void show_pg_help() {}
void show_cg_help() {}
void show_eg_help() {}
void show_mg_help() {}

int16_t* wg_waterfall;
int32_t wg_waterfall_ring;
