// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/narrowband_thread.h"
#include "narrowband/afc_graph.h"
#include "frame/threads.h"

void run_narrowband_dsp_thread() { thread_body_idle(current_thread_number()); }

void show_ag_help() {}
