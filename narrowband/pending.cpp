// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/narrowband_thread.h"
#include "frame/threads.h"
#include "narrowband/baseband_buffers.h"

void run_narrowband_dsp_thread() { thread_body_idle(current_thread_number()); }

// State of parts not written yet, defined here until their code is.
float baseb_block_time;
int32_t rx_output_bytes = 2;
int32_t rx_output_channels = 1;
