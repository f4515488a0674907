// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "wideband/block_completion.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "graphs/screen_thread.h"
#include "wideband/rx_sizing.h"
#include "frame/threads.h"

// State of parts not written yet, defined here until their code is.
float da_block_time_floor;

