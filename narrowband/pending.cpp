// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/narrowband_thread.h"
#include "narrowband/afc_graph.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "narrowband/afc_graph.h"
#include "narrowband/narrowband_thread.h"

void run_narrowband_dsp_thread() { thread_body_idle(current_thread_number()); }

void show_ag_help() {}
void pick_ag_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}
